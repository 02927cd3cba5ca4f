#pragma once

// The shell entry thread: started when the engine is loaded into the shell. It waits for the
// shell's desktop windows, takes them over (subclasses of the taskbar, the icon view and the icon
// list), creates the engine's desktop window, starts the engine on the shell window and then
// runs the engine's windows until the engine is shut down. StartShellEntryThread is declared
// with the engine's other seams (seams.h).

#include "platform/windowing/types.h"

namespace mv::engine {

// The procedures the engine puts in front of the icon view's and the icon list's.
LRESULT IconViewProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
LRESULT IconListProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);

}  // namespace mv::engine
