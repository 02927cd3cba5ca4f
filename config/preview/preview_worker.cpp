#include "config/preview/preview_worker.h"

#include <unistd.h>

#include <chrono>
#include <utility>

namespace mv::config {

PreviewWorker::PreviewWorker()
    : state_(std::make_shared<State>()), thread_([state = state_] { Run(state); }) {}

PreviewWorker::~PreviewWorker() { Stop(kStopWaitMs); }

void PreviewWorker::Submit(std::function<void()> job) {
  std::lock_guard guard(state_->lock);
  if (state_->stopping.load()) return;
  state_->waiting = std::move(job);
  state_->busy.store(true);
  state_->wake.notify_all();
}

void PreviewWorker::Run(const std::shared_ptr<State>& state) {
  state->threadId.store(gettid());
  std::unique_lock guard(state->lock);
  for (;;) {
    state->wake.wait(guard, [&] { return state->stopping.load() || state->waiting; });
    if (state->stopping.load()) break;
    std::function<void()> job = std::exchange(state->waiting, nullptr);
    guard.unlock();
    job();
    job = nullptr;  // what the job holds goes on this thread, before the next one begins
    guard.lock();
    if (!state->waiting) state->busy.store(false);
  }
  state->busy.store(false);
  state->ended = true;
  state->wake.notify_all();
}

bool PreviewWorker::Stop(uint32_t timeoutMs) {
  if (!thread_.joinable()) return true;
  std::unique_lock guard(state_->lock);
  state_->stopping.store(true);
  state_->waiting = nullptr;
  state_->wake.notify_all();
  bool ended = state_->wake.wait_for(guard, std::chrono::milliseconds(timeoutMs),
                                     [&] { return state_->ended; });
  guard.unlock();
  if (ended) {
    thread_.join();
  } else {
    // The running job is inside a call with a bound of its own; the thread ends after it.
    thread_.detach();
  }
  return ended;
}

}  // namespace mv::config
