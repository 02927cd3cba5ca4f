// The GLES backend behind the seam of backend.h.

#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <GLES3/gl3.h>

#include <mutex>
#include <thread>

#include "platform/gfx/backend.h"
#include "platform/gfx/gles/device.h"
#include "platform/gfx/gles/egl_platform.h"

namespace mv::gfx {

namespace {

// Makes a context on a thread of its own (the caller may have a context current already), asks
// for the limits and lets the context go again.
bool ProbeOnce(BackendLimits* limits) {
  gles::EglPlatform* platform = gles::EglPlatform::Get();
  if (!platform) return false;
  bool ok = false;
  std::thread probe([&] {
    EGLContext context = platform->CreateContext();
    if (context == EGL_NO_CONTEXT) return;
    if (eglMakeCurrent(platform->display(), EGL_NO_SURFACE, EGL_NO_SURFACE, context)) {
      GLint value = 0;
      glGetIntegerv(GL_MAX_TEXTURE_SIZE, &value);
      limits->maxTextureSize = static_cast<std::uint32_t>(value);
      GLfloat anisotropy = 1;
      glGetFloatv(0x84FF /* GL_MAX_TEXTURE_MAX_ANISOTROPY_EXT */, &anisotropy);
      glGetError();  // without the extension the query above is an error, and that is fine
      limits->maxAnisotropy = static_cast<std::uint32_t>(anisotropy < 1 ? 1 : anisotropy);
      ok = value > 0;
      eglMakeCurrent(platform->display(), EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    }
    eglDestroyContext(platform->display(), context);
    eglReleaseThread();
  });
  probe.join();
  return ok;
}

}  // namespace

bool ProbeBackend(BackendLimits* limits) {
  static std::once_flag once;
  static BackendLimits probed;
  static bool ok = false;
  std::call_once(once, [] { ok = ProbeOnce(&probed); });
  if (ok) *limits = probed;
  return ok;
}

Result CreateBackendDevice(const DeviceSetup& setup, std::uint32_t flags, PresentParameters* params,
                           Device** device) {
  Result result = kOk;
  *device = gles::DeviceImpl::Create(setup, flags, params, &result);
  return result;
}

void ForgetBackendWindow(WindowHandle window) {
  if (gles::EglPlatform* platform = gles::EglPlatform::Get()) platform->Forget(window);
}

void BackendWindowEnds(WindowHandle window, bool gone) {
  gles::EglPlatform* platform = gles::EglPlatform::Get();
  if (!platform) return;
  if (gone) {
    platform->Gone(window);
  } else {
    platform->Retire(window);
  }
}

bool BackendHoldsWindow(WindowHandle window) {
  gles::EglPlatform* platform = gles::EglPlatform::Get();
  return platform && platform->Holds(window);
}

}  // namespace mv::gfx
