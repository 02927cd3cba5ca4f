#include "platform/gfx/gles/gl_thread.h"

namespace mv::gfx::gles {

GlThread::~GlThread() { Stop(); }

bool GlThread::Start(std::function<bool()> setUp, Work tearDown) {
  tearDown_ = std::move(tearDown);
  std::promise<bool> started;
  auto answer = started.get_future();
  thread_ = std::thread(&GlThread::Run, this, std::move(setUp), std::move(started));
  threadId_ = thread_.get_id();
  if (answer.get()) return true;
  thread_.join();
  threadId_ = {};
  return false;
}

void GlThread::Stop() {
  if (!thread_.joinable()) return;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  thread_.join();
  threadId_ = {};
}

std::uint64_t GlThread::Post(Work work) {
  std::uint64_t sequence;
  {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(work));
    sequence = ++posted_;
  }
  wake_.notify_one();
  return sequence;
}

void GlThread::WaitFor(std::uint64_t sequence) {
  if (OnThread()) return;
  std::unique_lock lock(mutex_);
  done_.wait(lock, [&] { return completed_ >= sequence; });
}

void GlThread::Finish() {
  std::uint64_t last;
  {
    std::lock_guard lock(mutex_);
    last = posted_;
  }
  WaitFor(last);
}

std::uint64_t GlThread::Completed() const {
  std::lock_guard lock(mutex_);
  return completed_;
}

void GlThread::Run(std::function<bool()> setUp, std::promise<bool> started) {
  if (!setUp()) {
    started.set_value(false);
    return;
  }
  started.set_value(true);
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
    if (queue_.empty()) break;  // stopping, and everything queued has run
    Work work = std::move(queue_.front());
    queue_.pop_front();
    lock.unlock();
    work();
    work = nullptr;  // free what the work held before others are told it ran
    lock.lock();
    ++completed_;
    done_.notify_all();
  }
  lock.unlock();
  if (tearDown_) tearDown_();
}

}  // namespace mv::gfx::gles
