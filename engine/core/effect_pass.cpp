#include <atomic>
#include <chrono>

#include "engine/core/effects.h"
#include "engine/core/plugin_host.h"
#include "platform/base/paths.h"
#include "platform/gfx/graphics.h"
#include "platform/gfx/shader/assembler.h"
#include "plugin-api/held.h"

namespace mv::engine {
namespace {

std::atomic<uint32_t> g_shaderDraws{0};

struct QuadVertex {
  float x, y, z;
  uint32_t color;
  float u, v;
};
static_assert(sizeof(QuadVertex) == 24);
constexpr uint32_t kQuadFvf = gfx::kFvfXyz | gfx::kFvfDiffuse | gfx::kFvfTex1;
constexpr uint32_t kQuadColour = 0x400094FF;

template <typename T>
void ReleaseAndNull(T*& object) {
  if (object) object->Release();
  object = nullptr;
}

// Clip-space corners one pixel beyond the left and top edges: under Direct3D 9 pixel centres
// this maps texel i to pixel i exactly. The mirror swaps u on the same quad, so pixel i reads
// texel W-1-i and two mirrors give the source back; moving the corners instead would leave the
// last column undrawn.
std::array<QuadVertex, 4> StepQuad(float width, float height, bool flip) {
  float left = -1.0f - 2.0f / width;
  float right = 1.0f;
  float top = 1.0f + 2.0f / height;
  float bottom = -1.0f;
  float u0 = flip ? 1.0f : 0.0f;
  float u1 = flip ? 0.0f : 1.0f;
  return {{{left, bottom, 0, kQuadColour, u0, 1},
           {right, bottom, 0, kQuadColour, u1, 1},
           {left, top, 0, kQuadColour, u0, 0},
           {right, top, 0, kQuadColour, u1, 0}}};
}

// Target and source have the same size, so a point copy gives the same pixels as a linear one;
// it reads one texel instead of four, which is most of a copy's cost on a software rasteriser.
void CopyTargetToSource(const EffectPassTarget& t) {
  t.device->StretchRect(t.target, nullptr, t.sourceSurface, nullptr, gfx::kFilterPoint);
}

void SetPassStates(gfx::Device* d) {
  d->SetRenderState(gfx::kRsZEnable, gfx::kZBufferFalse);
  d->SetRenderState(gfx::kRsZWriteEnable, 0);
  d->SetRenderState(gfx::kRsZFunc, gfx::kCmpLessEqual);
  d->SetRenderState(gfx::kRsAlphaBlendEnable, 0);
  d->SetRenderState(gfx::kRsCullMode, gfx::kCullNone);
  d->SetRenderState(gfx::kRsLighting, 0);
}

void DrawShaderStep(const EffectStepObjects& step, const EffectPassTarget& t) {
  gfx::Device* d = t.device;
  uint32_t n = g_shaderDraws.fetch_add(1) + 1;
  const float c7[4] = {static_cast<float>(n), EffectTime(), static_cast<float>(t.width),
                       static_cast<float>(t.height)};
  d->SetPixelShaderConstantF(7, c7, 1);
  d->SetFVF(kQuadFvf);
  d->SetTextureStageState(0, gfx::kTssColorOp, gfx::kTopSelectArg1);
  d->SetTextureStageState(0, gfx::kTssColorArg1, gfx::kTaTexture);
  d->SetTextureStageState(0, gfx::kTssAlphaOp, gfx::kTopSelectArg1);
  d->SetTextureStageState(0, gfx::kTssAlphaArg1, gfx::kTaTexture);
  d->SetRenderState(gfx::kRsAlphaBlendEnable, step.settings.alpha ? 1 : 0);
  if (step.settings.alpha) {
    d->SetRenderState(gfx::kRsSrcBlend, gfx::kBlendSrcAlpha);
    d->SetRenderState(gfx::kRsDestBlend, gfx::kBlendInvSrcAlpha);
  }
  d->SetTexture(0, t.source);
  for (int i = 0; i < effects::kMaxImages; ++i) d->SetTexture(i + 1, step.images[i]);
  d->SetSamplerState(0, gfx::kSampMinFilter, gfx::kFilterPoint);
  d->SetSamplerState(0, gfx::kSampMagFilter, gfx::kFilterPoint);
  d->SetPixelShader(step.shader);
  auto quad =
      StepQuad(static_cast<float>(t.width), static_cast<float>(t.height), step.settings.flip);
  for (int pass = 0; pass < step.loopCount; ++pass) {
    if (pass > 0) CopyTargetToSource(t);
    d->DrawPrimitiveUP(gfx::kPrimitiveTriangleStrip, 2, quad.data(), sizeof(QuadVertex));
  }
  d->SetPixelShader(nullptr);
  for (int i = 0; i < effects::kMaxImages; ++i) d->SetTexture(i + 1, nullptr);
  d->SetRenderState(gfx::kRsAlphaBlendEnable, 0);
}

// Returns whether the step drew into the target.
bool DrawStep(const EffectStepObjects& step, const EffectPassTarget& t) {
  uint32_t address = step.settings.wrap ? gfx::kAddressWrap : gfx::kAddressClamp;
  for (auto type : {gfx::kSampAddressU, gfx::kSampAddressV, gfx::kSampAddressW}) {
    t.device->SetSamplerState(0, type, address);
  }
  if (!step.library) {
    DrawShaderStep(step, t);
    return true;
  }
  if (!step.library->render) return false;
  Rect rect{0, 0, static_cast<int32_t>(t.width), static_cast<int32_t>(t.height)};
  try {
    PluginCallWatch watch(step.library->module.path());
    step.library->render(t.device, &rect, t.monitor, t.source, t.sourceSurface, t.target);
  } catch (...) {
    // A library's failure costs its own step of this frame only.
  }
  return true;
}

struct SavedState {
  gfx::Held<gfx::StateBlock> block;
  gfx::Texture* texture0 = nullptr;
  gfx::Matrix transforms[3];
};
constexpr gfx::TransformType kTransforms[3] = {gfx::kTransformWorld, gfx::kTransformView,
                                               gfx::kTransformProjection};

void SaveState(gfx::Device* d, SavedState* saved) {
  if (gfx::Succeeded(d->CreateStateBlock(gfx::kStateBlockAll, saved->block.out()))) {
    saved->block->Capture();
  }
  d->GetTexture(0, &saved->texture0);
  const gfx::Matrix identity;
  for (int i = 0; i < 3; ++i) {
    d->GetTransform(kTransforms[i], &saved->transforms[i]);
    d->SetTransform(kTransforms[i], &identity);
  }
}

void RestoreState(gfx::Device* d, SavedState* saved) {
  d->SetTexture(0, saved->texture0);
  ReleaseAndNull(saved->texture0);
  for (int i = 0; i < 3; ++i) d->SetTransform(kTransforms[i], &saved->transforms[i]);
  if (saved->block.get()) saved->block->Apply();
}

}  // namespace

uint32_t EffectDrawCount() { return g_shaderDraws.load(); }

float EffectTime() {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now().time_since_epoch());
  return static_cast<float>(static_cast<uint64_t>(ms.count()) & 0xFFFFFFu);
}

void RunEffectPass(const EffectTables& tables, const EffectPassTarget& t) {
  gfx::Device* d = t.device;
  if (!d || !t.target || !t.source || !t.sourceSurface) return;
  SavedState saved;
  if (t.keepDeviceState) SaveState(d, &saved);
  d->SetRenderTarget(0, t.target);
  SetPassStates(d);
  d->BeginScene();
  bool anyDrew = false;
  // Whether the target holds a step's output that the source does not have yet. A skipped step
  // leaves it pending, so the step after it still reads the last drawn output.
  bool targetAhead = false;
  for (int j = 0; j < tables.stepCount; ++j) {
    const EffectStepObjects& step = tables.steps[j];
    if (step.settings.staticOnly && !t.stillBackground) continue;
    if (targetAhead) CopyTargetToSource(t);
    targetAhead = DrawStep(step, t);
    anyDrew = anyDrew || targetAhead;
  }
  d->EndScene();
  // Nothing drawn: the monitor shows its background as it is rather than a stale frame.
  if (!anyDrew) d->StretchRect(t.sourceSurface, nullptr, t.target, nullptr, gfx::kFilterPoint);
  if (t.keepDeviceState) RestoreState(d, &saved);
}

void AdvanceEffectLibraries(const EffectTables& tables) {
  for (int j = 0; j < tables.stepCount; ++j) {
    const auto& library = tables.steps[j].library;
    if (!library || !library->inc) continue;
    try {
      PluginCallWatch watch(library->module.path());
      library->inc();
    } catch (...) {
    }
  }
}

}  // namespace mv::engine
