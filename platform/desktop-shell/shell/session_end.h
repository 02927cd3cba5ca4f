#pragma once

// The end of the session (the shell is told to end): every window of the system, child windows
// included, is asked WM_QUERYENDSESSION and then told WM_ENDSESSION (wParam 1), as a log-off
// does; then the engine, when the shell holds it, shuts down before the shell ends.
//
// Each window gets at most kEndSessionWaitMs for each message; a thread that let one wait pass
// is not asked again, so one hung program delays the end by that bound only once. The session
// ends whatever the answers are: the shell was told to end, not asked.

#include <vector>

#include "platform/windowing/types.h"

namespace mv::shell {

inline constexpr UINT kEndSessionWaitMs = 5000;

// The system's windows in the order they are told: each top-level window (a window manager's
// frame stands for its client), then the windows inside it.
std::vector<HWND> SessionWindows();

// Sends both messages to every window of SessionWindows().
void EndSessionOfWindows();

// ShutdownEngine of the engine library when it is loaded in this process; nothing otherwise.
void ShutdownLoadedEngine();

}  // namespace mv::shell
