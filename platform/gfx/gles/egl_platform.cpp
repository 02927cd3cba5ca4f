#include "platform/gfx/gles/egl_platform.h"

#include <EGL/eglext.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/gfx/gles/gl_thread.h"
#include "platform/windowing/x11/connection.h"

namespace mv::gfx::gles {

namespace {

xcb_connection_t* Xcb(void* connection) { return static_cast<xcb_connection_t*>(connection); }

// Takes the error of a request whose reply we wait for (a window that has gone, mostly) and frees
// it at the end of the statement; an error left to the connection would land in the window
// layer's event stream.
class Discard {
 public:
  ~Discard() { free(error_); }
  operator xcb_generic_error_t**() { return &error_; }

 private:
  xcb_generic_error_t* error_ = nullptr;
};

EGLDisplay PlatformDisplay(EGLenum platform, void* native, const EGLint* attributes) {
  auto get = reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(
      eglGetProcAddress("eglGetPlatformDisplayEXT"));
  if (!get) return EGL_NO_DISPLAY;
  EGLDisplay display = get(platform, native, attributes);
  if (display == EGL_NO_DISPLAY) return EGL_NO_DISPLAY;
  EGLint major = 0, minor = 0;
  if (!eglInitialize(display, &major, &minor)) return EGL_NO_DISPLAY;
  return display;
}

}  // namespace

EglPlatform* EglPlatform::Get() {
  // Made once and kept for the life of the process: EGL displays are process-wide anyway, and a
  // platform that failed to open is not retried.
  static EglPlatform* platform = [] {
    auto* made = new EglPlatform;
    if (made->Open()) return made;
    delete made;
    return static_cast<EglPlatform*>(nullptr);
  }();
  return platform;
}

bool EglPlatform::Open() {
  // The window layer's connection: one per process, and EGL's requests travel on it too.
  if (xcb_connection_t* connection = x11::Connection()) {
    const EGLint attributes[] = {EGL_PLATFORM_XCB_SCREEN_EXT, x11::ScreenNumber(), EGL_NONE};
    display_ = PlatformDisplay(EGL_PLATFORM_XCB_EXT, connection, attributes);
    if (display_ != EGL_NO_DISPLAY) connection_ = connection;
  }
  if (display_ == EGL_NO_DISPLAY) {
    display_ = PlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
  }
  if (display_ == EGL_NO_DISPLAY) return false;
  return eglBindAPI(EGL_OPENGL_ES_API) == EGL_TRUE;
}

EGLContext EglPlatform::CreateContext() {
  const EGLint attributes[] = {EGL_CONTEXT_MAJOR_VERSION, 3, EGL_CONTEXT_MINOR_VERSION, 0,
                               EGL_NONE};
  eglBindAPI(EGL_OPENGL_ES_API);
  return eglCreateContext(display_, EGL_NO_CONFIG_KHR, EGL_NO_CONTEXT, attributes);
}

EGLConfig EglPlatform::ConfigForWindow(WindowHandle window) {
  auto* connection = Xcb(connection_);
  auto cookie = xcb_get_window_attributes(connection, static_cast<xcb_window_t>(window));
  xcb_get_window_attributes_reply_t* reply =
      xcb_get_window_attributes_reply(connection, cookie, Discard());
  if (!reply) return nullptr;
  xcb_visualid_t visual = reply->visual;
  free(reply);

  const EGLint wanted[] = {EGL_SURFACE_TYPE, EGL_WINDOW_BIT, EGL_RENDERABLE_TYPE,
                           EGL_OPENGL_ES3_BIT, EGL_NONE};
  EGLint count = 0;
  eglChooseConfig(display_, wanted, nullptr, 0, &count);
  std::vector<EGLConfig> configs(static_cast<std::size_t>(count));
  eglChooseConfig(display_, wanted, configs.data(), count, &count);
  EGLConfig fallback = nullptr;
  for (EGLConfig config : configs) {
    EGLint id = 0, samples = 0, depth = 0;
    eglGetConfigAttrib(display_, config, EGL_NATIVE_VISUAL_ID, &id);
    eglGetConfigAttrib(display_, config, EGL_SAMPLES, &samples);
    eglGetConfigAttrib(display_, config, EGL_DEPTH_SIZE, &depth);
    if (static_cast<xcb_visualid_t>(id) != visual || samples != 0) continue;
    // Presenting only copies a picture in: no depth buffer wanted.
    if (depth == 0) return config;
    if (!fallback) fallback = config;
  }
  return fallback;
}

std::shared_ptr<WindowSurface> EglPlatform::SurfaceFor(WindowHandle window) {
  if (!connection_ || window == 0) return nullptr;
  std::lock_guard lock(mutex_);
  auto found = surfaces_.find(window);
  if (found != surfaces_.end()) return found->second;
  if (std::find(retired_.begin(), retired_.end(), window) != retired_.end()) return nullptr;
  // Mesa crashes when the window goes while it makes the surface. Holding the server for these
  // few requests keeps other clients (the window's owner among them) from destroying it
  // between our check that it exists and Mesa's own questions about it.
  auto* connection = Xcb(connection_);
  xcb_grab_server(connection);
  EGLConfig config = ConfigForWindow(window);  // also the check that the window exists
  xcb_window_t native = static_cast<xcb_window_t>(window);
  EGLSurface surface =
      config ? eglCreatePlatformWindowSurface(display_, config, &native, nullptr) : EGL_NO_SURFACE;
  xcb_ungrab_server(connection);
  xcb_flush(connection);
  if (surface == EGL_NO_SURFACE) return nullptr;
  auto made = std::make_shared<WindowSurface>();
  made->window = window;
  made->surface = surface;
  surfaces_[window] = made;
  return made;
}

std::shared_ptr<WindowSurface> EglPlatform::TakeLocked(WindowHandle window) {
  auto found = surfaces_.find(window);
  if (found == surfaces_.end()) return nullptr;
  std::shared_ptr<WindowSurface> taken = std::move(found->second);
  surfaces_.erase(found);
  return taken;
}

void EglPlatform::Destroy(std::shared_ptr<WindowSurface> surface) {
  if (!surface) return;
  std::unique_lock inUse(surface->mutex, std::defer_lock);
  if (!inUse.try_lock_for(GlThread::kDefaultWaitLimit)) return;
  eglDestroySurface(display_, surface->surface);
  surface->surface = EGL_NO_SURFACE;
}

void EglPlatform::Forget(WindowHandle window) {
  std::shared_ptr<WindowSurface> taken;
  {
    std::lock_guard lock(mutex_);
    taken = TakeLocked(window);
  }
  Destroy(std::move(taken));
}

void EglPlatform::Retire(WindowHandle window) {
  constexpr std::size_t kMostRetired = 1024;
  std::shared_ptr<WindowSurface> taken;
  {
    std::lock_guard lock(mutex_);
    taken = TakeLocked(window);
    if (std::find(retired_.begin(), retired_.end(), window) == retired_.end()) {
      retired_.push_back(window);
      if (retired_.size() > kMostRetired) retired_.pop_front();
    }
  }
  Destroy(std::move(taken));
}

void EglPlatform::Gone(WindowHandle window) {
  std::shared_ptr<WindowSurface> taken;
  {
    std::lock_guard lock(mutex_);
    taken = TakeLocked(window);
    retired_.erase(std::remove(retired_.begin(), retired_.end(), window), retired_.end());
  }
  Destroy(std::move(taken));
}

bool EglPlatform::Holds(WindowHandle window) {
  std::lock_guard lock(mutex_);
  return surfaces_.count(window) != 0;
}

bool EglPlatform::WindowSize(WindowHandle window, std::uint32_t* width, std::uint32_t* height) {
  if (!connection_) return false;
  auto* connection = Xcb(connection_);
  auto cookie = xcb_get_geometry(connection, static_cast<xcb_drawable_t>(window));
  xcb_get_geometry_reply_t* reply = xcb_get_geometry_reply(connection, cookie, Discard());
  if (!reply) return false;
  *width = reply->width;
  *height = reply->height;
  free(reply);
  return true;
}

}  // namespace mv::gfx::gles
