#pragma once

// Shared pieces of the graphics tests: a device on an off-screen back buffer, reading surfaces
// back, and vertices in the two layouts the system draws with.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/gfx/graphics.h"
#include "platform/gfx/shader/assembler.h"
#include "plugin-api/device.h"
#include "plugin-api/held.h"

namespace mv::gfx::testing {

struct RhwVertex {
  float x, y, z, rhw;
  std::uint32_t color;
  float u, v;
};
inline constexpr std::uint32_t kRhwFvf = kFvfXyzRhw | kFvfDiffuse | kFvfTex1;

struct XyzVertex {
  float x, y, z;
  std::uint32_t color;
  float u, v;
};
inline constexpr std::uint32_t kXyzFvf = kFvfXyz | kFvfDiffuse | kFvfTex1;

// A pixel as 0xAARRGGBB.
using Pixels = std::vector<std::uint32_t>;

// The whole surface read back through a system-memory copy.
inline Pixels ReadSurface(Device* device, Surface* surface) {
  SurfaceDesc desc;
  surface->GetDesc(&desc);
  Held<Surface> copy;
  EXPECT_EQ(kOk, device->CreateOffscreenPlainSurface(desc.width, desc.height, kFormatA8R8G8B8,
                                                     kPoolSystemMem, copy.out(), nullptr));
  EXPECT_EQ(kOk, device->GetRenderTargetData(surface, copy.get()));
  LockedRect locked;
  EXPECT_EQ(kOk, copy->LockRect(&locked, nullptr, kLockReadOnly));
  Pixels pixels(std::size_t{desc.width} * desc.height);
  for (std::uint32_t y = 0; y < desc.height; ++y) {
    std::memcpy(&pixels[y * desc.width],
                static_cast<const std::uint8_t*>(locked.bits) + std::size_t{y} * locked.pitch,
                desc.width * 4);
  }
  copy->UnlockRect();
  return pixels;
}

inline Pixels ReadRenderTarget(Device* device) {
  Held<Surface> target;
  EXPECT_EQ(kOk, device->GetRenderTarget(0, target.out()));
  return ReadSurface(device, target.get());
}

// Fills a texture level with pixels (row-major, width × height).
inline void FillTexture(Texture* texture, const Pixels& pixels, std::uint32_t width) {
  LockedRect locked;
  ASSERT_EQ(kOk, texture->LockRect(0, &locked, nullptr, kLockDiscard));
  std::uint32_t height = static_cast<std::uint32_t>(pixels.size() / width);
  for (std::uint32_t y = 0; y < height; ++y) {
    std::memcpy(static_cast<std::uint8_t*>(locked.bits) + std::size_t{y} * locked.pitch,
                &pixels[y * width], width * 4);
  }
  ASSERT_EQ(kOk, texture->UnlockRect(0));
}

inline int Channel(std::uint32_t argb, int shift) {
  return static_cast<int>((argb >> shift) & 0xFF);
}

// Whether every channel of a and b lies within tolerance.
inline bool Near(std::uint32_t a, std::uint32_t b, int tolerance) {
  for (int shift = 0; shift < 32; shift += 8) {
    if (std::abs(Channel(a, shift) - Channel(b, shift)) > tolerance) return false;
  }
  return true;
}

// A test that runs twice: with clip control turning Direct3D's clip space into GL's, and with
// the generated shaders doing it (GLs without the extension). Instantiated as
// INSTANTIATE_TEST_SUITE_P(ClipSpace, Suite, ::testing::Values(true, false), ClipSpaceName).
class ClipSpaceTest : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    if (GetParam()) {
      unsetenv("MURAVEL_GFX_NO_CLIP_CONTROL");
    } else {
      setenv("MURAVEL_GFX_NO_CLIP_CONTROL", "1", 1);
    }
  }
  void TearDown() override { unsetenv("MURAVEL_GFX_NO_CLIP_CONTROL"); }
};

inline std::string ClipSpaceName(const ::testing::TestParamInfo<bool>& info) {
  return info.param ? "ClipControl" : "FlipInShader";
}

// The token stream of pixel-shader assembly that must assemble.
inline std::vector<std::uint32_t> Assembled(const char* text) {
  auto tokens = shader::AssembleShader(text);
  EXPECT_TRUE(tokens.ok()) << (tokens.ok() ? "" : tokens.error().message);
  return tokens.ok() ? *tokens : std::vector<std::uint32_t>{};
}

// A device drawing into an off-screen back buffer of the given size (no window).
inline void MakeDevice(std::uint32_t width, std::uint32_t height, MultisampleType multisample,
                       bool depth, Held<Graphics>* graphics, Held<Device>* device) {
  ASSERT_EQ(kOk, CreateGraphics(kSdkVersion, graphics->out()));
  PresentParameters params;
  params.backBufferWidth = width;
  params.backBufferHeight = height;
  params.backBufferFormat = kFormatA8R8G8B8;
  params.multiSampleType = multisample;
  params.enableAutoDepthStencil = depth ? 1 : 0;
  params.autoDepthStencilFormat = kFormatD16;
  params.flags = kPresentFlagDiscardDepthStencil;
  ASSERT_EQ(kOk, (*graphics)->CreateDevice(0, kDeviceHardware, 0,
                                           kCreateHardwareVertexProcessing | kCreateMultithreaded,
                                           &params, device->out()));
}

}  // namespace mv::gfx::testing
