#include "config/core/package_library.h"

#include "platform/base/paths.h"

namespace mv::config {

const Module* PackageLibrary(const std::string& appFolder) {
  // Never freed: the process may end while a worker is inside the library.
  static const Module* const library = [&]() -> const Module* {
    std::string path = JoinPath(appFolder, "NuvraControl32.dll");
    if (auto found = FindFileNoCase(appFolder, "NuvraControl32.dll")) path = *found;
    auto loaded = Module::Load(path);
    return loaded ? new Module(std::move(*loaded)) : nullptr;
  }();
  return library;
}

}  // namespace mv::config
