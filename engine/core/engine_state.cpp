#include "engine/core/engine_state.h"

#include <chrono>

namespace mv::engine {

EngineState& State() {
  static EngineState* state = new EngineState;
  return *state;
}

bool EngineLock::Acquire() { return mutex_.try_lock_for(std::chrono::seconds(30)); }

void EngineLock::Release() { mutex_.unlock(); }

}  // namespace mv::engine
