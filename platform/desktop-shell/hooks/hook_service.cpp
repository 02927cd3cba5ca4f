#include "platform/desktop-shell/hooks/hook_service.h"

#include <cerrno>

namespace mv::shell {

Expected<std::unique_ptr<HookService>> HookService::Start(const std::string&) {
  return Error{ENOSYS, "global hooks are not available yet"};
}

}  // namespace mv::shell
