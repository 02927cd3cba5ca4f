// Posting, sending, message loops and window timers.
//
// Across processes a message is a 32-bit client message to the target window, which the server
// delivers to the client that created it: data[0] the message (for a registered message its
// atom, so every process maps it to its own number), data[1] wParam, data[2] lParam, data[3]
// flags and a sequence number, data[4] the sender's reply window. A send is answered with a
// _MV_REPLY client message to that reply window: data[0] the sequence number, data[1] the
// result, data[2] 0 when the window answered, 1 when it does not exist.

#include <algorithm>
#include <unordered_map>

#include "platform/base/ticks.h"
#include "platform/windowing/windowing.h"
#include "platform/windowing/x11/display.h"
#include "platform/windowing/x11/state.h"

namespace mv {
namespace x11 {
namespace {

constexpr uint32_t kRegisteredBit = 1u << 31;
constexpr uint32_t kSendBit = 1u << 30;
constexpr uint32_t kTextBit = 1u << 29;  // WM_SETTEXT: the text waits on the reply window
constexpr uint32_t kSequenceMask = (1u << 29) - 1;
constexpr uint32_t kReplyAnswered = 0;
constexpr uint32_t kReplyNoWindow = 1;
// While a send waits for another process, it looks this often whether the target still exists.
constexpr int kAliveCheckMs = 500;
constexpr uint32_t kMinimumTimerMs = 10;
constexpr int kAnswerSpinUs = 50;
// As on Windows, a thread's queue holds at most this many messages; beyond it posts fail, so
// a flood from another process cannot grow our memory without bound.
constexpr size_t kMaxQueuedMessages = 10000;
constexpr uint32_t kDoubleClickMs = 500;

WPARAM WideWParam(uint32_t value) {
  return static_cast<WPARAM>(static_cast<intptr_t>(static_cast<int32_t>(value)));
}
LPARAM WideLParam(uint32_t value) { return static_cast<LPARAM>(static_cast<int32_t>(value)); }

// Another process cannot hand us a pointer, yet many system messages carry one in a
// parameter (texts, structures, timer procedures). Only the system messages without pointers
// come through from outside; WM_SETTEXT only with its text carried alongside, and a settings
// change without its section name. Messages from WM_USER up are the programs' own.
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
      return textCarried;
    case WM_SETTINGCHANGE:
      *lParam = 0;
      return true;
    default:
      return false;
  }
}

void SendReply(uint32_t replyWindow, uint32_t sequence, LRESULT result, uint32_t status) {
  Display* d = GetDisplay();
  if (!d || !replyWindow) return;
  uint32_t data[5] = {sequence, static_cast<uint32_t>(result), status, 0, 0};
  SendClientMessage(replyWindow, d->atoms.reply, data);
}

// Sends to other processes that wait for their answer, by the number of the request that
// carried them; the reader fails one at once when the server reports its window missing.
struct PendingSend {
  std::weak_ptr<ThreadQueue> queue;
  uint32_t sequence = 0;
};
struct PendingSendTable {
  std::mutex mutex;
  std::unordered_map<uint32_t, PendingSend> byRequest;
};
PendingSendTable& PendingSends() {
  static PendingSendTable* table = new PendingSendTable;
  return *table;
}

// A window of this thread that receives the answers to this thread's sends to other processes.
uint32_t ReplyWindowOf(const std::shared_ptr<ThreadQueue>& queue) {
  {
    std::lock_guard lock(queue->mutex);
    if (queue->replyWindow) return queue->replyWindow;
  }
  Display* d = GetDisplay();
  if (!d) return 0;
  uint32_t window = xcb_generate_id(d->conn);
  xcb_create_window(d->conn, 0, window, d->root, -1, -1, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                    XCB_COPY_FROM_PARENT, 0, nullptr);
  NameInternalWindow(window);
  {
    State& state = GetState();
    std::lock_guard lock(state.mutex);
    state.replyWindows[window] = queue;
  }
  std::lock_guard lock(queue->mutex);
  queue->replyWindow = window;
  return window;
}

bool WindowExistsOnServer(uint32_t window) {
  Display* d = GetDisplay();
  if (!d) return false;
  auto reply =
      xcb_get_window_attributes_reply(d->conn, xcb_get_window_attributes(d->conn, window), nullptr);
  bool exists = reply != nullptr;
  free(reply);
  return exists;
}

bool IsSystemWindow(HWND hwnd) {
  Display* d = GetDisplay();
  if (!d) return FindRecord(hwnd) != nullptr;
  bool exists = false;
  GetProperty32(hwnd.id, d->atoms.windowState, XCB_ATOM_CARDINAL, &exists);
  return exists;
}

std::vector<HWND> BroadcastTargets() {
  std::vector<HWND> targets;
  for (HWND hwnd : EnumWindows()) {
    if (IsSystemWindow(hwnd)) targets.push_back(hwnd);
  }
  return targets;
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

bool SendToThread(const std::shared_ptr<WindowRecord>& record, UINT message, WPARAM wParam,
                  LPARAM lParam, UINT flags, std::optional<uint32_t> timeoutMs, LRESULT* result) {
  auto queue = CurrentQueue();
  auto target = record->owner;
  auto reply = std::make_shared<LocalReply>();
  {
    std::lock_guard lock(target->mutex);
    SentItem item;
    item.hwnd = record->hwnd;
    item.message = message;
    item.wParam = wParam;
    item.lParam = lParam;
    item.localReply = reply;
    item.sender = queue;
    target->sent.push_back(std::move(item));
  }
  target->Wake();
  bool answered = WaitForAnswer(
      queue, flags, timeoutMs, [&] { return reply->done.load(); },
      [&] { return target->alive.load(); });
  if (answered && result) *result = reply->result;
  return answered;
}

bool SendToProcess(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam, UINT flags,
                   std::optional<uint32_t> timeoutMs, LRESULT* result,
                   const std::string* text = nullptr) {
  Display* d = GetDisplay();
  if (!d) return false;
  auto queue = CurrentQueue();
  uint32_t replyWindow = ReplyWindowOf(queue);
  uint32_t sequence;
  {
    std::lock_guard lock(queue->mutex);
    sequence = queue->nextSequence++ & kSequenceMask;
    if (sequence == 0) sequence = queue->nextSequence++ & kSequenceMask;
    queue->remoteReplies[sequence] = std::nullopt;
  }
  uint32_t head = kSendBit | sequence;
  uint32_t wire = message;
  if (uint32_t atom = AtomForNumber(message)) {
    wire = atom;
    head |= kRegisteredBit;
  }
  if (text) {
    SetPropertyBytes(replyWindow, d->atoms.setText, d->atoms.utf8String, *text);
    head |= kTextBit;
  }
  uint32_t data[5] = {wire, static_cast<uint32_t>(wParam), static_cast<uint32_t>(lParam), head,
                      replyWindow};
  // Sent unchecked, so the send costs no extra round trip; a vanished target still ends the
  // wait at once, through the error the reader matches by request number.
  uint32_t request = 0;
  SendClientMessage(hwnd.id, d->atoms.message, data, Delivery::kQueued, [&](uint32_t number) {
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
      [&] { return WindowExistsOnServer(hwnd.id); });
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

bool Send(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam, UINT flags,
          std::optional<uint32_t> timeoutMs, LRESULT* result) {
  if (result) *result = 0;
  if (hwnd == HWND_BROADCAST) {
    for (HWND target : BroadcastTargets()) {
      Send(target, message, wParam, lParam, flags, timeoutMs, nullptr);
    }
    return true;
  }
  if (!hwnd) return false;
  if (auto record = FindRecord(hwnd)) {
    if (record->owner == CurrentQueue()) {
      LRESULT value = CallProcedure(record, message, wParam, lParam);
      if (result) *result = value;
      return true;
    }
    if (!record->owner->alive) return false;
    return SendToThread(record, message, wParam, lParam, flags, timeoutMs, result);
  }
  return SendToProcess(hwnd, message, wParam, lParam, flags, timeoutMs, result);
}

bool Matches(const MSG& msg, HWND hwnd, UINT filterMin, UINT filterMax) {
  if (hwnd && msg.hwnd != hwnd) return false;
  if (filterMin == 0 && filterMax == 0) return true;
  return msg.message >= filterMin && msg.message <= filterMax;
}

bool InRange(UINT message, UINT filterMin, UINT filterMax) {
  return (filterMin == 0 && filterMax == 0) || (message >= filterMin && message <= filterMax);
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
    for (uint32_t window : queue->paintPending) {
      if (hwnd && hwnd.id != window) continue;
      *msg = MSG{};
      msg->hwnd = HWND(window);
      msg->message = WM_PAINT;
      if (remove) queue->paintPending.erase(window);
      return true;
    }
  }
  if (InRange(WM_TIMER, filterMin, filterMax)) {
    uint64_t now = TickCount64();
    Timer* due = nullptr;
    for (Timer& timer : queue->timers) {
      if (timer.dueMs > now || (hwnd && timer.hwnd != hwnd)) continue;
      if (!due || timer.dueMs < due->dueMs) due = &timer;
    }
    if (due) {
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

void HandleOneSent(SentItem& item) {
  auto record = FindRecord(item.hwnd);
  LRESULT result = 0;
  bool answered = record != nullptr;
  if (record) {
    if (item.text) {
      result = CallProcedure(record, item.message, 0, reinterpret_cast<LPARAM>(item.text->c_str()));
    } else {
      result = CallProcedure(record, item.message, item.wParam, item.lParam);
    }
  }
  if (item.localReply) {
    item.localReply->result = result;
    item.localReply->done = true;
    if (item.sender) item.sender->Wake();
  } else {
    SendReply(item.replyWindow, item.sequence, result, answered ? kReplyAnswered : kReplyNoWindow);
  }
}

}  // namespace

LRESULT CallProcedure(const std::shared_ptr<WindowRecord>& record, UINT message, WPARAM wParam,
                      LPARAM lParam) {
  WNDPROC procedure;
  {
    std::lock_guard lock(GetState().mutex);
    procedure = record->procedure;
  }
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

void OnClientMessage(uint32_t window, uint32_t type, const uint32_t data[5]) {
  Display* d = GetDisplay();
  if (!d) return;
  if (type == d->atoms.reply) {
    std::shared_ptr<ThreadQueue> queue;
    {
      State& state = GetState();
      std::lock_guard lock(state.mutex);
      auto it = state.replyWindows.find(window);
      if (it == state.replyWindows.end()) return;
      queue = it->second;
    }
    {
      std::lock_guard lock(queue->mutex);
      auto it = queue->remoteReplies.find(data[0]);
      if (it == queue->remoteReplies.end()) return;  // the sender gave up already
      it->second = std::make_pair(static_cast<LRESULT>(static_cast<int32_t>(data[1])),
                                  data[2] == kReplyAnswered);
    }
    queue->Wake();
    return;
  }
  if (type != d->atoms.message) return;
  UINT message = (data[3] & kRegisteredBit) ? NumberForAtom(data[0]) : data[0];
  bool send = data[3] & kSendBit;
  auto record = FindRecord(HWND(window));
  if (!record || !record->owner->alive || (!message && (data[3] & kRegisteredBit))) {
    if (send) SendReply(data[4], data[3] & kSequenceMask, 0, kReplyNoWindow);
    return;
  }
  LPARAM lParam = WideLParam(data[2]);
  bool text = data[3] & kTextBit;
  if (!(data[3] & kRegisteredBit) && !AcceptFromProcess(message, text, &lParam)) {
    if (send) SendReply(data[4], data[3] & kSequenceMask, 0, kReplyAnswered);
    return;
  }
  if (!send) {
    MSG msg;
    msg.hwnd = HWND(window);
    msg.message = message;
    msg.wParam = WideWParam(data[1]);
    msg.lParam = lParam;
    msg.time = TickCount();
    QueueMessage(record->owner, msg);
    return;
  }
  SentItem item;
  item.hwnd = HWND(window);
  item.message = message;
  item.wParam = WideWParam(data[1]);
  item.lParam = lParam;
  item.replyWindow = data[4];
  item.sequence = data[3] & kSequenceMask;
  if (data[3] & kTextBit) {
    std::vector<uint8_t> bytes = GetPropertyBytes(data[4], d->atoms.setText, d->atoms.utf8String);
    item.text = std::string(bytes.begin(), bytes.end());
  }
  {
    std::lock_guard lock(record->owner->mutex);
    if (record->owner->sent.size() >= kMaxQueuedMessages) {
      SendReply(item.replyWindow, item.sequence, 0, kReplyNoWindow);
      return;
    }
    record->owner->sent.push_back(std::move(item));
  }
  record->owner->Wake();
}

void OnRequestFailed(uint32_t requestSequence) {
  PendingSend pending;
  {
    std::lock_guard lock(PendingSends().mutex);
    auto it = PendingSends().byRequest.find(requestSequence);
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

void OnExpose(uint32_t window) {
  auto record = FindRecord(HWND(window));
  if (!record) return;
  {
    std::lock_guard lock(record->owner->mutex);
    record->owner->paintPending.insert(window);
  }
  record->owner->Wake();
}

void OnInput(uint32_t window, UINT message, WPARAM wParam, int x, int y, int rootX, int rootY,
             uint32_t time) {
  auto record = FindRecord(HWND(window));
  if (!record) return;
  if (message == WM_LBUTTONDOWN || message == WM_RBUTTONDOWN || message == WM_MBUTTONDOWN) {
    std::lock_guard lock(GetState().mutex);
    bool doubleClicks = record->windowClass && (record->windowClass->cls.style & CS_DBLCLKS);
    uint8_t button = static_cast<uint8_t>(message);
    if (doubleClicks && record->lastClickButton == button &&
        time - record->lastClickTime <= kDoubleClickMs) {
      message += 2;  // the DBLCLK message follows each button's down and up
      record->lastClickButton = 0;
    } else {
      record->lastClickButton = button;
      record->lastClickTime = time;
    }
  }
  MSG msg;
  msg.hwnd = HWND(window);
  msg.message = message;
  msg.wParam = wParam;
  if (message != WM_KEYDOWN && message != WM_KEYUP) {
    int px = x, py = y;
    if (message == WM_MOUSEWHEEL || message == WM_MOUSEHWHEEL) px = rootX, py = rootY;
    msg.lParam = static_cast<LPARAM>((static_cast<uint32_t>(py & 0xFFFF) << 16) |
                                     static_cast<uint32_t>(px & 0xFFFF));
  } else {
    // Repeat count 1 and the scan code; a release also has the previous-state and transition
    // bits, as on Windows. The key code came in x.
    uint32_t bits = 1u | (static_cast<uint32_t>(std::max(x - 8, 0) & 0xFF) << 16);
    if (message == WM_KEYUP) bits |= 0xC0000000u;
    msg.lParam = static_cast<LPARAM>(static_cast<int32_t>(bits));
  }
  msg.time = TickCount();
  msg.pt = POINT{rootX, rootY};
  QueueMessage(record->owner, msg);
}

}  // namespace x11

using x11::CurrentQueue;
using x11::FindRecord;

bool PostMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (hwnd == HWND_BROADCAST) {
    for (HWND target : x11::BroadcastTargets()) PostMessage(target, message, wParam, lParam);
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
    return x11::QueueMessage(record->owner, msg);
  }
  x11::Display* d = x11::GetDisplay();
  if (!d) return false;
  uint32_t head = 0;
  uint32_t wire = message;
  if (uint32_t atom = x11::AtomForNumber(message)) {
    wire = atom;
    head |= x11::kRegisteredBit;
  }
  uint32_t data[5] = {wire, static_cast<uint32_t>(wParam), static_cast<uint32_t>(lParam), head, 0};
  // Confirmed: posting to a window that no longer exists must not report success.
  return x11::SendClientMessage(hwnd.id, d->atoms.message, data, x11::Delivery::kConfirmed);
}

bool PostThreadMessage(pid_t threadId, UINT message, WPARAM wParam, LPARAM lParam) {
  std::shared_ptr<x11::ThreadQueue> queue;
  {
    x11::State& state = x11::GetState();
    std::lock_guard lock(state.mutex);
    auto it = state.queues.find(threadId);
    if (it != state.queues.end()) queue = it->second.lock();
  }
  MSG msg;
  msg.message = message;
  msg.wParam = wParam;
  msg.lParam = lParam;
  msg.time = TickCount();
  return x11::QueueMessage(queue, msg);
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
  x11::Send(hwnd, message, wParam, lParam, SMTO_NORMAL, std::nullopt, &result);
  return result;
}

bool SendMessageTimeout(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam, UINT flags,
                        UINT timeoutMs, LRESULT* result) {
  return x11::Send(hwnd, message, wParam, lParam, flags, timeoutMs, result);
}

namespace x11 {
// WM_SETTEXT to another process: the text cannot travel in a parameter, so it waits in a
// property of the sender's reply window until the receiver has read it.
bool SendTextToProcess(HWND hwnd, const std::string& text, LRESULT* result) {
  return SendToProcess(hwnd, WM_SETTEXT, 0, 0, SMTO_NORMAL, 5000, result, &text);
}
}  // namespace x11

int GetMessage(MSG* msg, HWND hwnd, UINT filterMin, UINT filterMax) {
  auto queue = CurrentQueue();
  for (;;) {
    if (x11::NextMessage(queue, msg, hwnd, filterMin, filterMax, true)) {
      return msg->message == WM_QUIT ? 0 : 1;
    }
    queue->Wait(-1);
  }
}

bool PeekMessage(MSG* msg, HWND hwnd, UINT filterMin, UINT filterMax, UINT remove) {
  return x11::NextMessage(CurrentQueue(), msg, hwnd, filterMin, filterMax, remove & PM_REMOVE);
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
      for (const x11::Timer& timer : queue->timers) known |= timer.procedure == procedure;
    }
    if (known) procedure(msg->hwnd, WM_TIMER, msg->wParam, msg->time);
    return 0;
  }
  auto record = FindRecord(msg->hwnd);
  if (!record) return 0;
  return x11::CallProcedure(record, msg->message, msg->wParam, msg->lParam);
}

bool TranslateMessage(const MSG* msg) {
  // Key codes stay key codes; nothing in the system reads characters from window messages.
  return msg && (msg->message == WM_KEYDOWN || msg->message == WM_KEYUP);
}

bool WaitMessage(int timeoutMs) {
  auto queue = CurrentQueue();
  MSG msg;
  if (x11::NextMessage(queue, &msg, nullptr, 0, 0, false)) return true;
  queue->Wait(timeoutMs);
  return x11::NextMessage(queue, &msg, nullptr, 0, 0, false);
}

int MessageQueueFd() { return CurrentQueue()->epollFd; }

bool PumpMessages() {
  MSG msg;
  while (PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE)) {
    if (msg.message == WM_QUIT) return false;
    TranslateMessage(&msg);
    DispatchMessage(&msg);
  }
  return true;
}

uintptr_t SetTimer(HWND hwnd, uintptr_t id, UINT periodMs, TIMERPROC procedure) {
  std::shared_ptr<x11::ThreadQueue> queue;
  if (hwnd) {
    auto record = FindRecord(hwnd);
    if (!record) return 0;
    queue = record->owner;
  } else {
    queue = CurrentQueue();
  }
  uint32_t period = std::max(periodMs, x11::kMinimumTimerMs);
  std::lock_guard lock(queue->mutex);
  if (!hwnd && id == 0) id = queue->nextThreadTimerId++;
  uint64_t due = TickCount64() + period;
  auto it = std::find_if(queue->timers.begin(), queue->timers.end(),
                         [&](const x11::Timer& t) { return t.hwnd == hwnd && t.id == id; });
  if (it != queue->timers.end()) {
    it->periodMs = period;
    it->dueMs = due;
    it->procedure = procedure;
  } else {
    queue->timers.push_back(x11::Timer{hwnd, id, period, due, procedure});
  }
  queue->ArmTimerLocked();
  return id ? id : 1;
}

bool KillTimer(HWND hwnd, uintptr_t id) {
  std::shared_ptr<x11::ThreadQueue> queue;
  if (hwnd) {
    auto record = FindRecord(hwnd);
    if (!record) return false;
    queue = record->owner;
  } else {
    queue = CurrentQueue();
  }
  std::lock_guard lock(queue->mutex);
  auto it = std::find_if(queue->timers.begin(), queue->timers.end(),
                         [&](const x11::Timer& t) { return t.hwnd == hwnd && t.id == id; });
  if (it == queue->timers.end()) return false;
  queue->timers.erase(it);
  queue->ArmTimerLocked();
  return true;
}

pid_t GetCurrentThreadId() { return x11::CurrentTid(); }

}  // namespace mv
