// The preview's own thread. It lives as long as the pane, so whatever the engine starts from it
// (its windows, its threads) never loses its owner, and it runs at the priority of the thread
// that made it (the user-interface thread), never at a worker's idle priority that the engine's
// threads would inherit. Jobs run one after another; a job that has not begun yet is replaced
// by a newer one, so a quick run through the gallery previews only where it stopped.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace mv::config {

class PreviewWorker {
 public:
  PreviewWorker();
  ~PreviewWorker();  // Stop(kStopWaitMs)
  PreviewWorker(const PreviewWorker&) = delete;
  PreviewWorker& operator=(const PreviewWorker&) = delete;

  static constexpr uint32_t kStopWaitMs = 5000;

  // Queues job in place of any job still waiting. Ignored once stopping.
  void Submit(std::function<void()> job);
  // True from a Submit until the thread has run out of jobs.
  bool busy() const { return state_->busy.load(); }
  // The thread's id, for callers that need to know where they run.
  pid_t threadId() const { return state_->threadId.load(); }
  bool stopping() const { return state_->stopping.load(); }

  // Drops the waiting job and ends the thread, waiting at most timeoutMs for the running job;
  // a job still running then is left to finish on its own. True when the thread ended in time.
  bool Stop(uint32_t timeoutMs);

 private:
  // Shared with the thread, which may outlive the worker when a job overran Stop's bound.
  struct State {
    std::mutex lock;  // guards waiting and ended
    std::condition_variable wake;
    std::function<void()> waiting;
    bool ended = false;
    std::atomic<bool> stopping{false};
    std::atomic<bool> busy{false};
    std::atomic<pid_t> threadId{0};
  };
  static void Run(const std::shared_ptr<State>& state);

  std::shared_ptr<State> state_;
  std::thread thread_;
};

}  // namespace mv::config
