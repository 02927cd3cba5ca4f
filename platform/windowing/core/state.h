#pragma once

// The core's in-process state: classes, the window table and one message queue per thread.
//
// Locks: the table's mutex guards the tables and every field of every window record marked as
// guarded; a queue's mutex guards that queue. Window procedures, hooks and driver calls always
// run without either held.

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/windowing/core/driver.h"
#include "platform/windowing/types.h"
#include "platform/windowing/windowing.h"

namespace mv::windowing {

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

// Work for a thread that it does before it looks at posted messages: messages sent to its
// windows, and what the core asks it to do for one of them.
struct SentItem {
  enum class Kind {
    kMessage,         // a message sent by a thread of this process or by another process
    kPositionNotice,  // someone else moved, sized, showed or hid the window: tell its procedure
    kCall,            // run on the owner thread (SetWindowPos from another thread)
  };
  Kind kind = Kind::kMessage;
  HWND hwnd;
  UINT message = 0;
  WPARAM wParam = 0;
  LPARAM lParam = 0;
  std::function<LRESULT()> call;
  // From a thread of this process: its reply slot and queue to wake (none: nobody waits).
  std::shared_ptr<LocalReply> localReply;
  std::shared_ptr<ThreadQueue> sender;
  // From another process: where the answer goes.
  WindowId replyWindow = 0;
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
  ThreadQueue(const ThreadQueue&) = delete;
  ThreadQueue& operator=(const ThreadQueue&) = delete;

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
  std::vector<uint32_t> paintPending;  // windows with an invalid region, in the order they got it
  bool quit = false;
  int quitCode = 0;
  WindowId replyWindow = 0;
  uint32_t nextSequence = 1;
  uintptr_t nextThreadTimerId = 0x7F00;
};

// One window of this process. Fields above the line are fixed at creation; the rest are guarded
// by the table's mutex and reached through WithWindow().
struct WindowRecord {
  HWND hwnd;
  std::shared_ptr<ThreadQueue> owner;
  std::shared_ptr<ClassRecord> windowClass;
  HWND ownerWindow;
  bool glass = false;
  uint64_t serial = 0;  // creation order
  // Reports numbered before this request are about an earlier window that had the same id.
  RequestNumber created = 0;

  // ---- guarded by the table's mutex ----
  WNDPROC procedure = nullptr;
  intptr_t userData = 0;
  intptr_t id = 0;
  std::string text;
  std::map<std::string, void*> pointerProps;
  MARGINS glassMargins;
  uint8_t alpha = 255;
  COLORREF colorKey = 0;
  uint32_t layeredFlags = 0;
  uint32_t lastClickTime = 0;
  uint8_t lastClickButton = 0;

  // What the window is, as far as this process knows: its own requests, and what the window
  // system reported since that is newer than them.
  struct Desired {
    uint32_t style = 0;  // WS_VISIBLE: meant to be shown
    uint32_t exStyle = 0;
    RECT rect;            // logical, in the parent (a zero-size window keeps its size here)
    WindowId parent = 0;  // the window system's parent (the root for a top-level window)
    bool maximized = false;
    RECT restoreRect;
  } desired;
  // What the window system last reported.
  struct Reported {
    RECT rect;
    WindowId parent = 0;
    bool mapped = false;
  } reported;
  // This process's latest requests; reports made before them are stale for what they change.
  struct Pending {
    RequestNumber configure = 0, map = 0, reparent = 0;
    int inFlight = 0;  // requests being made right now: every report is stale meanwhile
  } pending;
  // What the procedure was last told in WM_WINDOWPOSCHANGED.
  struct Notified {
    RECT rect;  // position as WINDOWPOS gives it, and size
    bool visible = false;
  } notified;
  bool noticeQueued = false;
  // Waiting to be painted: the union of invalidated areas.
  std::optional<RECT> invalid;
  bool erase = false;

  bool zeroSize() const { return desired.rect.width() <= 0 || desired.rect.height() <= 0; }
  bool child() const { return desired.style & WS_CHILD; }
  // Whether the window system should show the window now.
  bool wantMapped() const { return (desired.style & WS_VISIBLE) && !zeroSize(); }
};

// The process's tables.
struct State {
  std::mutex mutex;
  std::unordered_map<std::string, std::shared_ptr<ClassRecord>> classes;  // by folded name
  std::unordered_map<uint32_t, std::shared_ptr<WindowRecord>> windows;
  std::unordered_map<uint32_t, std::shared_ptr<ThreadQueue>> replyWindows;
  std::unordered_map<pid_t, std::weak_ptr<ThreadQueue>> queues;
  ATOM nextClassAtom = 0xC000;
  uint64_t nextSerial = 1;
};

State& GetState();

// This thread's queue, created on first use.
std::shared_ptr<ThreadQueue> CurrentQueue();
std::shared_ptr<WindowRecord> FindRecord(HWND hwnd);
pid_t CurrentTid();

// The one way to a record's guarded fields: calls f(record) with the table's lock held and
// returns what f returns, or nothing when the window is not one of this process's.
template <typename F>
auto WithWindow(HWND hwnd, F&& f) -> std::optional<decltype(f(std::declval<WindowRecord&>()))> {
  State& state = GetState();
  std::lock_guard lock(state.mutex);
  auto it = state.windows.find(hwnd.id);
  if (it == state.windows.end()) return std::nullopt;
  return f(*it->second);
}
template <typename F>
auto WithRecord(WindowRecord& record, F&& f) {
  std::lock_guard lock(GetState().mutex);
  return f(record);
}

// Window procedure of a record, called on this thread.
LRESULT CallProcedure(const std::shared_ptr<WindowRecord>& record, UINT message, WPARAM wParam,
                      LPARAM lParam);
// Handles every item sent to this thread that is waiting; returns whether it handled any.
bool HandleSentMessages(const std::shared_ptr<ThreadQueue>& queue);
// Queues a posted message for the window's owner thread.
bool QueueMessage(const std::shared_ptr<ThreadQueue>& queue, const MSG& msg);
// Hands an item to a thread; it runs before that thread's posted messages.
bool QueueSent(const std::shared_ptr<ThreadQueue>& queue, SentItem item);
// Runs call on the owner thread of record and waits for it, at most timeoutMs; handles what is
// sent to this thread meanwhile. Runs it here when this is the owner thread.
std::optional<LRESULT> RunOnOwner(const std::shared_ptr<WindowRecord>& record,
                                  std::function<LRESULT()> call, uint32_t timeoutMs);

// Takes the window out of the table with everything queued for it.
void ForgetWindow(const std::shared_ptr<WindowRecord>& record);

// Registered names (messages and atoms share one table, as on Windows).
UINT NumberForNameId(uint32_t id);
uint32_t NameIdForNumber(UINT number);

// Calls every WindowDestroyedHook with the window.
void NotifyWindowDestroyed(HWND hwnd, WindowEnd end);

// Publishes what other processes read about one of our windows.
void PublishWindowState(const std::shared_ptr<WindowRecord>& record);

// Class names of many windows in one batch of requests ("" for a window that is gone).
std::vector<std::string> ClassNamesOf(const std::vector<HWND>& windows);

// The window's rectangle on the screen, from the records as far as they reach.
std::optional<RECT> ScreenRectOf(HWND hwnd);

// Posts a message to every top-level window of this process.
void PostToTopLevels(UINT message, WPARAM wParam = 0, LPARAM lParam = 0);

// Makes the owner thread tell the procedure, through WM_WINDOWPOSCHANGED, what changed since it
// last heard; call with the table's lock held.
void QueuePositionNoticeLocked(WindowRecord& record);

}  // namespace mv::windowing
