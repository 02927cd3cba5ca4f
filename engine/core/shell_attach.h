#pragma once

// Attaching the shell engine to the desktop and letting go of it: the icon view moves between
// the shell's desktop and the engine's desktop window, the monitor windows hang in the shell
// window, and a check at the top of every frame notices when somebody else has moved them.
// ShellAttach, ShellDetach, ShellQuietDetach, ShellFrameCheck and ShellProcessDetach are
// declared with the engine's other seams (seams.h).

#include "platform/windowing/types.h"

namespace mv::engine {

// The first top-level window, from the top of the window order, of class "WorkerW" or "Progman"
// that holds the shell's icon view ("SHELLDLL_DefView"): where the shell shows its icons.
HWND FindShellWindow();

// Sets the icon list's background to "none" unless it has none already, so the list draws only
// its icons.
void ClearIconListBackground();

// Glass over the whole window (the compositing manager shows what lies behind it).
void ExtendGlass(HWND window);

// Has the shell's desktop windows paint themselves again, background included.
void RedrawDesktop();

}  // namespace mv::engine
