// Counts the frames a program presents, from the outside: preloaded into it (LD_PRELOAD), it
// stands in front of eglSwapBuffers and adds one to a counter in the file that
// MURAVEL_BENCH_PRESENT_COUNTER names (8 bytes, mapped shared), which the benchmark reads while
// the program runs. A program that falls behind its frame rate is then measured per frame it
// really drew.

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>

namespace {

using SwapBuffersFn = unsigned (*)(void* display, void* surface);

std::atomic<uint64_t>* OpenCounter() {
  const char* path = std::getenv("MURAVEL_BENCH_PRESENT_COUNTER");
  if (!path) return nullptr;
  const int fd = open(path, O_RDWR | O_CLOEXEC);
  if (fd < 0) return nullptr;
  void* mapped = mmap(nullptr, sizeof(uint64_t), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  close(fd);
  return mapped == MAP_FAILED ? nullptr : static_cast<std::atomic<uint64_t>*>(mapped);
}

// The EGL library comes into the process with the graphics layer, loaded locally with the engine,
// so RTLD_NEXT does not see it: it is asked for by name.
SwapBuffersFn RealSwapBuffers() {
  void* egl = dlopen("libEGL.so.1", RTLD_NOW | RTLD_NOLOAD);
  if (!egl) egl = dlopen("libEGL.so.1", RTLD_NOW | RTLD_LOCAL);
  return egl ? reinterpret_cast<SwapBuffersFn>(dlsym(egl, "eglSwapBuffers")) : nullptr;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) unsigned eglSwapBuffers(void* display,
                                                                          void* surface) {
  static const SwapBuffersFn next = RealSwapBuffers();
  static std::atomic<uint64_t>* const counter = OpenCounter();
  const unsigned result = next ? next(display, surface) : 0;
  if (counter && result) counter->fetch_add(1, std::memory_order_relaxed);
  return result;
}
