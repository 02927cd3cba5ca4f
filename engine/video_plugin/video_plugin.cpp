// MuravelVideo.dll: the renderer of video backgrounds. The engine decodes and presents the
// video; this plug-in only says it wants video, which file to play and how to fit it, and
// starts the file over when it ends.
//
//   file: PreviewVideo in the configuration application's preview, "LastVideo" followed by N
//         for a render host of monitor N, LastVideo otherwise (the engine itself substitutes the
//         screensaver's own video and applies the time-of-day triggers);
//   fit:  VideoSample\DeskMode + 1 (default 21, the video spread over all monitors); in fit 0
//         the engine copies frames into its video texture and this plug-in draws it over the
//         whole back buffer;
//   a settings-changed notice plays the file the settings name now (or rewinds when it is the
//   same), the end of the stream rewinds through RestartVideo.

#include <dlfcn.h>

#include <atomic>
#include <cstdint>
#include <string>

#include "common/settings_names.h"
#include "common/store/settings_store.h"
#include "platform/base/modules.h"
#include "platform/base/text.h"
#include "plugin-api/device.h"
#include "plugin-api/plugin.h"

namespace {

namespace names = mv::settings;
using mv::plugin::PluginDevice;
using mv::plugin::PluginWindow;
using mv::plugin::Rect;

constexpr int kDefaultDeskMode = 20;  // stored as the mode minus 1: fill monitors

struct EngineVideo {
  mv::plugin::SetupVideoTextureFn setup = nullptr;
  mv::plugin::GetVideoTextureFn texture = nullptr;
  mv::plugin::FreeVideoTextureFn free = nullptr;
  mv::plugin::ResetVideoFn reset = nullptr;
  mv::plugin::RestartVideoFn restart = nullptr;
};

EngineVideo g_engine;
std::atomic<int> g_monitor{0};

// The engine is already loaded in this process; a test that loads the plug-in alone has none.
void FindEngine() {
  void* engine = dlopen(mv::plugin::kEngineModuleName, RTLD_NOW | RTLD_NOLOAD);
  if (!engine) return;
  g_engine.setup =
      reinterpret_cast<mv::plugin::SetupVideoTextureFn>(dlsym(engine, "SetupVideoTexture"));
  g_engine.texture =
      reinterpret_cast<mv::plugin::GetVideoTextureFn>(dlsym(engine, "GetVideoTexture"));
  g_engine.free =
      reinterpret_cast<mv::plugin::FreeVideoTextureFn>(dlsym(engine, "FreeVideoTexture"));
  g_engine.reset = reinterpret_cast<mv::plugin::ResetVideoFn>(dlsym(engine, "ResetVideo"));
  g_engine.restart = reinterpret_cast<mv::plugin::RestartVideoFn>(dlsym(engine, "RestartVideo"));
  dlclose(engine);  // the engine loaded this plug-in and outlives it
}

std::u16string VideoToPlay() {
  std::string_view name = names::kLastVideo;
  std::string numbered;
  if (mv::IsModuleLoaded("MuravelConfig.exe")) {
    name = names::kPreviewVideo;
  } else if (int n = g_monitor.load(); n > 0) {
    numbered = names::MonitorValueName(names::kLastVideo, n);
    name = numbered;
  }
  return mv::Utf8ToUtf16(mv::ReadPathSetting(names::kVideoSample, name, ""));
}

struct Vertex {
  float x, y, z, rhw, u, v;
};

void DrawFullScreen(mv::gfx::Device* device, mv::gfx::Texture* texture) {
  mv::gfx::Surface* target = nullptr;
  mv::gfx::SurfaceDesc desc;
  if (mv::gfx::Failed(device->GetRenderTarget(0, &target))) return;
  target->GetDesc(&desc);
  target->Release();
  const float w = static_cast<float>(desc.width), h = static_cast<float>(desc.height);
  const Vertex quad[4] = {{-0.5f, -0.5f, 0, 1, 0, 0},
                          {w - 0.5f, -0.5f, 0, 1, 1, 0},
                          {-0.5f, h - 0.5f, 0, 1, 0, 1},
                          {w - 0.5f, h - 0.5f, 0, 1, 1, 1}};
  device->BeginScene();
  device->SetRenderState(mv::gfx::kRsZEnable, mv::gfx::kZBufferFalse);
  device->SetRenderState(mv::gfx::kRsAlphaBlendEnable, 0);
  device->SetTexture(0, texture);
  device->SetTextureStageState(0, mv::gfx::kTssColorOp, mv::gfx::kTopSelectArg1);
  device->SetTextureStageState(0, mv::gfx::kTssColorArg1, mv::gfx::kTaTexture);
  device->SetSamplerState(0, mv::gfx::kSampAddressU, mv::gfx::kAddressClamp);
  device->SetSamplerState(0, mv::gfx::kSampAddressV, mv::gfx::kAddressClamp);
  device->SetSamplerState(0, mv::gfx::kSampMinFilter, mv::gfx::kFilterLinear);
  device->SetSamplerState(0, mv::gfx::kSampMagFilter, mv::gfx::kFilterLinear);
  device->SetFVF(mv::gfx::kFvfXyzRhw | mv::gfx::kFvfTex1);
  device->DrawPrimitiveUP(mv::gfx::kPrimitiveTriangleStrip, 2, quad, sizeof(Vertex));
  device->SetTexture(0, nullptr);
  device->EndScene();
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) int32_t QueryDefaultSettings(uint32_t code, uint32_t value) {
  switch (code) {
    case mv::plugin::QueryMultisample:
      return 0;  // frames are copied, never drawn with edges to smooth
    case mv::plugin::QueryUsesVideo:
      return 1;
    case mv::plugin::QueryFitMode:
      return mv::ReadSettingIntCreatingKey(names::kVideoSample, names::kDeskMode,
                                           kDefaultDeskMode) +
             1;
    case mv::plugin::QueryMonitorNumber:
      g_monitor.store(static_cast<int>(value));
      return static_cast<int32_t>(value);
    default:
      return static_cast<int32_t>(value);
  }
}

__attribute__((visibility("default"))) int32_t SetupPlugin(PluginDevice*, const Rect*, uint32_t,
                                                           PluginWindow) {
  FindEngine();
  if (g_engine.setup) g_engine.setup(VideoToPlay().c_str());
  return 1;  // a video that does not play is reported by the engine; the engine runs on
}

__attribute__((visibility("default"))) void FreePlugin(PluginDevice*, uint32_t, PluginWindow) {
  if (g_engine.free) g_engine.free();
}

__attribute__((visibility("default"))) void NotificationProcedure(int32_t code, int32_t) {
  if (code == mv::plugin::NotifyVideoEnded && g_engine.restart) g_engine.restart();
  if (code == mv::plugin::NotifySettingsChanged && g_engine.reset) {
    g_engine.reset(VideoToPlay().c_str());
  }
}

__attribute__((visibility("default"))) void UpdateScene() {}

__attribute__((visibility("default"))) int32_t RenderSceneOnScreen(uint32_t, PluginDevice* device,
                                                                   const Rect*, const Rect*,
                                                                   PluginWindow) {
  auto* texture = g_engine.texture ? static_cast<mv::gfx::Texture*>(g_engine.texture()) : nullptr;
  if (!device || !texture) return mv::plugin::kRenderUnchanged;
  DrawFullScreen(device, texture);
  return 0;
}

}  // extern "C"
