#include "engine/core/preview.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>

#include "common/control_names.h"
#include "common/settings_names.h"
#include "common/store/settings_store.h"
#include "engine/core/attach.h"
#include "engine/core/device_objects.h"
#include "engine/core/engine_start.h"
#include "engine/core/entry_thread.h"
#include "engine/core/platform_glue.h"
#include "engine/core/render_loop.h"
#include "engine/core/screen_window.h"
#include "platform/base/ticks.h"
#include "platform/windowing/windowing.h"

namespace mv::engine {
namespace {

namespace notify = control::notify;

// Messages to the preview's entry thread itself (no window): run the next switch; put the child
// over the stored rectangle. They travel in the same queue as the messages to the child, so a
// switch runs after everything the application posted before it asked for the switch. Named, so
// that no number a renderer posts to its own thread means them.
UINT RunSwitchMessage() {
  static const UINT message = RegisterWindowMessage("MuravelPreviewSwitch");
  return message;
}
UINT PlaceChildMessage() {
  static const UINT message = RegisterWindowMessage("MuravelPreviewPlace");
  return message;
}

constexpr uint32_t kSwitchWaitMs = 30000;  // the engine lock's bound: a switch stops and starts
constexpr uint32_t kThreadStartWaitMs = 5000;
constexpr int kMessageWaitMs = 250;

HWND AsHwnd(Window window) { return HWND(static_cast<uint32_t>(window)); }

// A switch handed to the entry thread. Shared, so that a caller that stopped waiting leaves it
// valid for the thread that still runs it.
struct Switch {
  Window window = 0;
  std::optional<std::string> path;  // none: stop for good
  std::mutex lock;
  std::condition_variable finished;
  bool done = false;
  int32_t result = 0;
};

struct Preview {
  std::mutex lock;  // guards everything below
  Rect rect;        // the last rectangle given, (0, 0, 0, 0) before the first
  bool rectGiven = false;
  std::deque<std::shared_ptr<Switch>> switches;
  pid_t thread = 0;  // the entry thread while its queue takes messages
};

Preview& ThePreview() {
  static auto* preview = new Preview;
  return *preview;
}

void Finish(Switch& request, int32_t result) {
  std::lock_guard guard(request.lock);
  request.result = result;
  request.done = true;
  request.finished.notify_all();
}

// ---- On the entry thread -------------------------------------------------------------------

RECT PreviewArea(HWND window) {
  Preview& p = ThePreview();
  {
    std::lock_guard guard(p.lock);
    if (p.rectGiven) return {p.rect.left, p.rect.top, p.rect.right, p.rect.bottom};
  }
  RECT client;
  GetClientRect(window, &client);
  return client;
}

void PlaceChild() {
  EngineState& s = State();
  HWND child = AsHwnd(s.slots[0].window);
  if (!child || s.detached.load() != notify::kAttached || !IsWindow(child)) return;
  RECT area = PreviewArea(AsHwnd(s.parentWindow));
  MoveWindow(child, area.left, area.top, std::max(area.width(), 0), std::max(area.height(), 0),
             false);
  TheFrameClock().Set();  // the picture at its new place and size
}

UINT NotifyMessage() {
  static const UINT message = RegisterWindowMessage(control::kNotifyMessage);
  return message;
}

// A monitor window leaves pausing to the shell engine's pause decisions, which never run in the
// configuration process; the application's pause and resume requests are carried out here.
void FollowNotify(HWND child, int32_t code) {
  const EngineState& s = State();
  bool attached = s.detached.load() == notify::kAttached;
  switch (code) {
    case notify::kPause:
      if (attached) SetLoopStateQuiet(1);
      return;
    case notify::kResume:
      if (attached) SetLoopStateQuiet(0);
      return;
    case notify::kReloadEffects:
      // The application also begins switching the video in place with it, after a new selection
      // paused the preview until the entry was loaded.
      if (!s.starting.load()) SetLoopStateQuiet(0);
      return;
    case notify::kStopRenderLoop:
      // The application shows its own text where the preview was.
      ShowWindow(child, SW_HIDE);
      return;
    default:
      return;
  }
}

LRESULT PreviewChildProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  LRESULT answer = ScreenWindowProc(hwnd, message, wParam, lParam);
  if (message == NotifyMessage()) FollowNotify(hwnd, static_cast<int32_t>(wParam));
  return answer;
}

// The child of an earlier preview window cannot serve another one.
void ForgetChildOfAnotherWindow(ScreenSlot& slot, Window window) {
  if (!slot.window) return;
  HWND child = AsHwnd(slot.window);
  if (IsWindow(child) && GetParent(child) == AsHwnd(window)) return;
  DestroyWindow(child);
  slot.window = 0;
}

int32_t RunSwitch(const Switch& request) {
  EngineState& s = State();
  StopRenderLoop();
  if (EngineDeviceExists()) {
    FreeRendererAndReleaseDevice();
  } else {
    ReleaseDeviceResources();
  }
  s.starting.store(true);
  // A window that does not exist would be drawn into unseen, in a child of nothing.
  if (!request.path || !IsWindow(AsHwnd(request.window))) {
    DetachEngine(true);  // in this process the final detach leaves the process alone
    ReleaseDeviceResources();
    return 0;
  }
  s.previewPluginPath = *request.path;
  ForgetChildOfAnotherWindow(s.slots[0], request.window);
  if (StartEngine(request.window) != 0) {
    ReleaseDeviceResources();
    return 0;
  }
  return StartRenderLoop(request.window, 0) == 0 ? 1 : 0;
}

std::shared_ptr<Switch> TakeNextSwitch() {
  Preview& p = ThePreview();
  std::lock_guard guard(p.lock);
  if (p.switches.empty()) return nullptr;
  std::shared_ptr<Switch> next = p.switches.front();
  p.switches.pop_front();
  return next;
}

// Returns false for a message that is not the thread's own.
bool HandleOwnMessage(const MSG& msg) {
  if (msg.hwnd) return false;
  if (msg.message == RunSwitchMessage()) {
    if (std::shared_ptr<Switch> request = TakeNextSwitch()) Finish(*request, RunSwitch(*request));
    return true;
  }
  if (msg.message == PlaceChildMessage()) {
    PlaceChild();
    return true;
  }
  return false;
}

void PreviewEntryThread() {
  Preview& p = ThePreview();
  MSG msg;
  PeekMessage(&msg, HWND(), 0, 0, PM_NOREMOVE);  // this thread's queue exists from here on
  RunSwitchMessage();
  PlaceChildMessage();
  {
    std::lock_guard guard(p.lock);
    p.thread = GetCurrentThreadId();
  }
  while (State().keepRunning.load()) {
    while (PeekMessage(&msg, HWND(), 0, 0, PM_REMOVE)) {
      if (HandleOwnMessage(msg)) continue;
      TranslateMessage(&msg);
      DispatchMessage(&msg);
    }
    WaitMessage(kMessageWaitMs);
  }
  // The engine is shutting down: switches nobody will run any more answer at once.
  std::lock_guard guard(p.lock);
  p.thread = 0;
  for (const std::shared_ptr<Switch>& request : p.switches) Finish(*request, 0);
  p.switches.clear();
}

// ---- On the application's threads ----------------------------------------------------------

// The entry thread, started if it does not run; 0 when there is none.
pid_t PreviewThread() {
  Preview& p = ThePreview();
  if (!EntryThreadRunning()) StartEntryThread(PreviewEntryThread);
  uint32_t start = TickCount();
  for (;;) {
    {
      std::lock_guard guard(p.lock);
      if (p.thread) return p.thread;
    }
    if (!EntryThreadRunning() || TickCount() - start >= kThreadStartWaitMs) return 0;
    SleepMs(1);
  }
}

// Queues the switch for the entry thread; false when it cannot be handed over.
bool HandOver(const std::shared_ptr<Switch>& request, pid_t thread) {
  Preview& p = ThePreview();
  std::lock_guard guard(p.lock);
  if (p.thread != thread) return false;
  p.switches.push_back(request);
  if (PostThreadMessage(thread, RunSwitchMessage(), 0, 0)) return true;
  p.switches.pop_back();
  return false;
}

int32_t AwaitSwitch(Switch& request) {
  uint32_t start = TickCount();
  std::unique_lock guard(request.lock);
  while (!request.done && TickCount() - start < kSwitchWaitMs) {
    // The entry thread may be sending to a window of this thread (an error report to the
    // configuration window) while this thread waits for it.
    guard.unlock();
    HandleSentMessages();
    guard.lock();
    request.finished.wait_for(guard, std::chrono::milliseconds(5));
  }
  return request.done ? request.result : 0;
}

}  // namespace

int32_t PreviewEngine(Window window, const char* path) {
  auto request = std::make_shared<Switch>();
  request->window = window;
  if (path) {
    size_t length = strnlen(path, kMaxPreviewPath);
    // A path without its end inside the bound becomes no path at all, which fails the start.
    request->path = length < kMaxPreviewPath ? std::string(path, length) : std::string();
  }
  pid_t thread = PreviewThread();
  if (thread == 0) return 0;
  // Called from the preview's own thread (a renderer's window procedure): run it right here.
  if (thread == GetCurrentThreadId()) return RunSwitch(*request);
  if (!HandOver(request, thread)) return 0;
  return AwaitSwitch(*request);
}

bool SetPreviewCoords(const Rect& rect) {
  Preview& p = ThePreview();
  pid_t thread = 0;
  bool same = false;
  {
    std::lock_guard guard(p.lock);
    same = p.rect == rect;
    bool first = !p.rectGiven;
    p.rect = rect;
    p.rectGiven = true;
    if (same && !first) return true;
    thread = p.thread;
  }
  if (!same) State().sceneUnchanged.store(false);
  if (thread) PostThreadMessage(thread, PlaceChildMessage(), 0, 0);
  return same;
}

void AttachPreview() {
  EngineState& s = State();
  s.detached.store(notify::kAttached);
  HWND child = AsHwnd(s.slots[0].window);
  if (!child || !IsWindow(child)) return;
  if (GetWindowLongPtr(child, GWLP_WNDPROC) != reinterpret_cast<intptr_t>(&PreviewChildProc)) {
    SubclassWindow(child, PreviewChildProc);
  }
  PlaceChild();
  ShowWindow(child, SW_SHOWNA);
}

std::string PreviewVideo() {
  if (State().role != Role::kConfiguration) return {};
  return ReadPathSetting(settings::kVideoSample, settings::kPreviewVideo, "");
}

}  // namespace mv::engine
