/*
 * Holds the plain arithmetic of the pipeline state: Direct3D's default render, stage and sampler
 * states, the vertex count a primitive count needs, and the byte stride of a flexible vertex
 * format.
 */
#include "platform/gfx/gles/pipeline_state.h"

#include <cstring>

namespace mv::gfx::gles {

// memcpy reinterprets the bits without breaking aliasing rules: 0x3F800000 gives 1.0f.
float AsFloat(std::uint32_t bits) {
  float value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

PipelineState::PipelineState() {
  auto& rs = renderStates;
  rs[kRsZEnable] = kZBufferFalse;  // a device without an automatic depth buffer
  rs[kRsFillMode] = 3;
  rs[kRsShadeMode] = 2;
  rs[kRsZWriteEnable] = 1;
  rs[kRsSrcBlend] = kBlendOne;
  rs[kRsDestBlend] = kBlendZero;
  rs[kRsCullMode] = kCullCcw;
  rs[kRsZFunc] = kCmpLessEqual;
  rs[kRsAlphaFunc] = kCmpAlways;
  rs[kRsTextureFactor] = 0xFFFFFFFFu;
  rs[kRsLighting] = 1;
  rs[kRsColorVertex] = 1;
  rs[kRsColorWriteEnable] = 0xF;
  rs[kRsBlendOp] = kBlendOpAdd;
  rs[kRsSrcBlendAlpha] = kBlendOne;
  rs[kRsDestBlendAlpha] = kBlendZero;
  rs[kRsBlendOpAlpha] = kBlendOpAdd;
  rs[kRsDitherEnable] = 0;
  // Stage 0 modulates its texture with the current colour and takes alpha from the texture; every
  // later stage starts disabled. Each stage reads the coordinate set of its own number.
  for (std::uint32_t stage = 0; stage < kMaxTextureStages; ++stage) {
    auto& ts = stageStates[stage];
    ts[kTssColorOp] = stage == 0 ? kTopModulate : kTopDisable;
    ts[kTssColorArg1] = kTaTexture;
    ts[kTssColorArg2] = kTaCurrent;
    ts[kTssAlphaOp] = stage == 0 ? kTopSelectArg1 : kTopDisable;
    ts[kTssAlphaArg1] = kTaTexture;
    ts[kTssAlphaArg2] = kTaCurrent;
    ts[kTssTexCoordIndex] = stage;
    auto& ss = samplerStates[stage];
    ss[kSampAddressU] = kAddressWrap;
    ss[kSampAddressV] = kAddressWrap;
    ss[kSampAddressW] = kAddressWrap;
    ss[kSampMagFilter] = kFilterPoint;
    ss[kSampMinFilter] = kFilterPoint;
    ss[kSampMipFilter] = kFilterNone;
    ss[kSampMaxAnisotropy] = 1;
  }
}

// Strips and fans share vertices: 4 triangles in a strip need 6 vertices, a list of 4 needs 12.
// Zero primitives gives 0 rather than the bare 2 or 1 of overhead.
std::uint32_t VertexCount(PrimitiveType type, std::uint32_t primitives) {
  switch (type) {
    case kPrimitiveTriangleList:
      return primitives * 3;
    case kPrimitiveTriangleStrip:
    case kPrimitiveTriangleFan:
      return primitives == 0 ? 0 : primitives + 2;
    case kPrimitiveLineList:
      return primitives * 2;
    case kPrimitiveLineStrip:
      return primitives == 0 ? 0 : primitives + 1;
    case kPrimitivePointList:
      return primitives;
  }
  // Any other type answers 0, which callers take as not drawable.
  return 0;
}

// Sums the parts a format names: position 12 or 16, normal 12, diffuse and specular 4 each, then 8
// per coordinate set. XYZ with diffuse and one set gives 12 + 4 + 8 = 24.
std::uint32_t FvfStride(std::uint32_t fvf) {
  std::uint32_t stride = 0;
  switch (fvf & kFvfPositionMask) {
    case kFvfXyz:
      stride = 12;
      break;
    case kFvfXyzRhw:
      stride = 16;
      break;
    default:
      return 0;
  }
  if (fvf & kFvfNormal) stride += 12;
  if (fvf & kFvfDiffuse) stride += 4;
  if (fvf & kFvfSpecular) stride += 4;
  // The coordinate-set count is read from the bits starting at bit 8; more than 8 sets is refused.
  std::uint32_t texSets = (fvf & kFvfTexCountMask) >> 8;
  if (texSets > 8) return 0;
  // Only 2-D coordinate sets (the format bits above 0xFFFF would say otherwise).
  if (fvf >> 16) return 0;
  stride += texSets * 8;
  return stride;
}

}  // namespace mv::gfx::gles
