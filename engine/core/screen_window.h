#pragma once

// The monitor windows (class "MURAVEL"): the engine presents into them, and outside the shell
// they are where other processes reach the engine with control messages.

#include "engine/core/engine_state.h"
#include "platform/windowing/types.h"

namespace mv::engine {

// A monitor window as a child of parent, at size 0 x 0 (the start moves it over its monitor).
// Registers the class first if this process has not.
Window CreateScreenWindow(Window parent);

// The procedure of the monitor windows.
LRESULT ScreenWindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);

}  // namespace mv::engine
