// The package library (NuvraControl32.dll of the application folder) for the configuration
// application: loaded by absolute path on first use and kept to the end of the process, so a
// message sink set on it stays set and no worker inside it ever sees its code go.
#pragma once

#include <string>

#include "platform/base/modules.h"

namespace mv::config {

// The library, or null when it is missing or does not load. Safe from any thread.
const Module* PackageLibrary(const std::string& appFolder);

// An export of the library by name, or null.
template <typename Function>
Function PackageEntry(const std::string& appFolder, const char* name) {
  const Module* library = PackageLibrary(appFolder);
  return library ? library->Entry<Function>(name) : nullptr;
}

}  // namespace mv::config
