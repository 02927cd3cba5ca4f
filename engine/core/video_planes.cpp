/*
 * Converts 8-bit 4:2:0 frames on the device. Upload copies each plane into its own one-byte
 * dynamic texture and stores the colour constants for that frame's matrix and range. Draw then
 * samples the three textures through a ps_2_0 shader onto a render-target texture, and it refuses
 * unless the last Upload succeeded. The textures are rebuilt only when a plane's size changes. The
 * shader is assembled once, and a failed assembly is not retried until Release. SavedDeviceState
 * wraps the draw so the plug-in's render target, first three textures and other state come back
 * afterwards.
 */
#include "engine/core/video_planes.h"

#include <algorithm>
#include <cstring>

#include "platform/gfx/shader/assembler.h"
#include "plugin-api/held.h"

namespace mv::engine {
namespace {

// Y, U and V from samplers 0 to 2 (each sampled as (L, L, L, 1)), mixed by the constants.
constexpr const char* kShader = R"(ps_2_0
dcl t0.xy
dcl_2d s0
dcl_2d s1
dcl_2d s2
texld r0, t0, s0
texld r1, t0, s1
texld r2, t0, s2
mad r3, r0, c0, c3
mad r3, r1, c1, r3
mad r3, r2, c2, r3
mov oC0, r3
)";

template <typename T>
void ReleaseAndClear(T*& object) {
  if (object) object->Release();
  object = nullptr;
}

// What the draw changes, put back afterwards: a plug-in sets its state once and draws with it
// every frame.
class SavedDeviceState {
 public:
  // Each getter hands back a reference, and the destructor drops it after setting the object back.
  // If the state block cannot be created, only the target and textures are restored.
  explicit SavedDeviceState(gfx::Device* device) : device_(device) {
    if (gfx::Succeeded(device_->CreateStateBlock(gfx::kStateBlockAll, block_.out()))) {
      block_->Capture();
    }
    device_->GetRenderTarget(0, &target_);
    for (uint32_t i = 0; i < textures_.size(); ++i) device_->GetTexture(i, &textures_[i]);
  }
  ~SavedDeviceState() {
    device_->SetRenderTarget(0, target_);
    ReleaseAndClear(target_);
    for (uint32_t i = 0; i < textures_.size(); ++i) {
      device_->SetTexture(i, textures_[i]);
      ReleaseAndClear(textures_[i]);
    }
    // After the render target: setting one resets the viewport, which the block holds.
    if (block_.get()) block_->Apply();
  }
  SavedDeviceState(const SavedDeviceState&) = delete;
  SavedDeviceState& operator=(const SavedDeviceState&) = delete;

 private:
  gfx::Device* device_;
  gfx::Held<gfx::StateBlock> block_;
  gfx::Surface* target_ = nullptr;
  // Stages 0 to 2, the ones Draw binds the Y, U and V planes to.
  std::array<gfx::Texture*, 3> textures_{};
};

// Copies row by row because the plane's pitch and the locked texture's pitch may differ. Only
// `width` bytes of each row are copied, one byte per texel.
void CopyRows(const uint8_t* from, int fromPitch, const gfx::LockedRect& to, int width,
              int height) {
  auto* out = static_cast<uint8_t*>(to.bits);
  for (int y = 0; y < height; ++y) {
    std::memcpy(out + static_cast<size_t>(y) * to.pitch, from + static_cast<size_t>(y) * fromPitch,
                static_cast<size_t>(width));
  }
}

}  // namespace

// Worked example for BT.601 video range: ys = 255/219 ≈ 1.164 and yOffset ≈ -0.073. Black (Y 16, U
// and V 128) gives 16/255·1.164 − 0.073 ≈ 0 on every channel, because c3 already subtracts the
// 128/255 centre that c1 and c2 would add. The alpha of c0 to c2 is 0 and that of c3 is 1, so the
// output alpha is 1.
std::array<float, 16> YuvToRgbConstants(YuvMatrix matrix, bool fullRange) {
  // R = Y + kr V', G = Y - kgu U' - kgv V', B = Y + kb U', with U' and V' centred on 128.
  const bool bt709 = matrix == YuvMatrix::kBt709;
  const float kr = bt709 ? 1.5748f : 1.402f;
  const float kgu = bt709 ? 0.187324f : 0.344136f;
  const float kgv = bt709 ? 0.468124f : 0.714136f;
  const float kb = bt709 ? 1.8556f : 1.772f;
  // Video range: Y from 16 to 235, U and V from 16 to 240.
  const float ys = fullRange ? 1.0f : 255.0f / 219.0f;
  const float cs = fullRange ? 1.0f : 255.0f / 224.0f;
  const float yOffset = fullRange ? 0.0f : -16.0f / 255.0f * ys;
  const float centre = 128.0f / 255.0f;
  return {ys,
          ys,
          ys,
          0,
          0,
          -kgu * cs,
          kb * cs,
          0,
          kr * cs,
          -kgv * cs,
          0,
          0,
          yOffset - kr * cs * centre,
          yOffset + (kgu + kgv) * cs * centre,
          yOffset - kb * cs * centre,
          1};
}

// The reference taken here is dropped in the destructor, so the device outlives the textures and
// shader made from it.
VideoPlanes::VideoPlanes(gfx::Device* device) : device_(device) {
  if (device_) device_->AddRef();
}

VideoPlanes::~VideoPlanes() {
  Release();
  ReleaseAndClear(device_);
}

// The device is kept. Clearing shaderFailed_ lets the next Upload try assembling the shader again.
void VideoPlanes::Release() {
  for (gfx::Texture*& plane : planes_) ReleaseAndClear(plane);
  ReleaseAndClear(shader_);
  shaderFailed_ = false;
  uploaded_ = false;
}

bool VideoPlanes::EnsureTextures(const FramePlanes& planes) {
  // The textures are reused only when all three exist with the same sizes. A null first plane
  // marks a failed or released set, so stale widths_ never count as a match.
  bool same = planes_[0] != nullptr;
  for (int i = 0; i < 3 && same; ++i) {
    same = widths_[i] == planes.width[i] && heights_[i] == planes.height[i];
  }
  if (same) return true;
  for (gfx::Texture*& plane : planes_) ReleaseAndClear(plane);
  for (int i = 0; i < 3; ++i) {
    if (gfx::Failed(device_->CreateTexture(
            static_cast<uint32_t>(planes.width[i]), static_cast<uint32_t>(planes.height[i]), 1,
            gfx::kUsageDynamic, gfx::kFormatL8, gfx::kPoolDefault, &planes_[i], nullptr))) {
      // A partial set is dropped whole, so planes_[0] is null and the next call recreates all
      // three.
      for (gfx::Texture*& plane : planes_) ReleaseAndClear(plane);
      return false;
    }
    widths_[i] = planes.width[i];
    heights_[i] = planes.height[i];
  }
  return true;
}

bool VideoPlanes::EnsureShader() {
  if (shader_ || shaderFailed_) return shader_ != nullptr;
  auto tokens = gfx::shader::AssembleShader(kShader);
  shaderFailed_ = !tokens || gfx::Failed(device_->CreatePixelShader(tokens->data(), &shader_));
  return shader_ != nullptr;
}

bool VideoPlanes::Upload(const VideoFrame& frame) {
  // Cleared first so that a failure part-way, such as a refused lock after earlier planes were
  // overwritten, leaves Draw refusing rather than drawing a mixed frame.
  uploaded_ = false;
  FramePlanes planes;
  if (!device_ || !frame.Planes(planes) || !EnsureShader() || !EnsureTextures(planes)) {
    return false;
  }
  for (int i = 0; i < 3; ++i) {
    gfx::LockedRect locked;
    if (gfx::Failed(planes_[i]->LockRect(0, &locked, nullptr, gfx::kLockDiscard))) return false;
    CopyRows(planes.data[i], planes.pitch[i], locked, planes.width[i], planes.height[i]);
    planes_[i]->UnlockRect(0);
  }
  // Kept to turn Draw's pixel rectangle into texture coordinates.
  frameWidth_ = frame.width();
  frameHeight_ = frame.height();
  constants_ = YuvToRgbConstants(planes.matrix, planes.fullRange);
  uploaded_ = true;
  return true;
}

bool VideoPlanes::Draw(gfx::Texture* target, const FrameRect& source) {
  if (!uploaded_ || !target || !shader_) return false;
  gfx::SurfaceDesc desc;
  gfx::Held<gfx::Surface> surface;
  if (gfx::Failed(target->GetLevelDesc(0, &desc)) ||
      gfx::Failed(target->GetSurfaceLevel(0, surface.out()))) {
    return false;
  }
  // For example, a 1920×1080 frame with source {0, 0, 960, 1080} samples u from 0 to 0.5, its left
  // half.
  const FrameRect part = source.empty() ? FrameRect{0, 0, frameWidth_, frameHeight_} : source;
  const float fw = static_cast<float>(frameWidth_), fh = static_cast<float>(frameHeight_);
  const float u0 = part.left / fw, u1 = part.right / fw;
  const float v0 = part.top / fh, v1 = part.bottom / fh;
  // The quad spans −0.5 to size − 0.5 in pre-transformed coordinates, which puts texel centres on
  // pixel centres.
  const float w = static_cast<float>(desc.width) - 0.5f, h = static_cast<float>(desc.height) - 0.5f;
  struct Vertex {
    float x, y, z, rhw, u, v;
  };
  const Vertex quad[4] = {{-0.5f, -0.5f, 0, 1, u0, v0},
                          {w, -0.5f, 0, 1, u1, v0},
                          {-0.5f, h, 0, 1, u0, v1},
                          {w, h, 0, 1, u1, v1}};
  // The destructor runs after the return value is computed, so every setting below is undone once
  // the draw is over.
  SavedDeviceState saved(device_);
  device_->SetRenderTarget(0, surface.get());
  device_->SetRenderState(gfx::kRsZEnable, gfx::kZBufferFalse);
  device_->SetRenderState(gfx::kRsAlphaBlendEnable, 0);
  device_->SetRenderState(gfx::kRsCullMode, gfx::kCullNone);
  // Luma drawn at its own size takes one texel a pixel: a point sample reads one where a linear
  // one reads four, most of the cost on a software rasteriser. Chroma is always interpolated.
  const bool oneToOne = part.right - part.left == static_cast<int>(desc.width) &&
                        part.bottom - part.top == static_cast<int>(desc.height);
  for (uint32_t i = 0; i < 3; ++i) {
    // For example, a 1280×720 part drawn into a 1280×720 target point-samples luma, while a
    // 640×360 target filters it linearly.
    const uint32_t filter = i == 0 && oneToOne ? gfx::kFilterPoint : gfx::kFilterLinear;
    device_->SetTexture(i, planes_[i]);
    device_->SetSamplerState(i, gfx::kSampMinFilter, filter);
    device_->SetSamplerState(i, gfx::kSampMagFilter, filter);
    device_->SetSamplerState(i, gfx::kSampAddressU, gfx::kAddressClamp);
    device_->SetSamplerState(i, gfx::kSampAddressV, gfx::kAddressClamp);
  }
  device_->SetPixelShader(shader_);
  // Four registers of four floats each: c0 to c3, the 16 values of constants_.
  device_->SetPixelShaderConstantF(0, constants_.data(), 4);
  device_->SetFVF(gfx::kFvfXyzRhw | gfx::kFvfTex1);
  device_->BeginScene();
  const bool drawn = gfx::Succeeded(
      device_->DrawPrimitiveUP(gfx::kPrimitiveTriangleStrip, 2, quad, sizeof(Vertex)));
  device_->EndScene();
  device_->SetPixelShader(nullptr);
  return drawn;
}

}  // namespace mv::engine
