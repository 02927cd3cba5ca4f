// Counts the frames a program presents, from the outside: preloaded into it (LD_PRELOAD), it
// stands in front of eglSwapBuffers and of the shared-memory picture put (the device layer's
// present from memory, which video frames take) and adds one to a counter in the file that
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
// xcb_shm_put_image_checked's arguments, by their sizes: connection, drawable, gc, total width,
// total height, source x, source y, source width, source height, destination x, destination y,
// depth, format, send_event, segment, offset. The result is an xcb_void_cookie_t.
struct VoidCookie {
  unsigned sequence;
};
using ShmPutFn = VoidCookie (*)(void*, uint32_t, uint32_t, uint16_t, uint16_t, uint16_t, uint16_t,
                                uint16_t, uint16_t, int16_t, int16_t, uint8_t, uint8_t, uint8_t,
                                uint32_t, uint32_t);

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

std::atomic<uint64_t>* Counter() {
  static std::atomic<uint64_t>* const counter = OpenCounter();
  return counter;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) unsigned eglSwapBuffers(void* display,
                                                                          void* surface) {
  static const SwapBuffersFn next = RealSwapBuffers();
  const unsigned result = next ? next(display, surface) : 0;
  if (Counter() && result) Counter()->fetch_add(1, std::memory_order_relaxed);
  return result;
}

extern "C" __attribute__((visibility("default"))) VoidCookie xcb_shm_put_image_checked(
    void* c, uint32_t drawable, uint32_t gc, uint16_t totalWidth, uint16_t totalHeight,
    uint16_t srcX, uint16_t srcY, uint16_t srcWidth, uint16_t srcHeight, int16_t dstX, int16_t dstY,
    uint8_t depth, uint8_t format, uint8_t sendEvent, uint32_t shmseg, uint32_t offset) {
  static const auto next = [] {
    void* shm = dlopen("libxcb-shm.so.0", RTLD_NOW | RTLD_NOLOAD);
    return shm ? reinterpret_cast<ShmPutFn>(dlsym(shm, "xcb_shm_put_image_checked")) : nullptr;
  }();
  if (!next) return VoidCookie{0};
  if (Counter()) Counter()->fetch_add(1, std::memory_order_relaxed);
  return next(c, drawable, gc, totalWidth, totalHeight, srcX, srcY, srcWidth, srcHeight, dstX, dstY,
              depth, format, sendEvent, shmseg, offset);
}
