/*
 * Keeps one lazily created, never-freed record of the entry thread: its std::thread, its system
 * thread id and a flag that is set once the body returns. Start, stop and the running query all
 * hold the record's mutex, so a join and a new start cannot interleave. A start first joins a
 * thread that has finished. A stop posts a null message to wake the body's message wait, then
 * polls for the ended flag.
 */
#include "engine/core/entry_thread.h"

#include <atomic>
#include <mutex>
#include <thread>

#include "engine/core/engine_state.h"
#include "engine/core/platform_glue.h"
#include "platform/base/ticks.h"
#include "platform/windowing/windowing.h"

namespace mv::engine {
namespace {

struct EntryThread {
  std::mutex lock;  // starting and joining
  std::thread thread;
  std::atomic<pid_t> id{0};
  std::atomic<bool> ended{false};
};

EntryThread& TheEntryThread() {
  static EntryThread* entry = new EntryThread;
  return *entry;
}

void RunBody(void (*body)()) {
  EntryThread& entry = TheEntryThread();
  // The id is stored first so StopEntryThread can post to it. While it still reads 0, a stop posts
  // nothing and only polls.
  entry.id.store(GetCurrentThreadId());
  body();
  entry.ended.store(true);
}

bool WaitUntilEnded(EntryThread& entry, uint32_t timeoutMs) {
  uint32_t start = TickCount();
  // Unsigned tick subtraction stays correct across a counter wrap. Sent messages are answered
  // meanwhile, so a send from the entry thread to this one can finish.
  while (!entry.ended.load() && TickCount() - start < timeoutMs) {
    HandleSentMessages();
    SleepMs(1);
  }
  return entry.ended.load();
}

}  // namespace

bool StartEntryThread(void (*body)()) {
  EntryThread& entry = TheEntryThread();
  std::lock_guard guard(entry.lock);
  if (entry.thread.joinable()) {
    if (!entry.ended.load()) return false;
    entry.thread.join();
  }
  entry.ended.store(false);
  entry.id.store(0);
  State().keepRunning.store(true);
  try {
    entry.thread = std::thread(RunBody, body);
  } catch (...) {
    return false;
  }
  return true;
}

bool EntryThreadRunning() {
  EntryThread& entry = TheEntryThread();
  std::lock_guard guard(entry.lock);
  return entry.thread.joinable() && !entry.ended.load();
}

bool StopEntryThread(uint32_t timeoutMs) {
  EntryThread& entry = TheEntryThread();
  std::lock_guard guard(entry.lock);
  State().keepRunning.store(false);
  if (!entry.thread.joinable()) return true;
  if (entry.thread.get_id() == std::this_thread::get_id()) return false;
  pid_t id = entry.id.load();
  if (id != 0) PostThreadMessage(id, WM_NULL, 0, 0);  // ends its wait for messages at once
  if (!WaitUntilEnded(entry, timeoutMs)) return false;
  entry.thread.join();
  return true;
}

}  // namespace mv::engine
