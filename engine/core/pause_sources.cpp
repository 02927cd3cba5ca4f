/*
 * Gathers the automatic pause reasons that the pause decision reads. On a single monitor, the
 * maximised reason comes from walking the top-level windows. Occlusion comes from the engine's
 * device, or, when there is none, from a throttled test of the shell's notification state. The
 * battery state is cached in g_knownOnBattery only while the AC/DC notification is registered;
 * otherwise it is asked on each read. The desktop window's power and session messages set the
 * PauseReasons flags directly.
 */
#include "engine/core/pause_sources.h"

#include <atomic>
#include <mutex>

#include "common/control_names.h"
#include "common/settings_names.h"
#include "common/store/settings_store.h"
#include "engine/core/desktop_window.h"
#include "engine/core/device_objects.h"
#include "engine/core/engine_state.h"
#include "engine/core/pause_decision.h"
#include "engine/core/seams.h"
#include "engine/core/shell_state.h"
#include "platform/base/ticks.h"
#include "platform/power/power.h"
#include "platform/windowing/displays.h"
#include "platform/windowing/windowing.h"

namespace mv::engine {
namespace {

// Period with which the decision timer is re-armed after each maximised walk.
constexpr UINT kDecisionPeriodMs = 300;

bool SettingIsOne(std::string_view name) {
  // Any value other than "1" counts as off.
  return ReadSetting(settings::kProduct, name, "1") == "1";
}

// The shell's desktop windows and the engine's own never count as covering the desktop.
bool IsDesktopWindow(HWND window) {
  if (!window) return false;
  const EngineState& s = State();
  for (uint32_t own :
       {static_cast<uint32_t>(s.shellWindow.load()), static_cast<uint32_t>(s.viewHost.load()),
        static_cast<uint32_t>(s.iconView.load()), Shell().desktopWindow.load()}) {
    // A zero id is a window not yet created and is skipped.
    if (own != 0 && window.id == own) return true;
  }
  return false;
}

bool IsCoveringMaximised(const TopLevelWindow& top) {
  // The cheap flag checks come before any system question.
  if (!top.visible || top.minimized || !top.maximized) return false;
  if (IsDesktopWindow(top.frame) || IsDesktopWindow(top.client)) return false;
  MONITORINFO monitor;
  // MONITOR_DEFAULTTONEAREST maps even a window off every monitor to a monitor.
  if (!GetMonitorInfo(MonitorFromRect(top.rect, MONITOR_DEFAULTTONEAREST), &monitor)) return false;
  // Example: a 1920x1040 window over a 1920x1040 work area covers it; a 1900x1040 window does not.
  if (!CoversWorkArea(top.rect, monitor.rcWork)) return false;
  // Asked last: for another program's window the style may cost a question to the server.
  return !(GetWindowLongPtr(top.client, GWL_EXSTYLE) & WS_EX_LAYERED);
}

ForegroundTest& TheForegroundTest() {
  // Never destroyed, so its state lives for the whole process.
  static ForegroundTest* test = new ForegroundTest;
  return *test;
}

struct Registrations {
  std::mutex lock;
  HPOWERNOTIFY acDc = 0;
  HPOWERNOTIFY display = 0;
};

// While the desktop window hears of every change of the supply, the decision takes the state
// from the last one instead of reading the supplies three times a second. -1: ask.
std::atomic<int> g_knownOnBattery{-1};

bool AskOnBattery() {
  SYSTEM_POWER_STATUS status;
  return GetSystemPowerStatus(&status) && status.ACLineStatus == 0;
}

Registrations& TheRegistrations() {
  static Registrations* registrations = new Registrations;
  return *registrations;
}

}  // namespace

bool CoversWorkArea(const RECT& window, const RECT& workArea) {
  return window.width() >= workArea.width() && window.height() >= workArea.height();
}

HWND FindCoveringMaximisedWindow() {
  int walked = 0;
  for (const TopLevelWindow& top : TopLevelWindows()) {
    // The 251st window ends the walk, and the result is null.
    if (++walked > kMaxWindowsWalked) break;
    if (IsCoveringMaximised(top)) return top.client;
  }
  return HWND();
}

bool ForegroundTest::Hidden(HWND foreground, const RECT& rect, uint32_t now,
                            const std::function<bool()>& query) {
  // A new foreground window resets the requery counter and is asked at once.
  if (foreground != window_) {
    counter_ = 0;
    window_ = foreground;
    rect_ = rect;
    return Ask(now, query);
  }
  // A size change gives back one requery and keeps the last answer without asking.
  if (rect.width() != rect_.width() || rect.height() != rect_.height()) {
    if (counter_ > 0) --counter_;
    rect_ = rect;
    return last_;
  }
  // The counter allows three requeries after the first ask (at counts 0, 1 and 2). The unsigned
  // difference survives tick wrap. Example: lastQuery_ 1000 and now 3900 give 2900, so the cached
  // answer is kept; now 4001 asks again.
  if (counter_ > kMaxRequeries || now - lastQuery_ <= kRequeryMs) return last_;
  ++counter_;
  return Ask(now, query);
}

bool ForegroundTest::Ask(uint32_t now, const std::function<bool()>& query) {
  last_ = query();
  lastQuery_ = now;
  return last_;
}

bool NotificationStateHidesDesktop() {
  QUERY_USER_NOTIFICATION_STATE state = QUNS_ACCEPTS_NOTIFICATIONS;
  if (SHQueryUserNotificationState(&state) != 0) return false;
  return state == QUNS_RUNNING_D3D_FULL_SCREEN || state == QUNS_NOT_PRESENT;
}

// ---- The seams the decision reads -----------------------------------------------------------

bool RunningOnBattery() {
  int known = g_knownOnBattery.load();
  // -1 means nothing is registered, so each read asks the system.
  return known >= 0 ? known == 1 : AskOnBattery();
}

void DecideMaximisedReason() {
  PauseReasons& r = Reasons();
  // With more than one monitor, or a failed metric, both maximised reasons are cleared.
  if (GetSystemMetrics(SM_CMONITORS) != 1) {
    r.maximised.store(false);
    r.maximisedOnly.store(false);
    return;
  }
  // The walk may take a while on a crowded desktop; the next decision counts from its end.
  HWND desktop = DesktopHwnd();
  // The timer is killed before the walk and set again afterwards, so the next period starts when
  // the walk ends.
  if (desktop) KillTimer(desktop, kPauseDecisionTimer);
  // The setting is read only when a covering window was found.
  bool covered = FindCoveringMaximisedWindow() && SettingIsOne(settings::kMaxPause);
  r.maximised.store(covered);
  r.maximisedOnly.store(covered);
  if (desktop) SetTimer(desktop, kPauseDecisionTimer, kDecisionPeriodMs);
}

bool DesktopOccluded() {
  EngineState& s = State();
  // Never in the middle of a restart, which replaces the device.
  bool locked = s.engineLock.Acquire();
  gfx::Device* device = EngineDevice();
  bool occluded = device && device->CheckDeviceState(0) == gfx::kPresentOccluded;
  if (locked) s.engineLock.Release();
  if (device) return occluded;
  // Without a device (a render host draws the video) the shell says what the user sees.
  HWND foreground = GetForegroundWindow();
  RECT rect;
  // A failed rectangle read becomes an empty rectangle, which counts as a size change against a
  // nonzero earlier one.
  if (!foreground || !GetWindowRect(foreground, &rect)) rect = RECT{};
  return TheForegroundTest().Hidden(foreground, rect, TickCount(), NotificationStateHidesDesktop);
}

// ---- Messages of the desktop window ---------------------------------------------------------

void OnPowerBroadcast(HWND desktop, WPARAM event, LPARAM data) {
  PauseReasons& r = Reasons();
  // The cache is refreshed only while registered, so an unregistered state stays at -1.
  if (g_knownOnBattery.load() >= 0) g_knownOnBattery.store(AskOnBattery() ? 1 : 0);
  if (event == PBT_POWERSETTINGCHANGE && (data & 0xFFFF) == kPowerSettingDisplay) {
    // The high 16 bits carry the display state; 0 marks the display off.
    r.displayOff.store(((data >> 16) & 0xFFFF) == 0);
  }
  if (!RunningOnBattery()) {
    r.battery.store(false);
    return;
  }
  // A disabled setting or a battery reason already set starts no second balloon timer.
  if (!SettingIsOne(settings::kBatteryPause) || r.battery.load()) return;
  r.battery.store(true);
  if (desktop) SetTimer(desktop, kBatteryBalloonTimer, kBatteryBalloonDelayMs);
}

void OnSessionChange(WPARAM change) {
  switch (change) {
    case WTS_SESSION_LOCK:
    case WTS_CONSOLE_DISCONNECT:
    case WTS_REMOTE_CONNECT:
      // Lock, console disconnect and remote connect mark the login away; unlock and console
      // connect clear it; any other change leaves it.
      Reasons().logonAway.store(true);
      return;
    case WTS_SESSION_UNLOCK:
    case WTS_CONSOLE_CONNECT:
      Reasons().logonAway.store(false);
      return;
    default:
      return;
  }
}

void OnBatteryBalloonTimer(HWND desktop) {
  // Killed first, so the balloon is posted once.
  KillTimer(desktop, kBatteryBalloonTimer);
  PostMessage(desktop, control::kBatteryBalloon, 1, 0);
}

void RegisterPauseNotifications(HWND desktop) {
  Registrations& r = TheRegistrations();
  std::lock_guard guard(r.lock);
  // Kept handles stop a repeated call from registering twice.
  if (!r.acDc) r.acDc = RegisterPowerSettingNotification(desktop, kPowerSettingAcDc);
  // The cache is enabled only when the AC/DC registration succeeded.
  g_knownOnBattery.store(r.acDc ? (AskOnBattery() ? 1 : 0) : -1);
  if (!r.display) r.display = RegisterPowerSettingNotification(desktop, kPowerSettingDisplay);
  WTSRegisterSessionNotification(desktop, NOTIFY_FOR_THIS_SESSION);
}

void UnregisterPauseNotifications(HWND desktop) {
  Registrations& r = TheRegistrations();
  std::lock_guard guard(r.lock);
  // Reset first, so reads ask the system once the messages stop.
  g_knownOnBattery.store(-1);
  for (HPOWERNOTIFY* handle : {&r.acDc, &r.display}) {
    if (*handle) UnregisterPowerSettingNotification(*handle);
    *handle = 0;
  }
  WTSUnRegisterSessionNotification(desktop);
}

}  // namespace mv::engine
