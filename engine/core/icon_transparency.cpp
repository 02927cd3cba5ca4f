#include "engine/core/icon_transparency.h"

#include <algorithm>
#include <chrono>
#include <mutex>

#include "common/control_names.h"
#include "common/settings_names.h"
#include "common/store/settings_store.h"
#include "engine/core/engine_state.h"
#include "engine/core/seams.h"
#include "engine/core/shell_state.h"
#include "platform/base/ticks.h"
#include "platform/desktop-shell/shell_messages.h"
#include "platform/paint/paint.h"
#include "platform/windowing/windowing.h"

namespace mv::engine {
namespace {

// A fade blocks the shell's thread for 130 ms; one waiting longer than this for another to end
// gives up rather than hold the desktop's input up further.
constexpr auto kFadeLockWait = std::chrono::seconds(1);
// How far the label fix reaches past the label's rectangle: the shadow under the text.
constexpr int kLabelMargin = 2;

std::timed_mutex& FadeLock() {
  static std::timed_mutex* lock = new std::timed_mutex;
  return *lock;
}

// Both are in-process pointer properties: the hit test looks at them at every pointer move and
// must not ask the display server each time.
void* const kSet = reinterpret_cast<void*>(1);
bool Marked(HWND list, const char* name) { return GetPropPtr(list, name) != nullptr; }

int ReadOpacity(std::string_view name) { return std::clamp(ReadSettingInt(name, 255), 0, 255); }

// Blocks for the fade's 130 ms, applying each step as it comes.
void Fade(HWND desktop, int from, int to) {
  uint32_t start = TickCount();
  for (uint32_t elapsed = 0; elapsed < kIconFadeMs; elapsed = TickCount() - start) {
    ApplyIconOpacity(desktop, IconFadeStep(from, to, elapsed));
    SleepMs(1);
  }
  ApplyIconOpacity(desktop, to);
}

HWND PointerWindow() {
  POINT pointer;
  return GetCursorPos(&pointer) ? WindowFromPoint(pointer) : HWND();
}

void MatchWithoutFade(HWND desktop, int opacity) {
  intptr_t exStyle = GetWindowLongPtr(desktop, GWL_EXSTYLE);
  if (opacity == 255 && (exStyle & WS_EX_LAYERED)) {
    SetWindowLongPtr(desktop, GWL_EXSTYLE, exStyle & ~static_cast<intptr_t>(WS_EX_LAYERED));
  }
  uint8_t alpha = 0;
  int current = GetLayeredWindowAttributes(desktop, nullptr, &alpha, nullptr) ? alpha : opacity;
  if (current != opacity) ApplyIconOpacity(desktop, opacity);
}

// The pointer came onto the list (its hit test).
void FadeIn(HWND list) {
  std::unique_lock lock(FadeLock(), std::defer_lock);
  if (!lock.try_lock_for(kFadeLockWait)) return;
  if (Marked(list, control::kIconMouseProperty) || Marked(list, control::kIconMouseBlockProperty))
    return;
  SetPropPtr(list, control::kIconMouseBlockProperty, kSet);
  HWND desktop = DesktopHwnd();
  if (desktop && PointerWindow() == list) {
    int normal = ReadOpacity(settings::kNormalIconTrans);
    int over = ReadOpacity(settings::kMouseoverIconTrans);
    if (normal == over) {
      MatchWithoutFade(desktop, over);
    } else {
      SetPropPtr(list, control::kIconMouseProperty, kSet);
      Fade(desktop, normal, over);
      SetTimer(list, kIconFadeOutTimer, kIconFadeOutCheckMs);
    }
  }
  RemoveProp(list, control::kIconMouseBlockProperty);
}

// Timer 6564: the pointer may have left. A held left button (an icon being dragged) and an open
// menu keep the icons at the mouse-over opacity.
void FadeOut(HWND list) {
  std::unique_lock lock(FadeLock(), std::defer_lock);
  if (!lock.try_lock_for(kFadeLockWait)) return;
  HWND under = PointerWindow();
  bool buttonDown = GetAsyncKeyState(VK_LBUTTON) & 0x8000;
  if (buttonDown || !Marked(list, control::kIconMouseProperty) || under == list ||
      HasClass(under, control::kMenuClass)) {
    return;
  }
  KillTimer(list, kIconFadeOutTimer);
  HWND desktop = DesktopHwnd();
  int normal = ReadOpacity(settings::kNormalIconTrans);
  int over = ReadOpacity(settings::kMouseoverIconTrans);
  if (desktop) Fade(desktop, over, normal);
  RemoveProp(list, control::kIconMouseProperty);
}

void RememberClick(UINT message) {
  ShellState& shell = Shell();
  switch (message) {
    case WM_LBUTTONDOWN:
    case WM_RBUTTONDOWN:
    case WM_MBUTTONDOWN:
    case WM_MOUSEACTIVATE:
      shell.listDoubleClicks.store(0);
      shell.listDoubleClickTick.store(0);
      break;
    case WM_LBUTTONDBLCLK:
    case WM_RBUTTONDBLCLK:
    case WM_MBUTTONDBLCLK:
      shell.listDoubleClicks.fetch_add(4000);
      // 0 means "none": a double click at tick 0 counts as tick 1.
      shell.listDoubleClickTick.store(std::max<uint32_t>(TickCount(), 1));
      break;
    default:
      break;
  }
}

// ---- Labels on glass -------------------------------------------------------------------------

// A label drawn by a painter that leaves alpha at 0 would vanish on the glass. Our own list
// draws its labels with alpha, so this finds nothing to mend there; it stays for lists drawn
// by other painters.
void MendLabel(HWND list, const shell::NMLVCUSTOMDRAW& draw) {
  if (!draw.surface) return;
  RECT label{LVIR_LABEL, 0, 0, 0};
  if (!SendMessage(list, LVM_GETITEMRECT, draw.itemSpec, reinterpret_cast<LPARAM>(&label))) return;
  if (label.left > kLabelMargin) label.left -= kLabelMargin;
  if (label.top > kLabelMargin) label.top -= kLabelMargin;
  label.right += kLabelMargin;
  label.bottom += kLabelMargin;
  auto pixels = draw.surface->ReadPixels(label);
  if (!pixels || MendGlassPixels(pixels->argb) == 0) return;
  (void)draw.surface->WritePixels(*pixels);
}

LRESULT CustomDraw(HWND list, const shell::NMLVCUSTOMDRAW& draw) {
  switch (draw.drawStage) {
    case CDDS_PREPAINT:
      return CDRF_NOTIFYITEMDRAW;
    case CDDS_ITEMPOSTPAINT:
      MendLabel(list, draw);
      return CDRF_DODEFAULT;
    default:
      return CDRF_NOTIFYPOSTPAINT;
  }
}

// ---- The rename box --------------------------------------------------------------------------

WNDPROC PreviousBoxProc(HWND box) {
  return reinterpret_cast<WNDPROC>(GetPropPtr(box, control::kRenameProcProperty));
}

// Frame and inside fully opaque: on the glass the box must not let the moving picture through.
void PaintBoxFrame(HWND box) {
  RECT client{};
  if (!GetClientRect(box, &client) || client.empty()) return;
  if (client.width() > kRenameFrameLimit || client.height() > kRenameFrameLimit) return;
  auto painter = paint::Painter::Open(box, client);
  if (!painter) return;
  painter->Fill(client, paint::Color::FromColorRef(kSysColorButtonShadow));
  RECT inside{1, 1, client.right - 1, client.bottom - 1};
  painter->Fill(inside, paint::Color::FromColorRef(kSysColorWindow));
}

// The box draws into a buffer; every pixel of it leaves opaque, whatever its painter did with
// alpha.
void PaintBoxBuffered(HWND box, WNDPROC previous) {
  PAINTSTRUCT ps;
  if (!BeginPaint(box, &ps)) return;
  RECT client{};
  GetClientRect(box, &client);
  if (auto buffer = paint::Painter::Open(box, client)) {
    CallWindowProc(previous, box, WM_PAINT, reinterpret_cast<WPARAM>(&*buffer), 0);
    if (auto pixels = buffer->ReadPixels(client)) {
      for (uint32_t& p : pixels->argb) p |= 0xFF000000u;
      (void)buffer->WritePixels(*pixels);
    }
    (void)buffer->Finish();
  }
  EndPaint(box, &ps);
  // The buffer covered the frame's pixels with what lay there before.
  PaintBoxFrame(box);
}

bool PassesStraight(UINT message) {
  return message <= 14 || (message >= 16 && message <= 132) || (message >= 134 && message <= 256) ||
         message == WM_TIMER;
}

LRESULT RenameBoxProc(HWND box, UINT message, WPARAM wParam, LPARAM lParam) {
  WNDPROC previous = PreviousBoxProc(box);
  if (!previous) return DefWindowProc(box, message, wParam, lParam);
  if (message == WM_PAINT) {
    PaintBoxBuffered(box, previous);
    return 0;
  }
  if (message == WM_NCPAINT) {
    PaintBoxFrame(box);
    return 0;
  }
  if (!PassesStraight(message) && IsWindowVisible(box)) InvalidateRect(box, nullptr, false);
  return CallWindowProc(previous, box, message, wParam, lParam);
}

// A command reached the view while a rename box of the list has the keyboard: the box is drawn
// our way from now on.
void TakeOverRenameBox() {
  HWND focus = GetFocus();
  if (!HasClass(focus, control::kEditClass)) return;
  if (GetParent(focus) != AsWindow(State().iconList)) return;
  if (PreviousBoxProc(focus)) return;
  WNDPROC previous = SubclassWindow(focus, RenameBoxProc);
  SetPropPtr(focus, control::kRenameProcProperty, reinterpret_cast<void*>(previous));
  InvalidateRect(focus, nullptr, false);
}

// ---- The view's background -------------------------------------------------------------------

// Black on the glass is what lets the picture through: transparent pixels.
LRESULT EraseView(HWND view, UINT message, WPARAM wParam, LPARAM lParam) {
  RECT client{};
  GetClientRect(view, &client);
  if (auto painter = paint::Painter::Open(view, client)) painter->Fill(client, paint::kTransparent);
  // A dock of another program paints into the view when asked with "PXWall" set.
  if (Shell().iconViewDocked.load() && HasProp(view, control::kDesktopDockProperty)) {
    WNDPROC previous = Shell().iconViewProc.load();
    SetProp(view, control::kWallEraseProperty, 1);
    if (previous) CallWindowProc(previous, view, message, wParam, lParam);
    RemoveProp(view, control::kWallEraseProperty);
  }
  return 1;
}

}  // namespace

void ApplyIconOpacity(HWND desktop, int opacity) {
  intptr_t exStyle = GetWindowLongPtr(desktop, GWL_EXSTYLE);
  if (opacity > 254) {
    if (exStyle & WS_EX_LAYERED) {
      SetWindowLongPtr(desktop, GWL_EXSTYLE, exStyle & ~static_cast<intptr_t>(WS_EX_LAYERED));
    }
    return;
  }
  if (!(exStyle & WS_EX_LAYERED)) SetWindowLongPtr(desktop, GWL_EXSTYLE, exStyle | WS_EX_LAYERED);
  SetLayeredWindowAttributes(desktop, 0, static_cast<uint8_t>(std::clamp(opacity, 0, 255)),
                             LWA_ALPHA);
}

void ApplyNormalIconOpacity() {
  if (HWND desktop = DesktopHwnd())
    ApplyIconOpacity(desktop, ReadOpacity(settings::kNormalIconTrans));
}

int IconFadeStep(int from, int to, uint32_t elapsedMs) {
  int distance = std::abs(from - to);
  int step = static_cast<int>(
      std::min<int64_t>(distance, static_cast<int64_t>(distance) * elapsedMs / kIconFadeMs));
  return from < to ? from + step : from - step;
}

int MendGlassPixels(std::vector<uint32_t>& argb) {
  int mended = 0;
  for (uint32_t& p : argb) {
    if ((p >> 24) == 0 && (p & 0x00FFFFFFu) != 0) {
      p |= 0xFF000000u;
      ++mended;
    }
  }
  return mended;
}

bool IconViewMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) {
  if (!Attached()) return false;
  switch (message) {
    case WM_NOTIFY: {
      auto* header = reinterpret_cast<const NMHDR*>(lParam);
      HWND list = AsWindow(State().iconList);
      if (!header || header->code != NM_CUSTOMDRAW || header->hwndFrom != list) return false;
      *result = CustomDraw(list, *reinterpret_cast<const shell::NMLVCUSTOMDRAW*>(lParam));
      return true;
    }
    case WM_COMMAND:
      TakeOverRenameBox();
      return false;
    case WM_ERASEBKGND:
      *result = EraseView(hwnd, message, wParam, lParam);
      return true;
    default:
      return false;
  }
}

bool IconListMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM, LRESULT* result) {
  if (!Attached()) return false;
  switch (message) {
    case WM_NCHITTEST:
      FadeIn(hwnd);
      return false;
    case WM_TIMER:
      if (wParam != kIconFadeOutTimer) return false;
      FadeOut(hwnd);
      *result = 0;
      return true;
    case WM_ERASEBKGND:
      if (static_cast<COLORREF>(SendMessage(hwnd, LVM_GETBKCOLOR, 0, 0)) != CLR_NONE) {
        SendMessage(hwnd, LVM_SETBKCOLOR, 0, static_cast<LPARAM>(CLR_NONE));
      }
      return false;
    default:
      RememberClick(message);
      return false;
  }
}

}  // namespace mv::engine
