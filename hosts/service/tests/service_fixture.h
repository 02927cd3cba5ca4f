#pragma once

// What the service's tests share: a copy of the application folder whose launcher is the
// stand-in, the stand-in's log, and running a program to its end with its output captured.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/base/testing/application_copy.h"
#include "platform/base/ticks.h"

extern char** environ;

namespace mv::service {

namespace fs = std::filesystem;

// The user the tests run the service and its installer as when they run as root, since both
// refuse root: nobody exists everywhere and owns nothing of the tests'.
constexpr uid_t kUser = 65534;

// A copy of the application folder in folder whose launcher is the stand-in, open to every user
// so that a service run under another uid reaches it.
inline std::string MakeApplicationCopy(const std::string& folder) {
  mv::testing::CopyApplicationFolder(folder, "MuravelLauncher.exe",
                                     std::string(MURAVEL_TEST_DIR) + "/service-launcher-standin");
  chmod(folder.c_str(), 0755);
  return folder;
}

// The lines the stand-in launcher wrote so far.
inline std::vector<std::string> LauncherLines(const std::string& log) {
  std::vector<std::string> lines;
  std::ifstream in(log);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Waits up to timeoutMs for the log to hold more than count lines.
inline bool WaitForLauncherLines(const std::string& log, size_t count, int timeoutMs) {
  uint64_t end = TickCount64() + static_cast<uint64_t>(timeoutMs);
  while (LauncherLines(log).size() <= count) {
    if (TickCount64() >= end) return false;
    SleepMs(20);
  }
  return true;
}

struct Finished {
  int exitCode = -1;
  std::string out;
  std::string err;
};

// Reads a pipe to its end into text.
inline void Drain(int fd, std::string& text) {
  char chunk[512];
  ssize_t got;
  while ((got = read(fd, chunk, sizeof chunk)) > 0) text.append(chunk, static_cast<size_t>(got));
  close(fd);
}

// Runs program with arguments and this process's environment to its end (killed after 60 s).
inline Finished RunToEnd(const std::string& program, const std::vector<std::string>& arguments) {
  Finished result;
  int out[2], err[2];
  if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) return result;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  std::vector<std::string> args{program};
  args.insert(args.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);
  close(err[1]);
  if (spawned != 0) {
    close(out[0]);
    close(err[0]);
    return result;
  }
  pollfd watch{out[0], POLLIN, 0};
  if (poll(&watch, 1, 60000) == 0) kill(pid, SIGKILL);
  Drain(out[0], result.out);
  Drain(err[0], result.err);
  int status = 0;
  waitpid(pid, &status, 0);
  result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

// Runs MV8Srv.exe (or another program) as the user it serves: when the tests run as root, as
// kUser through setpriv.
inline Finished RunAsUser(const std::string& program, const std::vector<std::string>& arguments) {
  if (getuid() != 0) return RunToEnd(program, arguments);
  std::string user = std::to_string(kUser);
  std::vector<std::string> wrapped{"--reuid=" + user, "--regid=" + user, "--clear-groups", "--",
                                   program};
  wrapped.insert(wrapped.end(), arguments.begin(), arguments.end());
  return RunToEnd("/usr/bin/setpriv", wrapped);
}

// Gives a folder and what lies in it to kUser, when the tests run as root.
inline void GiveToUser(const std::string& folder) {
  if (getuid() != 0) return;
  std::vector<fs::path> paths{folder};
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(folder)) {
    paths.push_back(entry.path());
  }
  for (const fs::path& path : paths) {
    if (lchown(path.c_str(), kUser, kUser) != 0) return;
  }
}

}  // namespace mv::service
