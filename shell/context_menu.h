#pragma once

// The desktop background's menu handler: a pause/resume toggle for the running engine and an
// entry that opens the configuration application. It reaches the engine only through the engine
// window "NDesk" and "MURAVEL_NOTIFY" (106 asks whether it is paused, 104 pauses, 105 resumes),
// each send bounded, so a hung engine costs the menu one timeout instead of the whole shell.

#include <cstdint>
#include <string_view>

#include "platform/desktop-shell/shell_extension.h"

namespace mv::shell {

// How long the menu waits for the engine to answer one message.
inline constexpr unsigned kEngineAnswerMs = 2000;

// The class factory of the menu object (one reference for the caller).
com::IClassFactory* NewMenuClassFactory();

// How many menu objects and factory locks keep the library busy.
uint32_t LiveMenuObjects();

// Where the library's debug texts go: standard error, when MURAVEL_DEBUG_OUTPUT is set.
void DebugOutput(std::string_view text);

}  // namespace mv::shell
