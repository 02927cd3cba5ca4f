#pragma once

// The shell's side of global hooks: listens on this display's hook socket, checks each request
// and loads the module it names while any connection holds it, unloading it after the last
// closes. Runs on a thread of its own; modules are loaded and unloaded there.

#include <memory>
#include <string>
#include <vector>

#include "platform/base/expected.h"
#include "platform/desktop-shell/client/shell_client.h"

namespace mv::shell {

class HookService {
 public:
  // Starts listening. applicationFolder bounds where a hook module may lie. An error when the
  // socket cannot be made (no runtime folder, another shell listens on this display).
  static Expected<std::unique_ptr<HookService>> Start(const std::string& applicationFolder);
  virtual ~HookService() = default;  // stops listening, closes every connection, unloads

  virtual std::vector<ShellHookEntry> Registrations() const = 0;
};

}  // namespace mv::shell
