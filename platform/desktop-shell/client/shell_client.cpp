#include "platform/desktop-shell/client/shell_client.h"

#include <cerrno>

#include "platform/base/process.h"

namespace mv {

Expected<HHOOK> SetWindowsHookEx(int, const std::string&, const std::string&, uint32_t) {
  return Error{ENOSYS, "global hooks are not available yet"};
}

bool UnhookWindowsHookEx(HHOOK) { return false; }

LRESULT CallNextHookEx(HHOOK, int, WPARAM, LPARAM) { return 0; }

Expected<std::vector<ShellHookEntry>> ListShellHooks() {
  return Error{ENOSYS, "global hooks are not available yet"};
}

Expected<pid_t> ShellExecute(HWND, const std::string& verb, const std::string& file,
                             const std::vector<std::string>& arguments, const std::string& folder,
                             int) {
  if (verb != "open") return Error{EINVAL, "only the open verb is known"};
  ProcessOptions options;
  options.workingFolder = folder;
  return StartProcess(file, arguments, options);
}

}  // namespace mv
