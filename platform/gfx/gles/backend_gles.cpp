// The GLES backend behind the seam of backend.h.

#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <GLES3/gl3.h>

#include <future>
#include <mutex>
#include <optional>
#include <thread>

#include "platform/gfx/backend.h"
#include "platform/gfx/gles/device.h"
#include "platform/gfx/gles/egl_platform.h"

namespace mv::gfx {

namespace {

// Asks a fresh context for the limits; false when none can be had.
bool ProbeContext(gles::EglPlatform* platform, BackendLimits* limits) {
  EGLContext context = platform->CreateContext();
  if (context == EGL_NO_CONTEXT) return false;
  bool ok = false;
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
  return ok;
}

// Probes on a thread of its own (the caller may have a context current already), waiting for it
// as long as for a device's GL thread; a probe that hangs is left behind with what it owns.
bool ProbeOnce(BackendLimits* limits) {
  gles::EglPlatform* platform = gles::EglPlatform::Get();
  if (!platform) return false;
  std::promise<std::optional<BackendLimits>> answer;
  auto probed = answer.get_future();
  std::thread probe([platform, answer = std::move(answer)]() mutable {
    BackendLimits found;
    answer.set_value(ProbeContext(platform, &found) ? std::optional(found) : std::nullopt);
  });
  if (probed.wait_for(gles::GlThread::kDefaultWaitLimit) != std::future_status::ready) {
    probe.detach();
    return false;
  }
  probe.join();
  std::optional<BackendLimits> found = probed.get();
  if (found) *limits = *found;
  return found.has_value();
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

Result BackendNextMemoryPicture(SwapChain* chain, void** bits, std::int32_t* pitch) {
  return static_cast<gles::SwapChainImpl*>(chain)->NextMemoryPicture(bits, pitch);
}

void HoldBackendDeviceThread(Device* device, bool hold) {
  static_cast<gles::DeviceImpl*>(device)->HoldThread(hold);
}

void SetBackendDeviceWaitLimit(Device* device, std::uint32_t milliseconds) {
  static_cast<gles::DeviceImpl*>(device)->SetWaitLimit(std::chrono::milliseconds(milliseconds));
}

std::uint32_t BackendLiveObjectCount(Device* device) {
  return static_cast<gles::DeviceImpl*>(device)->liveObjects();
}

}  // namespace mv::gfx
