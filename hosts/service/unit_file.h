#pragma once

// The service's unit for the user's own service manager: its name, where it lives and what it
// says.

#include <string>

#include "platform/base/expected.h"

namespace mv::service {

inline constexpr char kUnitName[] = "Muravel8.service";

// $XDG_CONFIG_HOME/systemd/user/Muravel8.service, where the user manager looks for units the
// user made.
std::string UnitFilePath();

// The unit that runs program (an absolute path) as the session service.
std::string UnitFileText(const std::string& program);

// Writes the unit for program through a temporary name, creating the folder if missing.
Expected<void> WriteUnitFile(const std::string& program);

}  // namespace mv::service
