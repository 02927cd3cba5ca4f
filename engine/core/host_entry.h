#pragma once

// The entry of a render host or the screensaver: the host program hands the engine a window,
// and a thread of the engine's own starts the engine on it and runs its windows.

#include <cstdint>

#include "engine/core/engine_state.h"

namespace mv::engine {

// 1 started, 0 refused (not a render host or screensaver process).
int32_t SetupScreenRender(Window window, int32_t monitorNumber);

// Whether the host entry thread should stop: the shell engine started again since this host's
// monitor window was made (and the user is not looking at the bare desktop), or the host window
// is gone.
bool HostIsStale();

}  // namespace mv::engine
