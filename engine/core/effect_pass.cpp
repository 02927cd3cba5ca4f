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

// Where the pass stands in a frame: which of the two textures holds the latest output, and how
// many draws are still to come (the last one renders into the target).
struct Chain {
  const EffectPassTarget& t;
  int drawsLeft = 0;
  bool inSpare = false;  // the latest output is in the spare, else in the source
  bool drawn = false;

  gfx::Texture* input() const { return inSpare ? t.spare : t.source; }
  gfx::Surface* inputSurface() const { return inSpare ? t.spareSurface : t.sourceSurface; }

  // Makes the next draw's target render target 0 and answers it. A draw that may leave pixels
  // as they were (keeps) finds there what the previous draw produced, or before the first draw
  // what the target held, as if every draw went into the target with a copy back in between.
  // Sizes match, so a point copy is exact and reads one texel instead of four.
  gfx::Surface* Begin(bool keeps) {
    bool last = drawsLeft == 1;
    gfx::Surface* into = last ? t.target : inSpare ? t.sourceSurface : t.spareSurface;
    gfx::Surface* previous = drawn ? inputSurface() : t.target;
    if (keeps && previous != into) {
      t.device->StretchRect(previous, nullptr, into, nullptr, gfx::kFilterPoint);
    }
    t.device->SetRenderTarget(0, into);
    return into;
  }
  void End() {
    if (--drawsLeft > 0) inSpare = !inSpare;
    drawn = true;
  }
};

void SetPassStates(gfx::Device* d) {
  d->SetRenderState(gfx::kRsZEnable, gfx::kZBufferFalse);
  d->SetRenderState(gfx::kRsZWriteEnable, 0);
  d->SetRenderState(gfx::kRsZFunc, gfx::kCmpLessEqual);
  d->SetRenderState(gfx::kRsAlphaBlendEnable, 0);
  d->SetRenderState(gfx::kRsCullMode, gfx::kCullNone);
  d->SetRenderState(gfx::kRsLighting, 0);
}

void DrawShaderStep(const EffectStepObjects& step, Chain& chain) {
  const EffectPassTarget& t = chain.t;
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
  for (int i = 0; i < effects::kMaxImages; ++i) d->SetTexture(i + 1, step.images[i]);
  d->SetSamplerState(0, gfx::kSampMinFilter, gfx::kFilterPoint);
  d->SetSamplerState(0, gfx::kSampMagFilter, gfx::kFilterPoint);
  d->SetPixelShader(step.shader);
  auto quad =
      StepQuad(static_cast<float>(t.width), static_cast<float>(t.height), step.settings.flip);
  bool keeps = step.settings.alpha || (step.shader && step.shaderKills);
  for (int pass = 0; pass < step.loopCount; ++pass) {
    chain.Begin(keeps);
    d->SetTexture(0, chain.input());
    d->DrawPrimitiveUP(gfx::kPrimitiveTriangleStrip, 2, quad.data(), sizeof(QuadVertex));
    chain.End();
  }
  d->SetPixelShader(nullptr);
  for (int i = 0; i < effects::kMaxImages; ++i) d->SetTexture(i + 1, nullptr);
  d->SetRenderState(gfx::kRsAlphaBlendEnable, 0);
}

void DrawLibraryStep(const EffectStepObjects& step, Chain& chain) {
  const EffectPassTarget& t = chain.t;
  // What a library draws is unknown: it may leave pixels or blend.
  gfx::Surface* into = chain.Begin(true);
  // Stage 0 holds the step's input, as after a shader step, never the texture drawn into.
  t.device->SetTexture(0, chain.input());
  Rect rect{0, 0, static_cast<int32_t>(t.width), static_cast<int32_t>(t.height)};
  try {
    PluginCallWatch watch(step.library->module.path());
    step.library->render(t.device, &rect, t.monitor, chain.input(), chain.inputSurface(), into);
  } catch (...) {
    // A library's failure costs its own step of this frame only.
  }
  chain.End();
}

// Draws of the step in this frame: a static-only step over anything but a still picture, and a
// library without RenderEffect, draw nothing.
int DrawsOf(const EffectStepObjects& step, const EffectPassTarget& t) {
  if (step.settings.staticOnly && !t.stillBackground) return 0;
  if (step.library) return step.library->render ? 1 : 0;
  return step.loopCount;
}

void DrawStep(const EffectStepObjects& step, Chain& chain) {
  uint32_t address = step.settings.wrap ? gfx::kAddressWrap : gfx::kAddressClamp;
  for (auto type : {gfx::kSampAddressU, gfx::kSampAddressV, gfx::kSampAddressW}) {
    chain.t.device->SetSamplerState(0, type, address);
  }
  if (step.library) {
    DrawLibraryStep(step, chain);
  } else {
    DrawShaderStep(step, chain);
  }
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

bool UseSlotTextures(const EffectTables& tables, int slot, EffectPassTarget* target) {
  if (slot < 0 || slot >= kMaxScreens || !tables.sourceSurfaces[slot]) return false;
  gfx::SurfaceDesc desc;
  if (gfx::Failed(tables.sourceSurfaces[slot]->GetDesc(&desc))) return false;
  target->monitor = static_cast<uint32_t>(slot);
  target->source = tables.sources[slot];
  target->sourceSurface = tables.sourceSurfaces[slot];
  target->spare = tables.spares[slot];
  target->spareSurface = tables.spareSurfaces[slot];
  target->width = desc.width;
  target->height = desc.height;
  return true;
}

void RunEffectPass(const EffectTables& tables, const EffectPassTarget& t) {
  gfx::Device* d = t.device;
  if (!d || !t.target || !t.source || !t.sourceSurface) return;
  Chain chain{t};
  for (int j = 0; j < tables.stepCount; ++j) chain.drawsLeft += DrawsOf(tables.steps[j], t);
  if (chain.drawsLeft > 1 && !t.spareSurface) return;
  SavedState saved;
  if (t.keepDeviceState) SaveState(d, &saved);
  d->SetRenderTarget(0, t.target);
  SetPassStates(d);
  d->BeginScene();
  for (int j = 0; j < tables.stepCount; ++j) {
    if (DrawsOf(tables.steps[j], t) > 0) DrawStep(tables.steps[j], chain);
  }
  d->EndScene();
  d->SetRenderTarget(0, t.target);
  // Nothing drawn: the monitor shows its background as it is rather than a stale frame.
  if (!chain.drawn) d->StretchRect(t.sourceSurface, nullptr, t.target, nullptr, gfx::kFilterPoint);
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
