#pragma once

// The shell engine's table of render hosts: the processes that draw single monitors (or, with
// the video renderer, every monitor) into the shell engine's monitor windows. The shell engine
// starts them at its attach, accepts their registration, tells them to pause, to reload and to
// end. Only a window of our own render host program, run by the same user, gets into the table.

#include <cstdint>
#include <optional>

#include "platform/windowing/types.h"

namespace mv::engine {

// "MURAVEL_REGISTER" at the desktop window: monitor 1 to 16 (0: the host of all monitors, kept in
// the last entry) and the host's window, or 0 when the host only asks for its target. The answer
// is the shell engine's monitor window for that monitor; nothing for any other monitor number.
std::optional<LRESULT> RegisterRenderHost(WPARAM monitor, LPARAM window);

// Passes a control code on to every registered host (codes 101 and 500).
void ForwardToRenderHosts(int32_t code, LPARAM value);

// Starts the render host program for every monitor this engine leaves to one.
void StartRenderHosts();

// Whether the window belongs to our render host program, run by this user. Tests may put their
// own answer in its place (nullptr: the real check again).
bool IsOurRenderHostWindow(HWND window);
using RenderHostOwnerCheck = bool (*)(HWND window);
void SetRenderHostOwnerCheckForTesting(RenderHostOwnerCheck check);

}  // namespace mv::engine
