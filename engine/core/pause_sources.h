#pragma once

// Where the shell engine's automatic pause reasons come from: a maximised window over the only
// monitor, a full-screen program or a covered desktop, the power supply, the display's power and
// the login. The decision itself (pause_decision.h) only reads the reasons; the desktop window
// hands the power, display and login messages it gets to the handlers here.
//
// A source that cannot be asked never pauses: the machine then counts as on mains power with
// the display on, the login present and nothing covering the desktop.

#include <cstdint>
#include <functional>

#include "platform/windowing/types.h"

namespace mv::engine {

// The battery pause shows its balloon this long after it began (timer of the desktop window),
// through the balloon message (control_names.h) to the desktop window, which shows it while
// attached.
inline constexpr uintptr_t kBatteryBalloonTimer = 5435;
inline constexpr UINT kBatteryBalloonDelayMs = 4000;

// How many top-level windows, from the top, are looked at for a covering maximised window.
inline constexpr int kMaxWindowsWalked = 250;

// Whether a maximised window with this rectangle covers the work area of its monitor. A window
// manager gives a maximised client exactly the work area (no frame overhang), so equal counts.
bool CoversWorkArea(const RECT& window, const RECT& workArea);

// The highest shown, not layered, maximised top-level window that covers its monitor's work
// area, among the first kMaxWindowsWalked; the shell's desktop windows and the engine's own are
// passed over. Null when there is none.
HWND FindCoveringMaximisedWindow();

// The test for a hidden desktop when the engine has no device to ask: the shell's notification
// state of the foreground window, asked again only when the foreground changes or, for the same
// window, at most every 3 seconds and no more than three times while its size stays.
class ForegroundTest {
 public:
  static constexpr uint32_t kRequeryMs = 3000;
  static constexpr int kMaxRequeries = 2;

  // query: true when the notification state says nobody sees the desktop.
  bool Hidden(HWND foreground, const RECT& rect, uint32_t now, const std::function<bool()>& query);

 private:
  bool Ask(uint32_t now, const std::function<bool()>& query);

  HWND window_;
  RECT rect_;
  int counter_ = 0;
  bool last_ = false;
  uint32_t lastQuery_ = 0;
};

// The shell's notification state says a full-screen program runs, or the screen saver or the
// lock owns the screen. A failed question hides nothing.
bool NotificationStateHidesDesktop();

// The desktop window's messages.
void OnPowerBroadcast(HWND desktop, WPARAM event, LPARAM data);
void OnSessionChange(WPARAM change);
void OnBatteryBalloonTimer(HWND desktop);

// The desktop window hears of power, display and login changes from its creation until it goes.
void RegisterPauseNotifications(HWND desktop);
void UnregisterPauseNotifications(HWND desktop);

}  // namespace mv::engine
