#pragma once

// Frames converted on the device: the three planes of a 4:2:0 frame go up as one-byte textures
// (1.5 bytes a pixel against the 4 of BGRA), and a pixel shader turns them into RGB while it
// draws them into a render-target texture. This is how frames reach the device when it needs
// them anyway: the video texture the plug-in draws with, and the frame under the effect pass.
// Frames that only go to the screen are cheaper converted on the processor straight into the
// swap chain's memory picture (see video_presenter.h).

#include <array>
#include <cstdint>

#include "platform/media/video.h"
#include "plugin-api/device.h"

namespace mv::engine {

class VideoPlanes {
 public:
  // The device is referenced while this object lives.
  explicit VideoPlanes(gfx::Device* device);
  ~VideoPlanes();
  VideoPlanes(const VideoPlanes&) = delete;
  VideoPlanes& operator=(const VideoPlanes&) = delete;

  // Uploads the frame's planes. False when the frame has none (not 8-bit 4:2:0) or the device
  // refused; the caller then converts on the processor.
  bool Upload(const VideoFrame& frame);
  // Draws the `source` part (the whole frame when empty) of the frame uploaded last over the
  // whole of target, converted to RGB; the device's state is left as it was. False when nothing
  // was uploaded, the shader is missing or the device refused.
  bool Draw(gfx::Texture* target, const FrameRect& source);

  // Frees the textures and the shader; the next Upload makes them again.
  void Release();

 private:
  bool EnsureTextures(const FramePlanes& planes);
  bool EnsureShader();

  gfx::Device* device_;
  std::array<gfx::Texture*, 3> planes_{};
  std::array<int, 3> widths_{}, heights_{};
  int frameWidth_ = 0, frameHeight_ = 0;
  std::array<float, 16> constants_{};  // for the frame uploaded last
  bool uploaded_ = false;
  gfx::PixelShader* shader_ = nullptr;
  bool shaderFailed_ = false;
};

// The pixel shader's constants c0..c3 for 8-bit Y, U and V sampled as 0..1:
// rgb = y * c0 + u * c1 + v * c2 + c3, alpha 1; as the processor's conversion does.
std::array<float, 16> YuvToRgbConstants(YuvMatrix matrix, bool fullRange);

}  // namespace mv::engine
