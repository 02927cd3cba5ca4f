#pragma once

// Starting other programs: by absolute path with an argument vector, never through a shell, so
// no text from outside can turn into a command.

#include <sys/types.h>

#include <string>
#include <utility>
#include <vector>

#include "platform/base/expected.h"
#include "platform/base/export.h"

namespace mv {

struct ProcessOptions {
  std::vector<std::pair<std::string, std::string>> environment;  // added to or replacing ours
  std::string workingFolder;                                      // empty: ours
};

// Starts program (an absolute path) with the arguments after argv[0], which is the program.
MV_EXPORT Expected<pid_t> StartProcess(const std::string& program,
                                       const std::vector<std::string>& arguments,
                                       const ProcessOptions& options = {});

// Waits up to timeoutMs (negative: without limit) for a child to end and reaps it. The result
// is its exit code, or 128 + the signal that ended it; ETIMEDOUT when it still runs.
MV_EXPORT Expected<int> WaitProcess(pid_t pid, int timeoutMs);

// Whether a process of this id exists (it may belong to anybody).
MV_EXPORT bool ProcessExists(pid_t pid);

}  // namespace mv
