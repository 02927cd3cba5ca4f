#pragma once

// The session service itself: run by the user's service manager, it brings the hook launcher
// into each of its user's graphical logins, at start and whenever one of them begins or changes.

namespace mv::service {

// Runs until SIGTERM (exit code 0). Without a system bus it says so in one line on standard
// error and returns 1. The caller sees to it that this never runs as root.
int RunService();

}  // namespace mv::service
