/*
 * Holds the engine's one process-wide record, which is created on first use and never freed, and
 * the engine lock, which counts its depth for the thread that owns it.
 */
#include "engine/core/engine_state.h"

#include <chrono>

namespace mv::engine {

EngineState& State() {
  static EngineState* state = new EngineState;
  return *state;
}

bool EngineLock::Acquire() {
  std::unique_lock lock(mutex_);
  std::thread::id self = std::this_thread::get_id();
  // When the owner takes the lock again, only the count grows. Other threads wait up to 30 seconds
  // for the depth to reach zero, and each full release wakes one of them.
  if (depth_ > 0 && owner_ == self) {
    ++depth_;
    return true;
  }
  if (!released_.wait_for(lock, std::chrono::seconds(30), [&] { return depth_ == 0; })) {
    return false;
  }
  owner_ = self;
  depth_ = 1;
  return true;
}

void EngineLock::Release() {
  std::lock_guard lock(mutex_);
  if (depth_ == 0 || owner_ != std::this_thread::get_id()) return;
  if (--depth_ == 0) {
    owner_ = std::thread::id();
    released_.notify_one();
  }
}

}  // namespace mv::engine
