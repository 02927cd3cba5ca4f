// The configuration window's run: a Qt application around the main window.
#pragma once

#include "config/core/command_line.h"

namespace mv::config {

// Opens the configuration window (or raises the one already open) and runs until it closes;
// the process's exit code. `--page list` prints the option pages' names and ends.
int RunConfigWindow(int& argc, char** argv, const CommandLine& line);

}  // namespace mv::config
