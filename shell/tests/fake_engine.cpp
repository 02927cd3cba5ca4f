// Stands in for muracore.dll: says where it was loaded from each time it is mapped, so a test
// sees which file a process took and whether it was mapped again.

#include <dlfcn.h>

#include <cstdio>

namespace {

__attribute__((constructor)) void OnLoad() {
  Dl_info info{};
  dladdr(reinterpret_cast<const void*>(&OnLoad), &info);
  std::printf("engine started from %s\n", info.dli_fname ? info.dli_fname : "?");
  std::fflush(stdout);
}

}  // namespace
