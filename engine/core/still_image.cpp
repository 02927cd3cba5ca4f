#include "engine/core/still_image.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <string>

#include "common/colour/recolour.h"
#include "common/control_names.h"
#include "common/settings_names.h"
#include "common/store/settings_store.h"
#include "engine/core/device_objects.h"
#include "engine/core/engine_state.h"
#include "engine/core/picture_fit.h"
#include "engine/core/plugin_host.h"
#include "engine/core/render_loop.h"
#include "engine/core/seams.h"
#include "engine/core/settings_access.h"
#include "platform/media/picture.h"
#include "platform/windowing/displays.h"
#include "platform/windowing/windowing.h"

namespace mv::engine {
namespace {

namespace names = mv::settings;

// Still backgrounds may be panoramas far wider than a monitor; the decoder refuses only what
// would cost gigabytes. Anything above the device's texture limit is scaled down on decoding.
constexpr int kMaxPictureSide = 65535;
constexpr int64_t kMaxPicturePixels = int64_t{256} << 20;

struct LoadedPicture {
  gfx::Texture* texture = nullptr;
  PictureSize source;    // the texture's size
  PictureSize unscaled;  // the file's own size, which the automatic fit judges
};

// The renderer's state. The entry thread loads and swaps pictures while the render thread draws
// them: `lock` keeps a texture alive for the whole of a draw that uses it.
struct StillImage {
  std::mutex lock;
  std::string path;  // the picture the texture holds
  LoadedPicture picture;
  std::atomic<bool> switching{false};
  // The desktop colour behind bars and tiles: read with the settings, never in a frame, since
  // with an effect loaded every frame draws.
  std::atomic<uint32_t> background{0xFF000000};
  bool firstPassMark = false;  // render thread only
};

StillImage& Still() {
  static StillImage* still = new StillImage;
  return *still;
}

std::atomic<uint32_t> g_decodes{0};
std::atomic<uint32_t> g_draws{0};

HWND AsHwnd(Window window) { return HWND(static_cast<uint32_t>(window)); }

template <typename T>
void ReleaseAndClear(T*& object) {
  if (object) object->Release();
  object = nullptr;
}

int32_t FitModeFromSettings() {
  return ReadSettingIntCreatingKey(names::kProduct, names::kDeskMode, 0) + 1;
}

// What a start or a settings change reads besides the picture: the fit mode and the colour.
void ReadFitSettings(StillImage& still) {
  State().fitMode.store(FitModeFromSettings());
  still.background.store(ReadDesktopBackgroundColour());
}

// The size a picture above the texture limit is brought to: the first monitor's width for a
// landscape picture, its height otherwise, keeping the picture's shape.
PictureSize SizeForFirstMonitor(PictureSize picture) {
  const Rect& monitor = State().slots[0].monitor;
  const int64_t w = picture.width, h = picture.height;
  const int64_t mw = std::max(monitor.width(), 1), mh = std::max(monitor.height(), 1);
  if (h < w)
    return {static_cast<int32_t>(mw), static_cast<int32_t>(std::max<int64_t>(1, h * mw / w))};
  return {static_cast<int32_t>(std::max<int64_t>(1, w * mh / h)), static_cast<int32_t>(mh)};
}

// Decodes the file, at a size the device can hold, and recolours it.
Expected<Picture> DecodeForDevice(gfx::Device* device, const std::string& path,
                                  PictureSize* unscaled) {
  auto info = ProbePictureFile(path);
  if (!info) return info.error();
  *unscaled = {info->width, info->height};
  gfx::Caps caps;
  device->GetDeviceCaps(&caps);
  DecodeOptions options;
  options.maxWidth = options.maxHeight = kMaxPictureSide;
  options.maxPixels = kMaxPicturePixels;
  PictureSize wanted = *unscaled;
  if (caps.maxTextureWidth > 0 && (uint32_t(info->width) > caps.maxTextureWidth ||
                                   uint32_t(info->height) > caps.maxTextureHeight)) {
    wanted = SizeForFirstMonitor(*unscaled);
    options.scaleToFitWidth = wanted.width;
    options.scaleToFitHeight = wanted.height;
  }
  ++g_decodes;
  auto picture = DecodePictureFile(path, options);
  if (!picture) return picture.error();
  if (picture->width != wanted.width || picture->height != wanted.height) {
    picture = ScalePicture(*picture, wanted.width, wanted.height);
    if (!picture) return picture.error();
  }
  colour::RecolourPicture(picture->pixels.data(), picture->width, picture->height,
                          static_cast<size_t>(picture->pitch), path);
  return picture;
}

// A system-memory texture filled with the picture's rows in order, then copied to the device.
gfx::Texture* UploadPicture(gfx::Device* device, const Picture& picture) {
  const auto w = static_cast<uint32_t>(picture.width), h = static_cast<uint32_t>(picture.height);
  gfx::Texture* staging = nullptr;
  if (gfx::Failed(device->CreateTexture(w, h, 1, 0, gfx::kFormatA8R8G8B8, gfx::kPoolSystemMem,
                                        &staging, nullptr))) {
    return nullptr;
  }
  gfx::Texture* image = nullptr;
  gfx::LockedRect locked;
  if (gfx::Succeeded(staging->LockRect(0, &locked, nullptr, 0))) {
    for (int y = 0; y < picture.height; ++y) {
      std::memcpy(static_cast<uint8_t*>(locked.bits) + static_cast<size_t>(y) * locked.pitch,
                  picture.Row(y), static_cast<size_t>(picture.width) * 4);
    }
    staging->UnlockRect(0);
    if (gfx::Succeeded(device->CreateTexture(w, h, 1, 0, gfx::kFormatX8R8G8B8, gfx::kPoolDefault,
                                             &image, nullptr)) &&
        gfx::Failed(device->UpdateTexture(staging, image))) {
      ReleaseAndClear(image);
    }
  }
  staging->Release();
  return image;
}

LoadedPicture LoadPicture(gfx::Device* device, const std::string& path) {
  LoadedPicture loaded;
  if (!device) return loaded;
  auto picture = DecodeForDevice(device, path, &loaded.unscaled);
  if (!picture) return loaded;
  loaded.texture = UploadPicture(device, *picture);
  if (loaded.texture) loaded.source = {picture->width, picture->height};
  return loaded;
}

void SetDrawStates(gfx::Device* device) {
  device->SetRenderState(gfx::kRsZEnable, gfx::kZBufferFalse);
  device->SetRenderState(gfx::kRsLighting, 0);
  device->SetRenderState(gfx::kRsAlphaBlendEnable, 0);
}

// Puts a freshly loaded picture in place of the old one; the old texture goes only once no
// draw uses it any more.
void SwapPicture(StillImage& still, const std::string& path, LoadedPicture loaded) {
  LoadedPicture old;
  {
    std::lock_guard guard(still.lock);
    old = still.picture;
    still.picture = loaded;
    still.path = path;
  }
  ReleaseAndClear(old.texture);
}

// ---- Entries ------------------------------------------------------------------------------

int32_t Query(uint32_t code, uint32_t value) {
  switch (code) {
    case plugin::QueryMultisample:
    case plugin::QueryUsesVideo:
      return 0;
    case plugin::QueryFrameRate:  // one frame a second: nothing moves
    case plugin::QueryKeepAspect:
    case plugin::QueryPerMonitor:
      return 1;
    default:
      return static_cast<int32_t>(value);
  }
}

int32_t Setup(plugin::PluginDevice* device, const Rect*, uint32_t, Window) {
  EngineState& s = State();
  StillImage& still = Still();
  const std::string path = PluginPath();
  ReadFitSettings(still);
  SwapPicture(still, path, LoadPicture(device, path));
  if (device) SetDrawStates(device);
  s.sceneUnchanged.store(false);
  if (!still.picture.texture) return 0;
  s.snapshotPending.store(true);
  return 1;
}

void Free(plugin::PluginDevice*, uint32_t, Window) { ReleaseStillImage(); }

// A new picture is loaded before the old one is let go, so frames keep drawing the old picture
// (or answer "unchanged" while switching) and never meet a released texture.
void SettingsChanged() {
  EngineState& s = State();
  StillImage& still = Still();
  const std::string path = ReadLoadPluginPath(s);
  if (path != still.path) {
    still.switching.store(true);
    SwapPicture(still, path, LoadPicture(EngineDevice(), path));
    still.switching.store(false);
    ReadFitSettings(still);
    s.sceneUnchanged.store(false);
    TheFrameClock().Set();
    SetScreenUpdateFrequency(1);
    s.updateOnce.store(10);
    s.snapshotPending.store(true);
    return;
  }
  ReadFitSettings(still);
  TheFrameClock().Set();
  s.sceneUnchanged.store(false);
}

void Notify(int32_t code, int32_t) {
  if (code == plugin::NotifySettingsChanged) SettingsChanged();
}

// The window that carries the redraw countdown after a wallpaper change: the host window's
// monitor window parent for one monitor, else the first screen window.
HWND CountdownWindow(const EngineState& s, uint32_t screenIndex) {
  if (!RendersAllMonitors(s)) return GetParent(AsHwnd(s.slots[screenIndex].window));
  return AsHwnd(s.slots[0].window);
}

bool Settled(const EngineState& s, uint32_t i) {
  if (EffectLibraryLoaded() || !s.sceneUnchanged.load()) return false;
  HWND monitor = AsHwnd(s.slots[i].window);
  if (!RendersAllMonitors(s)) {
    HWND parent = GetParent(monitor);
    return IsWindowVisible(parent) && !HasProp(parent, control::kWallSetProperty);
  }
  return !HasProp(AsHwnd(s.slots[0].window), control::kWallSetProperty) && IsWindowVisible(monitor);
}

int LastSlotRenderedHere(const EngineState& s) {
  for (int n = std::min(s.screenCount.load(), kMaxScreens) - 1; n >= 0; --n) {
    if (s.slots[n].renderedHere.load()) return n;
  }
  return 0;
}

// After the last monitor of a full pass: nothing more to draw until something changes, and
// one step less of the redraw countdown a wallpaper change started.
void MarkPassDone(EngineState& s, StillImage& still, uint32_t i) {
  if (i == 0) still.firstPassMark = true;
  if (!still.firstPassMark || EffectLibraryLoaded() ||
      static_cast<int>(i) != LastSlotRenderedHere(s)) {
    return;
  }
  s.sceneUnchanged.store(true);
  still.firstPassMark = false;
  HWND holder = CountdownWindow(s, i);
  intptr_t countdown = GetProp(holder, control::kWallSetProperty);
  if (countdown >= 2) {
    SetProp(holder, control::kWallSetProperty, countdown - 1);
  } else if (countdown == 1) {
    RemoveProp(holder, control::kWallSetProperty);
  }
}

void ResolveFitMode(EngineState& s, const LoadedPicture& picture) {
  int32_t mode = s.fitMode.load();
  const bool oneMonitor = !RendersAllMonitors(s) || s.screenCount.load() <= 1;
  if (mode == kFitAutomatic) {
    RECT screen = VirtualScreenRect();
    mode = AutomaticFit(picture.unscaled, {screen.width(), screen.height()}, oneMonitor);
  }
  if (!RendersAllMonitors(s)) mode = SingleMonitorFit(mode);
  s.fitMode.store(mode);
}

// One wrapped quad at 1:1 makes every tile, partial ones included.
void DrawTiles(gfx::Device* device, gfx::Texture* texture, PictureSize picture,
               PictureSize target) {
  struct Vertex {
    float x, y, z, rhw, u, v;
  };
  const float w = static_cast<float>(target.width), h = static_cast<float>(target.height);
  const float u = w / static_cast<float>(picture.width), v = h / static_cast<float>(picture.height);
  const Vertex quad[4] = {{-0.5f, -0.5f, 0, 1, 0, 0},
                          {w - 0.5f, -0.5f, 0, 1, u, 0},
                          {-0.5f, h - 0.5f, 0, 1, 0, v},
                          {w - 0.5f, h - 0.5f, 0, 1, u, v}};
  device->SetTexture(0, texture);
  device->SetTextureStageState(0, gfx::kTssColorOp, gfx::kTopSelectArg1);
  device->SetTextureStageState(0, gfx::kTssColorArg1, gfx::kTaTexture);
  device->SetSamplerState(0, gfx::kSampAddressU, gfx::kAddressWrap);
  device->SetSamplerState(0, gfx::kSampAddressV, gfx::kAddressWrap);
  device->SetSamplerState(0, gfx::kSampMinFilter, gfx::kFilterPoint);
  device->SetSamplerState(0, gfx::kSampMagFilter, gfx::kFilterPoint);
  device->SetFVF(gfx::kFvfXyzRhw | gfx::kFvfTex1);
  device->DrawPrimitiveUP(gfx::kPrimitiveTriangleStrip, 2, quad, sizeof(Vertex));
  device->SetTexture(0, nullptr);
}

void CopyIntoSlot(gfx::Device* device, const LoadedPicture& picture, gfx::Surface* image,
                  int slot) {
  const EngineState& s = State();
  gfx::Surface* target = EffectsActive() ? EffectSourceSurface(slot) : SlotBackBuffer(slot);
  if (!target) return;
  HWND window = AsHwnd(s.slots[slot].window);
  RECT client{}, onScreen{};
  GetClientRect(window, &client);
  GetWindowRect(window, &onScreen);
  RECT screen = VirtualScreenRect();
  FitTarget fit{{client.width(), client.height()},
                {onScreen.left, onScreen.top, onScreen.right, onScreen.bottom},
                {screen.left, screen.top, screen.right, screen.bottom}};
  FitCopy copy = PlanFitCopy(s.fitMode.load(), picture.source, fit);
  device->SetRenderTarget(0, target);
  if (copy.clear) device->ColorFill(target, nullptr, Still().background.load());
  if (!copy.copy) return;
  if (copy.tile) {
    DrawTiles(device, picture.texture, picture.source, fit.size);
    return;
  }
  device->StretchRect(image, copy.source ? &*copy.source : nullptr, target,
                      copy.destination ? &*copy.destination : nullptr, gfx::kFilterLinear);
}

int32_t Render(uint32_t i, plugin::PluginDevice* device, const Rect*, const Rect*, Window) {
  EngineState& s = State();
  StillImage& still = Still();
  if (i >= static_cast<uint32_t>(kMaxScreens) || !device) return plugin::kRenderNothing;
  if (Settled(s, i) || still.switching.load()) return plugin::kRenderUnchanged;
  std::lock_guard guard(still.lock);
  const LoadedPicture picture = still.picture;
  if (!picture.texture) return plugin::kRenderNothing;
  MarkPassDone(s, still, i);
  if (gfx::Failed(device->BeginScene())) return 0;
  gfx::Surface* image = nullptr;
  if (picture.source.width > 0 && picture.source.height > 0 &&
      gfx::Succeeded(picture.texture->GetSurfaceLevel(0, &image))) {
    ResolveFitMode(s, picture);
    if (s.fitMode.load() != kFitNone) {
      for (int n = 0; n < std::min(s.screenCount.load(), kMaxScreens); ++n) {
        if (s.slots[n].renderedHere.load()) CopyIntoSlot(device, picture, image, n);
      }
    }
    image->Release();
  }
  device->EndScene();
  ++g_draws;
  return 0;
}

}  // namespace

void InstallStillImageRenderer(RendererEntries& entries) {
  entries = {};
  entries.query = Query;
  entries.free = Free;
  entries.setup = Setup;
  entries.notify = Notify;
  entries.render = Render;
}

void ReleaseStillImage() {
  StillImage& still = Still();
  LoadedPicture old;
  {
    std::lock_guard guard(still.lock);
    old = still.picture;
    still.picture = {};
  }
  ReleaseAndClear(old.texture);
}

void AbandonStillImage() {
  // The device this texture belongs to is kept for good; the texture goes with it, unreleased.
  StillImage& still = Still();
  std::lock_guard guard(still.lock);
  still.picture = {};
}

bool StillImageShown() {
  StillImage& still = Still();
  std::lock_guard lock(still.lock);
  return still.picture.texture != nullptr;
}

uint32_t StillImageDecodeCount() { return g_decodes.load(); }
uint32_t StillImageDrawCount() { return g_draws.load(); }

}  // namespace mv::engine
