#include "platform/gfx/gles/egl_platform.h"

#include <EGL/eglext.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <vector>

namespace mv::gfx::gles {

namespace {

xcb_connection_t* Xcb(void* connection) { return static_cast<xcb_connection_t*>(connection); }

// The X connection EGL presents through, or null without an X display.
xcb_connection_t* OpenXcbConnection() {
  const char* display = std::getenv("DISPLAY");
  if (!display || !*display) return nullptr;
  xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
  if (xcb_connection_has_error(connection)) {
    xcb_disconnect(connection);
    return nullptr;
  }
  return connection;
}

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
  if (xcb_connection_t* connection = OpenXcbConnection()) {
    const EGLint attributes[] = {EGL_PLATFORM_XCB_SCREEN_EXT, 0, EGL_NONE};
    display_ = PlatformDisplay(EGL_PLATFORM_XCB_EXT, connection, attributes);
    if (display_ != EGL_NO_DISPLAY) {
      connection_ = connection;
    } else {
      xcb_disconnect(connection);
    }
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
      xcb_get_window_attributes_reply(connection, cookie, nullptr);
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
  EGLConfig config = ConfigForWindow(window);
  if (!config) return nullptr;
  xcb_window_t native = static_cast<xcb_window_t>(window);
  EGLSurface surface = eglCreatePlatformWindowSurface(display_, config, &native, nullptr);
  if (surface == EGL_NO_SURFACE) return nullptr;
  auto made = std::make_shared<WindowSurface>();
  made->window = window;
  made->surface = surface;
  surfaces_[window] = made;
  return made;
}

void EglPlatform::Forget(WindowHandle window) {
  std::shared_ptr<WindowSurface> gone;
  {
    std::lock_guard lock(mutex_);
    auto found = surfaces_.find(window);
    if (found == surfaces_.end()) return;
    gone = std::move(found->second);
    surfaces_.erase(found);
  }
  // A device still presenting into it finishes first.
  std::lock_guard inUse(gone->mutex);
  eglDestroySurface(display_, gone->surface);
  gone->surface = EGL_NO_SURFACE;
}

bool EglPlatform::WindowSize(WindowHandle window, std::uint32_t* width, std::uint32_t* height) {
  if (!connection_) return false;
  auto* connection = Xcb(connection_);
  auto cookie = xcb_get_geometry(connection, static_cast<xcb_drawable_t>(window));
  xcb_get_geometry_reply_t* reply = xcb_get_geometry_reply(connection, cookie, nullptr);
  if (!reply) return false;
  *width = reply->width;
  *height = reply->height;
  free(reply);
  return true;
}

}  // namespace mv::gfx::gles
