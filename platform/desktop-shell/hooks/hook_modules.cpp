/*
 * Checks the module a registration names and keeps each accepted module loaded once, with a count
 * of holds. CheckHookModule turns a path into its resolved form or a refusal. Hold takes that
 * resolved path: it loads the module on the first hold and only counts later ones. Release drops a
 * hold and unloads at zero, and ReleaseAll unloads everything regardless of counts. Because the
 * map is keyed by resolved path, two spellings of one file share a single load.
 */
#include "platform/desktop-shell/hooks/hook_modules.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "platform/desktop-shell/hooks/hook_service.h"

namespace mv::shell {

Expected<std::string> CheckHookModule(const std::string& applicationFolder,
                                      const std::string& modulePath) {
  // A relative path is refused before realpath, which would otherwise resolve it against the
  // working folder.
  if (modulePath.empty() || modulePath.front() != '/') {
    return Error{EINVAL, "the module path is not absolute: " + modulePath};
  }
  char buffer[PATH_MAX];
  // realpath follows links and removes "." and "..", so the prefix test below sees where the file
  // really lies; a missing file fails here.
  if (!realpath(modulePath.c_str(), buffer)) {
    return Error{errno, "cannot resolve " + modulePath + ": " + std::strerror(errno)};
  }
  std::string resolved = buffer;
  // The trailing slash keeps a sibling such as /u/app2/X.dll from matching /u/app. A root folder
  // admits every absolute path.
  std::string inside = applicationFolder == "/" ? "/" : applicationFolder + "/";
  if (resolved.compare(0, inside.size(), inside) != 0) {
    return Error{EPERM, resolved + " lies outside the application folder " + applicationFolder};
  }
  struct stat info {};
  if (stat(resolved.c_str(), &info) != 0) {
    return Error{errno, "cannot inspect " + resolved + ": " + std::strerror(errno)};
  }
  if (!S_ISREG(info.st_mode)) return Error{EPERM, resolved + " is not a regular file"};
  if (info.st_uid != geteuid() && info.st_uid != 0) {
    return Error{EPERM, resolved + " is owned by uid " + std::to_string(info.st_uid) +
                            ", neither the user nor root"};
  }
  if (info.st_mode & (S_IWGRP | S_IWOTH)) {
    return Error{EPERM, resolved + " is writable by group or others"};
  }
  return resolved;
}

Expected<void> HookModules::Hold(const std::string& resolvedPath, const std::string& exportName) {
  auto found = held_.find(resolvedPath);
  if (found == held_.end()) {
    auto module = Module::Load(resolvedPath);
    if (!module) return Error{ENOEXEC, "cannot load the module: " + module.error().message};
    Held held{std::move(*module), 1};
    // On first load the export is looked up before the entry is stored, so a failed Hold leaves no
    // entry.
    if (!held.module.Symbol(exportName.c_str())) {
      // Its constructors ran already and may have started threads.
      Unload(held);
      return Error{ENOENT, resolvedPath + " has no export " + exportName};
    }
    held_.emplace(resolvedPath, std::move(held));
    return {};
  }
  // An already loaded module is only checked for the export; a miss leaves its count unchanged.
  if (!found->second.module.Symbol(exportName.c_str())) {
    return Error{ENOENT, resolvedPath + " has no export " + exportName};
  }
  ++found->second.holders;
  return {};
}

void HookModules::Release(const std::string& resolvedPath) {
  auto found = held_.find(resolvedPath);
  // An unknown path is ignored. For example, two holds become one after the first Release; the
  // second brings the count to zero and unloads.
  if (found == held_.end() || --found->second.holders > 0) return;
  Unload(found->second);
  held_.erase(found);
}

void HookModules::ReleaseAll() {
  for (auto& [path, held] : held_) Unload(held);
  held_.clear();
}

void HookModules::Unload(Held& held) { held.module.Unload(); }

}  // namespace mv::shell
