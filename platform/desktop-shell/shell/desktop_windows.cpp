#include "platform/desktop-shell/shell/desktop_windows.h"

#include <cerrno>
#include <cstdio>

#include "platform/desktop-shell/shell/desktop_menu.h"
#include "platform/desktop-shell/shell/wallpaper.h"
#include "platform/desktop-shell/shell_messages.h"
#include "platform/paint/paint.h"
#include "platform/windowing/displays.h"
#include "platform/windowing/windowing.h"

namespace mv::shell {
namespace {

constexpr const char* kProgmanClass = "Progman";
constexpr const char* kProgmanTitle = "Program Manager";
constexpr const char* kWorkerClass = "WorkerW";
constexpr const char* kViewClass = "SHELLDLL_DefView";
constexpr UINT kQuietPlacement = SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE;

Desktop* DesktopOf(HWND hwnd) {
  return reinterpret_cast<Desktop*>(GetWindowLongPtr(hwnd, GWLP_USERDATA));
}

// Every desktop window gets its Desktop at creation, before any other message.
bool Adopt(HWND hwnd, LPARAM createParam) {
  auto* create = reinterpret_cast<const CREATESTRUCT*>(createParam);
  if (!create->createParams) return false;
  SetWindowLongPtr(hwnd, GWLP_USERDATA, reinterpret_cast<intptr_t>(create->createParams));
  return true;
}

LRESULT BackgroundProcedure(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_NCCREATE) return Adopt(hwnd, lParam);
  Desktop* desktop = DesktopOf(hwnd);
  if (!desktop) return DefWindowProc(hwnd, message, wParam, lParam);
  return desktop->HandleBackground(hwnd, message, wParam, lParam);
}

// The view is only a frame for the list: the list covers all of it.
LRESULT ViewProcedure(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_SIZE:
      if (HWND list = GetWindow(hwnd, GW_CHILD)) {
        MoveWindow(list, 0, 0, GET_X_LPARAM(lParam) & 0xFFFF, GET_Y_LPARAM(lParam) & 0xFFFF, true);
      }
      return 0;
    case WM_ERASEBKGND:
      return 1;
    case WM_PAINT:
      ValidateRect(hwnd, nullptr);
      return 0;
    default:
      return DefWindowProc(hwnd, message, wParam, lParam);
  }
}

bool RegisterClasses() {
  static const bool registered = [] {
    for (const char* name : {kProgmanClass, kWorkerClass}) {
      WNDCLASS wc;
      wc.className = name;
      wc.procedure = BackgroundProcedure;
      wc.style = CS_DBLCLKS;
      if (!RegisterClass(wc)) return false;
    }
    WNDCLASS view;
    view.className = kViewClass;
    view.procedure = ViewProcedure;
    return RegisterClass(view) != 0;
  }();
  return registered;
}

// Puts hwnd directly above below in the window order.
void PlaceAbove(HWND hwnd, HWND below) {
  HWND above = GetWindow(below, GW_HWNDPREV);
  if (above == hwnd) return;
  SetWindowPos(hwnd, above ? above : HWND_TOP, 0, 0, 0, 0, kQuietPlacement);
}

bool IsMouseButton(UINT message) {
  return message >= WM_LBUTTONDOWN && message <= WM_MBUTTONDBLCLK;
}

}  // namespace

Expected<std::unique_ptr<Desktop>> Desktop::Create(Wallpaper* wallpaper,
                                                   const IconListSetup& listSetup) {
  if (!RegisterClasses()) return Error{EEXIST, "the desktop's window classes are taken"};
  std::unique_ptr<Desktop> desktop(new Desktop(wallpaper));
  if (auto made = desktop->MakeWindows(listSetup); !made) return made.error();
  return desktop;
}

Desktop::~Desktop() {
  for (HWND hwnd : {viewWorker_, emptyWorker_, progman_}) {
    if (hwnd) DestroyWindow(hwnd);
  }
}

HWND Desktop::MakeBackground(const char* className, const char* title) {
  RECT screen = VirtualScreenRect();
  HWND hwnd = CreateWindowEx(0, className, title, WS_POPUP | WS_CLIPCHILDREN, screen.left,
                             screen.top, screen.width(), screen.height(), nullptr, this);
  // A window manager takes the role when it first sees the window: before it is shown.
  if (hwnd) SetWindowRole(hwnd, WindowRole::kDesktop);
  return hwnd;
}

Expected<void> Desktop::MakeWindows(const IconListSetup& listSetup) {
  progman_ = MakeBackground(kProgmanClass, kProgmanTitle);
  if (!progman_) return Error{EIO, "cannot make the desktop window"};
  RECT client{};
  GetClientRect(progman_, &client);
  view_ = CreateWindowEx(WS_EX_GLASS, kViewClass, "", WS_CHILD | WS_VISIBLE | WS_CLIPCHILDREN, 0, 0,
                         client.width(), client.height(), progman_);
  list_ = view_ ? CreateIconList(view_, listSetup) : HWND();
  if (!list_) return Error{EIO, "cannot make the icon list"};
  ShowWindow(progman_, SW_SHOWNA);
  SetWindowPos(progman_, HWND_BOTTOM, 0, 0, 0, 0, kQuietPlacement);
  return {};
}

LRESULT Desktop::HandleBackground(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (IsMouseButton(message)) {
    ForwardToList(hwnd, message, wParam, lParam);
    return 0;
  }
  switch (message) {
    case WM_PAINT:
      PaintBackground(hwnd);
      return 0;
    case WM_ERASEBKGND:
      return 1;
    case WM_CLOSE:
      return 0;  // the desktop stays
    case WM_SETTINGCHANGE:
      if (hwnd == progman_) WallpaperChanged();
      return 0;
    case WM_DISPLAYCHANGE:
      if (hwnd == progman_) FollowDisplays();
      return 0;
    case kMsgSlideShowLayout:
      return hwnd == progman_ ? HwndToParam(SlideShowLayout()) : 0;
    default:
      return DefWindowProc(hwnd, message, wParam, lParam);
  }
}

void Desktop::PaintBackground(HWND hwnd) {
  PAINTSTRUCT ps;
  if (!BeginPaint(hwnd, &ps)) return;
  RECT window{};
  GetWindowRect(hwnd, &window);
  if (auto painter = paint::Painter::Open(hwnd, ps.rcPaint)) {
    wallpaper_->Paint(*painter, POINT{window.left, window.top});
    (void)painter->Finish();
  }
  EndPaint(hwnd, &ps);
}

// The list may be cut to its icons; the bare desktop around them still belongs to it.
void Desktop::ForwardToList(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (GetAncestor(view_, GA_PARENT) != hwnd) {
    // A click the glass window holding the icons passed on: it fell beside the icons, on the
    // desktop's background.
    if (message == WM_RBUTTONUP)
      OpenDesktopMenuAt(hwnd, POINT{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)});
    if (message == WM_LBUTTONDOWN || message == WM_RBUTTONDOWN) {
      if (ExtensionHost* host = DesktopExtensions()) host->CloseMenu();
    }
    return;
  }
  POINT point{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
  ClientToScreen(hwnd, &point);
  ScreenToClient(list_, &point);
  SendMessage(list_, message, wParam, MAKELPARAM(point.x, point.y));
}

// A slide show's layout: a WorkerW for the view just above Progman, an empty one after it.
HWND Desktop::SlideShowLayout() {
  if (viewWorker_ && IsWindow(viewWorker_)) return viewWorker_;
  HWND worker = MakeBackground(kWorkerClass, "");
  HWND empty = MakeBackground(kWorkerClass, "");
  if (!worker || !empty) {
    for (HWND hwnd : {worker, empty}) {
      if (hwnd) DestroyWindow(hwnd);
    }
    return nullptr;
  }
  viewWorker_ = worker;
  emptyWorker_ = empty;
  PlaceAbove(empty, progman_);
  PlaceAbove(worker, empty);
  // The view moves only from the shell's own desktop: a window that holds it (the engine's
  // glass window) keeps it, and gives it back where it finds the desktop then.
  if (GetAncestor(view_, GA_PARENT) == progman_) SetParent(view_, worker);
  ShowWindow(empty, SW_SHOWNA);
  ShowWindow(worker, SW_SHOWNA);
  RefreshIconListBackdrop(list_);
  return worker;
}

void Desktop::FollowDisplays() {
  RECT screen = VirtualScreenRect();
  for (HWND hwnd : {progman_, viewWorker_, emptyWorker_}) {
    if (hwnd) {
      SetWindowPos(hwnd, nullptr, screen.left, screen.top, screen.width(), screen.height(),
                   SWP_NOZORDER | SWP_NOACTIVATE);
    }
  }
  // Wherever the view lies now, it covers the virtual screen.
  SetWindowPos(view_, nullptr, 0, 0, screen.width(), screen.height(),
               SWP_NOZORDER | SWP_NOACTIVATE | SWP_NOMOVE);
  SendMessage(list_, WM_DISPLAYCHANGE, 0, 0);
  WallpaperChanged();
}

void Desktop::WallpaperChanged() {
  // Settings change for many reasons; the desktop repaints only when its picture did.
  if (!wallpaper_->Reload()) return;
  if (!wallpaper_->problem().empty()) {
    std::fprintf(stderr, "explorer.exe: wallpaper: %s\n", wallpaper_->problem().c_str());
  }
  for (HWND hwnd : {progman_, viewWorker_, emptyWorker_, list_}) {
    if (hwnd) InvalidateRect(hwnd, nullptr, false);
  }
  if (!wallpaper_->Publish()) {
    std::fprintf(stderr, "explorer.exe: the desktop's picture could not be put on the root\n");
  }
}

}  // namespace mv::shell
