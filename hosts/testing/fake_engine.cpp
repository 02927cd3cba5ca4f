// Stands in for muracore.dll in the tests of the programs that load the engine: it says where it
// was loaded from each time it is mapped, and what it was asked to render into, so a test sees
// which file a process took, whether it was mapped again, and what the program handed on.

#include <dlfcn.h>

#include <cstdint>
#include <cstdio>

namespace {

__attribute__((constructor)) void OnLoad() {
  Dl_info info{};
  dladdr(reinterpret_cast<const void*>(&OnLoad), &info);
  std::printf("engine started from %s\n", info.dli_fname ? info.dli_fname : "?");
  std::fflush(stdout);
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int32_t SetupScreenRender(uintptr_t window,
                                                                            int32_t monitor) {
  std::printf("SetupScreenRender %lu %d\n", static_cast<unsigned long>(window), monitor);
  std::fflush(stdout);
  return 1;
}
