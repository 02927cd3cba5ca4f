#pragma once

// The engine's desktop window "NDesk" in the shell: a top-level sheet of glass over the whole
// virtual screen, just above the shell's own desktop, that carries the shell's icon view while
// the engine is attached. Its procedure answers the control messages other processes send the
// shell engine, runs the timers that keep the attachment in shape (and the pause decisions), and
// passes input on to the shell's desktop.

#include <cstdint>

#include "platform/windowing/types.h"

namespace mv::engine {

// Timers of the desktop window.
inline constexpr uintptr_t kAttachRecentTimer = 43;    // only marks a recent attach
inline constexpr uintptr_t kShowTimer = 45;            // shows the window (glass first)
inline constexpr uintptr_t kRestartShowTimer = 46;     // the same after a restart
inline constexpr uintptr_t kFitTimer = 100;            // keeps it over the virtual screen
inline constexpr uintptr_t kRestartRecentTimer = 101;  // only marks a recent restart
inline constexpr uintptr_t kCrashGuardTimer = 876;     // a first start lived 5 seconds
inline constexpr uintptr_t kPauseDecisionTimer = 4444;
inline constexpr uintptr_t kListCheckTimer = 44442;   // the icon list stays without background
inline constexpr uintptr_t kWorkerHideTimer = 51345;  // hides the wallpaper slide show's windows

// Registers the class "NDesk" for this process (the shell entry thread and a render host's
// entry thread both do): it paints nothing and is erased with black, which on glass is clear.
void RegisterDesktopClass();

// Creates the desktop window, owned by the shell window, hidden, over the virtual screen, with
// glass over all of it, and puts the desktop procedure in front of the class procedure. It
// becomes the engine's desktop window. Null when it could not be created.
HWND CreateDesktopWindow(HWND shellWindow);

// The procedure in front of the class procedure.
LRESULT DesktopWindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);

// Has the engine restarted on the entry thread (its desktop window runs the restart), from any
// thread. One request travels at a time; a request made while one travels is carried out after
// it, never lost.
void StartShellRestart();

}  // namespace mv::engine
