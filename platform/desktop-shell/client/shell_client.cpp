// The "open" verb. The hook calls live in hook_client.cpp.

#include "platform/desktop-shell/client/shell_client.h"

#include <cerrno>
#include <future>
#include <thread>

#include "platform/base/process.h"
#include "platform/base/text.h"

namespace mv {

Expected<pid_t> ShellExecute(HWND, const std::string& verb, const std::string& file,
                             const std::vector<std::string>& arguments, const std::string& folder,
                             int) {
  try {
    if (!EqualNoCase(verb, "open")) return Error{EINVAL, "only the open verb is known: " + verb};
    ProcessOptions options;
    options.workingFolder = folder;
    // The waiter thread starts the child itself: if no thread can be made, no child is left
    // without one to reap it. It waits for this one pid only, so children that other code of
    // this process started and waits for are never taken from it.
    std::promise<Expected<pid_t>> started;
    auto result = started.get_future();
    std::thread([&, promise = std::move(started)]() mutable {
      auto pid = StartProcess(file, arguments, options);
      bool running = pid.ok();
      pid_t child = running ? *pid : 0;
      promise.set_value(std::move(pid));  // the caller's references end here
      if (running) (void)WaitProcess(child, -1);
    }).detach();
    return result.get();
  } catch (const std::exception& error) {
    return Error{EAGAIN, std::string("cannot start a waiter for the program: ") + error.what()};
  }
}

}  // namespace mv
