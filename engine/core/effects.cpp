// The engine's effect seams: loading the current background's effect into the engine's tables
// and running the pass over them in the render paths.

#include "engine/core/effects.h"

#include <chrono>
#include <shared_mutex>

#include "engine/core/device_objects.h"
#include "engine/core/seams.h"
#include "engine/core/settings_access.h"
#include "engine/core/still_image.h"
#include "platform/base/paths.h"

namespace mv::engine {
namespace {

// How long a load waits for the frame in progress before it gives up and leaves the effect as it
// was. A frame that takes longer is stuck in a renderer; the next reload tries again.
constexpr auto kFrameWait = std::chrono::seconds(5);

struct Effects {
  std::shared_timed_mutex inUse;  // frames share it, a load holds it alone
  EffectTables tables;
  int monitorCount = 0;
};

Effects& TheEffects() {
  static Effects* effects = new Effects;
  return *effects;
}

thread_local int t_frameGuards = 0;

// The targets the sources and libraries are made for: one per monitor slot in a scene per
// monitor, else the one shared target of slot 0.
std::vector<Rect> EffectTargets(const EngineState& s) {
  std::vector<Rect> targets;
  int count = s.perScreen.load() ? std::min(s.screenCount.load(), kMaxScreens) : 1;
  for (int i = 0; i < count; ++i) {
    const gfx::PresentParameters& p = SlotPresentParameters(i);
    targets.push_back(Rect{0, 0, static_cast<int32_t>(p.backBufferWidth),
                           static_cast<int32_t>(p.backBufferHeight)});
  }
  return targets;
}

int LibraryCount(const EffectTables& tables) {
  int count = 0;
  for (int j = 0; j < tables.stepCount; ++j) count += tables.steps[j].library ? 1 : 0;
  return count;
}

// The tables of the applied background's effect; with the load lock held.
void BuildForCurrentBackground(EngineState& s, Effects& e, gfx::Device* device) {
  std::string folder = JoinPath(s.engineFolder, "Effects");
  auto resolved = effects::ResolveEffect(ReadAppliedBackground(s), folder);
  if (!resolved || !resolved->has_value()) return;
  std::vector<Rect> targets = EffectTargets(s);
  gfx::Format format = SlotPresentParameters(0).backBufferFormat;
  if (format == gfx::kFormatUnknown) format = gfx::kFormatX8R8G8B8;
  BuildEffectTables(device, **resolved, folder, targets, format, &e.tables);
  e.monitorCount = static_cast<int>(targets.size());
}

}  // namespace

EffectFrameGuard::EffectFrameGuard() {
  if (t_frameGuards++ == 0) TheEffects().inUse.lock_shared();
}

EffectFrameGuard::~EffectFrameGuard() {
  if (--t_frameGuards == 0) TheEffects().inUse.unlock_shared();
}

const EffectTables& EngineEffectTables() { return TheEffects().tables; }

void LoadEffects() {
  EngineState& s = State();
  // Re-entrant for a caller that holds it already. Without it another load may still be
  // building the tables: this one gives up rather than touch them.
  if (!s.engineLock.Acquire()) return;
  Effects& e = TheEffects();
  bool wasActive = s.effectsActive.exchange(false);
  std::unique_lock tables(e.inUse, std::defer_lock);
  if (!tables.try_lock_for(kFrameWait)) {
    s.effectsActive.store(wasActive);
    s.engineLock.Release();
    return;
  }
  gfx::Device* device = EngineDevice();
  ReleaseEffectTables(device, e.monitorCount, &e.tables);
  e.monitorCount = 0;
  if (device) BuildForCurrentBackground(s, e, device);
  s.effectLibraryCount.store(LibraryCount(e.tables));
  s.effectsActive.store(e.tables.stepCount > 0);
  tables.unlock();
  s.engineLock.Release();
}

void IncEffect() {
  EffectFrameGuard frame;
  if (State().effectsActive.load()) AdvanceEffectLibraries(TheEffects().tables);
}

bool EffectsActive() { return State().effectsActive.load(); }
bool EffectLibraryLoaded() { return State().effectLibraryCount.load() > 0; }

gfx::Surface* EffectSourceSurface(int slot) {
  EffectFrameGuard frame;
  if (!State().effectsActive.load() || slot < 0 || slot >= kMaxScreens) return nullptr;
  return TheEffects().tables.sourceSurfaces[slot];
}

void DrawEffectPass(int slot) {
  EffectFrameGuard frame;
  if (!State().effectsActive.load()) return;
  const EffectTables& tables = TheEffects().tables;
  EffectPassTarget target;
  if (!UseSlotTextures(tables, slot, &target)) return;
  target.device = EngineDevice();
  target.target = SlotBackBuffer(slot);
  target.stillBackground = StillImageShown();
  target.keepDeviceState = true;
  RunEffectPass(tables, target);
}

void ReleaseEffects() {
  EngineState& s = State();
  Effects& e = TheEffects();
  s.effectsActive.store(false);
  std::unique_lock tables(e.inUse);
  ReleaseEffectTables(EngineDevice(), e.monitorCount, &e.tables);
  e.monitorCount = 0;
  s.effectLibraryCount.store(0);
}

void AbandonEffects() {
  EngineState& s = State();
  s.effectsActive.store(false);
  s.effectLibraryCount.store(0);
  // No lock: the thread that may still draw could hold a frame's share for good. Its objects
  // and libraries stay valid; the tables only forget them.
  EffectTables& tables = TheEffects().tables;
  for (EffectStepObjects& step : tables.steps) (void)step.library.release();
  tables = EffectTables{};
  TheEffects().monitorCount = 0;
}

}  // namespace mv::engine
