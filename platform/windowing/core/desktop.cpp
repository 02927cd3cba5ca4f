// Desktop-wide state: foreground and focus, the pointer, composition, layered windows and
// window owners.

#include <unistd.h>

#include <fstream>
#include <sstream>

#include "platform/windowing/core/events.h"
#include "platform/windowing/core/state.h"
#include "platform/windowing/windowing.h"

namespace mv {
namespace windowing {

void OnCompositionChanged() { PostToTopLevels(WM_DWMCOMPOSITIONCHANGED); }

}  // namespace windowing

using windowing::FindRecord;
using windowing::TheDriver;
using windowing::WindowRecord;
using windowing::WithRecord;

// ---- Foreground and focus ----

HWND GetForegroundWindow() {
  windowing::Driver& driver = TheDriver();
  HWND active(driver.ActiveWindow());
  // The driver's active window is returned only while it is still known, as a record of this
  // process or as a window the driver says exists; otherwise the result is null.
  return active && (FindRecord(active) || driver.Exists(active.id)) ? active : HWND();
}

bool SetForegroundWindow(HWND hwnd) {
  windowing::Driver& driver = TheDriver();
  if (!IsWindow(hwnd)) return false;
  // Activation always acts on the root ancestor, never on a child window itself.
  HWND top = GetAncestor(hwnd, GA_ROOT);
  // With a window manager the call only asks for activation and syncs; it returns true whether or
  // not the manager grants it.
  if (driver.WindowManagerRuns()) {
    driver.AskActivation(top.id);
    driver.Sync();
    return true;
  }
  // No window manager: the layer keeps the active window itself, as one would.
  driver.SetActiveWindow(top.id);
  driver.Barrier();
  // WM_ACTIVATE with wParam 1 goes only to a window owned by the calling queue; other windows get
  // no message from here.
  if (auto record = FindRecord(top); record && record->owner == windowing::CurrentQueue()) {
    windowing::CallProcedure(record, WM_ACTIVATE, 1, 0);
  }
  return true;
}

HWND GetFocus() { return HWND(TheDriver().Focus()); }

HWND SetFocus(HWND hwnd) {
  // Returns the previous focus; a null hwnd leaves focus unchanged rather than clearing it.
  HWND previous = GetFocus();
  if (!hwnd) return previous;
  TheDriver().SetFocus(hwnd.id);
  TheDriver().Flush();
  return previous;
}

HWND GetActiveWindow() {
  HWND foreground = GetForegroundWindow();
  // A foreground window with no record in this process is not reported as active.
  return FindRecord(foreground) ? foreground : HWND();
}

// ---- Pointer ----

HWND WindowFromPoint(POINT point) { return HWND(TheDriver().WindowAt(point)); }

HWND ChildWindowFromPoint(HWND parent, POINT point) {
  if (!parent) return nullptr;
  return HWND(TheDriver().ChildAt(parent.id, point));
}

bool GetCursorPos(POINT* point) {
  if (!point) return false;
  std::optional<POINT> where = TheDriver().Pointer();
  // When the driver knows no pointer position, *point is left unchanged and the call fails.
  if (!where) return false;
  *point = *where;
  return true;
}

bool SetCursorPos(int x, int y) {
  TheDriver().MovePointer(POINT{x, y});
  TheDriver().Sync();
  // The move is sent regardless; the result only says whether a display exists.
  return HasDisplay();
}

int16_t GetAsyncKeyState(int virtualKey) {
  // Only the three mouse buttons are tracked, and every other virtual key reads as up; a pressed
  // button returns 0x8000, which is negative as an int16_t.
  uint32_t buttons = TheDriver().ButtonsDown();
  bool down = false;
  switch (virtualKey) {
    case VK_LBUTTON:
      down = buttons & MK_LBUTTON;
      break;
    case VK_MBUTTON:
      down = buttons & MK_MBUTTON;
      break;
    case VK_RBUTTON:
      down = buttons & MK_RBUTTON;
      break;
    default:
      break;
  }
  return down ? static_cast<int16_t>(0x8000) : 0;
}

// ---- Composition and layering ----

bool DwmIsCompositionEnabled() { return TheDriver().CompositorRuns(); }

bool DwmExtendFrameIntoClientArea(HWND hwnd, const MARGINS& margins) {
  auto record = FindRecord(hwnd);
  if (!record) return false;
  WithRecord(*record, [&](WindowRecord& r) { return r.glassMargins = margins, true; });
  // Margins are stored even when the window has no glass, but only a window with glass is
  // repainted at once.
  if (record->glass) InvalidateRect(hwnd, nullptr, true);
  return true;
}

bool SetLayeredWindowAttributes(HWND hwnd, COLORREF key, uint8_t alpha, uint32_t flags) {
  // Only windows with WS_EX_LAYERED take attributes; the others fail without any change.
  if (!(GetWindowLongPtr(hwnd, GWL_EXSTYLE) & WS_EX_LAYERED)) return false;
  if (auto record = FindRecord(hwnd)) {
    WithRecord(*record, [&](WindowRecord& r) {
      r.colorKey = key;
      r.layeredFlags = flags;
      // alpha is kept only with LWA_ALPHA; without it the driver's opacity is cleared to nullopt.
      if (flags & LWA_ALPHA) r.alpha = alpha;
      return true;
    });
  }
  TheDriver().SetOpacity(hwnd.id,
                         (flags & LWA_ALPHA) ? std::optional<uint8_t>(alpha) : std::nullopt);
  TheDriver().Flush();
  return true;
}

bool GetLayeredWindowAttributes(HWND hwnd, COLORREF* key, uint8_t* alpha, uint32_t* flags) {
  if (!(GetWindowLongPtr(hwnd, GWL_EXSTYLE) & WS_EX_LAYERED)) return false;
  // The compositor's opacity is what every process sees; the colour key stays in its process.
  std::optional<uint8_t> opacity = TheDriver().Opacity(hwnd.id);
  COLORREF ownKey = 0;
  if (auto record = FindRecord(hwnd)) {
    ownKey = WithRecord(*record, [](WindowRecord& r) { return r.colorKey; });
  }
  if (key) *key = ownKey;
  // Without compositor opacity, alpha reads as 255 and flags as 0; LWA_COLORKEY is never reported,
  // even when a colour key is stored.
  if (alpha) *alpha = opacity.value_or(255);
  if (flags) *flags = opacity ? LWA_ALPHA : 0;
  return true;
}

// ---- Window owner ----

Expected<WindowOwner> GetWindowOwner(HWND hwnd) {
  if (!HasDisplay()) return Error{ENXIO, "no display"};
  std::optional<pid_t> pid = TheDriver().ProcessOf(hwnd.id);
  // A pid of zero or below is treated like no pid.
  if (!pid || *pid <= 0) {
    return Error{ESRCH,
                 "the display server names no local process for window " + std::to_string(hwnd.id)};
  }
  WindowOwner owner;
  owner.pid = *pid;
  // The real uid is the first number after Uid: in /proc/PID/status; a missing file or line means
  // the process is gone.
  std::ifstream status("/proc/" + std::to_string(*pid) + "/status");
  bool haveUid = false;
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("Uid:", 0) == 0) {
      std::istringstream fields(line.substr(4));
      long real = -1;
      fields >> real;
      if (real >= 0) owner.uid = static_cast<uid_t>(real), haveUid = true;
      break;
    }
  }
  if (!haveUid) return Error{ESRCH, "process " + std::to_string(*pid) + " is gone"};
  char path[4096];
  std::string link = "/proc/" + std::to_string(*pid) + "/exe";
  // readlink writes no terminator, so the returned length bounds the copy; if it fails, executable
  // stays empty and the owner is still returned.
  ssize_t length = readlink(link.c_str(), path, sizeof path - 1);
  if (length > 0) owner.executable.assign(path, static_cast<size_t>(length));
  return owner;
}

}  // namespace mv
