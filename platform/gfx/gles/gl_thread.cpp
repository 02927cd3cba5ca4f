#include "platform/gfx/gles/gl_thread.h"

#include <condition_variable>
#include <deque>
#include <mutex>

namespace mv::gfx::gles {

using Clock = std::chrono::steady_clock;

// Shared by the owner and the thread: whichever goes last frees it.
struct GlThread::State {
  std::mutex mutex;
  std::condition_variable wake;  // work arrived, stop asked, or the hold let go
  std::condition_variable room;  // the queue has room again, or the thread is lost
  std::condition_variable done;  // completed moved on, the thread ended, or it is lost
  std::deque<Work> queue;        // guarded by mutex
  std::uint64_t posted = 0;      // guarded by mutex
  std::uint64_t completed = 0;   // guarded by mutex
  bool stopping = false;         // guarded by mutex
  bool running = false;          // guarded by mutex: a piece of work is taken and not yet done
  bool holding = false;          // guarded by mutex
  bool finished = false;         // guarded by mutex: the thread has ended its tear-down
  std::atomic<bool> lost{false};
  std::atomic<std::int64_t> limitMs{kDefaultWaitLimit.count()};
  std::atomic<std::thread::id> threadId{};

  Clock::time_point Deadline() const {
    return Clock::now() + std::chrono::milliseconds(limitMs.load());
  }

  // The thread hangs: everything not yet started goes (handed back, to be destroyed outside the
  // lock) and every waiter wakes to find it lost.
  std::deque<Work> LoseLocked() {
    lost = true;
    std::deque<Work> dropped;
    dropped.swap(queue);
    room.notify_all();
    done.notify_all();
    return dropped;
  }
};

GlThread::GlThread() : state_(std::make_shared<State>()) {}

GlThread::~GlThread() { Stop(); }

bool GlThread::Start(std::function<bool()> setUp, Work tearDown) {
  std::promise<bool> started;
  auto answer = started.get_future();
  thread_ = std::thread(Run, state_, std::move(setUp), std::move(tearDown), std::move(started));
  auto limit = std::chrono::milliseconds(state_->limitMs.load());
  if (answer.wait_for(limit) != std::future_status::ready) {
    std::deque<Work> dropped;
    {
      std::lock_guard lock(state_->mutex);
      state_->stopping = true;
      dropped = state_->LoseLocked();
    }
    thread_.detach();  // it owns what it uses; should setUp ever come back, it ends by itself
    return false;
  }
  if (answer.get()) return true;
  thread_.join();
  return false;
}

void GlThread::Stop() {
  if (!thread_.joinable()) return;
  State& s = *state_;
  std::unique_lock lock(s.mutex);
  s.stopping = true;
  s.wake.notify_all();
  if (s.done.wait_until(lock, s.Deadline(), [&] { return s.finished; })) {
    lock.unlock();
    thread_.join();
    return;
  }
  std::deque<Work> dropped = s.LoseLocked();
  lock.unlock();
  thread_.detach();
}

std::uint64_t GlThread::Post(Work work) {
  State& s = *state_;
  std::deque<Work> dropped;  // destroyed after the lock is let go
  std::unique_lock lock(s.mutex);
  // The thread itself never waits for room: nobody else would make it.
  if (!OnThread() && s.queue.size() >= kQueueCapacity) {
    bool roomy = s.room.wait_until(lock, s.Deadline(),
                                   [&] { return s.lost || s.queue.size() < kQueueCapacity; });
    if (!roomy) dropped = s.LoseLocked();
  }
  if (s.lost) return 0;
  s.queue.push_back(std::move(work));
  std::uint64_t sequence = ++s.posted;
  lock.unlock();
  s.wake.notify_all();
  return sequence;
}

bool GlThread::WaitFor(std::uint64_t sequence) {
  State& s = *state_;
  if (OnThread()) return !s.lost;
  std::deque<Work> dropped;
  std::unique_lock lock(s.mutex);
  bool answered =
      s.done.wait_until(lock, s.Deadline(), [&] { return s.lost || s.completed >= sequence; });
  if (!answered) dropped = s.LoseLocked();
  return !s.lost;
}

bool GlThread::OnThread() const { return std::this_thread::get_id() == state_->threadId.load(); }

std::uint64_t GlThread::Completed() const {
  std::lock_guard lock(state_->mutex);
  return state_->completed;
}

bool GlThread::lost() const { return state_->lost; }

void GlThread::SetWaitLimit(std::chrono::milliseconds limit) { state_->limitMs = limit.count(); }

void GlThread::Hold(bool hold) {
  State& s = *state_;
  std::unique_lock lock(s.mutex);
  s.holding = hold;
  s.wake.notify_all();
  if (hold) return;
  s.done.wait_until(lock, s.Deadline(),
                    [&] { return !s.running && (s.queue.empty() || s.finished); });
}

void GlThread::Run(std::shared_ptr<State> state, std::function<bool()> setUp, Work tearDown,
                   std::promise<bool> started) {
  State& s = *state;
  s.threadId = std::this_thread::get_id();
  bool ready = setUp();
  started.set_value(ready);
  std::unique_lock lock(s.mutex);
  while (ready) {
    s.wake.wait(lock, [&] { return s.stopping || !s.queue.empty(); });
    if (s.queue.empty()) break;  // stopping, and everything queued has run (or was dropped)
    Work work = std::move(s.queue.front());
    s.queue.pop_front();
    s.room.notify_all();
    s.running = true;
    s.wake.wait(lock, [&] { return !s.holding; });
    lock.unlock();
    work();
    work = nullptr;  // free what the work held before others are told it ran
    lock.lock();
    s.running = false;
    ++s.completed;
    s.done.notify_all();
  }
  lock.unlock();
  if (ready && tearDown) tearDown();
  lock.lock();
  s.finished = true;
  s.done.notify_all();
}

}  // namespace mv::gfx::gles
