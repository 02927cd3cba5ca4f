#pragma once

// The hook modules the service holds: which module a registration may name, and loading each
// one once however many registrations hold it.

#include <map>
#include <string>

#include "platform/base/expected.h"
#include "platform/base/modules.h"

namespace mv::shell {

// Checks the module a registration names against the application folder (already resolved):
// absolute; resolved (links followed) inside the folder; a regular file; owned by the user or
// root; writable by neither group nor others. The result is the resolved path, or the reason
// for the refusal.
Expected<std::string> CheckHookModule(const std::string& applicationFolder,
                                      const std::string& modulePath);

class HookModules {
 public:
  HookModules() = default;
  HookModules(const HookModules&) = delete;
  HookModules& operator=(const HookModules&) = delete;
  ~HookModules() { ReleaseAll(); }

  // Takes a hold on the module at a checked path, loading it if nothing holds it yet; an error
  // (and no hold) when it does not load or lacks the export.
  Expected<void> Hold(const std::string& resolvedPath, const std::string& exportName);
  // Drops a hold; the last one unloads the module.
  void Release(const std::string& resolvedPath);
  void ReleaseAll();

 private:
  struct Held {
    Module module;
    int holders = 0;
  };
  static void Unload(Held& held);

  std::map<std::string, Held> held_;
};

}  // namespace mv::shell
