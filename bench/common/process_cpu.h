#pragma once

// CPU time another process has used so far (user + system), read from /proc: how benchmarks
// measure a program they start, such as the screensaver, from the outside.

#include <dirent.h>
#include <sys/types.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

namespace mv::bench {

// utime + stime in clock ticks (sysconf(_SC_CLK_TCK) a second) from a stat file of /proc: a
// process's, or one thread's (/proc/PID/task/TID/stat); -1 when unreadable.
inline long CpuTicksFromStat(const std::string& statPath) {
  std::ifstream in(statPath);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The command name in parentheses may hold spaces; the fields after it are plain.
  size_t close = text.rfind(')');
  if (close == std::string::npos) return -1;
  std::istringstream fields(text.substr(close + 2));
  std::string field;
  long utime = 0, stime = 0;
  for (int i = 3; i <= 15 && fields >> field; ++i) {
    if (i == 14) utime = std::stol(field);
    if (i == 15) stime = std::stol(field);
  }
  return utime + stime;
}

// utime + stime of a process, all its threads, or -1.
inline long CpuTicks(pid_t pid) {
  return CpuTicksFromStat("/proc/" + std::to_string(pid) + "/stat");
}

inline double TicksToSeconds(long ticks) {
  return static_cast<double>(ticks) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// Time on a core, in nanoseconds, of the threads a process has now (the scheduler's own count,
// /proc/PID/task/TID/schedstat): exact where clock ticks are samples of 10 ms, for processes
// that use a fraction of a percent. Threads that ended meanwhile are not counted. -1 when
// unreadable.
inline long long CpuNanoseconds(pid_t pid) {
  std::string tasks = "/proc/" + std::to_string(pid) + "/task";
  DIR* folder = opendir(tasks.c_str());
  if (!folder) return -1;
  long long total = 0;
  while (dirent* entry = readdir(folder)) {
    if (entry->d_name[0] == '.') continue;
    std::ifstream in(tasks + "/" + entry->d_name + "/schedstat");
    long long onCore = 0;
    if (in >> onCore) total += onCore;
  }
  closedir(folder);
  return total;
}

}  // namespace mv::bench
