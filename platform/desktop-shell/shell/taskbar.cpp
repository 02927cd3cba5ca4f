/*
 * Builds and runs the bar window. CreateTaskbar registers the class once, creates the window with
 * the icon list's handle as its creation data, marks it a dock, places it and raises it topmost.
 * TaskbarProcedure allocates a Taskbar at WM_NCCREATE, keeps it in GWLP_USERDATA and deletes it at
 * WM_NCDESTROY. Between those two messages it paints the bar, splits left clicks between the
 * button and the notification area, and routes WM_COPYDATA and both tray timers to the
 * NotificationArea. The show-desktop message hides or restores windows, then refreshes the icon
 * list's backdrop.
 */
#include "platform/desktop-shell/shell/taskbar.h"

#include <algorithm>
#include <memory>
#include <vector>

#include "platform/base/text.h"
#include "platform/desktop-shell/shell/icon_list.h"
#include "platform/desktop-shell/shell/tray.h"
#include "platform/desktop-shell/shell_messages.h"
#include "platform/paint/paint.h"
#include "platform/windowing/displays.h"
#include "platform/windowing/windowing.h"

namespace mv::shell {
namespace {

constexpr const char* kTaskbarClass = "Shell_TrayWnd";
constexpr int kBarHeight = 36;
constexpr int kButtonWidth = 44;
constexpr int kButtonIcon = 24;
constexpr paint::Color kBarColour{0x1F, 0x23, 0x28, 0xFF};
constexpr paint::Color kButtonColour{0x33, 0x39, 0x41, 0xFF};
constexpr paint::Color kEdgeColour{0x55, 0x5D, 0x68, 0xFF};

// Per-window state, owned through GWLP_USERDATA; hidden keeps TopLevelWindows' order so
// RestoreWindows can walk it backwards.
struct Taskbar {
  HWND list;
  std::unique_ptr<NotificationArea> tray;
  bool desktopShown = false;
  std::vector<HWND> hidden;  // what showing the desktop hid, to show again
};

// Null before WM_NCCREATE has run and after WM_NCDESTROY has cleared the slot.
Taskbar* TaskbarOf(HWND hwnd) {
  return reinterpret_cast<Taskbar*>(GetWindowLongPtr(hwnd, GWLP_USERDATA));
}

// The rightmost kButtonWidth pixels at full height: a client 1920 wide gives 1876..1920.
RECT ButtonRect(HWND hwnd) {
  RECT client{};
  GetClientRect(hwnd, &client);
  return RECT{client.right - kButtonWidth, 0, client.right, client.bottom};
}

// The notification area: the rest of the bar left of the button.
RECT TrayRect(HWND hwnd) {
  RECT client{};
  GetClientRect(hwnd, &client);
  // Starts at y 1 so the tray never covers the one-pixel top edge that Paint draws.
  return RECT{0, 1, client.right - kButtonWidth, client.bottom};
}

// A request of Shell_NotifyIcon; 1 when carried out.
LRESULT NotifyIconRequestArrived(Taskbar& bar, const COPYDATASTRUCT* block) {
  // Anything without the notify-icon tag or without data is refused with 0 and is never decoded.
  if (!block || block->dwData != kNotifyIconData || !block->lpData) return 0;
  auto request = DecodeNotifyIconRequest(
      std::string_view(static_cast<const char*>(block->lpData), block->cbData));
  return request && bar.tray->Handle(*request) ? 1 : 0;
}

// The desktop's own windows and those of other desktops and docks stay when the desktop shows.
bool StaysOnShowDesktop(HWND hwnd) {
  std::string name = GetClassName(hwnd);
  // Class names are compared without regard to case.
  for (const char* own : {"Progman", "WorkerW", "NDesk", kTaskbarClass}) {
    if (EqualNoCase(name, own)) return true;
  }
  // Any window whose role is not normal stays, such as docks and desktops.
  return GetWindowRole(hwnd) != WindowRole::kNormal;
}

void ShowDesktop(Taskbar& bar) {
  for (const TopLevelWindow& top : TopLevelWindows()) {
    // Only shown windows are hidden, so a second ShowDesktop adds none of the windows hidden the
    // first time.
    if (!top.visible || StaysOnShowDesktop(top.client)) continue;
    ShowWindow(top.client, SW_HIDE);
    bar.hidden.push_back(top.client);
  }
  bar.desktopShown = true;
}

void RestoreWindows(Taskbar& bar) {
  // From the bottom up, so the window that was on top ends on top again.
  for (auto it = bar.hidden.rbegin(); it != bar.hidden.rend(); ++it) {
    // Windows destroyed while hidden are skipped; SW_SHOWNA shows them without taking the focus.
    if (IsWindow(*it)) ShowWindow(*it, SW_SHOWNA);
  }
  bar.hidden.clear();
  bar.desktopShown = false;
}

void Paint(HWND hwnd) {
  PAINTSTRUCT ps;
  if (!BeginPaint(hwnd, &ps)) return;
  if (auto painter = paint::Painter::Open(hwnd, ps.rcPaint)) {
    RECT client{}, button = ButtonRect(hwnd);
    GetClientRect(hwnd, &client);
    painter->Fill(client, kBarColour);
    // Layers in order: bar face, then the top edge, then the button face and its left edge, both
    // starting at y 1.
    painter->Fill(RECT{client.left, 0, client.right, 1}, kEdgeColour);
    painter->Fill(RECT{button.left, 1, button.right, button.bottom}, kButtonColour);
    painter->Fill(RECT{button.left, 1, button.left + 1, button.bottom}, kEdgeColour);
    // Centres the icon: (44 - 24) / 2 = 10 pixels in from the button's left, and (36 - 24) / 2 = 6
    // pixels down on a 36-high bar.
    int left = button.left + (kButtonWidth - kButtonIcon) / 2;
    int top = (client.height() - kButtonIcon) / 2;
    (void)painter->DrawIcon("user-desktop", RECT{left, top, left + kButtonIcon, top + kButtonIcon});
    TaskbarOf(hwnd)->tray->Paint(*painter, TrayRect(hwnd));
    (void)painter->Finish();
  }
  EndPaint(hwnd, &ps);
}

// Along the bottom of the primary monitor, with the room it takes reserved.
void Place(HWND hwnd) {
  std::vector<MonitorDescription> monitors = DescribeDisplays();
  // The first described monitor counts as the primary one; with none described, the whole virtual
  // screen is used.
  RECT monitor = monitors.empty() ? VirtualScreenRect() : monitors.front().rect;
  SetWindowPos(hwnd, nullptr, monitor.left, monitor.bottom - kBarHeight, monitor.width(),
               kBarHeight, SWP_NOZORDER | SWP_NOACTIVATE);
  // The strut counts from the screen's bottom edge, which lies below a monitor that does not
  // reach it.
  RECT screen{};
  GetWindowRect(GetDesktopWindow(), &screen);
  // With a screen bottom of 1440 and a monitor bottom of 1080, the strut is 360 + 36 = 396.
  SetWindowStrut(hwnd, 0, 0, 0, screen.bottom - monitor.bottom + kBarHeight);
}

LRESULT TaskbarProcedure(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_NCCREATE) {
    auto* create = reinterpret_cast<const CREATESTRUCT*>(lParam);
    // createParams points at CreateTaskbar's local list variable, which is still alive during
    // creation; returning 1 lets creation go on.
    HWND list = *static_cast<const HWND*>(create->createParams);
    auto* bar = new Taskbar{list, std::make_unique<NotificationArea>(hwnd, kButtonWidth)};
    SetWindowLongPtr(hwnd, GWLP_USERDATA, reinterpret_cast<intptr_t>(bar));
    return 1;
  }
  Taskbar* bar = TaskbarOf(hwnd);
  // Messages that arrive before the state exists or after it is freed get only default handling.
  if (!bar) return DefWindowProc(hwnd, message, wParam, lParam);
  switch (message) {
    case WM_NCDESTROY:
      // The slot is cleared before delete so no later message reaches freed state.
      SetWindowLongPtr(hwnd, GWLP_USERDATA, 0);
      delete bar;
      return 0;
    case WM_PAINT:
      Paint(hwnd);
      return 0;
    case WM_ERASEBKGND:
      // Claims erasing is done because Paint fills the whole client itself.
      return 1;
    case WM_CLOSE:
      // Swallowed, so WM_CLOSE never closes the bar.
      return 0;
    case WM_DISPLAYCHANGE:
      Place(hwnd);
      InvalidateRect(hwnd, nullptr, false);
      return 0;
    case WM_LBUTTONUP: {
      POINT at{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
      if (ButtonRect(hwnd).contains(at)) {
        // Through the whole procedure chain: a subclass of the bar acts on it first.
        SendMessage(hwnd, kMsgShowDesktop, bar->desktopShown ? 0 : 1, 1);
      } else {
        bar->tray->Click(at, TrayRect(hwnd));
      }
      return 0;
    }
    case WM_COPYDATA:
      return NotifyIconRequestArrived(*bar, reinterpret_cast<const COPYDATASTRUCT*>(lParam));
    case WM_TIMER:
      if (wParam == kBalloonTimer) bar->tray->BalloonTimedOut();
      if (wParam == kOrphanTimer) bar->tray->DropOrphans();
      return 0;
    case kMsgTrayIconCount:
      return static_cast<LRESULT>(bar->tray->count());
    case kMsgShowDesktop:
      // Any wParam other than 1 restores.
      if (wParam == 1) {
        ShowDesktop(*bar);
      } else {
        RestoreWindows(*bar);
      }
      // Whoever acted before us may have moved the icon view.
      RefreshIconListBackdrop(bar->list);
      return 1;
    default:
      return DefWindowProc(hwnd, message, wParam, lParam);
  }
}

}  // namespace

HWND CreateTaskbar(HWND list) {
  // Registration runs once per process; a failure is cached, so every later call also returns
  // null.
  static const bool registered = [] {
    WNDCLASS wc;
    wc.className = kTaskbarClass;
    wc.procedure = TaskbarProcedure;
    return RegisterClass(wc) != 0;
  }();
  if (!registered) return nullptr;
  // Created one pixel wide; Place gives the window its real position and width.
  HWND hwnd = CreateWindowEx(0, kTaskbarClass, "", WS_POPUP, 0, 0, 1, kBarHeight, nullptr, &list);
  if (!hwnd) return nullptr;
  SetWindowRole(hwnd, WindowRole::kDock);
  Place(hwnd);
  ShowWindow(hwnd, SW_SHOWNA);
  // Raised topmost only after it is shown, without activation.
  SetWindowPos(hwnd, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  return hwnd;
}

}  // namespace mv::shell
