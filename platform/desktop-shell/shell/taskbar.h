#pragma once

// The bar, "Shell_TrayWnd": a strip along the bottom of the primary monitor that reserves its
// room (a dock with a strut) and carries the show-desktop button at its right end.
//
// The button sends the bar the show-desktop message (shell_messages.h) with wParam 1 or 0 and
// lParam 1, through the bar's procedure chain, so whoever subclasses the bar sees it first. The
// bar's own procedure then hides every other program's shown top-level window (1) or shows again
// those it hid (0); the desktop's own windows and other docks and desktops stay.
//
// Its notification area (tray.h) takes Shell_NotifyIcon's requests, which arrive as WM_COPYDATA.
//
// Runs on the shell's window thread.

#include "platform/windowing/types.h"

namespace mv::shell {

// list: the desktop's icon list, whose dress follows the show-desktop state.
HWND CreateTaskbar(HWND list);

}  // namespace mv::shell
