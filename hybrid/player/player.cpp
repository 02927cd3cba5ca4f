#include "hybrid/player/player.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "hybrid/player/engine_link.h"
#include "hybrid/player/settings_choice.h"
#include "platform/base/modules.h"
#include "platform/gfx/graphics.h"
#include "plugin-api/matrix.h"

namespace mv::hybrid {

namespace {

// A reload waits this long for a frame in progress; a frame never takes nearly as long, so
// running out means the render thread is stuck and the reload is dropped rather than hang the
// window thread.
constexpr auto kReloadWait = std::chrono::seconds(10);
// A still too large for the device is loaded again with its longer side at this size.
constexpr int64_t kFallbackSide = 2048;

bool InRange(int64_t value, int64_t size) { return value >= 0 && value < size; }

// Empties a value and gives its memory back. Assigning an empty value is not enough: a string
// keeps its buffer for reuse, and the player outlives the library's unloading.
template <typename T>
void ReleaseMemory(T& value) {
  T released = std::move(value);
  value = T();
}

// A texture of another size than its stream: what the stream does not cover stays transparent.
void ClearOutsideStream(uint8_t* bits, uint32_t width, uint32_t height, size_t pitch,
                        const qla::AnimationStream& stream) {
  if (width == stream.width() && height == stream.height()) return;
  const uint32_t columns = std::min(width, stream.width());
  const uint32_t rows = std::min(height, stream.height());
  for (uint32_t y = 0; y < height; ++y) {
    const uint32_t from = y < rows ? columns : 0;
    std::memset(bits + y * pitch + size_t{from} * 4, 0, size_t{width - from} * 4);
  }
}

}  // namespace

bool PictureSlot::Loaded() const {
  if (kind == PictureKind::kAnimation) return stream != nullptr;
  if (kind == PictureKind::kStill) return static_cast<bool>(texture);
  return false;
}

void PictureSlot::Release() { *this = PictureSlot(); }

// ---- Queries ---------------------------------------------------------------------------------

int32_t Player::Query(uint32_t code, uint32_t value) {
  switch (code) {
    case plugin::QueryMultisample:
    case plugin::QueryUsesVideo:
      return 0;
    case plugin::QueryFrameRate:
      return base_timer_.load();
    case plugin::QueryKeepAspect:
    case plugin::QueryPerMonitor:
      return 1;
    case plugin::QueryMonitorNumber:
      monitor_.store(static_cast<int32_t>(value));
      return 0;
    default:
      return static_cast<int32_t>(value);
  }
}

// ---- Set-up, reload, release -----------------------------------------------------------------

int32_t Player::Setup(gfx::Device* device) {
  std::lock_guard lock(lock_);
  FreeLocked();
  device_ = device;
  source_blend_.reset();
  filter_.reset();
  // Where the system would show a debugger's output, this line goes to standard error.
  std::fprintf(stderr, "MuravelHybrid: program %s\n", ExecutablePath().c_str());
  ReadSettings();
  scene_ = file_.scene;
  if (device_ && scene_.HasFixedSize()) MakeOffscreenScene();
  base_timer_.store(scene_.base_timer);
  SetEngineFrameRate(scene_.base_timer);
  ReadLayers();
  for (int slot = 0; slot < kPictureCount; ++slot) {
    if (PictureUsed(slot)) LoadPicture(slot);
  }
  SetDeviceState();
  return 1;
}

void Player::Free() {
  std::lock_guard lock(lock_);
  FreeLocked();
}

void Player::FreeLocked() {
  scene_depth_.reset();
  scene_surface_.reset();
  scene_texture_.reset();
  for (PictureSlot& picture : pictures_) picture.Release();
  vertices_.reset();
  ReleaseMemory(layers_);
  ReleaseMemory(file_);
  ReleaseMemory(scene_);
  device_ = nullptr;
}

void Player::Notify(int32_t code, int32_t /*value*/) {
  if (code != plugin::NotifySettingsChanged) return;
  std::unique_lock lock(lock_, std::defer_lock);
  if (!lock.try_lock_for(kReloadWait)) return;
  if (!device_) return;
  ReadSettings();  // scene size, crop mode and frame rate stay as set up
  ReadLayers();
  // Names are not compared: a slot that is loaded stays as it is. A new background reaches the
  // player through a new Setup.
  for (int slot = 0; slot < kPictureCount; ++slot) {
    if (!PictureUsed(slot)) {
      pictures_[slot].Release();
    } else if (!pictures_[slot].Loaded()) {
      LoadPicture(slot);
    }
  }
}

void Player::ReadSettings() { file_ = ReadHybridFile(ChooseSettingsFile(monitor_.load()).path); }

void Player::ReadLayers() {
  for (int index = 0; index < kLayerCount; ++index) {
    Layer& layer = layers_[index];
    layer.settings = file_.layers[index];
    layer.enabled = IsLayerEnabled(file_, index);
    layer.picture = layer.settings.PictureSlot();
    layer.timeline = LayerTimeline::FromSettings(layer.settings);
  }
}

bool Player::PictureUsed(int slot) const {
  if (!file_.pictures[slot].IsNamed()) return false;
  return std::any_of(layers_.begin(), layers_.end(),
                     [slot](const Layer& layer) { return layer.enabled && layer.picture == slot; });
}

void Player::LoadPicture(int slot) {
  PictureSlot& picture = pictures_[slot];
  picture.Release();
  const PictureSettings& info = file_.pictures[slot];
  // Names come from the file: only plain names inside its folder are opened.
  Expected<std::string> path = PicturePath(file_, slot);
  if (!path || !device_) return;
  if (info.IsAnimation()) {
    LoadAnimation(picture, *path, info);
  } else {
    LoadStill(picture, *path, info);
  }
}

void Player::LoadAnimation(PictureSlot& picture, const std::string& path,
                           const PictureSettings& info) {
  auto opened = qla::AnimationStream::Open(path);
  if (!opened) return;
  auto stream = std::make_unique<qla::AnimationStream>(std::move(opened.value()));
  const int64_t width = info.width.value_or(static_cast<int>(stream->width()));
  const int64_t height = info.height.value_or(static_cast<int>(stream->height()));
  if (width <= 0 || height <= 0) return;
  const auto w = static_cast<uint32_t>(width), h = static_cast<uint32_t>(height);
  if (gfx::Failed(device_->CreateTexture(w, h, 1, 0, gfx::kFormatA8R8G8B8, gfx::kPoolDefault,
                                         picture.texture.out(), nullptr)) ||
      gfx::Failed(device_->CreateTexture(w, h, 1, gfx::kUsageDynamic, gfx::kFormatA8R8G8B8,
                                         gfx::kPoolSystemMem, picture.staging.out(), nullptr))) {
    picture.Release();
    return;
  }
  picture.stream = std::move(stream);
  picture.width = static_cast<int32_t>(width);
  picture.height = static_cast<int32_t>(height);
  picture.kind = PictureKind::kAnimation;
}

void Player::LoadStill(PictureSlot& picture, const std::string& path, const PictureSettings& info) {
  // Without its alpha channel a picture is asked for in a format without one; the device layer
  // stores the nearest it has.
  const gfx::Format format = info.image_has_alpha == 1 ? gfx::kFormatA8R8G8B8 : gfx::kFormatYuy2;
  gfx::ImageInfo file;
  gfx::Result made =
      gfx::CreateTextureFromFile(device_, path.c_str(), gfx::kDefaultNonPow2, gfx::kDefaultNonPow2,
                                 1, 0, format, gfx::kPoolDefault, gfx::kImageFilterNone,
                                 gfx::kImageFilterNone, 0, &file, picture.texture.out());
  if (gfx::Failed(made) && file.width > 0 && file.height > 0) {
    const int64_t longer = std::max(file.width, file.height);
    const int64_t shorter = std::min(file.width, file.height);
    const auto side = static_cast<uint32_t>(kFallbackSide);
    const auto other =
        static_cast<uint32_t>(std::max<int64_t>(1, kFallbackSide * shorter / longer));
    const bool wide = file.width >= file.height;
    made =
        gfx::CreateTextureFromFile(device_, path.c_str(), wide ? side : other, wide ? other : side,
                                   1, 0, format, gfx::kPoolDefault, gfx::kImageFilterLinear,
                                   gfx::kImageFilterNone, 0, nullptr, picture.texture.out());
  }
  if (gfx::Failed(made) || !picture.texture) {
    picture.Release();
    return;
  }
  picture.width = static_cast<int32_t>(std::min<uint32_t>(file.width, INT32_MAX));
  picture.height = static_cast<int32_t>(std::min<uint32_t>(file.height, INT32_MAX));
  picture.kind = PictureKind::kStill;
}

// Every part is checked: a scene that cannot be made off screen is drawn straight onto the
// monitor instead.
void Player::MakeOffscreenScene() {
  const auto width = static_cast<uint32_t>(scene_.hybrid_width);
  const auto height = static_cast<uint32_t>(scene_.hybrid_height);
  gfx::DisplayMode mode;
  bool made =
      gfx::Succeeded(device_->GetDisplayMode(0, &mode)) &&
      gfx::Succeeded(device_->CreateDepthStencilSurface(width, height, gfx::kFormatD16,
                                                        gfx::kMultisampleNone, 0, 1,
                                                        scene_depth_.out(), nullptr)) &&
      gfx::Succeeded(device_->CreateTexture(width, height, 1, gfx::kUsageRenderTarget, mode.format,
                                            gfx::kPoolDefault, scene_texture_.out(), nullptr)) &&
      gfx::Succeeded(scene_texture_->GetSurfaceLevel(0, scene_surface_.out()));
  if (!made) {
    scene_depth_.reset();
    scene_surface_.reset();
    scene_texture_.reset();
  }
}

void Player::SetDeviceState() {
  if (!device_) return;
  device_->SetRenderState(gfx::kRsZEnable, gfx::kZBufferFalse);
  device_->SetRenderState(gfx::kRsLighting, 0);
  device_->SetRenderState(gfx::kRsAlphaBlendEnable, 1);
  device_->SetRenderState(gfx::kRsSrcBlend, gfx::kBlendSrcAlpha);
  device_->SetRenderState(gfx::kRsDestBlend, gfx::kBlendInvSrcAlpha);
  random_.Seed(static_cast<uint32_t>(std::time(nullptr)));
  if (gfx::Succeeded(device_->CreateVertexBuffer(
          kVertexBufferBytes, gfx::kUsageDynamic | gfx::kUsageWriteOnly, kQuadVertexFormat,
          gfx::kPoolDefault, vertices_.out(), nullptr))) {
    device_->SetStreamSource(0, vertices_.get(), 0, sizeof(QuadVertex));
  }
  device_->SetFVF(kQuadVertexFormat);
  device_->SetTextureStageState(0, gfx::kTssColorOp, gfx::kTopSelectArg1);
  device_->SetTextureStageState(0, gfx::kTssColorArg1, gfx::kTaTexture);
  device_->SetTextureStageState(0, gfx::kTssAlphaOp, gfx::kTopSelectArg1);
  device_->SetTextureStageState(0, gfx::kTssAlphaArg1, gfx::kTaTexture);
  const gfx::Matrix identity;
  device_->SetTransform(gfx::kTransformWorld, &identity);
  device_->SetTransform(gfx::kTransformView, &identity);
}

// ---- Frames ----------------------------------------------------------------------------------

void Player::Update() {
  std::unique_lock lock(lock_, std::try_to_lock);
  if (!lock.owns_lock()) return;
  for (int index = 0; index < kLayerCount; ++index) {
    Layer& layer = layers_[index];
    if (!layer.enabled) continue;
    const PictureSlot& picture = pictures_[layer.picture];
    const bool animation = picture.kind == PictureKind::kAnimation && picture.stream;
    AdvanceLayer(layer.timeline, gap_countdowns_[index], layer.settings, animation,
                 animation ? picture.stream->frame_count() : 0, random_);
  }
}

int32_t Player::Render(gfx::Device* device, const plugin::Rect* target) {
  std::unique_lock lock(lock_, std::try_to_lock);
  if (!lock.owns_lock() || !device || !target) return 0;
  if (gfx::Failed(device->BeginScene())) return 0;
  FrameTarget frame = BeginFrameTarget(device, *target);
  if (frame.width > 0 && frame.height > 0) {
    const gfx::Matrix projection = gfx::OrthographicLH(static_cast<float>(frame.width),
                                                       static_cast<float>(frame.height), 0, 1);
    device->SetTransform(gfx::kTransformProjection, &projection);
    for (const Layer& layer : layers_) {
      if (layer.enabled) DrawLayer(device, layer, frame);
    }
  }
  EndFrameTarget(device, frame);
  device->EndScene();
  return 0;
}

Player::FrameTarget Player::BeginFrameTarget(gfx::Device* device, const plugin::Rect& target) {
  FrameTarget frame;
  frame.width = frame.target_width = target.width();
  frame.height = frame.target_height = target.height();
  if (!scene_surface_) return frame;
  if (gfx::Failed(device->GetRenderTarget(0, frame.saved_target.out()))) return frame;
  // A target without a depth surface answers a failure here; it is restored as none.
  (void)device->GetDepthStencilSurface(frame.saved_depth.out());
  device->SetRenderTarget(0, scene_surface_.get());
  device->SetDepthStencilSurface(scene_depth_.get());
  device->Clear(0, nullptr, gfx::kClearTarget, 0, 1.0f, 0);
  frame.offscreen = true;
  frame.width = scene_.hybrid_width;
  frame.height = scene_.hybrid_height;
  return frame;
}

void Player::EndFrameTarget(gfx::Device* device, FrameTarget& frame) {
  if (!frame.offscreen) return;
  device->SetRenderTarget(0, frame.saved_target.get());
  device->SetDepthStencilSurface(frame.saved_depth.get());
  if (frame.target_width <= 0 || frame.target_height <= 0) return;
  // The part of the scene with the target's shape is stretched over the whole target.
  const gfx::Rect source =
      CropSourceRect(scene_.hybrid_width, scene_.hybrid_height, frame.target_width,
                     frame.target_height, scene_.hybrid_crop_mode);
  if (source.right <= source.left || source.bottom <= source.top) return;
  device->StretchRect(scene_surface_.get(), &source, frame.saved_target.get(), nullptr,
                      gfx::kFilterLinear);
}

void Player::DrawLayer(gfx::Device* device, const Layer& layer, const FrameTarget& frame) {
  PictureSlot& picture = pictures_[layer.picture];
  // A picture that did not load has nothing to draw with: its layers are skipped.
  if (!picture.Loaded() || !picture.texture || !vertices_) return;
  if (picture.kind == PictureKind::kAnimation) UploadFrame(device, picture, layer.timeline.counter);
  const LayerSettings& settings = layer.settings;
  const LayerRect rect =
      PlaceLayer(settings, frame.width, frame.height, picture.width, picture.height);
  const TextureScale scale = TileScale(settings.tile_mode, rect, picture.width, picture.height);
  const LayerRotation rotation{layer.timeline.angle, settings.rotate_direction,
                               settings.rotate_x_offset, settings.rotate_y_offset};
  const LayerQuad quad = BuildLayerQuad(rect, rotation, scale);
  void* data = nullptr;
  if (gfx::Failed(vertices_->Lock(0, sizeof quad.vertices, &data, gfx::kLockDiscard))) return;
  std::memcpy(data, quad.vertices.data(), sizeof quad.vertices);
  vertices_->Unlock();
  device->SetTransform(gfx::kTransformView, &quad.view);
  SetBlendAndFilter(device, picture.kind, settings);
  const uint32_t address = scale.Repeats() ? gfx::kAddressWrap : gfx::kAddressClamp;
  for (gfx::SamplerState state : {gfx::kSampAddressU, gfx::kSampAddressV, gfx::kSampAddressW}) {
    device->SetSamplerState(0, state, address);
  }
  device->SetTexture(0, picture.texture.get());
  device->DrawPrimitive(gfx::kPrimitiveTriangleStrip, 0, 2);
}

// A frame is decoded only when the layer shows another frame than the one the texture holds,
// so a second monitor, a held last frame or a still picture in an animation cost nothing.
//
// The stream decodes over the frame it holds, which is the one the texture holds, and reports
// what changed: only that is copied into the staging texture, marked dirty and uploaded. The
// staging lock discards, so it hands out another buffer while the last upload is on its way
// instead of waiting for the GL thread.
void Player::UploadFrame(gfx::Device* device, PictureSlot& picture, int64_t counter) {
  if (picture.last_uploaded == counter) return;
  gfx::LockedRect locked;
  // A failed lock keeps the previous frame and tries again next time.
  if (gfx::Failed(picture.staging->LockRect(0, &locked, nullptr,
                                            gfx::kLockDiscard | gfx::kLockNoDirtyUpdate))) {
    return;
  }
  const uint32_t frames = picture.stream->frame_count();
  picture.last_uploaded = counter >= frames ? 0 : counter;
  // Any frame number outside the stream shows frame 0.
  const int index = InRange(counter, frames) ? static_cast<int>(counter) : 0;
  qla::FrameChanges changes;
  // A frame that cannot be decoded leaves both the stream and the texture as they were.
  const bool decoded = picture.stream->DecodeFrameInCache(index, changes);
  decodes_.fetch_add(1);
  if (decoded) PutChanges(picture, changes, static_cast<uint8_t*>(locked.bits), locked.pitch);
  picture.staging->UnlockRect(0);
  // After a failed upload the other staging buffer lacks what went missing: all goes next time.
  if (decoded) {
    picture.texture_behind =
        gfx::Failed(device->UpdateTexture(picture.staging.get(), picture.texture.get()));
  }
}

void Player::PutChanges(PictureSlot& picture, const qla::FrameChanges& changes, uint8_t* bits,
                        int32_t pitch) {
  const qla::AnimationStream& stream = *picture.stream;
  const auto width = static_cast<uint32_t>(picture.width);
  const auto height = static_cast<uint32_t>(picture.height);
  std::vector<gfx::Rect> rects;
  if (changes.everything || picture.texture_behind) {
    ClearOutsideStream(bits, width, height, static_cast<size_t>(pitch), stream);
    rects.push_back({0, 0, static_cast<int32_t>(std::min(width, stream.width())),
                     static_cast<int32_t>(std::min(height, stream.height()))});
    picture.staging->AddDirtyRect(nullptr);
  } else {
    rects = ChangedRects(changes.rows, width, height);
    for (const gfx::Rect& rect : rects) picture.staging->AddDirtyRect(&rect);
  }
  const uint32_t* frame = stream.cached_pixels().data();
  for (const gfx::Rect& rect : rects) {
    const auto columns = static_cast<size_t>(rect.right - rect.left);
    for (int32_t y = rect.top; y < rect.bottom; ++y) {
      std::memcpy(bits + static_cast<size_t>(y) * static_cast<size_t>(pitch) +
                      static_cast<size_t>(rect.left) * 4,
                  frame + static_cast<size_t>(y) * stream.width() + rect.left, columns * 4);
    }
  }
}

void Player::SetBlendAndFilter(gfx::Device* device, PictureKind kind,
                               const LayerSettings& settings) {
  // Animation pixels are premultiplied by their alpha; stills are not.
  const uint32_t blend = kind == PictureKind::kAnimation ? gfx::kBlendOne : gfx::kBlendSrcAlpha;
  if (source_blend_ != blend) {
    device->SetRenderState(gfx::kRsSrcBlend, blend);
    source_blend_ = blend;
  }
  // A layer at the picture's own size is drawn texel for texel; a sized one is filtered.
  const uint32_t filter =
      settings.width == 0 && settings.height == 0 ? gfx::kFilterPoint : gfx::kFilterAnisotropic;
  if (filter_ != filter) {
    device->SetSamplerState(0, gfx::kSampMinFilter, filter);
    device->SetSamplerState(0, gfx::kSampMagFilter, filter);
    filter_ = filter;
  }
}

}  // namespace mv::hybrid
