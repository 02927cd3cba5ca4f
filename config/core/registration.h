// The package type and the desktop menu in the classes root of the settings hive and in the
// desktop's own (freedesktop) file type database, as the installer's command words write them.
#pragma once

#include <string>

#include "platform/base/expected.h"

namespace mv::config {

// The package type: the NuvraFile class with its "open" verb running the opener of appFolder,
// ".nuvra" naming that class, and the freedesktop registration that the shell's "open" follows.
Expected<void> RegisterPackageType(const std::string& appFolder);

// The desktop menu's handler and class, served by the shell library of appFolder.
Expected<void> RegisterDesktopMenu(const std::string& appFolder);

// Takes the class, the menu and the freedesktop registration back. ".nuvra" stays: other
// programs may have claimed the ending meanwhile. What is already missing counts as removed.
Expected<void> RemoveRegistration();

}  // namespace mv::config
