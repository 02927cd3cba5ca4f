// MuravelConfig.exe: the configuration application. Command words run without a window (and
// without Qt); everything else opens the configuration window.
#include <cstdio>
#include <string>
#include <vector>

#include "config/app/config_window.h"
#include "config/core/command_line.h"
#include "platform/base/modules.h"

int main(int argc, char** argv) {
  mv::config::CommandLine line =
      mv::config::ParseCommandLine(std::vector<std::string>(argv + 1, argv + argc));
  if (line.help) {
    std::fputs(mv::config::Usage().c_str(), stdout);
    return 0;
  }
  if (mv::config::IsWindowless(line.word)) {
    return mv::config::RunWindowlessWord(line.word, mv::ApplicationFolder());
  }
  return mv::config::RunConfigWindow(argc, argv, line);
}
