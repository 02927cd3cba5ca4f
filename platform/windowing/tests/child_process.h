#pragma once

// Another process for the cross-process tests: a program of the application folder whose
// standard output the test reads line by line. The process is killed when the object goes.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/base/ticks.h"

extern char** environ;

namespace mv::testing {

class ChildProcess {
 public:
  // What the test reads: standard output alone, or with the error output mixed in.
  enum class Output { kStdout, kStdoutAndStderr };

  ChildProcess(const std::string& program, const std::vector<std::string>& arguments,
               Output output = Output::kStdout) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    if (output == Output::kStdoutAndStderr) {
      posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
    } else {
      // A child that outlives the test must not hold the test's own output open.
      posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    }
    std::vector<std::string> args{program};
    args.insert(args.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), environ) != 0) {
      pid_ = -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    out_ = fds[0];
  }
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ~ChildProcess() {
    Kill();
    if (out_ >= 0) close(out_);
  }

  pid_t pid() const { return pid_; }
  bool started() const { return pid_ > 0; }

  // The next line of output, or nothing within timeoutMs.
  std::optional<std::string> ReadLine(int timeoutMs = 10000) {
    uint64_t deadline = TickCount64() + static_cast<uint64_t>(timeoutMs);
    for (;;) {
      size_t newline = buffer_.find('\n');
      if (newline != std::string::npos) {
        std::string line = buffer_.substr(0, newline);
        buffer_.erase(0, newline + 1);
        return line;
      }
      uint64_t now = TickCount64();
      if (now >= deadline) return std::nullopt;
      pollfd p{out_, POLLIN, 0};
      if (poll(&p, 1, static_cast<int>(deadline - now)) <= 0) continue;
      char chunk[4096];
      ssize_t n = read(out_, chunk, sizeof chunk);
      if (n <= 0) return std::nullopt;
      buffer_.append(chunk, static_cast<size_t>(n));
    }
  }

  // Waits for the exit code (-1 when it does not end in time).
  int Wait(int timeoutMs = 10000) {
    uint64_t deadline = TickCount64() + static_cast<uint64_t>(timeoutMs);
    while (pid_ > 0) {
      int status = 0;
      pid_t done = waitpid(pid_, &status, WNOHANG);
      if (done == pid_) {
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      if (TickCount64() >= deadline) return -1;
      SleepMs(5);
    }
    return -1;
  }

  // Lets the process run on after this object is gone.
  void Release() { pid_ = -1; }

  void Kill() {
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  std::string buffer_;
};

inline std::string AppProgram(const char* name) {
  return std::string(MURAVEL_APP_DIR) + "/" + name;
}

}  // namespace mv::testing
