// The engine's exported entry points: plain C functions with integer results. Nothing is thrown
// across them; each one checks its input, calls one worker and converts the outcome.

#include <cstdint>

#include "engine/core/host_entry.h"
#include "engine/core/preview.h"
#include "engine/core/reload.h"
#include "engine/core/render_loop.h"
#include "engine/core/role.h"
#include "engine/core/shell_attach.h"
#include "engine/core/video_playback.h"
#include "platform/base/export.h"
#include "platform/base/text.h"
#include "plugin-api/plugin.h"

namespace {

using mv::plugin::PluginWindow;

template <typename Work>
int32_t Guarded(int32_t onFailure, Work work) {
  try {
    return work();
  } catch (...) {
    return onFailure;
  }
}

// The role is decided when the library is mapped, before any entry can be called. Clean-up is
// the explicit ShutdownEngine export, never a destructor that runs while other threads still do.
__attribute__((constructor)) void OnEngineLoad() {
  try {
    mv::engine::ApplyRoleAtLoad();
  } catch (...) {
  }
}

}  // namespace

// A hook class without data; its exported copy assignment copies nothing.
class MV_EXPORT CHook {
 public:
  CHook& operator=(const CHook& other);
};
CHook& CHook::operator=(const CHook&) { return *this; }

extern "C" {

MV_EXPORT int32_t StartRenderLoop(PluginWindow window, int32_t state) {
  return Guarded(4, [&] { return mv::engine::StartRenderLoop(window, state); });
}

MV_EXPORT int32_t StopRenderLoop() {
  return Guarded(0, [] { return mv::engine::StopRenderLoop(); });
}

MV_EXPORT int32_t SetRenderLoopState(int32_t state) {
  return Guarded(4, [&] { return mv::engine::SetRenderLoopState(state); });
}

// Pause or resume without the wallpaper snapshot of a pause.
MV_EXPORT int32_t SetLoopStateQuiet(int32_t state) {
  return Guarded(4, [&] { return mv::engine::SetLoopStateQuiet(state); });
}

MV_EXPORT void SetScreenUpdateFrequency(int32_t framesPerSecond) {
  Guarded(0, [&] {
    mv::engine::SetScreenUpdateFrequency(framesPerSecond);
    return 0;
  });
}

MV_EXPORT void SetMinFrameRate(int32_t framesPerSecond) {
  Guarded(0, [&] {
    mv::engine::SetMinFrameRate(framesPerSecond);
    return 0;
  });
}

MV_EXPORT int32_t ReloadSettings() {
  return Guarded(1, [] { return mv::engine::ReloadSettings(); });
}

MV_EXPORT int32_t ForceReloadOfSettings() {
  return Guarded(0, [] { return mv::engine::ForceReloadOfSettings(); });
}

MV_EXPORT int32_t SetupScreenRender(PluginWindow window, int32_t monitorNumber) {
  return Guarded(0, [&] { return mv::engine::SetupScreenRender(window, monitorNumber); });
}

// Where the shell shows its desktop icons now: the first "WorkerW" or "Progman" window from the
// top that holds the icon view.
MV_EXPORT PluginWindow GetShellWindow() {
  try {
    return mv::engine::FindShellWindow().id;
  } catch (...) {
    return 0;
  }
}

// The configuration application's preview: shows the renderer at path in window (a null path
// stops the preview for good). 1 when it runs, else 0; never ends the process.
MV_EXPORT int32_t PreviewEngine(PluginWindow window, const char* path) {
  return Guarded(0, [&] { return mv::engine::PreviewEngine(window, path); });
}

// Non-zero when the rectangle equals the one set before (nothing moves or is drawn again).
MV_EXPORT int32_t SetPreviewCoords(const mv::plugin::Rect* rect) {
  if (!rect) return 0;
  return Guarded(0, [&] { return mv::engine::SetPreviewCoords(*rect) ? 1 : 0; });
}

// A computer-based-training hook procedure the engine never installs; there is no next hook to
// call here, so it answers what an empty chain answers.
MV_EXPORT intptr_t CBTProc(int32_t code, uintptr_t wParam, intptr_t lParam) {
  (void)code;
  (void)wParam;
  (void)lParam;
  return 0;
}

MV_EXPORT intptr_t CBTProc2(int32_t, uintptr_t, intptr_t) { return 0; }

// ---- Video, for a plug-in that draws with the engine's video (see video_playback.h) ----------

MV_EXPORT int32_t SetupVideoTexture(const char16_t* path) {
  if (!path) return 0;
  return Guarded(0, [&] { return mv::engine::SetupVideoTexture(mv::Utf16ToUtf8(path)); });
}

// A gfx::Texture of the engine's device, or null before any video frame size is known.
MV_EXPORT void* GetVideoTexture() {
  try {
    return mv::engine::GetVideoTexture();
  } catch (...) {
    return nullptr;
  }
}

MV_EXPORT void FreeVideoTexture() {
  Guarded(0, [] {
    mv::engine::FreeVideoTexture();
    return 0;
  });
}

MV_EXPORT void PauseVideo() {
  Guarded(0, [] {
    mv::engine::PauseVideo();
    return 0;
  });
}

MV_EXPORT void ResumeVideo() {
  Guarded(0, [] {
    mv::engine::ResumeVideo();
    return 0;
  });
}

MV_EXPORT int32_t ResetVideo(const char16_t* path) {
  if (!path) return 0;
  return Guarded(0, [&] {
    mv::engine::ResetVideo(mv::Utf16ToUtf8(path));
    return 0;
  });
}

MV_EXPORT int32_t RestartVideo() {
  return Guarded(0, [] {
    mv::engine::RestartVideo();
    return 0;
  });
}

// Called by the loading program before it unloads the engine: stops the render loop, ends the
// entry thread, frees the renderer and the device, and ends the plug-in release sweep.
MV_EXPORT void ShutdownEngine() {
  Guarded(0, [] {
    mv::engine::ShutdownEngineNow();
    return 0;
  });
}

}  // extern "C"
