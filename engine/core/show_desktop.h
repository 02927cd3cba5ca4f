#pragma once

// The show-desktop button of the shell's taskbar: while the user looks at the bare desktop the
// icon view goes back into the shell window (the shell shows its desktop over everything), and
// when the windows come back the icons return to the engine's desktop window. The taskbar's own
// procedure does the showing and hiding; the engine's subclass of it moves the icons around it.

#include "platform/windowing/types.h"

namespace mv::engine {

// Puts the show-desktop handler in front of the taskbar's procedure. The taskbar's own
// procedure is kept in the taskbar's property "WNDPROC_MV" (an earlier engine in this process
// may have left it there already).
void SubclassTaskbar(HWND taskbar);

// Gives the taskbar its own procedure back.
void RestoreTaskbarProcedure();

// The handler (runs on the taskbar's thread).
LRESULT ShowDesktopProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);

}  // namespace mv::engine
