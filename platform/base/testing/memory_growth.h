#pragma once

// For tests: how much memory a piece of work takes at its peak. The work runs in a forked child
// (so nothing it allocates or breaks reaches the test), which reports how far its resident
// memory rose above what it had when the work began: the kernel's high-water mark (VmHWM) at the
// end less the resident size (VmRSS) at the start. A test shows with it that a refusal came
// before a large allocation, where a bound on time would be fragile.

#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>

namespace mv::testing {

struct ChildMeasure {
  bool ok = false;          // the work returned true and the child ended normally
  int64_t growthBytes = 0;  // peak resident memory above the start
};

namespace memory_growth_detail {
inline int64_t StatusKilobytes(const char* field) {
  FILE* status = std::fopen("/proc/self/status", "r");
  if (!status) return -1;
  char line[256];
  int64_t value = -1;
  const size_t length = std::strlen(field);
  while (std::fgets(line, sizeof line, status)) {
    if (std::strncmp(line, field, length) == 0 && line[length] == ':') {
      long long kilobytes = -1;
      if (std::sscanf(line + length + 1, "%lld", &kilobytes) == 1) value = kilobytes;
      break;
    }
  }
  std::fclose(status);
  return value;
}
}  // namespace memory_growth_detail

inline ChildMeasure MeasureInChild(const std::function<bool()>& work) {
  ChildMeasure result;
  int pipe_fds[2];
  if (pipe(pipe_fds) != 0) return result;
  std::fflush(nullptr);
  const pid_t child = fork();
  if (child < 0) return result;
  if (child == 0) {
    close(pipe_fds[0]);
    using memory_growth_detail::StatusKilobytes;
    const int64_t start = StatusKilobytes("VmRSS");
    const bool ok = work();
    const int64_t growth = (StatusKilobytes("VmHWM") - start) * 1024;
    const ChildMeasure measured{ok, growth};
    if (write(pipe_fds[1], &measured, sizeof measured) != sizeof measured) _exit(3);
    _exit(0);
  }
  close(pipe_fds[1]);
  ChildMeasure measured;
  const bool reported = read(pipe_fds[0], &measured, sizeof measured) == sizeof measured;
  close(pipe_fds[0]);
  int status = 0;
  waitpid(child, &status, 0);
  if (reported && WIFEXITED(status) && WEXITSTATUS(status) == 0) result = measured;
  return result;
}

}  // namespace mv::testing
