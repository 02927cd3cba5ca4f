#pragma once

// Restarting the engine with the current settings, the reload request that other processes send,
// and the forced reload that a plug-in asks for.

#include <cstdint>

#include "engine/core/engine_state.h"
#include "platform/windowing/types.h"

namespace mv::engine {

// Stops the loop, frees the renderer and the device, and starts again on the same parent window.
// Runs on the entry thread; called on a render thread (a renderer asking for it from inside a
// call) it is handed to the entry thread instead and returns at once. Returns non-zero.
int32_t ReloadSettings();

// Re-reads the renderer's answers and the video speed without a restart; returns the tick at
// which the next wallpaper snapshot is due.
int32_t ForceReloadOfSettings();

// ---- Debounce --------------------------------------------------------------------------------
// Requests that follow an accepted one within 251 milliseconds are duplicates, and so is one
// that arrives while the restart runs (remembered in reloadPending once the window has passed,
// and honoured if that restart fails). A dropped request may still carry a change: the receiver
// looks again once the window has passed, and restarts once more if the hive no longer says
// what the running engine was started with. Each receiver runs the restart its own way (on its
// window's thread, or through the shell's restart thread).

enum class ReloadAdmission { kRun, kDropped };

// Decides about one request arriving at tick `now`. kRun records it as the restart under way:
// the caller runs the restart.
ReloadAdmission AdmitReloadRequest(EngineState& s, uint32_t now);

// After a dropped request: milliseconds until the duplicate window has passed (at least 10).
uint32_t MsUntilDuplicateWindowEnds(const EngineState& s, uint32_t now);

// The look after a dropped request, once the window has passed: whether no restart runs and the
// hive differs from the settings the running engine was started with. When it answers true the
// request is admitted as a new restart (the caller runs it).
bool AdmitRestartForChangeSinceStart(EngineState& s, uint32_t now);

// ---- The receiving window's side --------------------------------------------------------

// Runs an admitted restart the receiver's way.
using RestartRunner = void (*)(HWND window);

// "Settings changed, restart" arriving at window: runs the restart through run, or arms the
// look after a dropped request on window.
void HandleReloadRequest(HWND window, RestartRunner run);

// The window's timer of that look fired.
void HandleReloadCheckTimer(HWND window, RestartRunner run);

// The same at an engine screen window (render host, screensaver): the restart runs on this
// thread.
void HandleReloadRequest(HWND window);
void HandleReloadCheckTimer(HWND window);

// The timer that a restart's attachment may leave on the window.
inline constexpr uintptr_t kAttachTimer = 45;
// The look after a dropped reload request.
inline constexpr uintptr_t kReloadCheckTimer = 47;

}  // namespace mv::engine
