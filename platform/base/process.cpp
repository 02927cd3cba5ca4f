/*
 * Starts child programs with posix_spawn and waits for them. StartProcess builds an argument
 * vector and an environment that merges this process's variables with the caller's overrides,
 * resets signal state in the child and passes only the standard descriptors. WaitProcess reaps a
 * child either without limit or until a deadline measured with TickCount64, and ExitCodeOf turns a
 * wait status into one number. ProcessExists probes with signal 0.
 */
#include "platform/base/process.h"

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>

#include "platform/base/ticks.h"

// The process's environment array, read directly so every inherited variable can be copied.
extern char** environ;

namespace mv {
namespace {

std::vector<std::string> MergedEnvironment(const ProcessOptions& options) {
  std::map<std::string, std::string> merged;
  for (char** entry = environ; entry && *entry; ++entry) {
    std::string text = *entry;
    size_t equals = text.find('=');
    // Entries without '=' are dropped; a name seen twice keeps its last value.
    if (equals != std::string::npos) merged[text.substr(0, equals)] = text.substr(equals + 1);
  }
  // The caller's pairs replace inherited ones of the same name; the map leaves the result sorted
  // by name.
  for (const auto& [name, value] : options.environment) merged[name] = value;
  std::vector<std::string> out;
  for (const auto& [name, value] : merged) out.push_back(name + "=" + value);
  return out;
}

// The pointers point into texts, so texts must outlive the spawn and stay unchanged meanwhile; the
// trailing null ends the array as exec requires.
std::vector<char*> Pointers(std::vector<std::string>& texts) {
  std::vector<char*> out;
  for (auto& text : texts) out.push_back(text.data());
  out.push_back(nullptr);
  return out;
}

int ExitCodeOf(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  // A child ended by signal 9 gives 137, the convention shells use; -1 covers any other status,
  // such as a stopped child.
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

}  // namespace

Expected<pid_t> StartProcess(const std::string& program, const std::vector<std::string>& arguments,
                             const ProcessOptions& options) {
  if (program.empty() || program.front() != '/') {
    return Error{EINVAL, "a program is started by absolute path only: " + program};
  }
  std::vector<std::string> argv{program};
  // argv[0] is the program path itself, followed by the caller's arguments.
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  std::vector<std::string> envp = MergedEnvironment(options);
  auto argvPointers = Pointers(argv);
  auto envPointers = Pointers(envp);

  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  // The child starts with no blocked signals and default handlers, whatever this process set.
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &all);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (!options.workingFolder.empty()) {
    posix_spawn_file_actions_addchdir_np(&actions, options.workingFolder.c_str());
  }
  // Only the standard streams go across: a descriptor this process opened without close-on-exec
  // (a library's socket, a test runner's log) would otherwise stay open in the child for as long
  // as it lives, holding files and connections its owner has long closed.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  pid_t pid = 0;
  int error = posix_spawn(&pid, program.c_str(), &actions, &attributes, argvPointers.data(),
                          envPointers.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  // posix_spawn returns its error code rather than setting errno, so that code is both reported
  // and described.
  if (error != 0) return Error{error, "cannot start " + program + ": " + std::strerror(error)};
  return pid;
}

Expected<int> WaitProcess(pid_t pid, int timeoutMs) {
  int status = 0;
  if (timeoutMs < 0) {
    // Retries when a signal interrupts waitpid; any other failure is reported.
    while (waitpid(pid, &status, 0) < 0) {
      if (errno != EINTR) return ErrnoError("cannot wait for process " + std::to_string(pid));
    }
    return ExitCodeOf(status);
  }
  // A pidfd becomes readable when the child ends, so the wait needs no polling loop.
  int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  uint64_t deadline = TickCount64() + static_cast<uint64_t>(timeoutMs);
  for (;;) {
    // WNOHANG is checked on each round, so a child that has already ended returns at once; reaping
    // happens here, not in poll.
    pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid) break;
    if (done < 0 && errno != EINTR) {
      Error error = ErrnoError("cannot wait for process " + std::to_string(pid));
      if (pidfd >= 0) close(pidfd);
      return error;
    }
    uint64_t now = TickCount64();
    if (now >= deadline) {
      if (pidfd >= 0) close(pidfd);
      return Error{ETIMEDOUT, "process " + std::to_string(pid) + " still runs"};
    }
    // The remaining time fits in int, being at most timeoutMs.
    int left = static_cast<int>(deadline - now);
    if (pidfd >= 0) {
      pollfd entry{pidfd, POLLIN, 0};
      // poll returns once the pidfd becomes readable or after left milliseconds; either way the
      // loop checks again with waitpid.
      poll(&entry, 1, left);
    } else {
      // Without a pidfd the loop sleeps at most 10 ms per round before checking again.
      SleepMs(left < 10 ? static_cast<uint32_t>(left) : 10u);
    }
  }
  if (pidfd >= 0) close(pidfd);
  return ExitCodeOf(status);
}

// EPERM means the process exists but may not be signalled by this one, so it counts as existing.
bool ProcessExists(pid_t pid) { return pid > 0 && (kill(pid, 0) == 0 || errno == EPERM); }

}  // namespace mv
