#pragma once

// The one thread of a device that makes GL calls. Other threads hand it work through a queue:
// Post for work whose result nobody waits for, Call for work that answers. Work runs in the order
// it was queued, so a draw queued after an upload sees the upload whole.
//
// Nothing here waits without a bound. The queue holds at most kQueueCapacity pieces of work, and
// a caller who finds it full waits for room; every wait for the thread ends after the wait limit.
// A wait that runs out means a GL call never came back (a hung driver), and the thread is lost for
// good: work not yet started is dropped, Post and Call refuse, later waits end at once. The work
// in progress may still come back one day; Call hands its answer over only when it arrives in
// time, so a late answer lands in memory of its own, never in the caller's. The thread keeps its
// queue, setUp and tearDown itself, so its owner can go while a lost thread still hangs.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <thread>
#include <type_traits>
#include <utility>

namespace mv::gfx::gles {

class GlThread {
 public:
  using Work = std::function<void()>;

  // Enough for several frames of a scene of many quads; the queue only fills when the thread
  // falls behind, and then the caller waits instead of queueing memory without end.
  static constexpr std::size_t kQueueCapacity = 1024;
  // Far beyond any shader compile, upload or read-back seen on a software rasteriser sharing two
  // cores with sanitizers: a wait this long means the thread hangs.
  static constexpr std::chrono::milliseconds kDefaultWaitLimit{20000};

  GlThread();
  ~GlThread();
  GlThread(const GlThread&) = delete;
  GlThread& operator=(const GlThread&) = delete;

  // Starts the thread; setUp runs first on it and its answer says whether the thread is usable.
  // tearDown runs last on it. False when setUp fails or does not answer within the limit.
  bool Start(std::function<bool()> setUp, Work tearDown);
  // Runs what is queued, then ends the thread; a thread that does not end within the limit is
  // left to itself.
  void Stop();

  // Queues work; answers its sequence number, or 0 when the thread is lost.
  std::uint64_t Post(Work work);

  // Runs work on the thread and waits for its answer; nullopt when the thread is lost. The work
  // is kept by value and must hold what it uses by value too: after a wait that ran out it may
  // still run, long after the caller has gone. From the thread itself it runs at once.
  template <typename F>
  auto Call(F work) -> std::optional<std::invoke_result_t<F&>> {
    using R = std::invoke_result_t<F&>;
    if (OnThread()) return work();
    auto answer = std::make_shared<std::optional<R>>();
    std::uint64_t sequence =
        Post([answer, work = std::move(work)]() mutable { answer->emplace(work()); });
    if (sequence == 0 || !WaitFor(sequence)) return std::nullopt;
    return std::move(*answer);
  }

  // Waits until every piece of work up to and including `sequence` has run; false when the
  // thread is lost (before or during the wait).
  bool WaitFor(std::uint64_t sequence);

  bool OnThread() const;
  std::uint64_t Completed() const;
  bool lost() const;
  void SetWaitLimit(std::chrono::milliseconds limit);

  // For tests: while held, the thread takes its next piece of work and stops before running it,
  // as if a GL call in it never returned. Letting go waits (within the limit) until the thread
  // has run what it took and is idle.
  void Hold(bool hold);

 private:
  struct State;
  static void Run(std::shared_ptr<State> state, std::function<bool()> setUp, Work tearDown,
                  std::promise<bool> started);

  std::shared_ptr<State> state_;
  std::thread thread_;
};

}  // namespace mv::gfx::gles
