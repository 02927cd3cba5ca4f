#pragma once

// The balloon that tells the user why the desktop stood still when the machine went on battery
// power, and what a click on it does. The shell engine's desktop window owns the icon (id 2) and
// hears of the balloon through message 1088.
//
// ShowBatteryBalloon and OnBatteryIconCallback (seams.h) run on the shell entry thread, inside
// the desktop window's procedure.

#include <string>

namespace mv::engine {

inline constexpr unsigned kBatteryIconId = 2;
inline constexpr char kBatteryTip[] = "Muravel is paused while on battery power";
inline constexpr char kBatteryBalloonTitle[] = "Muravel has paused your desktop";
inline constexpr char kBatteryBalloonText[] =
    "As you are on battery power Muravel has paused your desktop.  You can disable this from the "
    "Muravel configuration window by clicking on this tooltip.";
inline constexpr unsigned kBatteryBalloonTimeoutMs = 10000;

}  // namespace mv::engine
