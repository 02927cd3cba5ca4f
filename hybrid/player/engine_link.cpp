#include "hybrid/player/engine_link.h"

#include <dlfcn.h>

#include <atomic>

#include "plugin-api/plugin.h"

namespace mv::hybrid {

namespace {

std::atomic<plugin::SetScreenUpdateFrequencyFn> g_set_frequency{nullptr};

}  // namespace

void FindEngine() {
  void* engine = dlopen(plugin::kEngineModuleName, RTLD_NOW | RTLD_NOLOAD);
  if (!engine) return;
  g_set_frequency.store(reinterpret_cast<plugin::SetScreenUpdateFrequencyFn>(
      dlsym(engine, "SetScreenUpdateFrequency")));
  // The engine loaded this plug-in and outlives it; the extra reference is not needed.
  dlclose(engine);
}

void SetEngineFrameRate(int32_t frames_per_second) {
  if (auto set = g_set_frequency.load()) set(frames_per_second);
}

}  // namespace mv::hybrid
