#pragma once

// What other programs may ask of the desktop shell's windows beyond the usual window messages.
//
// The shell's windows, found by class ("Progman" titled "Program Manager" at the bottom of the
// window order, its child "SHELLDLL_DefView" holding the icon list "SysListView32" as its first
// child, the bar "Shell_TrayWnd"), answer these private messages from any process of the system.

#include "platform/windowing/types.h"

namespace mv::shell {

// To "Progman": lay the desktop out as a picture slide show does. A "WorkerW" window appears
// just above "Progman" and takes the icon view when the view lies in "Progman"; an empty
// "WorkerW" that paints the wallpaper follows right after it in the window order. While another
// window holds the view (the engine's desktop window), the view stays there. Answers the WorkerW
// meant for the view; asked again, the same one.
inline constexpr UINT kMsgSlideShowLayout = WM_APP + 0x2C0;

// To "SysListView32": how often the icon list has painted since it was made (a 32-bit count
// that wraps), so a benchmark can tell whether anything makes the icons repaint.
inline constexpr UINT kMsgListPaintCount = WM_APP + 0x2C1;

// To "Shell_TrayWnd": how many icons its notification area holds.
inline constexpr UINT kMsgTrayIconCount = WM_APP + 0x2C2;

// The bar's show-desktop message: wParam 1 shows the bare desktop, 0 brings the windows back;
// lParam 1 marks a request of the user.
inline constexpr UINT kMsgShowDesktop = 1401;

}  // namespace mv::shell
