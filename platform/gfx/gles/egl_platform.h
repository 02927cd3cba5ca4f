#pragma once

// The process's one EGL display, and the one EGL window surface per target window.
//
// With an X display the EGL display sits on the process's xcb connection, so devices can present
// into any X window, also another process's; without one it is the surfaceless platform, which
// still renders into framebuffer objects. EGL allows a single window surface per native window,
// so surfaces live in one cache for the whole process, shared by every device.

#include <EGL/egl.h>

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>

#include "plugin-api/device.h"

namespace mv::gfx::gles {

struct WindowSurface {
  WindowHandle window = 0;
  EGLSurface surface = EGL_NO_SURFACE;
  bool intervalSet = false;  // guarded by mutex
  // Held while a device draws into the surface: a surface is current in one thread at a time.
  std::timed_mutex mutex;
};

class EglPlatform {
 public:
  // The process's platform, made on first use; null when EGL offers no display at all.
  static EglPlatform* Get();

  EGLDisplay display() const { return display_; }
  bool canPresent() const { return connection_ != nullptr; }
  bool hasClipControl() const { return clipControl_; }

  // An OpenGL ES 3 context without a config (any window surface can be made current with it),
  // or EGL_NO_CONTEXT.
  EGLContext CreateContext();

  // The surface of a window, made on first use; null when the window cannot take one.
  std::shared_ptr<WindowSurface> SurfaceFor(WindowHandle window);
  // Drops the surface of a window that is gone (or refused a present).
  void Forget(WindowHandle window);
  // Drops the surface of a window this process is about to destroy, and makes none for it any
  // more: the destruction travels on the same connection as our requests, so holding the server
  // while a surface is made would not keep it off, and Mesa crashes when the window goes while
  // it makes one. Gone lifts that once the server has destroyed the window.
  void Retire(WindowHandle window);
  void Gone(WindowHandle window);
  bool Holds(WindowHandle window);

  // The size of a window's inside, asked of the X server; false when the window is gone.
  bool WindowSize(WindowHandle window, std::uint32_t* width, std::uint32_t* height);

  void setClipControl(bool available) { clipControl_ = available; }

 private:
  EglPlatform() = default;
  bool Open();
  EGLConfig ConfigForWindow(WindowHandle window);

  void* connection_ = nullptr;  // xcb_connection_t*, when there is an X display
  EGLDisplay display_ = EGL_NO_DISPLAY;
  bool clipControl_ = false;
  // Takes the window's surface out of the cache; destroy it with Destroy, without mutex_.
  std::shared_ptr<WindowSurface> TakeLocked(WindowHandle window);
  // Waits (within a GL thread's wait limit) for a device still presenting into the surface; a
  // surface held by a GL thread that hangs is left to it.
  void Destroy(std::shared_ptr<WindowSurface> surface);

  std::mutex mutex_;
  std::map<WindowHandle, std::shared_ptr<WindowSurface>> surfaces_;  // guarded by mutex_
  // Retired windows, oldest first; bounded, as windows of other processes inside ours are never
  // reported gone.
  std::deque<WindowHandle> retired_;  // guarded by mutex_
};

}  // namespace mv::gfx::gles
