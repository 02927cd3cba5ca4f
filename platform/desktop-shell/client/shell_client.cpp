// The "open" verb. The hook calls live in hook_client.cpp.

#include "platform/desktop-shell/client/shell_client.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <future>
#include <thread>

#include "platform/base/process.h"
#include "platform/base/text.h"
#include "platform/desktop-shell/client/file_type.h"

namespace mv {
namespace {

// A plain file that is not executable: a document, opened through its type. A missing file
// stays the program it was meant to be, so its start fails as such.
bool IsDocument(const std::string& file) {
  struct stat about;
  return stat(file.c_str(), &about) == 0 && S_ISREG(about.st_mode) &&
         access(file.c_str(), X_OK) != 0;
}

}  // namespace

Expected<pid_t> ShellExecute(HWND, const std::string& verb, const std::string& file,
                             const std::vector<std::string>& arguments, const std::string& folder,
                             int) {
  try {
    if (!EqualNoCase(verb, "open")) return Error{EINVAL, "only the open verb is known: " + verb};
    std::string program = file;
    std::vector<std::string> programArguments = arguments;
    // A document opens with its type's default application; the arguments are the program's.
    if (IsDocument(file)) {
      auto command = OpenCommandFor(file);
      if (!command) return command.error();
      program = command->front();
      programArguments.assign(command->begin() + 1, command->end());
    }
    ProcessOptions options;
    options.workingFolder = folder;
    // The waiter thread starts the child itself: if no thread can be made, no child is left
    // without one to reap it. It waits for this one pid only, so children that other code of
    // this process started and waits for are never taken from it.
    std::promise<Expected<pid_t>> started;
    auto result = started.get_future();
    std::thread([&, promise = std::move(started)]() mutable {
      auto pid = StartProcess(program, programArguments, options);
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
