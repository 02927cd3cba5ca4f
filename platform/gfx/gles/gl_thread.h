#pragma once

// The one thread of a device that makes GL calls. Other threads hand it work through a queue:
// Post for work whose result nobody waits for, Call for work that answers. Work runs in the order
// it was queued, so a draw queued after an upload sees the upload whole.

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <thread>
#include <type_traits>
#include <utility>

namespace mv::gfx::gles {

class GlThread {
 public:
  using Work = std::function<void()>;

  GlThread() = default;
  ~GlThread();
  GlThread(const GlThread&) = delete;
  GlThread& operator=(const GlThread&) = delete;

  // Starts the thread; setUp runs first on it and its answer says whether the thread is usable.
  // When setUp fails the thread ends and Start answers false.
  bool Start(std::function<bool()> setUp, Work tearDown);
  void Stop();

  // Queues work; answers its sequence number.
  std::uint64_t Post(Work work);

  // Runs work on the thread and waits for its answer. From the thread itself it runs at once.
  template <typename F>
  auto Call(F&& work) -> std::invoke_result_t<F&> {
    using R = std::invoke_result_t<F&>;
    if (OnThread()) return work();
    std::packaged_task<R()> task(std::forward<F>(work));
    auto answer = task.get_future();
    Post([&task] { task(); });
    return answer.get();
  }

  // Waits until every piece of work up to and including sequence number `sequence` has run.
  void WaitFor(std::uint64_t sequence);
  // Waits until the queue is empty.
  void Finish();

  bool OnThread() const { return std::this_thread::get_id() == threadId_; }
  std::uint64_t Completed() const;

 private:
  void Run(std::function<bool()> setUp, std::promise<bool> started);

  mutable std::mutex mutex_;
  std::condition_variable wake_;  // guarded by mutex_: work arrived or stop asked
  std::condition_variable done_;  // guarded by mutex_: completed_ moved on
  std::deque<Work> queue_;        // guarded by mutex_
  std::uint64_t posted_ = 0;      // guarded by mutex_
  std::uint64_t completed_ = 0;   // guarded by mutex_
  bool stopping_ = false;         // guarded by mutex_
  Work tearDown_;
  std::thread thread_;
  std::thread::id threadId_;
};

}  // namespace mv::gfx::gles
