#pragma once

// Loading code at run time and asking which code is loaded.
//
// Plug-ins and effect libraries are loaded by absolute path with RTLD_LOCAL, never through the
// system search path, so a library of the same name elsewhere can never stand in for ours.

#include <optional>
#include <string>
#include <string_view>

#include "platform/base/expected.h"
#include "platform/base/export.h"

namespace mv {

class MV_EXPORT Module {
 public:
  Module() = default;
  Module(Module&& other) noexcept;
  Module& operator=(Module&& other) noexcept;
  Module(const Module&) = delete;
  Module& operator=(const Module&) = delete;
  ~Module();  // closes the handle (the object stays mapped while other handles hold it)

  // Loads the library at an absolute path, its symbols local to it.
  static Expected<Module> Load(const std::string& absolutePath);

  bool loaded() const { return handle_ != nullptr; }
  const std::string& path() const { return path_; }
  void* Symbol(const char* name) const;
  template <typename Function>
  Function Entry(const char* name) const {
    return reinterpret_cast<Function>(Symbol(name));
  }

  // Drops this handle and reports whether the object really left the process (confirmed with
  // RTLD_NOLOAD); false means something still pins it.
  bool Unload();

 private:
  void* handle_ = nullptr;
  std::string path_;
};

// Whether the executable or any loaded object has this base name, without regard to case
// ("EXPLORER.EXE" matches explorer.exe).
MV_EXPORT bool IsModuleLoaded(std::string_view baseName);

// Whether the object at this path is mapped into the process (without loading it).
MV_EXPORT bool IsPathLoaded(const std::string& absolutePath);

MV_EXPORT std::string ExecutablePath();

// The full path and folder of the object that holds an address.
MV_EXPORT std::string ModulePathOf(const void* address);
MV_EXPORT std::string ModuleFolderOf(const void* address);

// The folder of the module that calls it. Inline functions are hidden, so every module gets its
// own copy of this one, and its address lies in the calling module.
inline std::string CallingModuleFolder() {
  return ModuleFolderOf(reinterpret_cast<const void*>(&CallingModuleFolder));
}

// The application folder: where every deliverable lives (the folder of this library).
MV_EXPORT std::string ApplicationFolder();

// A deliverable of the application folder by name, found without regard to case.
MV_EXPORT std::optional<std::string> FindInApplicationFolder(std::string_view fileName);

}  // namespace mv
