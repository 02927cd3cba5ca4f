#pragma once

// The effect pass: what the engine holds for the current background's effect and how a frame
// goes through it.
//
// While an effect is active, every monitor's background is drawn into a source texture of the
// monitor's size; the pass then runs the effect's steps (at most four) from that source into the
// monitor's back buffer, each step reading what the one before drew. A step draws with a pixel
// shader (sampler 0 the source, samplers 1..4 the step's images, c7 = (n, t, w, h)), or through
// an effect library, or, with neither, copies its source unchanged.
//
// Steps and loop passes chain through two textures per monitor, the source and a spare: each
// draw reads one and renders into the other, and the frame's last draw renders into the back
// buffer. Where a draw may leave pixels as they were (blending, a shader with texkill, a
// library), its target first gets the previous output, so every draw sees what it would see if
// all of them rendered into the back buffer in turn with a copy back to the source in between.
//
// The entry thread builds and frees the tables; render paths read them for the length of a frame
// through an EffectFrameGuard, which is also what a reload waits for before it frees anything.

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/effects/effect_file.h"
#include "engine/core/engine_state.h"
#include "platform/base/modules.h"
#include "plugin-api/device.h"
#include "plugin-api/effect.h"

namespace mv::engine {

struct EffectLibrary {
  Module module;
  effect::InitEffectFn init = nullptr;
  effect::RenderEffectFn render = nullptr;
  effect::FreeEffectFn free = nullptr;
  effect::IncEffectFn inc = nullptr;
};

struct EffectStepObjects {
  effects::EffectFile settings;  // flags; the names are resolved already
  int loopCount = 1;
  std::array<gfx::Texture*, effects::kMaxImages> images{};
  gfx::PixelShader* shader = nullptr;
  bool shaderKills = false;  // the shader has texkill: it may leave pixels undrawn
  std::unique_ptr<EffectLibrary> library;
};

struct EffectTables {
  int stepCount = 0;
  std::array<EffectStepObjects, effects::kMaxSteps> steps;
  // Per monitor slot: the texture the background is drawn into, and its level 0; the spare
  // texture the pass chains through, and its level 0, for an effect that may draw more than once
  // a frame (a single draw goes straight from the source into the back buffer).
  std::array<gfx::Texture*, kMaxScreens> sources{};
  std::array<gfx::Surface*, kMaxScreens> sourceSurfaces{};
  std::array<gfx::Texture*, kMaxScreens> spares{};
  std::array<gfx::Surface*, kMaxScreens> spareSurfaces{};
};

// Builds the device objects of a resolved effect for `monitors` targets of the given sizes (empty
// sizes get no source texture; sources and spares are render targets in `format`). Parts that fail
// to load stay absent; names are resolved inside effectsFolder.
void BuildEffectTables(gfx::Device* device, const effects::ResolvedEffect& effect,
                       const std::string& effectsFolder, const std::vector<Rect>& monitors,
                       gfx::Format format, EffectTables* tables);
// FreeEffect for every monitor, then unloads libraries and releases every device object.
void ReleaseEffectTables(gfx::Device* device, int monitorCount, EffectTables* tables);

// One monitor's pass.
struct EffectPassTarget {
  gfx::Device* device = nullptr;
  uint32_t monitor = 0;
  gfx::Surface* target = nullptr;
  gfx::Texture* source = nullptr;  // holds the background; the pass may draw over it
  gfx::Surface* sourceSurface = nullptr;
  gfx::Texture* spare = nullptr;
  gfx::Surface* spareSurface = nullptr;
  uint32_t width = 0;
  uint32_t height = 0;
  bool stillBackground = false;  // static-only steps draw only over a still picture
  bool keepDeviceState = false;  // the render loop's device state is restored afterwards
};
// Fills in the slot's source and spare and their size; false when the slot has none.
bool UseSlotTextures(const EffectTables& tables, int slot, EffectPassTarget* target);
void RunEffectPass(const EffectTables& tables, const EffectPassTarget& target);
// IncEffect of every library, once per frame.
void AdvanceEffectLibraries(const EffectTables& tables);

// Shader-step draws so far in this process (c7.x of the next draw is this plus one).
uint32_t EffectDrawCount();
// c7.y: milliseconds of the monotonic clock modulo 2^24. Every process on the machine sees the
// same phase, and the value stays exact as a float however long the machine has been up.
float EffectTime();

// Holds the engine's tables for one frame. A reload clears the active flag first and then waits
// for the guards in flight, so no frame ever sees half-built tables. One per frame and thread.
class EffectFrameGuard {
 public:
  EffectFrameGuard();
  ~EffectFrameGuard();
  EffectFrameGuard(const EffectFrameGuard&) = delete;
  EffectFrameGuard& operator=(const EffectFrameGuard&) = delete;
};

// The engine's tables, for tests.
const EffectTables& EngineEffectTables();

}  // namespace mv::engine
