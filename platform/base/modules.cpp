/*
 * Wraps dynamic-library handles and answers which objects are mapped into the process. A Module
 * owns one handle from Load until destruction, Unload or being moved from; moves hand the handle
 * over and leave the source empty. The free functions ask the loader directly: IsPathLoaded and
 * IsModuleLoaded probe without loading anything, and ModulePathOf maps an address to the file of
 * its object, which ApplicationFolder reaches through CallingModuleFolder.
 */
#include "platform/base/modules.h"

#include <dlfcn.h>
#include <link.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

#include "platform/base/paths.h"
#include "platform/base/text.h"

namespace mv {

Module::Module(Module&& other) noexcept
    : handle_(std::exchange(other.handle_, nullptr)), path_(std::move(other.path_)) {}

Module& Module::operator=(Module&& other) noexcept {
  if (this != &other) {
    // The handle held before the move is closed first, so assigning over a loaded module does not
    // keep its old handle open.
    if (handle_) dlclose(handle_);
    handle_ = std::exchange(other.handle_, nullptr);
    path_ = std::move(other.path_);
  }
  return *this;
}

Module::~Module() {
  if (handle_) dlclose(handle_);
}

Expected<Module> Module::Load(const std::string& absolutePath) {
  if (absolutePath.empty() || absolutePath.front() != '/') {
    return Error{EINVAL, "a library is loaded by absolute path only: " + absolutePath};
  }
  void* handle = dlopen(absolutePath.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    const char* why = dlerror();
    // dlerror can return null; the message then names the path instead.
    return Error{ENOEXEC, why ? why : ("cannot load " + absolutePath)};
  }
  Module module;
  module.handle_ = handle;
  module.path_ = absolutePath;
  return module;
}

void* Module::Symbol(const char* name) const { return handle_ ? dlsym(handle_, name) : nullptr; }

bool Module::Unload() {
  if (!handle_) return true;
  dlclose(std::exchange(handle_, nullptr));
  // dlclose only drops this handle's reference; the RTLD_NOLOAD probe tells whether the object
  // actually left the process.
  return !IsPathLoaded(path_);
}

bool IsPathLoaded(const std::string& absolutePath) {
  // RTLD_NOLOAD yields a handle only when the object is already mapped; the reference it adds is
  // released at once.
  void* probe = dlopen(absolutePath.c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (!probe) return false;
  dlclose(probe);
  return true;
}

std::string ExecutablePath() {
  char buffer[PATH_MAX];
  // One byte is held back and the returned length sizes the string, as readlink writes no
  // terminator; an error gives an empty string.
  ssize_t length = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  return length > 0 ? std::string(buffer, static_cast<size_t>(length)) : std::string();
}

bool IsModuleLoaded(std::string_view baseName) {
  std::string wanted = FoldCase(baseName);
  // The executable is compared by its real path first; the callback below skips objects whose
  // reported name is empty.
  if (FoldCase(BaseName(ExecutablePath())) == wanted) return true;
  struct Search {
    const std::string* wanted;
    bool found;
  } search{&wanted, false};
  dl_iterate_phdr(
      [](dl_phdr_info* info, size_t, void* data) {
        auto* s = static_cast<Search*>(data);
        if (info->dlpi_name && *info->dlpi_name &&
            FoldCase(BaseName(info->dlpi_name)) == *s->wanted) {
          s->found = true;
          // A nonzero return stops the iteration at the first match.
          return 1;
        }
        return 0;
      },
      &search);
  return search.found;
}

std::string ModulePathOf(const void* address) {
  Dl_info info{};
  if (!dladdr(address, &info) || !info.dli_fname) return {};
  std::string path = info.dli_fname;
  // The main program reports the name it was started by; the kernel knows its real path.
  if (path.empty() || path.front() != '/') return ExecutablePath();
  return path;
}

std::string ModuleFolderOf(const void* address) {
  // An address in no known object gives an empty path and so an empty folder.
  return std::string(DirName(ModulePathOf(address)));
}

std::string ApplicationFolder() { return CallingModuleFolder(); }

std::optional<std::string> FindInApplicationFolder(std::string_view fileName) {
  return FindFileNoCase(ApplicationFolder(), fileName);
}

}  // namespace mv
