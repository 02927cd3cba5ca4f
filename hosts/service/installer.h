#pragma once

// Installing and removing the session service as a unit of the user's own service manager, with
// the messages a person sees at the console.

namespace mv::service {

// The hook launcher, which lies beside this program.
inline constexpr char kLauncherFile[] = "MuravelLauncher.exe";

// Removes an earlier installation, writes, enables and starts the unit, then starts the launcher
// in this login whatever happened before. 0 when the service runs, else 1.
int Install();

// Stops the service (a dot per half second while it stops), disables it and removes its unit.
// Without a manager or an installation nothing is printed. Always 0.
int Uninstall();

}  // namespace mv::service
