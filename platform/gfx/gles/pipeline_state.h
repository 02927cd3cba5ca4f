#pragma once

// The state a draw depends on, as numbers. The device keeps one of these as its current state;
// every draw queues a copy together with the GL resources it reads, so the GL thread never looks
// at state that another thread may be changing.

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/gfx/gles/gl_objects.h"
#include "plugin-api/device.h"

namespace mv::gfx::gles {

// Constant registers of pixel shaders: ps_3_0's c0..c223, i0..i15 and b0..b15.
inline constexpr std::uint32_t kPixelShaderConstants = 224;
inline constexpr std::uint32_t kPixelShaderIntConstants = 16;
inline constexpr std::uint32_t kPixelShaderBoolConstants = 16;

struct PipelineState {
  PipelineState();  // Direct3D's defaults

  std::array<std::uint32_t, kRenderStateCount> renderStates{};
  std::array<std::array<std::uint32_t, kTextureStageStateCount>, kMaxTextureStages> stageStates{};
  std::array<std::array<std::uint32_t, kSamplerStateCount>, kMaxTextureStages> samplerStates{};
  Matrix world;
  Matrix view;
  Matrix projection;
  Viewport viewport;
  Rect scissor;
  std::uint32_t fvf = 0;
  std::uint32_t streamOffset = 0;
  std::uint32_t streamStride = 0;
  float psConstants[kPixelShaderConstants][4] = {};
  std::int32_t psIntConstants[kPixelShaderIntConstants][4] = {};
  std::int32_t psBoolConstants[kPixelShaderBoolConstants] = {};
};

float AsFloat(std::uint32_t bits);

struct DrawCommand {
  PipelineState state;
  std::array<std::shared_ptr<GlTexture>, kMaxTextureStages> textures;
  std::shared_ptr<GlBuffer> stream;
  std::shared_ptr<GlPixelShader> pixelShader;
  std::shared_ptr<GlSurface> target;
  std::shared_ptr<GlSurface> depth;
  PrimitiveType primitive = kPrimitiveTriangleList;
  std::uint32_t startVertex = 0;
  std::uint32_t vertexCount = 0;
  std::vector<std::uint8_t> inlineVertices;  // DrawPrimitiveUP: the vertices travel along
};

// Vertices for a primitive count, or 0 for a type we do not draw.
std::uint32_t VertexCount(PrimitiveType type, std::uint32_t primitives);
// Bytes of one vertex of a flexible vertex format, or 0 when we cannot draw the format.
std::uint32_t FvfStride(std::uint32_t fvf);

}  // namespace mv::gfx::gles
