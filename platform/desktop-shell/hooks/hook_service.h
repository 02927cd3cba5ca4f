#pragma once

// The shell's side of global hooks: listens on this display's hook socket, checks each request
// and loads the module it names while any connection holds it, unloading it after the last
// closes. Runs on a thread of its own; modules are loaded and unloaded there.
//
// A request is refused, with the reason sent back, unless in this order: the peer runs as the
// shell's user; the module's resolved path lies inside the application folder; it is a regular
// file, owned by the user or root, writable by neither group nor others; it loads (by absolute
// path, symbols local) and the named export resolves. The socket and its records are described
// in platform/desktop-shell/client/hook_protocol.h.

#include <memory>
#include <string>
#include <vector>

#include "platform/base/expected.h"
#include "platform/desktop-shell/client/shell_client.h"

namespace mv::shell {

// A module is unloaded as it was loaded, with nothing called in it: as with a hook module on
// Windows, one that starts threads of its own keeps itself loaded (the engine does so in the
// shell), so dropping the last registration never pulls code from under a running thread.

class HookService {
 public:
  // Starts listening. applicationFolder bounds where a hook module may lie (it is resolved
  // first). An error when the socket cannot be made (no runtime folder, a folder that is not
  // private) or another shell serves this display; a stale socket file is replaced.
  static Expected<std::unique_ptr<HookService>> Start(const std::string& applicationFolder);
  virtual ~HookService() = default;  // stops listening, closes every connection, unloads

  // The registrations held now (module paths resolved), in the order they were accepted.
  virtual std::vector<ShellHookEntry> Registrations() const = 0;
};

}  // namespace mv::shell
