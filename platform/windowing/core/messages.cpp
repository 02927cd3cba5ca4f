// Posting, sending, message loops and window timers.
//
// Within the process a message is a direct call (same thread) or an item in the owner thread's
// queue. Across processes it travels through the driver: a post is one message to the target
// window; a send carries a sequence number and this thread's reply window, and the receiver
// answers to that window.

#include <algorithm>
#include <unordered_map>

#include "platform/base/ticks.h"
#include "platform/windowing/core/events.h"
#include "platform/windowing/core/state.h"
#include "platform/windowing/windowing.h"

namespace mv {
namespace windowing {
namespace {

// While a send waits for another process, it looks this often whether the target still exists.
constexpr int kAliveCheckMs = 500;
constexpr uint32_t kMinimumTimerMs = 10;
constexpr int kAnswerSpinUs = 50;
// As on Windows, a thread's queue holds at most this many messages; beyond it posts fail, so
// a flood from another process cannot grow our memory without bound.
constexpr size_t kMaxQueuedMessages = 10000;
// A broadcast send waits at most this long for each window, however long its caller would wait
// for one: a single hung program must not hold up a message meant for all.
constexpr uint32_t kBroadcastWaitMs = 5000;
// What WM_COPYDATA may carry to another process: far more than any record the system sends,
// far less than a property the server would refuse.
constexpr uint32_t kMaxCopyDataBytes = 64 * 1024;

// Sequence numbers of sends travel in 29 bits.
constexpr uint32_t kSequenceMask = (1u << 29) - 1;

WPARAM WideWParam(uint32_t value) {
  return static_cast<WPARAM>(static_cast<intptr_t>(static_cast<int32_t>(value)));
}
LPARAM WideLParam(uint32_t value) { return static_cast<LPARAM>(static_cast<int32_t>(value)); }

// Another process cannot hand us a pointer, yet many system messages carry one in a
// parameter (texts, structures, timer procedures). Only the system messages without pointers
// come through from outside; WM_SETTEXT and WM_COPYDATA only with their bytes carried
// alongside, and a settings change without its section name. Messages from WM_USER up are the
// programs' own.
bool AcceptFromProcess(UINT message, bool textCarried, LPARAM* lParam) {
  if (message >= WM_USER) return true;
  if (message >= WM_MOUSEMOVE && message <= WM_MOUSEHWHEEL) return true;
  switch (message) {
    case WM_NULL:
    case WM_ACTIVATE:
    case WM_CLOSE:
    case WM_QUERYENDSESSION:
    case WM_ENDSESSION:
    case WM_SHOWWINDOW:
    case WM_DISPLAYCHANGE:
    case WM_KEYDOWN:
    case WM_KEYUP:
    case WM_CHAR:
    case WM_COMMAND:
    case WM_SYSCOMMAND:
    case WM_WTSSESSION_CHANGE:
    case WM_DWMCOMPOSITIONCHANGED:
      return true;
    case WM_SETTEXT:
    case WM_COPYDATA:
      return textCarried;
    case WM_SETTINGCHANGE:
      *lParam = 0;
      return true;
    default:
      return false;
  }
}

void Answer(WindowId replyWindow, uint32_t sequence, LRESULT result, bool answered) {
  if (!replyWindow) return;
  TheDriver().Answer(replyWindow, WireReply{sequence, static_cast<uint32_t>(result), answered});
}

// Sends to other processes that wait for their answer, by the number of the request that
// carried them; a failed request ends its wait at once.
struct PendingSend {
  std::weak_ptr<ThreadQueue> queue;
  uint32_t sequence = 0;
};
struct PendingSendTable {
  std::mutex mutex;
  std::unordered_map<RequestNumber, PendingSend> byRequest;
};
PendingSendTable& PendingSends() {
  static PendingSendTable* table = new PendingSendTable;
  return *table;
}

// A window of this thread that receives the answers to this thread's sends to other processes.
WindowId ReplyWindowOf(const std::shared_ptr<ThreadQueue>& queue) {
  {
    std::lock_guard lock(queue->mutex);
    if (queue->replyWindow) return queue->replyWindow;
  }
  WindowId window = TheDriver().MakeReplyWindow();
  if (!window) return 0;
  {
    State& state = GetState();
    std::lock_guard lock(state.mutex);
    state.replyWindows[window] = queue;
  }
  std::lock_guard lock(queue->mutex);
  queue->replyWindow = window;
  return window;
}

std::vector<HWND> BroadcastTargets() {
  std::vector<HWND> targets;
  for (HWND hwnd : EnumWindows()) {
    if (mv::IsSystemWindow(hwnd)) targets.push_back(hwnd);
  }
  return targets;
}

WireMessage ToWire(UINT message, WPARAM wParam, LPARAM lParam) {
  WireMessage wire;
  wire.message = message;
  if (uint32_t id = NameIdForNumber(message)) {
    wire.message = id;
    wire.registered = true;
  }
  wire.wParam = static_cast<uint32_t>(wParam);
  wire.lParam = static_cast<uint32_t>(lParam);
  return wire;
}

// Waits for a send's answer, handling messages sent to this thread meanwhile (unless block),
// so that two threads or processes sending to each other both get through.
template <typename Done, typename Alive>
bool WaitForAnswer(const std::shared_ptr<ThreadQueue>& queue, UINT flags,
                   std::optional<uint32_t> timeoutMs, Done done, Alive alive) {
  uint64_t start = TickCount64();
  uint64_t lastAliveCheck = start;
  for (;;) {
    queue->Drain();
    if (done()) return true;
    if (!(flags & SMTO_BLOCK) && HandleSentMessages(queue) && done()) return true;
    uint64_t now = TickCount64();
    int slice = kAliveCheckMs;
    if (timeoutMs) {
      uint64_t deadline = start + *timeoutMs;
      if (now >= deadline) return false;
      slice = static_cast<int>(std::min<uint64_t>(deadline - now, kAliveCheckMs));
    }
    if (now - lastAliveCheck >= kAliveCheckMs) {
      lastAliveCheck = now;
      if (!alive()) return false;
    }
    queue->Wait(slice, kAnswerSpinUs);
  }
}

std::optional<LRESULT> SendItemToThread(const std::shared_ptr<ThreadQueue>& target, SentItem item,
                                        UINT flags, std::optional<uint32_t> timeoutMs) {
  auto queue = CurrentQueue();
  auto reply = std::make_shared<LocalReply>();
  item.localReply = reply;
  item.sender = queue;
  if (!QueueSent(target, std::move(item))) return std::nullopt;
  bool answered = WaitForAnswer(
      queue, flags, timeoutMs, [&] { return reply->done.load(); },
      [&] { return target->alive.load(); });
  if (!answered) return std::nullopt;
  return reply->result;
}

bool SendToProcess(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam, UINT flags,
                   std::optional<uint32_t> timeoutMs, LRESULT* result,
                   const std::string* text = nullptr) {
  Driver& driver = TheDriver();
  auto queue = CurrentQueue();
  WindowId replyWindow = ReplyWindowOf(queue);
  if (!replyWindow) return false;
  uint32_t sequence;
  {
    std::lock_guard lock(queue->mutex);
    sequence = queue->nextSequence++ & kSequenceMask;
    if (sequence == 0) sequence = queue->nextSequence++ & kSequenceMask;
    queue->remoteReplies[sequence] = std::nullopt;
  }
  WireMessage wire = ToWire(message, wParam, lParam);
  wire.send = true;
  wire.sequence = sequence;
  wire.replyWindow = replyWindow;
  if (text) {
    driver.SetCarriedText(replyWindow, *text);
    wire.hasText = true;
  }
  // Not confirmed, so the send costs no extra round trip; a vanished target still ends the
  // wait at once, through the failure reported for the request.
  RequestNumber request = 0;
  driver.Send(hwnd.id, wire, [&](RequestNumber number) {
    request = number;
    std::lock_guard lock(PendingSends().mutex);
    PendingSends().byRequest[number] = PendingSend{queue, sequence};
  });
  std::optional<std::pair<LRESULT, bool>> answer;
  WaitForAnswer(
      queue, flags, timeoutMs,
      [&] {
        std::lock_guard lock(queue->mutex);
        answer = queue->remoteReplies[sequence];
        return answer.has_value();
      },
      [&] { return driver.Exists(hwnd.id); });
  {
    std::lock_guard lock(PendingSends().mutex);
    PendingSends().byRequest.erase(request);
  }
  {
    std::lock_guard lock(queue->mutex);
    queue->remoteReplies.erase(sequence);
  }
  if (!answer || !answer->second) return false;
  if (result) *result = answer->first;
  return true;
}

// WM_COPYDATA to another process: the block travels like WM_SETTEXT's text, dwData in lParam.
bool SendDataToProcess(HWND hwnd, WPARAM wParam, LPARAM lParam, UINT flags,
                       std::optional<uint32_t> timeoutMs, LRESULT* result) {
  const auto* data = reinterpret_cast<const COPYDATASTRUCT*>(lParam);
  if (!data || data->cbData > kMaxCopyDataBytes || (data->cbData && !data->lpData)) return false;
  std::string bytes(static_cast<const char*>(data->lpData), data->cbData);
  return SendToProcess(hwnd, WM_COPYDATA, wParam, static_cast<LPARAM>(data->dwData), flags,
                       timeoutMs, result, &bytes);
}

bool Send(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam, UINT flags,
          std::optional<uint32_t> timeoutMs, LRESULT* result) {
  if (result) *result = 0;
  if (hwnd == HWND_BROADCAST) {
    uint32_t each = std::min(timeoutMs.value_or(kBroadcastWaitMs), kBroadcastWaitMs);
    for (HWND target : BroadcastTargets()) {
      Send(target, message, wParam, lParam, flags, each, nullptr);
    }
    return true;
  }
  if (!hwnd) return false;
  auto record = FindRecord(hwnd);
  if (!record && message == WM_COPYDATA) {
    return SendDataToProcess(hwnd, wParam, lParam, flags, timeoutMs, result);
  }
  if (!record) return SendToProcess(hwnd, message, wParam, lParam, flags, timeoutMs, result);
  if (record->owner == CurrentQueue()) {
    LRESULT value = CallProcedure(record, message, wParam, lParam);
    if (result) *result = value;
    return true;
  }
  if (!record->owner->alive) return false;
  SentItem item;
  item.hwnd = hwnd;
  item.message = message;
  item.wParam = wParam;
  item.lParam = lParam;
  std::optional<LRESULT> value = SendItemToThread(record->owner, std::move(item), flags, timeoutMs);
  if (value && result) *result = *value;
  return value.has_value();
}

bool Matches(const MSG& msg, HWND hwnd, UINT filterMin, UINT filterMax) {
  if (hwnd && msg.hwnd != hwnd) return false;
  if (filterMin == 0 && filterMax == 0) return true;
  return msg.message >= filterMin && msg.message <= filterMax;
}

bool InRange(UINT message, UINT filterMin, UINT filterMax) {
  return (filterMin == 0 && filterMax == 0) || (message >= filterMin && message <= filterMax);
}

// The earliest due timer of the thread (for hwnd when given); call with the queue's lock held.
Timer* DueTimerLocked(ThreadQueue& queue, HWND hwnd, uint64_t now) {
  Timer* due = nullptr;
  for (Timer& timer : queue.timers) {
    if (timer.dueMs > now || (hwnd && timer.hwnd != hwnd)) continue;
    if (!due || timer.dueMs < due->dueMs) due = &timer;
  }
  return due;
}

// The next message for GetMessage / PeekMessage, in the order Windows hands them out: sent
// messages (handled here), posted ones, quit, paint, timers.
bool NextMessage(const std::shared_ptr<ThreadQueue>& queue, MSG* msg, HWND hwnd, UINT filterMin,
                 UINT filterMax, bool remove) {
  queue->Drain();
  HandleSentMessages(queue);
  std::lock_guard lock(queue->mutex);
  for (auto it = queue->posted.begin(); it != queue->posted.end(); ++it) {
    if (!Matches(*it, hwnd, filterMin, filterMax)) continue;
    *msg = *it;
    if (remove) queue->posted.erase(it);
    return true;
  }
  if (queue->quit) {
    *msg = MSG{};
    msg->message = WM_QUIT;
    msg->wParam = static_cast<WPARAM>(queue->quitCode);
    if (remove) queue->quit = false;
    return true;
  }
  if (InRange(WM_PAINT, filterMin, filterMax)) {
    for (auto it = queue->paintPending.begin(); it != queue->paintPending.end(); ++it) {
      if (hwnd && hwnd.id != *it) continue;
      *msg = MSG{};
      msg->hwnd = HWND(*it);
      msg->message = WM_PAINT;
      if (remove) queue->paintPending.erase(it);
      return true;
    }
  }
  if (InRange(WM_TIMER, filterMin, filterMax)) {
    uint64_t now = TickCount64();
    if (Timer* due = DueTimerLocked(*queue, hwnd, now)) {
      *msg = MSG{};
      msg->hwnd = due->hwnd;
      msg->message = WM_TIMER;
      msg->wParam = due->id;
      msg->lParam = reinterpret_cast<LPARAM>(due->procedure);
      msg->time = static_cast<uint32_t>(now);
      if (remove) {
        // Keep the period on average; a thread that fell behind gets one message, not a burst.
        due->dueMs += due->periodMs;
        if (due->dueMs <= now) due->dueMs = now + due->periodMs;
        queue->ArmTimerLocked();
      }
      return true;
    }
  }
  return false;
}

// Before a mouse message reaches its window, the window says where the pointer is on it, as on
// Windows: a window that is only partly there (a list whose empty parts belong to the desktop
// behind) or that watches the pointer arrive (a fade on hover) needs this. Returns false when
// the message is dropped.
bool HitTestPointerMessage(const std::shared_ptr<ThreadQueue>& queue, MSG* msg) {
  if (msg->message < WM_MOUSEMOVE || msg->message > WM_MOUSEHWHEEL) return true;
  const LPARAM onScreen =
      static_cast<LPARAM>(static_cast<int32_t>((static_cast<uint32_t>(msg->pt.y & 0xFFFF) << 16) |
                                               static_cast<uint32_t>(msg->pt.x & 0xFFFF)));
  // Bounded like the window tree the display server allows.
  for (int depth = 0; depth < 64; ++depth) {
    auto record = FindRecord(msg->hwnd);
    if (!record) return depth == 0;  // gone: dispatching finds nothing to call anyway
    LRESULT hit = CallProcedure(record, WM_NCHITTEST, 0, onScreen);
    if (hit == HTNOWHERE || hit == HTERROR) return false;
    if (hit != HTTRANSPARENT) return true;
    HWND parent = mv::GetAncestor(msg->hwnd, GA_PARENT);
    auto above = FindRecord(parent);
    if (!above || above->owner != queue) return false;
    msg->hwnd = parent;
    if (msg->message != WM_MOUSEWHEEL && msg->message != WM_MOUSEHWHEEL) {
      POINT inParent = msg->pt;
      mv::ScreenToClient(parent, &inParent);
      msg->lParam = static_cast<LPARAM>(
          static_cast<int32_t>((static_cast<uint32_t>(inParent.y & 0xFFFF) << 16) |
                               static_cast<uint32_t>(inParent.x & 0xFFFF)));
    }
  }
  return false;
}

// Takes the next message off the queue, leaving out mouse messages their window turned away.
bool TakeMessage(const std::shared_ptr<ThreadQueue>& queue, MSG* msg, HWND hwnd, UINT filterMin,
                 UINT filterMax) {
  while (NextMessage(queue, msg, hwnd, filterMin, filterMax, true)) {
    if (HitTestPointerMessage(queue, msg)) return true;
  }
  return false;
}

// How many messages a pump may take: what waits now, so that a procedure that posts to its own
// window cannot keep a foreign event loop from ever getting control back.
size_t WaitingNow(const std::shared_ptr<ThreadQueue>& queue) {
  std::lock_guard lock(queue->mutex);
  uint64_t now = TickCount64();
  size_t due = 0;
  for (const Timer& timer : queue->timers) due += timer.dueMs <= now ? 1 : 0;
  return queue->posted.size() + queue->paintPending.size() + due + (queue->quit ? 1 : 0);
}

void HandleMessageItem(SentItem& item) {
  auto record = FindRecord(item.hwnd);
  LRESULT result = 0;
  if (record && item.text && item.message == WM_COPYDATA) {
    COPYDATASTRUCT data;
    data.dwData = static_cast<uint32_t>(item.lParam);
    data.cbData = static_cast<uint32_t>(item.text->size());
    data.lpData = item.text->data();
    result = CallProcedure(record, WM_COPYDATA, item.wParam, reinterpret_cast<LPARAM>(&data));
  } else if (record) {
    LPARAM lParam = item.text ? reinterpret_cast<LPARAM>(item.text->c_str()) : item.lParam;
    result = CallProcedure(record, item.message, item.text ? 0 : item.wParam, lParam);
  }
  if (item.localReply) {
    item.localReply->result = result;
    item.localReply->done = true;
    if (item.sender) item.sender->Wake();
  } else {
    Answer(item.replyWindow, item.sequence, result, record != nullptr);
  }
}

void HandleOneSent(SentItem& item) {
  switch (item.kind) {
    case SentItem::Kind::kMessage:
      HandleMessageItem(item);
      return;
    case SentItem::Kind::kPositionNotice:
      DeliverPositionNotice(item.hwnd);
      return;
    case SentItem::Kind::kCall: {
      LRESULT result = item.call ? item.call() : 0;
      if (item.localReply) {
        item.localReply->result = result;
        item.localReply->done = true;
        if (item.sender) item.sender->Wake();
      }
      return;
    }
  }
}

}  // namespace

LRESULT CallProcedure(const std::shared_ptr<WindowRecord>& record, UINT message, WPARAM wParam,
                      LPARAM lParam) {
  WNDPROC procedure = WithRecord(*record, [](WindowRecord& r) { return r.procedure; });
  if (!procedure) return DefWindowProc(record->hwnd, message, wParam, lParam);
  return procedure(record->hwnd, message, wParam, lParam);
}

bool HandleSentMessages(const std::shared_ptr<ThreadQueue>& queue) {
  bool handled = false;
  for (;;) {
    SentItem item;
    {
      std::lock_guard lock(queue->mutex);
      if (queue->sent.empty()) return handled;
      item = std::move(queue->sent.front());
      queue->sent.pop_front();
    }
    HandleOneSent(item);
    handled = true;
  }
}

bool QueueMessage(const std::shared_ptr<ThreadQueue>& queue, const MSG& msg) {
  if (!queue || !queue->alive) return false;
  {
    std::lock_guard lock(queue->mutex);
    if (queue->posted.size() >= kMaxQueuedMessages) return false;
    queue->posted.push_back(msg);
  }
  queue->Wake();
  return true;
}

bool QueueSent(const std::shared_ptr<ThreadQueue>& queue, SentItem item) {
  if (!queue || !queue->alive) return false;
  {
    std::lock_guard lock(queue->mutex);
    if (queue->sent.size() >= kMaxQueuedMessages) return false;
    queue->sent.push_back(std::move(item));
  }
  queue->Wake();
  return true;
}

std::optional<LRESULT> RunOnOwner(const std::shared_ptr<WindowRecord>& record,
                                  std::function<LRESULT()> call, uint32_t timeoutMs) {
  if (record->owner == CurrentQueue()) return call();
  SentItem item;
  item.kind = SentItem::Kind::kCall;
  item.hwnd = record->hwnd;
  item.call = std::move(call);
  return SendItemToThread(record->owner, std::move(item), SMTO_NORMAL, timeoutMs);
}

void PostToTopLevels(UINT message, WPARAM wParam, LPARAM lParam) {
  std::vector<std::shared_ptr<WindowRecord>> tops;
  {
    State& state = GetState();
    std::lock_guard lock(state.mutex);
    for (auto& [id, record] : state.windows) {
      if (!record->child()) tops.push_back(record);
    }
  }
  for (auto& record : tops) {
    MSG msg;
    msg.hwnd = record->hwnd;
    msg.message = message;
    msg.wParam = wParam;
    msg.lParam = lParam;
    msg.time = TickCount();
    QueueMessage(record->owner, msg);
  }
}

// ---- What the driver reports about messages ----

void MessageArrived(WindowId window, const WireMessage& wire, RequestNumber request) {
  UINT message = wire.registered ? NumberForNameId(wire.message) : wire.message;
  auto record = FindRecord(HWND(window));
  // A window made after the message was sent has only taken over the id of the one it was for.
  bool current = record && !Before(request, record->created) && record->owner->alive;
  if (!current || (wire.registered && !message)) {
    if (wire.send) Answer(wire.replyWindow, wire.sequence, 0, false);
    return;
  }
  LPARAM lParam = WideLParam(wire.lParam);
  if (!wire.registered && !AcceptFromProcess(message, wire.hasText, &lParam)) {
    if (wire.send) Answer(wire.replyWindow, wire.sequence, 0, true);
    return;
  }
  if (!wire.send) {
    MSG msg;
    msg.hwnd = HWND(window);
    msg.message = message;
    msg.wParam = WideWParam(wire.wParam);
    msg.lParam = lParam;
    msg.time = TickCount();
    QueueMessage(record->owner, msg);
    return;
  }
  SentItem item;
  item.hwnd = HWND(window);
  item.message = message;
  item.wParam = WideWParam(wire.wParam);
  item.lParam = lParam;
  item.replyWindow = wire.replyWindow;
  item.sequence = wire.sequence;
  if (wire.hasText) item.text = TheDriver().CarriedText(wire.replyWindow);
  if (!QueueSent(record->owner, std::move(item))) {
    Answer(wire.replyWindow, wire.sequence, 0, false);
  }
}

void ReplyArrived(WindowId replyWindow, const WireReply& reply) {
  std::shared_ptr<ThreadQueue> queue;
  {
    State& state = GetState();
    std::lock_guard lock(state.mutex);
    auto it = state.replyWindows.find(replyWindow);
    if (it == state.replyWindows.end()) return;
    queue = it->second;
  }
  {
    std::lock_guard lock(queue->mutex);
    auto it = queue->remoteReplies.find(reply.sequence);
    if (it == queue->remoteReplies.end()) return;  // the sender gave up already
    it->second =
        std::make_pair(static_cast<LRESULT>(static_cast<int32_t>(reply.result)), reply.answered);
  }
  queue->Wake();
}

void RequestFailed(RequestNumber request) {
  PendingSend pending;
  {
    std::lock_guard lock(PendingSends().mutex);
    auto it = PendingSends().byRequest.find(request);
    if (it == PendingSends().byRequest.end()) return;
    pending = it->second;
    PendingSends().byRequest.erase(it);
  }
  auto queue = pending.queue.lock();
  if (!queue) return;
  {
    std::lock_guard lock(queue->mutex);
    auto it = queue->remoteReplies.find(pending.sequence);
    if (it == queue->remoteReplies.end() || it->second) return;
    it->second = std::make_pair(LRESULT(0), false);
  }
  queue->Wake();
}

// WM_SETTEXT to another process: the text cannot travel in a parameter, so it waits in a
// property of the sender's reply window until the receiver has read it.
bool SendTextToProcess(HWND hwnd, const std::string& text, LRESULT* result) {
  return SendToProcess(hwnd, WM_SETTEXT, 0, 0, SMTO_NORMAL, 5000, result, &text);
}

std::vector<HWND> SystemWindowsForBroadcast() { return BroadcastTargets(); }

}  // namespace windowing

using windowing::CurrentQueue;
using windowing::FindRecord;

bool IsSystemWindow(HWND hwnd) {
  return FindRecord(hwnd) || windowing::TheDriver().Published(hwnd.id).has_value();
}

bool PostMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (hwnd == HWND_BROADCAST) {
    for (HWND target : windowing::BroadcastTargets()) PostMessage(target, message, wParam, lParam);
    return true;
  }
  if (!hwnd) return PostThreadMessage(GetCurrentThreadId(), message, wParam, lParam);
  if (auto record = FindRecord(hwnd)) {
    MSG msg;
    msg.hwnd = hwnd;
    msg.message = message;
    msg.wParam = wParam;
    msg.lParam = lParam;
    msg.time = TickCount();
    return windowing::QueueMessage(record->owner, msg);
  }
  // Confirmed: posting to a window that no longer exists must not report success.
  return windowing::TheDriver().Post(hwnd.id, windowing::ToWire(message, wParam, lParam));
}

bool PostThreadMessage(pid_t threadId, UINT message, WPARAM wParam, LPARAM lParam) {
  std::shared_ptr<windowing::ThreadQueue> queue;
  {
    windowing::State& state = windowing::GetState();
    std::lock_guard lock(state.mutex);
    auto it = state.queues.find(threadId);
    if (it != state.queues.end()) queue = it->second.lock();
  }
  MSG msg;
  msg.message = message;
  msg.wParam = wParam;
  msg.lParam = lParam;
  msg.time = TickCount();
  return windowing::QueueMessage(queue, msg);
}

void PostQuitMessage(int exitCode) {
  auto queue = CurrentQueue();
  {
    std::lock_guard lock(queue->mutex);
    queue->quit = true;
    queue->quitCode = exitCode;
  }
  queue->Wake();
}

LRESULT SendMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  LRESULT result = 0;
  windowing::Send(hwnd, message, wParam, lParam, SMTO_NORMAL, std::nullopt, &result);
  return result;
}

bool SendMessageTimeout(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam, UINT flags,
                        UINT timeoutMs, LRESULT* result) {
  return windowing::Send(hwnd, message, wParam, lParam, flags, timeoutMs, result);
}

int GetMessage(MSG* msg, HWND hwnd, UINT filterMin, UINT filterMax) {
  auto queue = CurrentQueue();
  for (;;) {
    if (windowing::TakeMessage(queue, msg, hwnd, filterMin, filterMax)) {
      return msg->message == WM_QUIT ? 0 : 1;
    }
    queue->Wait(-1);
  }
}

bool PeekMessage(MSG* msg, HWND hwnd, UINT filterMin, UINT filterMax, UINT remove) {
  auto queue = CurrentQueue();
  if (remove & PM_REMOVE) return windowing::TakeMessage(queue, msg, hwnd, filterMin, filterMax);
  return windowing::NextMessage(queue, msg, hwnd, filterMin, filterMax, false);
}

LRESULT DispatchMessage(const MSG* msg) {
  if (!msg) return 0;
  if (msg->message == WM_TIMER && msg->lParam) {
    // Only a procedure one of this thread's timers was given is called: a WM_TIMER posted
    // with a made-up address must not become a jump to it.
    auto procedure = reinterpret_cast<TIMERPROC>(msg->lParam);
    auto queue = CurrentQueue();
    bool known = false;
    {
      std::lock_guard lock(queue->mutex);
      for (const windowing::Timer& timer : queue->timers) known |= timer.procedure == procedure;
    }
    if (known) procedure(msg->hwnd, WM_TIMER, msg->wParam, msg->time);
    return 0;
  }
  auto record = FindRecord(msg->hwnd);
  if (!record) return 0;
  LRESULT result = windowing::CallProcedure(record, msg->message, msg->wParam, msg->lParam);
  // A procedure that answers WM_PAINT without painting gives the area up; on Windows WM_PAINT
  // would come back at once, for ever.
  if (msg->message == WM_PAINT) ValidateRect(msg->hwnd, nullptr);
  return result;
}

bool TranslateMessage(const MSG* msg) {
  // The layer queues WM_CHAR itself right after the key-down that typed it (the display server
  // knows the keyboard's layout when the key arrives; later the layout may have changed).
  return msg && (msg->message == WM_KEYDOWN || msg->message == WM_KEYUP);
}

bool WaitMessage(int timeoutMs) {
  auto queue = CurrentQueue();
  MSG msg;
  if (windowing::NextMessage(queue, &msg, nullptr, 0, 0, false)) return true;
  queue->Wait(timeoutMs);
  return windowing::NextMessage(queue, &msg, nullptr, 0, 0, false);
}

int MessageQueueFd() { return CurrentQueue()->epollFd; }

bool PumpMessages() {
  auto queue = CurrentQueue();
  // Sent messages are handled inside PeekMessage whatever the count; the count bounds the rest.
  size_t budget = std::max<size_t>(windowing::WaitingNow(queue), 1);
  MSG msg;
  for (size_t taken = 0; taken < budget; ++taken) {
    if (!PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE)) return true;
    if (msg.message == WM_QUIT) return false;
    TranslateMessage(&msg);
    DispatchMessage(&msg);
  }
  // Whatever is left (posted meanwhile) must wake the caller's loop again.
  if (windowing::WaitingNow(queue) > 0) queue->Wake();
  return true;
}

uintptr_t SetTimer(HWND hwnd, uintptr_t id, UINT periodMs, TIMERPROC procedure) {
  std::shared_ptr<windowing::ThreadQueue> queue;
  if (hwnd) {
    auto record = FindRecord(hwnd);
    if (!record) return 0;
    queue = record->owner;
  } else {
    queue = CurrentQueue();
  }
  uint32_t period = std::max(periodMs, windowing::kMinimumTimerMs);
  std::lock_guard lock(queue->mutex);
  if (!hwnd && id == 0) id = queue->nextThreadTimerId++;
  uint64_t due = TickCount64() + period;
  auto it = std::find_if(queue->timers.begin(), queue->timers.end(),
                         [&](const windowing::Timer& t) { return t.hwnd == hwnd && t.id == id; });
  if (it != queue->timers.end()) {
    it->periodMs = period;
    it->dueMs = due;
    it->procedure = procedure;
  } else {
    queue->timers.push_back(windowing::Timer{hwnd, id, period, due, procedure});
  }
  queue->ArmTimerLocked();
  return id ? id : 1;
}

bool KillTimer(HWND hwnd, uintptr_t id) {
  std::shared_ptr<windowing::ThreadQueue> queue;
  if (hwnd) {
    auto record = FindRecord(hwnd);
    if (!record) return false;
    queue = record->owner;
  } else {
    queue = CurrentQueue();
  }
  std::lock_guard lock(queue->mutex);
  auto it = std::find_if(queue->timers.begin(), queue->timers.end(),
                         [&](const windowing::Timer& t) { return t.hwnd == hwnd && t.id == id; });
  if (it == queue->timers.end()) return false;
  queue->timers.erase(it);
  queue->ArmTimerLocked();
  return true;
}

pid_t GetCurrentThreadId() { return windowing::CurrentTid(); }

}  // namespace mv
