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
// unloads the engine.
void ShutdownEngineNow();

}  // namespace mv::engine
