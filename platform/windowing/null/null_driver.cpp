// The null driver's window system: one tree of windows behind one lock, and the reports its
// changes make.

#include "platform/windowing/null/null_driver.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <unordered_map>

namespace mv::nulldriver {
namespace {

using windowing::ClientState;
using windowing::ConfigureRequest;
using windowing::CreateRequest;
using windowing::EventSink;
using windowing::PropertyKind;
using windowing::RequestNumber;
using windowing::StackMode;
using windowing::WindowId;

// The root's id and the first id NewId hands out; after a destroy, freed ids are handed out again
// before nextId_ moves on.
constexpr WindowId kRoot = 0x000003FF;
constexpr WindowId kFirstId = 0x00400000;
// The root's fixed size, the same 1920x1080 that Screen() reports as the single monitor.
constexpr int kRootWidth = 1920;
constexpr int kRootHeight = 1080;

// One entry of windows_ per window, reply windows included; those have parent 0 and sit in no
// children list.
struct Window {
  WindowId parent = 0;
  // The last entry is the topmost: Restack appends for kTop, ChildAtLocked scans from the back,
  // and Children() hands the list out reversed, top first.
  std::vector<WindowId> children;  // bottom of the window order first
  RECT rect;
  bool mapped = false;
  bool overrideRedirect = false;
  // Set by CreateWindow and MakeReplyWindow, never by the as-other calls; it decides whether
  // structure reports and posted messages reach this process.
  bool own = false;       // made by this process (the core follows its structure)
  // Live() rejects these and FactsLocked reports them as not existing, though Find still sees
  // them, so messages and carried text still work on them.
  bool internal = false;  // a reply window: not in the tree
  // Any level makes the window's properties followed; only kTopLevel on a foreign window makes its
  // children followed.
  std::optional<windowing::WatchLevel> watched;
  std::string className, title;
  WindowId transientFor = 0;
  std::optional<windowing::PublishedState> published;
  ClientState state;
  bool clientMark = false;
  std::optional<windowing::Strut> strut;
  std::optional<uint8_t> opacity;
  WindowRole role = WindowRole::kNormal;
  // Rectangles in window coordinates; any one containing the point is enough for InShape.
  std::vector<RECT> shape;  // empty: the whole window
  std::map<std::string, int64_t> integers;
  std::string carriedText;
};

using Report = std::function<void(EventSink&)>;

// The Driver served from one in-memory tree guarded by mutex_. Each change queues its reports in
// outbox_ while locked and delivers them after unlocking, so a sink handler may call back into the
// driver; the as-other methods play a second client, and Hold and DeliverHeld let tests control
// when reports go out.
class NullDriver final : public windowing::Driver {
 public:
  // The root exists from the start, mapped and screen-sized, so Live(kRoot) holds for every parent
  // defaulted to it.
  NullDriver() {
    Window& root = windows_[kRoot];
    root.rect = RECT{0, 0, kRootWidth, kRootHeight};
    root.mapped = true;
  }

  // No display server is behind this driver.
  bool Connected() const override { return false; }
  WindowId Root() const override { return kRoot; }
  // The sink is stored under the lock but Started() runs outside it; reports queued before Start
  // wait in outbox_, because Deliver returns while sink_ is null, and go out with the next change.
  void Start(EventSink* sink) override {
    {
      std::lock_guard lock(mutex_);
      sink_ = sink;
    }
    sink->Started();
  }
  // Requests take effect at once, so there is nothing to flush or wait for.
  void Flush() override {}
  void Sync() override {}
  // Waits until every queued report has run. It returns at once while reports are held, since they
  // would never drain, and on the delivering thread, which would wait for itself.
  void Barrier() override {
    std::unique_lock lock(mutex_);
    if (holding_ || deliverer_ == std::this_thread::get_id()) return;
    // Bounded: a report handler that waited for this thread would otherwise hold both.
    delivered_.wait_for(lock, std::chrono::seconds(2),
                        [this] { return outbox_.empty() && !delivering_; });
  }

  // ---- Windows ----

  WindowId CreateWindow(const CreateRequest& request, RequestNumber* made) override {
    // Locks for the whole request; the reports it queues go out when change leaves scope.
    Change change(this);
    // Parent 0 means the root; a missing or reply-window parent gives 0 without taking a request
    // number.
    WindowId parent = request.parent ? request.parent : kRoot;
    if (!Live(parent)) return 0;
    // May reuse the id of a destroyed window.
    WindowId id = NewId();
    Window& w = windows_[id];
    w.parent = parent;
    w.rect = request.rect;
    w.own = true;
    w.overrideRedirect = request.unmanaged;
    w.className = request.className;
    w.title = request.title;
    w.transientFor = request.transientFor;
    windows_[parent].children.push_back(id);
    *made = ++request_;
    // Reported only when the parent's children are followed, that is the root or a foreign window
    // watched at kTopLevel.
    ReportCreated(id);
    return id;
  }

  // The request number advances even for an unknown window.
  void DestroyWindow(WindowId window) override {
    Change change(this);
    ++request_;
    DestroyLocked(window);
  }

  // Returns the number that the Configured reports of this request carry.
  RequestNumber Configure(WindowId window, const ConfigureRequest& request) override {
    Change change(this);
    ++request_;
    ConfigureLocked(window, request);
    return request_;
  }

  RequestNumber Map(WindowId window, bool shown) override {
    Change change(this);
    ++request_;
    MapLocked(window, shown);
    return request_;
  }

  RequestNumber Reparent(WindowId window, WindowId parent, POINT position) override {
    Change change(this);
    ++request_;
    ReparentLocked(window, parent ? parent : kRoot, position);
    return request_;
  }

  // Exposures go only to this process's own windows and only when asked for; an empty area means
  // the whole window in its own coordinates, so a rect of {100,50,400,250} gives {0,0,300,200}.
  void ClearArea(WindowId window, const RECT& area, bool expose) override {
    Change change(this);
    ++request_;
    Window* w = Find(window);
    if (!w || !expose || !w->own) return;
    RECT whole{0, 0, w->rect.width(), w->rect.height()};
    windowing::ExposeReport report{window, area.empty() ? whole : area, request_};
    Queue([report](EventSink& sink) { sink.Exposed(report); });
  }

  // Only later changes are affected; no report is made for the change of level itself.
  void Watch(WindowId window, windowing::WatchLevel level) override {
    std::lock_guard lock(mutex_);
    if (Window* w = Find(window)) w->watched = level;
  }

  bool Exists(WindowId window) override {
    std::lock_guard lock(mutex_);
    return Find(window) != nullptr;
  }

  // Unknown and reply windows both answer with exists false.
  windowing::WindowFacts Facts(WindowId window) override {
    std::lock_guard lock(mutex_);
    return FactsLocked(window);
  }

  // One entry per requested id, in order; an unknown id still gets an entry, with its fields left
  // at their defaults.
  std::vector<windowing::WindowDescription> Describe(std::span<const WindowId> windows) override {
    std::lock_guard lock(mutex_);
    std::vector<windowing::WindowDescription> result;
    for (WindowId window : windows) {
      windowing::WindowDescription d;
      d.facts = FactsLocked(window);
      if (Window* w = Find(window)) {
        d.clientMark = w->clientMark;
        d.published = w->published.has_value();
        d.state = w->state;
        d.strut = w->strut;
      }
      result.push_back(d);
    }
    return result;
  }

  // Top first, the reverse of the stored order; 0 stands for the root.
  std::vector<WindowId> Children(WindowId parent) override {
    std::lock_guard lock(mutex_);
    Window* w = Find(parent ? parent : kRoot);
    if (!w) return {};
    return std::vector<WindowId>(w->children.rbegin(), w->children.rend());
  }

  // ---- What windows say about themselves ----

  void SetTitle(WindowId window, std::string_view title) override {
    std::lock_guard lock(mutex_);
    if (Window* w = Find(window)) w->title = std::string(title);
  }
  std::optional<std::string> Title(WindowId window) override {
    std::lock_guard lock(mutex_);
    Window* w = Find(window);
    return w ? std::optional<std::string>(w->title) : std::nullopt;
  }
  std::vector<std::string> ClassNames(std::span<const WindowId> windows) override {
    std::lock_guard lock(mutex_);
    std::vector<std::string> names;
    for (WindowId window : windows) {
      Window* w = Find(window);
      names.push_back(w ? w->className : std::string());
    }
    return names;
  }
  WindowId TransientFor(WindowId window) override {
    std::lock_guard lock(mutex_);
    Window* w = Find(window);
    return w ? w->transientFor : 0;
  }
  // Takes a Change because it can queue a property report, which goes out only if the window's
  // properties are followed.
  void Publish(WindowId window, const windowing::PublishedState& state) override {
    Change change(this);
    if (Window* w = Find(window)) {
      w->published = state;
      ReportProperty(window, PropertyKind::kPublished);
    }
  }
  std::optional<windowing::PublishedState> Published(WindowId window) override {
    std::lock_guard lock(mutex_);
    Window* w = Find(window);
    return w ? w->published : std::nullopt;
  }
  void SetClientState(WindowId window, const ClientState& state) override {
    Change change(this);
    SetClientStateLocked(window, state);
  }
  ClientState ClientStateOf(WindowId window) override {
    std::lock_guard lock(mutex_);
    Window* w = Find(window);
    return w ? w->state : ClientState{};
  }
  void SetStrut(WindowId window, const std::optional<windowing::Strut>& strut) override {
    Change change(this);
    if (Window* w = Find(window)) {
      w->strut = strut;
      ReportProperty(window, PropertyKind::kStrut);
    }
  }
  // Opacity, role, shape and integers change no reports, so a plain lock is enough.
  void SetOpacity(WindowId window, std::optional<uint8_t> alpha) override {
    std::lock_guard lock(mutex_);
    if (Window* w = Find(window)) w->opacity = alpha;
  }
  std::optional<uint8_t> Opacity(WindowId window) override {
    std::lock_guard lock(mutex_);
    Window* w = Find(window);
    return w ? w->opacity : std::nullopt;
  }
  void SetRole(WindowId window, WindowRole role) override {
    std::lock_guard lock(mutex_);
    if (Window* w = Find(window)) w->role = role;
  }
  WindowRole RoleOf(WindowId window) override {
    std::lock_guard lock(mutex_);
    Window* w = Find(window);
    return w ? w->role : WindowRole::kNormal;
  }
  void SetShape(WindowId window, std::span<const RECT> rectangles) override {
    std::lock_guard lock(mutex_);
    if (Window* w = Find(window)) w->shape.assign(rectangles.begin(), rectangles.end());
  }
  std::vector<RECT> ShapeOf(WindowId window) override {
    std::lock_guard lock(mutex_);
    Window* w = Find(window);
    return w ? w->shape : std::vector<RECT>();
  }
  void SetInteger(WindowId window, std::string_view name, int64_t value) override {
    std::lock_guard lock(mutex_);
    if (Window* w = Find(window)) w->integers[std::string(name)] = value;
  }
  std::optional<int64_t> Integer(WindowId window, std::string_view name) override {
    std::lock_guard lock(mutex_);
    Window* w = Find(window);
    if (!w) return std::nullopt;
    auto it = w->integers.find(std::string(name));
    return it == w->integers.end() ? std::nullopt : std::optional<int64_t>(it->second);
  }
  void RemoveInteger(WindowId window, std::string_view name) override {
    std::lock_guard lock(mutex_);
    if (Window* w = Find(window)) w->integers.erase(std::string(name));
  }

  // ---- Names ----

  uint32_t NameId(std::string_view name, bool onlyIfKnown) override {
    std::lock_guard lock(mutex_);
    auto it = nameIds_.find(std::string(name));
    if (it != nameIds_.end()) return it->second;
    if (onlyIfKnown || name.empty()) return 0;
    uint32_t id = static_cast<uint32_t>(names_.size()) + 0x100;
    names_.emplace_back(name);
    nameIds_[std::string(name)] = id;
    return id;
  }
  // The inverse of NameId; the first test keeps the unsigned subtraction from wrapping, and any id
  // outside the range gives an empty string.
  std::string NameOf(uint32_t id) override {
    std::lock_guard lock(mutex_);
    return id >= 0x100 && id - 0x100 < names_.size() ? names_[id - 0x100] : std::string();
  }
  // Always succeeds; the set keeps one entry, so holding twice needs only one release.
  bool HoldName(uint32_t id) override {
    std::lock_guard lock(mutex_);
    held_.insert(id);
    return true;
  }
  bool NameHeld(uint32_t id) override {
    std::lock_guard lock(mutex_);
    return held_.count(id) > 0;
  }
  void ReleaseName(uint32_t id) override {
    std::lock_guard lock(mutex_);
    held_.erase(id);
  }
  // There is no other process to hold a name here.
  bool HoldNameIfFree(uint32_t id) override { return HoldName(id); }

  // ---- Messages between processes ----
  //
  // A message to a window of this process comes back to this process, as the server would hand
  // it to the window's creator; other clients of the stand-in never answer.

  WindowId MakeReplyWindow() override {
    // Not added to any children list and no Created report is made; being internal keeps it away
    // from Live and Facts.
    std::lock_guard lock(mutex_);
    WindowId id = NewId();
    windows_[id].internal = true;
    windows_[id].own = true;
    return id;
  }
  // False only for an unknown id; a foreign window takes the message without a report, yet the
  // call still returns true and uses a request number.
  bool Post(WindowId window, const windowing::WireMessage& message) override {
    Change change(this);
    Window* w = Find(window);
    if (!w) return false;
    RequestNumber request = ++request_;
    if (w->own) {
      Queue([=](EventSink& sink) { sink.MessageArrived(window, message, request); });
    }
    return true;
  }
  // Uses a plain lock rather than a Change so that queued() can run after unlocking and before
  // Deliver; an unknown window gets a RequestFailed report with the same number.
  void Send(WindowId window, const windowing::WireMessage& message,
            const std::function<void(RequestNumber)>& queued) override {
    RequestNumber request;
    {
      std::lock_guard lock(mutex_);
      request = ++request_;
      Window* w = Find(window);
      if (!w) {
        Queue([request](EventSink& sink) { sink.RequestFailed(request); });
      } else if (w->own) {
        Queue([=](EventSink& sink) { sink.MessageArrived(window, message, request); });
      }
    }
    // The sender learns the number before anything about the request reaches it.
    queued(request);
    Deliver();
  }
  // Any known window may take a reply, reply windows included, since it uses Find rather than
  // Live.
  void Answer(WindowId replyWindow, const windowing::WireReply& reply) override {
    Change change(this);
    ++request_;
    if (Find(replyWindow)) {
      Queue([=](EventSink& sink) { sink.ReplyArrived(replyWindow, reply); });
    }
  }
  // Follows Post: false only for an unknown id, and only this process's windows see the request.
  bool PostPlacement(WindowId window, const windowing::PlacementRequest& placement) override {
    Change change(this);
    Window* w = Find(window);
    if (!w) return false;
    RequestNumber request = ++request_;
    if (w->own) {
      Queue([=](EventSink& sink) { sink.PlacementRequested(window, placement, request); });
    }
    return true;
  }
  void SetCarriedText(WindowId replyWindow, std::string_view text) override {
    std::lock_guard lock(mutex_);
    if (Window* w = Find(replyWindow)) w->carriedText = std::string(text);
  }
  std::string CarriedText(WindowId replyWindow) override {
    std::lock_guard lock(mutex_);
    Window* w = Find(replyWindow);
    return w ? w->carriedText : std::string();
  }

  // ---- The desktop ----

  bool WindowManagerRuns() override { return false; }
  void AskClientState(WindowId, bool) override {}
  void AskActivation(WindowId) override {}
  WindowId ActiveWindow() override {
    std::lock_guard lock(mutex_);
    return active_;
  }
  // Unknown windows are ignored without taking a number. Activation raises the window to the top
  // of its siblings under one request number, which makes a Configured report, and moves focus
  // only to a viewable window.
  void SetActiveWindow(WindowId window) override {
    Change change(this);
    if (!Find(window)) return;
    active_ = window;
    ++request_;
    ConfigureRequest raise;
    raise.stacking = windowing::Stacking{StackMode::kTop, 0};
    ConfigureLocked(window, raise);
    if (FactsLocked(window).viewable) focus_ = window;
  }
  // 0 when the focused window is no longer found.
  WindowId Focus() override {
    std::lock_guard lock(mutex_);
    return Find(focus_) ? focus_ : 0;
  }
  void SetFocus(WindowId window) override {
    std::lock_guard lock(mutex_);
    if (Find(window) && FactsLocked(window).viewable) focus_ = window;
  }
  // Descends from the root, picking at each level the topmost viewable child under the point and
  // inside its shape; answers the deepest one found, or 0 when only the root is there.
  WindowId WindowAt(POINT onScreen) override {
    std::lock_guard lock(mutex_);
    WindowId found = 0;
    for (WindowId current = kRoot;;) {
      WindowId child = ChildAtLocked(current, onScreen);
      if (!child) return found;
      found = current = child;
    }
  }
  // Converts to screen coordinates through the parent's origin: a parent at (100,50) and a point
  // (10,10) gives (110,60). Answers the parent itself when no child is there, and 0 for a missing
  // parent.
  WindowId ChildAt(WindowId parent, POINT inParent) override {
    std::lock_guard lock(mutex_);
    windowing::WindowFacts facts = FactsLocked(parent);
    if (!facts.exists) return 0;
    POINT onScreen{inParent.x + facts.onScreen.x, inParent.y + facts.onScreen.y};
    WindowId child = ChildAtLocked(parent, onScreen);
    return child ? child : parent;
  }
  // Whatever MovePointer last set; nothing else moves the pointer.
  std::optional<POINT> Pointer() override {
    std::lock_guard lock(mutex_);
    return pointer_;
  }
  void MovePointer(POINT onScreen) override {
    std::lock_guard lock(mutex_);
    pointer_ = onScreen;
  }
  // No buttons are ever down and no compositor runs.
  uint32_t ButtonsDown() override { return 0; }
  bool CompositorRuns() override { return false; }
  // Own windows belong to this process; for other windows the process is unknown.
  std::optional<pid_t> ProcessOf(WindowId window) override {
    std::lock_guard lock(mutex_);
    Window* w = Find(window);
    if (!w || !w->own) return std::nullopt;
    return getpid();
  }
  // Built from constants alone, so no lock is taken; the monitor's handle stays 0.
  windowing::ScreenFacts Screen() override {
    windowing::ScreenFacts screen;
    screen.width = kRootWidth;
    screen.height = kRootHeight;
    MonitorDescription monitor;
    monitor.rect = monitor.workArea = RECT{0, 0, kRootWidth, kRootHeight};
    monitor.primary = true;
    monitor.name = "DISPLAY1";
    screen.monitors.push_back(monitor);
    return screen;
  }
  std::optional<std::string> DisplayDescription() override {
    std::lock_guard lock(mutex_);
    return description_;
  }
  // The text is stored as given; the root's properties are always followed, so the report is
  // always queued, and it carries the new request number.
  void SetDisplayDescription(const std::optional<std::string>& text) override {
    Change change(this);
    description_ = text;
    ++request_;
    ReportProperty(kRoot, PropertyKind::kDisplayDescription);
  }

  // The pixels are ignored; each publish yields the next nonzero number, so readers always see a
  // change. Withdrawing sets 0.
  bool PublishDesktopPicture(const uint8_t*, int, int, size_t) override {
    std::lock_guard lock(mutex_);
    desktopPicture_ = ++lastDesktopPicture_;
    return true;
  }
  void WithdrawDesktopPicture() override {
    std::lock_guard lock(mutex_);
    desktopPicture_ = 0;
  }
  uint32_t DesktopPicture() override {
    std::lock_guard lock(mutex_);
    return desktopPicture_;
  }

  // ---- Another client ----

  WindowId CreateAsOther(WindowId parent, const RECT& rect) {
    Change change(this);
    parent = parent ? parent : kRoot;
    if (!Live(parent)) return 0;
    WindowId id = NewId();
    windows_[id].parent = parent;
    windows_[id].rect = rect;
    windows_[parent].children.push_back(id);
    ReportCreated(id);
    return id;
  }
  // Each dimension is clamped to at least 1, so {10,10,10,30} becomes a 1x20 window at (10,10);
  // the stacking order is left alone.
  bool ConfigureAsOther(WindowId window, const RECT& rect) {
    Change change(this);
    if (!Live(window)) return false;
    ConfigureRequest request;
    request.position = POINT{rect.left, rect.top};
    request.size = SIZE{std::max(rect.width(), 1), std::max(rect.height(), 1)};
    ConfigureLocked(window, request);
    return true;
  }
  // True whenever the window is live, even when it was already in that state and MapLocked changed
  // nothing.
  bool MapAsOther(WindowId window, bool shown) {
    Change change(this);
    if (!Live(window)) return false;
    MapLocked(window, shown);
    return true;
  }
  // True means both ids were live; ReparentLocked may still leave the tree as it was.
  bool ReparentAsOther(WindowId window, WindowId parent, POINT position) {
    Change change(this);
    if (!Live(window) || !Live(parent ? parent : kRoot)) return false;
    ReparentLocked(window, parent ? parent : kRoot, position);
    return true;
  }
  bool DestroyAsOther(WindowId window) {
    Change change(this);
    if (!Live(window)) return false;
    DestroyLocked(window);
    return true;
  }
  bool SetClientStateAsOther(WindowId window, const ClientState& state) {
    Change change(this);
    if (!Live(window)) return false;
    SetClientStateLocked(window, state);
    return true;
  }
  // Looked up with Find, so reply windows are accepted too; the mark is never cleared.
  bool MarkClientAsOther(WindowId window) {
    Change change(this);
    Window* w = Find(window);
    if (!w) return false;
    w->clientMark = true;
    ReportProperty(window, PropertyKind::kClientMark);
    return true;
  }
  // While held, Deliver returns early and reports pile up; releasing delivers everything queued on
  // this thread.
  void Hold(bool hold) {
    {
      std::lock_guard lock(mutex_);
      holding_ = hold;
    }
    if (!hold) Deliver();
  }
  // Runs up to count reports on the calling thread, stopping early when none are left; it expects
  // Start to have set the sink.
  void DeliverHeld(size_t count) {
    for (size_t i = 0; i < count; ++i) {
      Report report;
      {
        std::lock_guard lock(mutex_);
        if (outbox_.empty()) return;
        report = std::move(outbox_.front());
        outbox_.pop_front();
      }
      report(*sink_);
    }
  }

 private:
  // A change under the lock whose reports go out once the lock is released.
  class Change {
   public:
    // Locks at construction, so all the work of the request sees one consistent tree.
    explicit Change(NullDriver* driver) : driver_(driver), lock_(driver->mutex_) {}
    // Unlocks before delivering: Deliver takes the same non-recursive mutex itself, and handlers
    // must be able to call back in.
    ~Change() {
      lock_.unlock();
      driver_->Deliver();
    }

   private:
    NullDriver* driver_;
    std::unique_lock<std::mutex> lock_;
  };

  // Finds reply windows too; Live is the test that leaves them out.
  Window* Find(WindowId window) {
    auto it = windows_.find(window);
    return it == windows_.end() ? nullptr : &it->second;
  }
  bool Live(WindowId window) {
    Window* w = Find(window);
    return w && !w->internal;
  }

  // Freed ids come back last-freed first: destroying 0x400001 and then 0x400002 makes the next id
  // 0x400002.
  WindowId NewId() {
    if (!free_.empty()) {
      WindowId id = free_.back();
      free_.pop_back();
      return id;
    }
    return nextId_++;
  }

  // What this process follows: the structure of its own windows, the children of the root and
  // of the frames it watches, the properties of its own and watched windows and of the root.
  bool FollowsStructure(const Window& w) const { return w.own; }
  // A missing parent is not followed; a parent this process made is not followed by this rule
  // either.
  bool FollowsChildren(WindowId parent) {
    Window* p = Find(parent);
    return parent == kRoot || (p && !p->own && p->watched == windowing::WatchLevel::kTopLevel);
  }
  bool FollowsProperties(WindowId window) {
    Window* w = Find(window);
    return window == kRoot || (w && (w->own || w->watched));
  }

  // Called with the lock held; reports go out in the order they were queued.
  void Queue(Report report) { outbox_.push_back(std::move(report)); }

  // Only one thread delivers at a time: another caller returns at once, and the running loop picks
  // up its reports. Each report runs unlocked, so the reports a handler makes are delivered by
  // this same loop, and Hold stops it after the current report. Waiters in Barrier are woken at
  // the end.
  void Deliver() {
    std::unique_lock lock(mutex_);
    if (delivering_ || holding_ || !sink_) return;
    delivering_ = true;
    deliverer_ = std::this_thread::get_id();
    while (!outbox_.empty() && !holding_) {
      Report report = std::move(outbox_.front());
      outbox_.pop_front();
      lock.unlock();
      report(*sink_);
      lock.lock();
    }
    delivering_ = false;
    deliverer_ = {};
    lock.unlock();
    delivered_.notify_all();
  }

  // The on-screen origin adds every ancestor's offset below the root, and viewable needs every
  // such ancestor mapped: a window at (5,5) in a frame at (100,200) on the root is at (105,205).
  // The walk stops at a missing ancestor.
  windowing::WindowFacts FactsLocked(WindowId window) {
    windowing::WindowFacts facts;
    facts.window = window;
    Window* w = Find(window);
    if (!w || w->internal) return facts;
    facts.exists = true;
    facts.parent = w->parent;
    facts.inParent = w->rect;
    facts.mapped = w->mapped;
    facts.overrideRedirect = w->overrideRedirect;
    facts.viewable = w->mapped;
    POINT origin{w->rect.left, w->rect.top};
    for (WindowId up = w->parent; up && up != kRoot;) {
      Window* p = Find(up);
      if (!p) break;
      origin.x += p->rect.left;
      origin.y += p->rect.top;
      facts.viewable = facts.viewable && p->mapped;
      up = p->parent;
    }
    if (window == kRoot) origin = POINT{0, 0};
    facts.onScreen = origin;
    return facts;
  }

  // Children are tried top first; the first viewable one that holds the point on screen and in its
  // shape wins.
  WindowId ChildAtLocked(WindowId parent, POINT onScreen) {
    Window* p = Find(parent);
    if (!p) return 0;
    for (auto it = p->children.rbegin(); it != p->children.rend(); ++it) {
      windowing::WindowFacts facts = FactsLocked(*it);
      RECT r{facts.onScreen.x, facts.onScreen.y, facts.onScreen.x + facts.inParent.width(),
             facts.onScreen.y + facts.inParent.height()};
      if (facts.viewable && r.contains(onScreen) && InShape(*it, facts, onScreen)) return *it;
    }
    return 0;
  }

  // A shaped window is not there for the pointer outside its shape.
  bool InShape(WindowId window, const windowing::WindowFacts& facts, POINT onScreen) {
    // The point is made window-relative before the test against the shape.
    const std::vector<RECT>& shape = windows_[window].shape;
    POINT inside{onScreen.x - facts.onScreen.x, onScreen.y - facts.onScreen.y};
    return shape.empty() || std::any_of(shape.begin(), shape.end(),
                                        [&](const RECT& r) { return r.contains(inside); });
  }

  // The report carries the current request number.
  void ReportCreated(WindowId id) {
    Window& w = windows_[id];
    if (!FollowsChildren(w.parent)) return;
    windowing::CreateReport report{id, w.parent, w.rect, w.overrideRedirect, request_};
    Queue([report](EventSink& sink) { sink.Created(report); });
  }

  // Only followed windows, or the root, make property reports.
  void ReportProperty(WindowId window, PropertyKind kind) {
    if (!FollowsProperties(window)) return;
    windowing::PropertyReport report{window, kind, request_};
    Queue([report](EventSink& sink) { sink.PropertyChanged(report); });
  }

  // Reports a change once to the window itself and once to its parent, as followed.
  template <typename R, typename Send>
  void ReportBoth(WindowId window, WindowId parent, R report, Send send) {
    // The same report is queued up to twice, differing only in reportedTo; the window's own copy
    // goes first, and parent 0 skips the second.
    Window* w = Find(window);
    if (w && FollowsStructure(*w)) {
      report.reportedTo = window;
      Queue([report, send](EventSink& sink) { send(sink, report); });
    }
    if (parent && FollowsChildren(parent)) {
      report.reportedTo = parent;
      Queue([report, send](EventSink& sink) { send(sink, report); });
    }
  }

  // The sibling just beneath the window: with children {A,B,C}, the one below C is B. 0 when the
  // window is at the bottom or not a child.
  WindowId BelowOf(const Window& parent, WindowId window) {
    auto it = std::find(parent.children.begin(), parent.children.end(), window);
    return it == parent.children.begin() || it == parent.children.end() ? 0 : *(it - 1);
  }

  // The window is removed first so the sibling search sees the order without it. Moving A above B
  // in {A,B,C} gives {B,A,C}; when the sibling is not found, both sibling modes end up at the top.
  void Restack(Window& parent, WindowId window, const windowing::Stacking& stacking) {
    auto& order = parent.children;
    std::erase(order, window);
    auto sibling = std::find(order.begin(), order.end(), stacking.sibling);
    switch (stacking.mode) {
      case StackMode::kTop:
        order.push_back(window);
        break;
      case StackMode::kBottom:
        order.insert(order.begin(), window);
        break;
      case StackMode::kAboveSibling:
        order.insert(sibling == order.end() ? order.end() : sibling + 1, window);
        break;
      case StackMode::kBelowSibling:
        order.insert(sibling, window);
        break;
    }
  }

  // A new position keeps the size; a new size keeps the top-left corner and is at least 1. The
  // report is queued even when nothing changed, and the root is never configured.
  void ConfigureLocked(WindowId window, const ConfigureRequest& request) {
    Window* w = Find(window);
    if (!w || window == kRoot) return;
    if (request.position) {
      w->rect = RECT{request.position->x, request.position->y,
                     request.position->x + w->rect.width(), request.position->y + w->rect.height()};
    }
    if (request.size) {
      w->rect.right = w->rect.left + std::max(request.size->cx, 1);
      w->rect.bottom = w->rect.top + std::max(request.size->cy, 1);
    }
    Window& parent = windows_[w->parent];
    if (request.stacking) Restack(parent, window, *request.stacking);
    windowing::ConfigureReport report;
    report.window = window;
    report.inParent = w->rect;
    report.above = BelowOf(parent, window);
    report.overrideRedirect = w->overrideRedirect;
    report.request = request_;
    ReportBoth(window, w->parent, report,
               [](EventSink& sink, const windowing::ConfigureReport& r) { sink.Configured(r); });
  }

  // No change, no report: setting the state it already has does nothing.
  void MapLocked(WindowId window, bool shown) {
    Window* w = Find(window);
    if (!w || w->mapped == shown || window == kRoot) return;
    w->mapped = shown;
    windowing::MapReport report{window, 0, shown, request_};
    ReportBoth(window, w->parent, report,
               [](EventSink& sink, const windowing::MapReport& r) { sink.MapChanged(r); });
  }

  // The walk from the new parent up to the root refuses a move into the window itself or its own
  // subtree. The window goes on top of its new siblings at the given position with its size kept,
  // and the new parent is told separately when it differs from the old one and is followed.
  void ReparentLocked(WindowId window, WindowId parent, POINT position) {
    Window* w = Find(window);
    if (!w || !Live(parent) || window == kRoot) return;
    for (WindowId up = parent; up; up = windows_[up].parent) {
      if (up == window) return;  // into itself
    }
    WindowId old = w->parent;
    std::erase(windows_[old].children, window);
    windows_[parent].children.push_back(window);
    w->parent = parent;
    w->rect =
        RECT{position.x, position.y, position.x + w->rect.width(), position.y + w->rect.height()};
    windowing::ReparentReport report{window, 0, parent, position, w->overrideRedirect, request_};
    auto send = [](EventSink& sink, const windowing::ReparentReport& r) { sink.Reparented(r); };
    ReportBoth(window, old, report, send);
    if (FollowsChildren(parent) && parent != old) {
      report.reportedTo = parent;
      Queue([report, send](EventSink& sink) { send(sink, report); });
    }
  }

  // Children go first, depth-first, so each gets its own Destroyed report before its parent; a
  // reply window has no parent to tell. The id goes to free_ for reuse.
  void DestroyLocked(WindowId window) {
    Window* w = Find(window);
    if (!w || window == kRoot) return;
    std::vector<WindowId> children = w->children;
    for (WindowId child : children) DestroyLocked(child);
    w = Find(window);
    WindowId parent = w->parent;
    windowing::DestroyReport report{window, 0, request_};
    ReportBoth(window, w->internal ? 0 : parent, report,
               [](EventSink& sink, const windowing::DestroyReport& r) { sink.Destroyed(r); });
    if (Window* p = Find(parent)) std::erase(p->children, window);
    windows_.erase(window);
    if (active_ == window) active_ = 0;
    free_.push_back(window);
  }

  // Shared by the process's own call and the as-other call, so both report the same way.
  void SetClientStateLocked(WindowId window, const ClientState& state) {
    Window* w = Find(window);
    if (!w) return;
    w->state = state;
    ReportProperty(window, PropertyKind::kClientState);
  }

  // Guards every member below; delivered_ wakes Barrier once outbox_ drains.
  std::mutex mutex_;
  std::condition_variable delivered_;
  EventSink* sink_ = nullptr;
  std::unordered_map<WindowId, Window> windows_;
  std::vector<WindowId> free_;
  WindowId nextId_ = kFirstId;
  // Counts requests; each report carries the value at the moment it was queued.
  RequestNumber request_ = 0;
  std::deque<Report> outbox_;
  bool delivering_ = false;
  // The thread running Deliver, so Barrier can tell when it is called from inside a handler.
  std::thread::id deliverer_;
  bool holding_ = false;
  // names_ holds a name at index id minus 0x100; nameIds_ maps back.
  std::vector<std::string> names_;
  std::unordered_map<std::string, uint32_t> nameIds_;
  std::set<uint32_t> held_;
  WindowId active_ = 0;
  WindowId focus_ = 0;
  POINT pointer_;
  std::optional<std::string> description_;
  // desktopPicture_ is what is published now; lastDesktopPicture_ only counts up.
  uint32_t desktopPicture_ = 0;
  uint32_t lastDesktopPicture_ = 0;
};

// Set by OpenDriver and used by the free functions below.
NullDriver* g_driver = nullptr;

}  // namespace

// Each call makes a new driver and points g_driver at it.
windowing::Driver* OpenDriver() {
  // Never destroyed: reports may still be delivered while the process exits.
  g_driver = new NullDriver;
  return g_driver;
}

// Calls windowing::TheDriver() before testing, and answers true only once this file's OpenDriver
// has run.
bool Active() {
  windowing::TheDriver();
  return g_driver != nullptr;
}

// Each of these gives 0 or false when the null driver is not the one in use.
uint32_t CreateWindowAsOther(uint32_t parent, const RECT& rect) {
  return Active() ? g_driver->CreateAsOther(parent, rect) : 0;
}
bool ConfigureAsOther(uint32_t window, const RECT& rect) {
  return Active() && g_driver->ConfigureAsOther(window, rect);
}
bool MapAsOther(uint32_t window, bool shown) {
  return Active() && g_driver->MapAsOther(window, shown);
}
bool ReparentAsOther(uint32_t window, uint32_t parent, POINT position) {
  return Active() && g_driver->ReparentAsOther(window, parent, position);
}
bool DestroyAsOther(uint32_t window) { return Active() && g_driver->DestroyAsOther(window); }
// Only maximized and fullScreen are set; the other fields keep their defaults.
bool SetClientStateAsOther(uint32_t window, bool maximized, bool fullScreen) {
  ClientState state;
  state.maximized = maximized;
  state.fullScreen = fullScreen;
  return Active() && g_driver->SetClientStateAsOther(window, state);
}
bool MarkClientAsOther(uint32_t window) { return Active() && g_driver->MarkClientAsOther(window); }
// Does nothing when the null driver is not in use.
void HoldReports(bool hold) {
  if (Active()) g_driver->Hold(hold);
}
void DeliverHeldReports(size_t count) {
  if (Active()) g_driver->DeliverHeld(count);
}

}  // namespace mv::nulldriver
