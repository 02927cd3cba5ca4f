#pragma once

// What the machine's power, display and login tell a program that wants to stand still while
// nobody can see the desktop: mains or battery, whether the display is switched on, whether the
// login is locked or away, and whether a full-screen program or the screen saver owns the screen.
//
// Sources: /sys/class/power_supply for the supplies, DPMS for the display, logind (over sd-bus,
// system bus) for the login, the window layer and the X screen-saver extension for the
// notification state. None of them may fail into "paused for good": a source that is missing or
// broken reports the state in which nothing is hidden (mains, display on, login active,
// notifications accepted).
//
// Changes reach registered windows as posted messages, from a watcher thread of this library:
// - WM_POWERBROADCAST (PBT_APMPOWERSTATUSCHANGE, 0) when mains/battery changes, within 300 ms;
// - WM_POWERBROADCAST (PBT_POWERSETTINGCHANGE, MAKELPARAM(setting, value)) for a registered
//   setting: kPowerSettingAcDc (value: 0 mains, 1 battery) and kPowerSettingDisplay (value: 0
//   off, 1 on), once at registration and at every change;
// - WM_WTSSESSION_CHANGE (WTS_*, session id) for the own login.
//
// Test control through the platform profile (hive values under SOFTWARE\Halvorne\Platform,
// re-read at every poll): PowerSupplyRoot (a folder laid out as /sys/class/power_supply) and
// DisplayPower ("on"/"off": scripted; missing or empty: the real DPMS state).

#include <cstdint>

#include "platform/base/export.h"
#include "platform/windowing/types.h"

namespace mv {

inline constexpr char kPowerSupplyRootValue[] = "PowerSupplyRoot";
inline constexpr char kDisplayPowerValue[] = "DisplayPower";

// WM_POWERBROADCAST codes.
inline constexpr WPARAM PBT_APMPOWERSTATUSCHANGE = 0x000A;
inline constexpr WPARAM PBT_POWERSETTINGCHANGE = 0x8013;

// ACLineStatus: 0 battery, 1 mains, 255 unknown.
struct SYSTEM_POWER_STATUS {
  uint8_t ACLineStatus = 1;
  uint8_t BatteryFlag = 128;         // 128: no system battery
  uint8_t BatteryLifePercent = 255;  // 255: unknown
};
// Never fails: without a readable supply folder the answer is mains.
MV_EXPORT bool GetSystemPowerStatus(SYSTEM_POWER_STATUS* status);

// Power settings a window can follow.
enum PowerSetting : uint16_t { kPowerSettingAcDc = 1, kPowerSettingDisplay = 2 };
using HPOWERNOTIFY = uintptr_t;  // 0: failed
MV_EXPORT HPOWERNOTIFY RegisterPowerSettingNotification(HWND hwnd, PowerSetting setting);
MV_EXPORT bool UnregisterPowerSettingNotification(HPOWERNOTIFY handle);
// Whether the display is switched on now (DPMS or the scripted value; true without DPMS).
MV_EXPORT bool DisplayPoweredOn();

// Login changes (wParam of WM_WTSSESSION_CHANGE). Remote connect has no counterpart here.
inline constexpr WPARAM WTS_CONSOLE_CONNECT = 0x1;
inline constexpr WPARAM WTS_CONSOLE_DISCONNECT = 0x2;
inline constexpr WPARAM WTS_REMOTE_CONNECT = 0x3;
inline constexpr WPARAM WTS_REMOTE_DISCONNECT = 0x4;
inline constexpr WPARAM WTS_SESSION_LOCK = 0x7;
inline constexpr WPARAM WTS_SESSION_UNLOCK = 0x8;
inline constexpr uint32_t NOTIFY_FOR_THIS_SESSION = 0;
// The window hears of its own login's changes until unregistered or destroyed. True also when
// no logind answers (then nothing ever arrives).
MV_EXPORT bool WTSRegisterSessionNotification(HWND hwnd, uint32_t flags);
MV_EXPORT bool WTSUnRegisterSessionNotification(HWND hwnd);

enum QUERY_USER_NOTIFICATION_STATE : int {
  QUNS_NOT_PRESENT = 1,  // screen saver running or login locked
  QUNS_BUSY = 2,
  QUNS_RUNNING_D3D_FULL_SCREEN = 3,  // a full-screen window is in the foreground
  QUNS_PRESENTATION_MODE = 4,
  QUNS_ACCEPTS_NOTIFICATIONS = 5,
  QUNS_QUIET_TIME = 6,
  QUNS_APP = 7,
};
// Never fails here (0 = S_OK always). The login's lock is known while some window of the process
// is registered for power or login notifications (the watcher follows logind only then).
MV_EXPORT int32_t SHQueryUserNotificationState(QUERY_USER_NOTIFICATION_STATE* state);

}  // namespace mv
