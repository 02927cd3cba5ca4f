#pragma once

// The layer's in-process state: classes, the window table, and one message queue per thread.
// Window procedures are always called without any of these locks held.

#include <sys/types.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/windowing/types.h"
#include "platform/windowing/windowing.h"

namespace mv::x11 {

struct ClassRecord {
  WNDCLASS cls;
  ATOM atom = 0;
};

// The answer slot of a send between two threads of this process.
struct LocalReply {
  std::atomic<bool> done{false};
  LRESULT result = 0;
};

struct ThreadQueue;

// A message sent to one of this thread's windows, waiting for the thread to handle it.
struct SentItem {
  HWND hwnd;
  UINT message = 0;
  WPARAM wParam = 0;
  LPARAM lParam = 0;
  // From a thread of this process: its reply slot and queue to wake.
  std::shared_ptr<LocalReply> localReply;
  std::shared_ptr<ThreadQueue> sender;
  // From another process: where the answer goes.
  uint32_t replyWindow = 0;
  uint32_t sequence = 0;
  // Text handed over by another process (WM_SETTEXT travels as a property).
  std::optional<std::string> text;
};

struct Timer {
  HWND hwnd;
  uintptr_t id = 0;
  uint32_t periodMs = 0;
  uint64_t dueMs = 0;
  TIMERPROC procedure = nullptr;
};

struct ThreadQueue {
  ThreadQueue();
  ~ThreadQueue();

  // Wakes the owner thread out of its wait; safe from any thread.
  void Wake();
  // Empties the wake descriptors; the owner calls it before looking at its queues.
  void Drain();
  // Waits until woken or timeoutMs passes (negative: no limit), first looking for a wake-up
  // for spinMicroseconds without sleeping.
  void Wait(int timeoutMs, int spinMicroseconds = 0);
  // Arms the timer descriptor for the earliest timer; call with mutex held.
  void ArmTimerLocked();

  pid_t tid = 0;
  int eventFd = -1;
  int timerFd = -1;
  int epollFd = -1;
  std::atomic<bool> alive{true};
  std::atomic<uint32_t> wakes{0};

  std::mutex mutex;  // guards everything below
  std::deque<MSG> posted;
  std::deque<SentItem> sent;
  std::map<uint32_t, std::optional<std::pair<LRESULT, bool>>> remoteReplies;  // seq -> (result, ok)
  std::vector<Timer> timers;
  std::set<uint32_t> paintPending;
  bool quit = false;
  int quitCode = 0;
  uint32_t replyWindow = 0;
  uint32_t nextSequence = 1;
  uintptr_t nextThreadTimerId = 0x7F00;
};

struct WindowRecord {
  HWND hwnd;
  std::shared_ptr<ThreadQueue> owner;
  std::shared_ptr<ClassRecord> windowClass;
  WNDPROC procedure = nullptr;
  uint32_t style = 0;
  uint32_t exStyle = 0;
  intptr_t userData = 0;
  intptr_t id = 0;
  RECT rect;    // logical, in the parent's client coordinates
  HWND parent;  // as this process last set it (the server knows the truth)
  HWND ownerWindow;
  std::string text;
  std::map<std::string, void*> pointerProps;
  std::map<std::string, intptr_t> integerProps;  // only without a display
  bool zeroSize = false;
  bool glass = false;
  MARGINS glassMargins;
  uint32_t visual = 0;
  RECT restoreRect;
  bool maximized = false;
  uint8_t alpha = 255;
  COLORREF colorKey = 0;
  uint32_t layeredFlags = 0;
  uint32_t lastClickTime = 0;
  uint64_t serial = 0;  // creation order, for the window order without a display
  uint8_t lastClickButton = 0;
};

// The process's tables. All maps are guarded by `mutex`; records are shared so a procedure
// may run while the table changes.
struct State {
  std::mutex mutex;
  std::unordered_map<std::string, std::shared_ptr<ClassRecord>> classes;  // by folded name
  std::unordered_map<uint32_t, std::shared_ptr<WindowRecord>> windows;
  std::unordered_map<uint32_t, std::shared_ptr<ThreadQueue>> replyWindows;
  std::unordered_map<pid_t, std::weak_ptr<ThreadQueue>> queues;
  uint32_t nextLocalId = 0x00400000;  // window ids without a display
  ATOM nextClassAtom = 0xC000;
  uint64_t nextSerial = 1;
};

State& GetState();

// This thread's queue, created on first use.
std::shared_ptr<ThreadQueue> CurrentQueue();
std::shared_ptr<WindowRecord> FindRecord(HWND hwnd);
pid_t CurrentTid();
uint64_t MonotonicUs();

// Window procedure of a record, called on this thread.
LRESULT CallProcedure(const std::shared_ptr<WindowRecord>& record, UINT message, WPARAM wParam,
                      LPARAM lParam);
// Handles every message sent to this thread that is waiting; returns whether it handled any.
bool HandleSentMessages(const std::shared_ptr<ThreadQueue>& queue);
// Queues a posted message for the window's owner thread.
bool QueueMessage(const std::shared_ptr<ThreadQueue>& queue, const MSG& msg);

// Events from the reader thread.
void OnClientMessage(uint32_t window, uint32_t type, const uint32_t data[5]);
void OnExpose(uint32_t window);
// A request without a check failed (its full sequence number).
void OnRequestFailed(uint32_t requestSequence);
void OnDestroyNotify(uint32_t window);
void OnCompositionChanged();
void OnDisplayChanged();
void OnInput(uint32_t window, UINT message, WPARAM wParam, int x, int y, int rootX, int rootY,
             uint32_t time);

// Registered names (messages and atoms share one table, as on Windows).
UINT NumberForAtom(uint32_t atom);
uint32_t AtomForNumber(UINT number);

// Calls every WindowDestroyedHook with the window.
void NotifyWindowDestroyed(HWND hwnd, WindowEnd end);

// Writes _MV_WINDOW for one of our windows.
void PublishWindowState(const WindowRecord& record);

}  // namespace mv::x11
