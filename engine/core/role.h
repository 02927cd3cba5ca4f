#pragma once

#include "engine/core/engine_state.h"

namespace mv::engine {

// The role the engine takes in a process, from the programs and modules loaded in it and the
// executable's path.
Role DecideRole();

// Applies the role decided at load: flags, the engine folder, and in the shell the threads that
// start the shell engine.
void ApplyRoleAtLoad();

// Stops everything the engine started in this process; the loading program calls it before it
// unloads the engine. The render loop stops and the entry thread ends (and is joined) before the
// renderer is freed and the device released; an entry thread that does not end in time keeps
// them.
void ShutdownEngineNow();

}  // namespace mv::engine
