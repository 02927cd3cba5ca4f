#pragma once

// For tests: a private system bus with a stand-in logind on it, and a private user bus.
//
// PrivateBus starts a dbus-daemon of its own (a minimal configuration that lets every client of
// any user connect, own and call everything) and points the given variable at it:
// PrivateSystemBus sets DBUS_SYSTEM_BUS_ADDRESS, so whatever the test or its children open as
// "the system bus" is this one; PrivateUserBus sets DBUS_SESSION_BUS_ADDRESS, which sd-bus reads
// as the user bus. The folder must be reachable by whoever is to connect. StandinLogind starts
// tests/standin-logind on that bus and steers it (see standin_logind.cpp for its commands).
// Both end what they started when they go.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/ticks.h"

extern char** environ;

namespace mv::testing {

// A program whose standard input the test writes and whose standard output it reads by lines.
class PipedProcess {
 public:
  PipedProcess(const std::string& program, const std::vector<std::string>& arguments) {
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0) return;
    if (pipe2(out, O_CLOEXEC) != 0) {
      close(in[0]);
      close(in[1]);
      return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    std::vector<std::string> args{program};
    args.insert(args.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    if (posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), environ) != 0) {
      pid_ = -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    close(in[0]);
    close(out[1]);
    in_ = in[1];
    out_ = out[0];
  }
  ~PipedProcess() {
    if (in_ >= 0) close(in_);
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
    if (out_ >= 0) close(out_);
  }
  PipedProcess(const PipedProcess&) = delete;
  PipedProcess& operator=(const PipedProcess&) = delete;

  bool started() const { return pid_ > 0; }
  bool Write(const std::string& text) {
    return in_ >= 0 && write(in_, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  }
  // The next line of output, without its end; nothing when none came within timeoutMs.
  std::optional<std::string> ReadLine(int timeoutMs = 5000) {
    uint64_t end = TickCount64() + static_cast<uint64_t>(timeoutMs);
    size_t at;
    while ((at = buffer_.find('\n')) == std::string::npos) {
      uint64_t now = TickCount64();
      pollfd fd{out_, POLLIN, 0};
      if (now >= end || poll(&fd, 1, static_cast<int>(end - now)) <= 0) return std::nullopt;
      char chunk[256];
      ssize_t got = read(out_, chunk, sizeof chunk);
      if (got <= 0) return std::nullopt;
      buffer_.append(chunk, static_cast<size_t>(got));
    }
    std::string line = buffer_.substr(0, at);
    buffer_.erase(0, at + 1);
    return line;
  }

 private:
  pid_t pid_ = -1;
  int in_ = -1;
  int out_ = -1;
  std::string buffer_;
};

class PrivateBus {
 public:
  // folder: where the bus's configuration and socket go (a test's private home); variable: the
  // environment variable that names the bus for this process and its children.
  PrivateBus(const std::string& folder, const char* variable) : variable_(variable) {
    std::string socket = folder + "/" + variable_ + ".socket";
    std::string config = folder + "/" + variable_ + ".conf";
    std::ofstream(config) << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-BUS Bus "
                             "Configuration 1.0//EN\"\n"
                             " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                             "<busconfig>\n"
                             "  <listen>unix:path="
                          << socket
                          << "</listen>\n  <auth>EXTERNAL</auth>\n"
                             "  <policy context=\"default\">\n"
                             "    <allow user=\"*\"/>\n"
                             "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
                             "    <allow eavesdrop=\"true\"/>\n    <allow own=\"*\"/>\n"
                             "  </policy>\n</busconfig>\n";
    daemon_.emplace("/usr/bin/dbus-daemon",
                    std::vector<std::string>{"--config-file=" + config, "--nofork", "--nopidfile",
                                             "--print-address=1"});
    std::optional<std::string> address = daemon_->ReadLine();
    if (!address || address->empty()) return;
    address_ = *address;
    const char* old = getenv(variable_.c_str());
    if (old) previous_ = old;
    setenv(variable_.c_str(), address_.c_str(), 1);
  }
  ~PrivateBus() {
    if (address_.empty()) return;
    if (previous_) {
      setenv(variable_.c_str(), previous_->c_str(), 1);
    } else {
      unsetenv(variable_.c_str());
    }
  }
  PrivateBus(const PrivateBus&) = delete;
  PrivateBus& operator=(const PrivateBus&) = delete;

  bool ok() const { return !address_.empty(); }
  const std::string& address() const { return address_; }

 private:
  std::string variable_;
  std::optional<PipedProcess> daemon_;
  std::string address_;
  std::optional<std::string> previous_;
};

class PrivateSystemBus : public PrivateBus {
 public:
  explicit PrivateSystemBus(const std::string& folder)
      : PrivateBus(folder, "DBUS_SYSTEM_BUS_ADDRESS") {}
};

class PrivateUserBus : public PrivateBus {
 public:
  explicit PrivateUserBus(const std::string& folder)
      : PrivateBus(folder, "DBUS_SESSION_BUS_ADDRESS") {}
};

class StandinLogind {
 public:
  // Starts the stand-in on the bus DBUS_SYSTEM_BUS_ADDRESS names and waits until it serves.
  explicit StandinLogind(const std::vector<std::string>& arguments = {})
      : process_(std::string(MURAVEL_TEST_DIR) + "/standin-logind", arguments) {
    ready_ = process_.ReadLine() == std::optional<std::string>("ready");
  }

  bool ready() const { return ready_; }
  // Runs one command ("lock 1", "locked-hint 1 0", "new 2", ...); true when it answered "ok",
  // by which time its signals are on the bus.
  bool Command(const std::string& command) {
    return process_.Write(command + "\n") &&
           process_.ReadLine() == std::optional<std::string>("ok");
  }

 private:
  PipedProcess process_;
  bool ready_ = false;
};

}  // namespace mv::testing
