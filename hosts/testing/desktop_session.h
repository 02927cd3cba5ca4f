#pragma once

// For the tests and benchmarks of the start chain: a desktop as at logon on the test display.
// The desktop shell, launchers and whatever else a test starts from one application folder are
// ended when the session goes, the shell by its log-off.

#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <climits>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "platform/base/paths.h"
#include "platform/base/process.h"
#include "platform/base/ticks.h"
#include "platform/desktop-shell/client/shell_client.h"
#include "platform/windowing/windowing.h"

namespace mv::testing {

inline bool WaitUntil(const std::function<bool()>& condition, uint32_t timeoutMs) {
  for (uint32_t start = TickCount(); TickCount() - start < timeoutMs; SleepMs(20)) {
    if (condition()) return true;
  }
  return condition();
}

// A running program as /proc shows it.
struct RunningProgram {
  pid_t pid = 0;
  std::vector<std::string> arguments;  // after the program itself
};

// Every running process whose executable is this file (an absolute path).
inline std::vector<RunningProgram> ProcessesOf(const std::string& executable) {
  std::vector<RunningProgram> found;
  DIR* proc = opendir("/proc");
  if (!proc) return found;
  while (dirent* entry = readdir(proc)) {
    pid_t pid = static_cast<pid_t>(std::atoi(entry->d_name));
    if (pid <= 0) continue;
    std::string base = "/proc/" + std::string(entry->d_name);
    char target[PATH_MAX];
    ssize_t length = readlink((base + "/exe").c_str(), target, sizeof target - 1);
    if (length <= 0 || std::string(target, static_cast<size_t>(length)) != executable) continue;
    std::ifstream in(base + "/cmdline");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    RunningProgram program{pid, {}};
    size_t at = text.find('\0');  // past the program itself
    while (at != std::string::npos && at + 1 < text.size()) {
      size_t end = text.find('\0', at + 1);
      program.arguments.push_back(text.substr(at + 1, end - at - 1));
      at = end;
    }
    found.push_back(program);
  }
  closedir(proc);
  return found;
}

class DesktopSession {
 public:
  explicit DesktopSession(std::string appFolder = MURAVEL_APP_DIR)
      : folder_(std::move(appFolder)) {}
  ~DesktopSession() {
    if (shell_ > 0) LogOffShell();
    for (pid_t pid : started_) {
      kill(pid, SIGKILL);
      (void)WaitProcess(pid, 5000);
    }
  }
  DesktopSession(const DesktopSession&) = delete;
  DesktopSession& operator=(const DesktopSession&) = delete;

  // Whether the build has a desktop shell to run.
  static bool ShellBuilt(const std::string& appFolder = MURAVEL_APP_DIR) {
    return FileExists(JoinPath(appFolder, "explorer.exe"));
  }

  const std::string& folder() const { return folder_; }
  std::string Path(const std::string& name) const { return JoinPath(folder_, name); }
  pid_t shell() const { return shell_; }

  // A program of the application folder, ended (if it still runs) when the session goes.
  pid_t Start(const std::string& name, const std::vector<std::string>& arguments = {},
              const ProcessOptions& options = {}) {
    auto pid = StartProcess(Path(name), arguments, options);
    if (!pid.ok()) return -1;
    started_.push_back(pid.value());
    return pid.value();
  }

  // The exit code once the process ended within timeoutMs; -1 while it runs.
  static int ExitCode(pid_t pid, int timeoutMs) {
    auto code = WaitProcess(pid, timeoutMs);
    return code.ok() ? code.value() : -1;
  }

  // Starts the desktop shell and waits for its desktop; false when it did not come.
  bool StartShell(const ProcessOptions& options = {}, uint32_t timeoutMs = 15000) {
    shell_ = Start("explorer.exe", {}, options);
    return shell_ > 0 &&
           WaitUntil([] { return static_cast<bool>(FindWindow("Progman", nullptr)); }, timeoutMs);
  }

  // Starts the shell's log-off (SIGTERM) and returns at once.
  void BeginLogOff() {
    if (shell_ > 0 && !loggingOff_) kill(shell_, SIGTERM);
    loggingOff_ = true;
  }

  // Logs the shell off, unless that began already, and waits for it to end: its exit code, or
  // -1.
  int LogOffShell(int timeoutMs = 20000) {
    if (shell_ <= 0) return -1;
    BeginLogOff();
    int code = ExitCode(shell_, timeoutMs);
    shell_ = -1;
    loggingOff_ = false;
    return code;
  }

  // Ends the shell without a log-off, as a crash does: the session and its other programs go
  // on, and a shell started next takes over the desktop.
  void KillShell() {
    if (shell_ <= 0) return;
    kill(shell_, SIGKILL);
    (void)WaitProcess(shell_, 5000);
    shell_ = -1;
    loggingOff_ = false;
  }

  // The hooks the running shell holds; empty when none answers.
  static std::vector<ShellHookEntry> Hooks() {
    auto hooks = ListShellHooks();
    return hooks.ok() ? hooks.value() : std::vector<ShellHookEntry>();
  }

  // The engine's desktop window in the shell, once it is there.
  static HWND WaitForEngine(uint32_t timeoutMs = 15000) {
    HWND desk;
    WaitUntil(
        [&] {
          desk = FindWindow("NDesk", nullptr);
          return static_cast<bool>(desk);
        },
        timeoutMs);
    return desk;
  }

 private:
  std::string folder_;
  pid_t shell_ = -1;
  bool loggingOff_ = false;
  std::vector<pid_t> started_;
};

}  // namespace mv::testing
