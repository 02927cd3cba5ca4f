#pragma once

// The session service itself: run by the user's service manager, it brings the hook launcher
// into each of its user's graphical logins, at start and whenever one of them begins or changes.

namespace mv::service {

// Runs until SIGTERM (exit code 0). Refuses to run as root and when there is no system bus
// (a one-line reason on standard error, exit code 1).
int RunService();

}  // namespace mv::service
