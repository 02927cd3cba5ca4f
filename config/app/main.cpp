// MuravelConfig.exe: the configuration application. Command words run without a window (and
// without Qt); everything else opens the configuration window.
//
// The window and Qt live in libmvconfigwindow.so, loaded only for a window run, so the command
// words that the opener, the switcher and the installer start stay as quick as a small tool.
#include <dlfcn.h>

#include <cstdio>
#include <string>
#include <vector>

#include "config/core/command_line.h"
#include "platform/base/modules.h"
#include "platform/base/paths.h"

namespace {

using RunWindow = int (*)(int* argc, char** argv, const mv::config::CommandLine* line);

int OpenWindow(int& argc, char** argv, const mv::config::CommandLine& line) {
  const std::string path = mv::JoinPath(mv::ApplicationFolder(), "libmvconfigwindow.so");
  // Bound lazily: of the window's many libraries a run calls only a part, and binding every
  // symbol up front would cost more than drawing the window. The handle stays open to the end:
  // Qt's exit handlers run from inside the library.
  void* library = dlopen(path.c_str(), RTLD_LAZY | RTLD_LOCAL);
  if (!library) {
    std::fprintf(stderr, "MuravelConfig: cannot load %s: %s\n", path.c_str(), dlerror());
    return 1;
  }
  auto run = reinterpret_cast<RunWindow>(dlsym(library, "MuravelConfigRunWindow"));
  if (!run) {
    std::fprintf(stderr, "MuravelConfig: %s has no window entry\n", path.c_str());
    return 1;
  }
  return run(&argc, argv, &line);
}

}  // namespace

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
  return OpenWindow(argc, argv, line);
}
