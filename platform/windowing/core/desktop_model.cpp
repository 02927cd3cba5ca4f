// The desktop model: what the window system reported about monitors and top-level windows.

#include "platform/windowing/core/desktop_model.h"

#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <cstring>

#include "platform/windowing/core/state.h"

namespace mv::windowing {
namespace {

// The first questions of a process wait at most this long for the first reading of the desktop.
constexpr auto kScanWait = std::chrono::seconds(5);
constexpr HMONITOR kFirstNamedHandle = 65;
constexpr HMONITOR kDescribedHandles = 64;

bool Overlaps(int aStart, int aEnd, int bStart, int bEnd) { return aStart < bEnd && bStart < aEnd; }

// Struts are distances from the edges of the root window, with the ranges along each edge that
// they cover when partial.
void ApplyStrut(const Strut& s, SIZE root, std::vector<MonitorDescription>* monitors) {
  for (MonitorDescription& m : *monitors) {
    RECT& work = m.workArea;
    auto covers = [&](int start, int end, int from, int to) {
      return !s.partial || Overlaps(start, end + 1, from, to);
    };
    if (s.left > 0 && m.rect.left < s.left &&
        covers(s.leftStart, s.leftEnd, m.rect.top, m.rect.bottom)) {
      work.left = std::max(work.left, s.left);
    }
    if (s.right > 0 && m.rect.right > root.cx - s.right &&
        covers(s.rightStart, s.rightEnd, m.rect.top, m.rect.bottom)) {
      work.right = std::min(work.right, static_cast<int32_t>(root.cx - s.right));
    }
    if (s.top > 0 && m.rect.top < s.top &&
        covers(s.topStart, s.topEnd, m.rect.left, m.rect.right)) {
      work.top = std::max(work.top, s.top);
    }
    if (s.bottom > 0 && m.rect.bottom > root.cy - s.bottom &&
        covers(s.bottomStart, s.bottomEnd, m.rect.left, m.rect.right)) {
      work.bottom = std::min(work.bottom, static_cast<int32_t>(root.cy - s.bottom));
    }
    if (work.right < work.left) work.right = work.left;
    if (work.bottom < work.top) work.bottom = work.top;
  }
}

std::vector<MonitorDescription> BaseMonitors(const std::optional<std::string>& runtime,
                                             const std::string& environment,
                                             const ScreenFacts& screen) {
  if (runtime) {
    if (auto parsed = ParseDisplayDescription(*runtime)) return *parsed;
  }
  if (!environment.empty()) {
    if (auto parsed = ParseDisplayDescription(environment)) return *parsed;
  }
  std::vector<MonitorDescription> monitors = screen.monitors;
  if (monitors.empty()) {
    MonitorDescription whole;
    whole.rect = RECT{0, 0, screen.width, screen.height};
    whole.primary = true;
    whole.name = "screen";
    monitors.push_back(whole);
  }
  for (size_t i = 0; i < monitors.size(); ++i) monitors[i].adapter = static_cast<int>(i);
  return monitors;
}

bool SameMonitors(const MonitorSet& a, const MonitorSet& b) {
  if (a.monitors.size() != b.monitors.size() || a.bitsPerPixel != b.bitsPerPixel) return false;
  for (size_t i = 0; i < a.monitors.size(); ++i) {
    const MonitorDescription& x = a.monitors[i];
    const MonitorDescription& y = b.monitors[i];
    if (x.rect != y.rect || x.refreshHz != y.refreshHz || x.name != y.name ||
        x.primary != y.primary || x.adapter != y.adapter || x.head != y.head) {
      return false;
    }
  }
  return true;
}

constexpr char kVariable[] = "MURAVEL_DISPLAYS";

std::string EnvironmentDescription() {
  const char* text = getenv(kVariable);
  return text ? text : "";
}

}  // namespace

HMONITOR HandleForOutput(const std::string& name) {
  static std::mutex* mutex = new std::mutex;
  static auto* handles = new std::unordered_map<std::string, HMONITOR>;
  static HMONITOR next = kFirstNamedHandle;
  if (name.size() > 7 && name.compare(0, 7, "DISPLAY") == 0) {
    int number = 0;
    auto [end, error] = std::from_chars(name.data() + 7, name.data() + name.size(), number);
    if (error == std::errc() && end == name.data() + name.size() && number >= 1 &&
        number <= kDescribedHandles) {
      return number;
    }
  }
  std::lock_guard lock(*mutex);
  auto [it, added] = handles->try_emplace(name, next);
  if (added) ++next;
  return it->second;
}

void DesktopModel::WaitUntilScanned(std::unique_lock<std::mutex>& lock) {
  if (ready_) return;
  scanned_.wait_for(lock, kScanWait, [this] { return ready_; });
}

// ---- Monitors ----

EnvironmentMark EnvironmentMark::Take(const char* name) {
  EnvironmentMark mark;
  mark.array_ = environ;
  size_t length = strlen(name);
  ptrdiff_t i = 0;
  for (; environ && environ[i]; ++i) {
    if (strncmp(environ[i], name, length) == 0 && environ[i][length] == '=') {
      mark.index_ = i;
      mark.entry_ = environ[i];
      return mark;
    }
  }
  mark.count_ = i;
  return mark;
}

const MonitorSet& DesktopModel::ReadMonitorsAgain() {
  TheDriver();  // the first question starts the driver, which reads the desktop once
  std::unique_lock lock(mutex_);
  WaitUntilScanned(lock);
  EnvironmentMark mark = EnvironmentMark::Take(kVariable);
  environmentDescription_ = EnvironmentDescription();
  return *ComposeLocked(mark);
}

const MonitorSet* DesktopModel::ComposeLocked(const EnvironmentMark& mark) {
  auto set = std::make_unique<MonitorSet>();
  set->environment = mark;
  set->monitors = BaseMonitors(runtimeDescription_, environmentDescription_, screen_);
  set->root = SIZE{screen_.width, screen_.height};
  set->bitsPerPixel = screen_.bitsPerPixel;
  for (MonitorDescription& m : set->monitors) {
    m.workArea = m.rect;
    m.handle = HandleForOutput(m.name);
  }
  for (const auto& [window, top] : tops_) {
    if (!top.mapped) continue;
    if (top.strut) ApplyStrut(*top.strut, set->root, &set->monitors);
    if (top.clientStrut) ApplyStrut(*top.clientStrut, set->root, &set->monitors);
  }
  RECT r = set->monitors.front().rect;
  for (const MonitorDescription& m : set->monitors) {
    r.left = std::min(r.left, m.rect.left);
    r.top = std::min(r.top, m.rect.top);
    r.right = std::max(r.right, m.rect.right);
    r.bottom = std::max(r.bottom, m.rect.bottom);
  }
  set->virtualScreen = r;
  const MonitorSet* published = set.get();
  sets_.push_back(std::move(set));
  current_.store(published, std::memory_order_release);
  return published;
}

void DesktopModel::Recompose(bool tellWindows) {
  const MonitorSet *before, *after;
  {
    std::lock_guard lock(mutex_);
    before = current_.load(std::memory_order_acquire);
    EnvironmentMark mark = EnvironmentMark::Take(kVariable);
    environmentDescription_ = EnvironmentDescription();
    after = ComposeLocked(mark);
  }
  if (!tellWindows || !before || SameMonitors(*before, *after)) return;
  const RECT& primary = after->monitors.front().rect;
  auto size = static_cast<LPARAM>((static_cast<uint32_t>(primary.height() & 0xFFFF) << 16) |
                                  static_cast<uint32_t>(primary.width() & 0xFFFF));
  PostToTopLevels(WM_DISPLAYCHANGE, static_cast<WPARAM>(after->bitsPerPixel), size);
}

void DesktopModel::OnScreenChanged() {
  ScreenFacts screen = TheDriver().Screen();
  {
    std::lock_guard lock(mutex_);
    screen_ = std::move(screen);
  }
  Recompose(true);
}

// ---- Top-level windows ----

void DesktopModel::Scan(Driver& driver) {
  ScreenFacts screen = driver.Screen();
  std::optional<std::string> description = driver.DisplayDescription();
  std::vector<WindowId> windows = driver.Children(0);  // from the top
  std::reverse(windows.begin(), windows.end());
  std::vector<WindowDescription> described = driver.Describe(windows);
  {
    std::lock_guard lock(mutex_);
    screen_ = std::move(screen);
    runtimeDescription_ = description;
    for (const WindowDescription& d : described) {
      if (d.facts.exists) AddTopLocked(d);
    }
  }
  for (WindowId window : windows) {
    driver.Watch(window, WatchLevel::kTopLevel);
    ResolveClient(window);
  }
  {
    std::lock_guard lock(mutex_);
    EnvironmentMark mark = EnvironmentMark::Take(kVariable);
    environmentDescription_ = EnvironmentDescription();
    ComposeLocked(mark);
    ready_ = true;
  }
  scanned_.notify_all();
}

void DesktopModel::AddTopLocked(const WindowDescription& d) {
  WindowId window = d.facts.window;
  // Back on the root: no frame holds it any more.
  if (auto framed = frameOf_.find(window); framed != frameOf_.end()) {
    if (auto top = tops_.find(framed->second); top != tops_.end() && top->second.client == window) {
      top->second.client = 0;
      top->second.clientState = {};
      top->second.clientStrut.reset();
    }
    frameOf_.erase(framed);
  }
  if (!tops_.count(window)) order_.push_back(window);
  Top& top = tops_[window];
  top.rect = d.facts.inParent;
  top.mapped = d.facts.mapped;
  top.overrideRedirect = d.facts.overrideRedirect;
  top.clientMark = d.clientMark;
  top.state = d.state;
  top.strut = d.strut;
}

void DesktopModel::RemoveTopLocked(WindowId window) {
  auto it = tops_.find(window);
  if (it == tops_.end()) return;
  if (it->second.client) frameOf_.erase(it->second.client);
  std::erase_if(frameOf_, [window](const auto& entry) { return entry.second == window; });
  tops_.erase(it);
  std::erase(order_, window);
}

void DesktopModel::RestackLocked(WindowId window, WindowId above) {
  auto it = std::find(order_.begin(), order_.end(), window);
  if (it == order_.end()) return;
  order_.erase(it);
  auto below = above ? std::find(order_.begin(), order_.end(), above) : order_.end();
  if (!above) {
    order_.insert(order_.begin(), window);
  } else if (below == order_.end()) {
    order_.push_back(window);
  } else {
    order_.insert(below + 1, window);
  }
}

// A frame's client: the child that carries the window manager's state. Frames without one are
// followed anyway, so a client reparented into them later is seen.
void DesktopModel::ResolveClient(WindowId frame) {
  Driver& driver = TheDriver();
  {
    std::lock_guard lock(mutex_);
    auto it = tops_.find(frame);
    if (it == tops_.end() || it->second.clientMark) return;
  }
  std::vector<WindowId> children = driver.Children(frame);
  if (children.empty()) return;
  std::vector<WindowDescription> described = driver.Describe(children);
  for (WindowId child : children) driver.Watch(child, WatchLevel::kClient);
  std::lock_guard lock(mutex_);
  if (!tops_.count(frame)) return;
  for (const WindowDescription& d : described) {
    // Inside the frame now, whatever reports about it are still on their way.
    RemoveTopLocked(d.facts.window);
  }
  auto it = tops_.find(frame);
  for (const WindowDescription& d : described) {
    frameOf_[d.facts.window] = frame;
    if (!d.clientMark || it->second.client) continue;
    it->second.client = d.facts.window;
    it->second.clientState = d.state;
    it->second.clientStrut = d.strut;
  }
}

// Reads a followed window's properties again; true when a strut that counts changed.
bool DesktopModel::Refresh(WindowId window) {
  WindowId ids[] = {window};
  std::vector<WindowDescription> described = TheDriver().Describe(ids);
  if (described.empty() || !described.front().facts.exists) return false;
  const WindowDescription& d = described.front();
  std::lock_guard lock(mutex_);
  if (auto it = tops_.find(window); it != tops_.end()) {
    bool changed = it->second.strut != d.strut;
    it->second.clientMark = d.clientMark;
    it->second.state = d.state;
    it->second.strut = d.strut;
    return changed;
  }
  auto frame = frameOf_.find(window);
  if (frame == frameOf_.end()) return false;
  auto top = tops_.find(frame->second);
  if (top == tops_.end()) return false;
  // A window manager marks its client only after it took it into the frame: the client's strut
  // counts from then on, also when the frame was shown before.
  if (d.clientMark && !top->second.client) top->second.client = window;
  if (top->second.client != window) return false;
  bool changed = top->second.clientStrut != d.strut;
  top->second.clientState = d.state;
  top->second.clientStrut = d.strut;
  return changed;
}

// A window that became a window manager's client inside a frame whose children we began to
// follow only after it arrived there.
void DesktopModel::AdoptIntoFrame(WindowId window) {
  {
    std::lock_guard lock(mutex_);
    if (tops_.count(window) || frameOf_.count(window)) return;
  }
  WindowFacts facts = TheDriver().Facts(window);
  if (!facts.exists) return;
  std::lock_guard lock(mutex_);
  if (tops_.count(facts.parent)) frameOf_[window] = facts.parent;
}

void DesktopModel::OnCreated(const CreateReport& report) {
  if (report.parent != TheDriver().Root()) return;  // a frame's decoration
  WindowDescription d;
  d.facts.window = report.window;
  d.facts.exists = true;
  d.facts.inParent = report.inParent;
  d.facts.overrideRedirect = report.overrideRedirect;
  {
    std::lock_guard lock(mutex_);
    AddTopLocked(d);
  }
  TheDriver().Watch(report.window, WatchLevel::kTopLevel);
  // What happened before the window was followed is read once now: a window manager may have
  // framed a client in it already.
  if (Refresh(report.window)) Recompose(false);
  ResolveClient(report.window);
}

void DesktopModel::OnDestroyed(const DestroyReport& report) {
  bool strut = false;
  {
    std::lock_guard lock(mutex_);
    if (report.reportedTo == TheDriver().Root()) {
      auto it = tops_.find(report.window);
      strut = it != tops_.end() && (it->second.strut || it->second.clientStrut);
      RemoveTopLocked(report.window);
    } else if (auto top = tops_.find(report.reportedTo); top != tops_.end()) {
      if (top->second.client == report.window) {
        strut = top->second.clientStrut.has_value();
        top->second.client = 0;
        top->second.clientState = {};
        top->second.clientStrut.reset();
      }
      frameOf_.erase(report.window);
    }
  }
  if (strut) Recompose(false);
}

void DesktopModel::OnConfigured(const ConfigureReport& report) {
  if (report.reportedTo != TheDriver().Root() || report.synthetic) return;
  std::lock_guard lock(mutex_);
  auto it = tops_.find(report.window);
  if (it == tops_.end()) return;
  it->second.rect = report.inParent;
  it->second.overrideRedirect = report.overrideRedirect;
  RestackLocked(report.window, report.above);
}

void DesktopModel::OnMapChanged(const MapReport& report) {
  if (report.reportedTo != TheDriver().Root()) return;
  bool strut = false;
  {
    std::lock_guard lock(mutex_);
    auto it = tops_.find(report.window);
    if (it == tops_.end()) return;
    it->second.mapped = report.mapped;
    strut = it->second.strut || it->second.clientStrut;
  }
  if (strut) Recompose(false);
}

void DesktopModel::OnReparented(const ReparentReport& report) {
  if (report.reportedTo == TheDriver().Root()) {
    RootChildMoved(report);
  } else {
    FrameChildMoved(report);
  }
}

// A window came to the root or left it.
void DesktopModel::RootChildMoved(const ReparentReport& report) {
  Driver& driver = TheDriver();
  WindowId ids[] = {report.window};
  if (report.parent == driver.Root()) {
    std::vector<WindowDescription> described = driver.Describe(ids);
    if (described.empty() || !described.front().facts.exists) return;
    {
      std::lock_guard lock(mutex_);
      AddTopLocked(described.front());
    }
    driver.Watch(report.window, WatchLevel::kTopLevel);
    ResolveClient(report.window);
    return;
  }
  // Gone into another window: a window manager's frame, when that is one of the root's
  // children. Said here too, since the frame's own report is lost when it came before we
  // followed the frame.
  bool framed;
  {
    std::lock_guard lock(mutex_);
    RemoveTopLocked(report.window);
    framed = tops_.count(report.parent) > 0;
    if (framed) frameOf_[report.window] = report.parent;
  }
  if (!framed) return;
  driver.Watch(report.window, WatchLevel::kClient);
  if (Refresh(report.window)) Recompose(false);
}

// A window came into a frame we follow, or left it.
void DesktopModel::FrameChildMoved(const ReparentReport& report) {
  WindowId frame = report.reportedTo;
  {
    std::lock_guard lock(mutex_);
    auto top = tops_.find(frame);
    if (top == tops_.end()) return;
    if (report.parent != frame) {
      if (top->second.client == report.window) {
        top->second.client = 0;
        top->second.clientState = {};
        top->second.clientStrut.reset();
      }
      frameOf_.erase(report.window);
      return;
    }
    frameOf_[report.window] = frame;
  }
  TheDriver().Watch(report.window, WatchLevel::kClient);
  if (Refresh(report.window)) Recompose(false);
}

void DesktopModel::OnPropertyChanged(const PropertyReport& report) {
  if (report.kind == PropertyKind::kDisplayDescription) {
    std::optional<std::string> text = TheDriver().DisplayDescription();
    {
      std::lock_guard lock(mutex_);
      runtimeDescription_ = text;
    }
    Recompose(true);
    return;
  }
  if (report.kind == PropertyKind::kPublished) return;
  if (report.kind == PropertyKind::kClientMark) AdoptIntoFrame(report.window);
  if (Refresh(report.window)) Recompose(false);
}

TopLevelWindow DesktopModel::EntryLocked(WindowId window, const Top& top) const {
  TopLevelWindow entry;
  entry.frame = HWND(window);
  entry.client = HWND(top.client ? top.client : window);
  entry.rect = top.rect;
  entry.visible = top.mapped;
  const ClientState& state = top.client ? top.clientState : top.state;
  entry.maximized = state.maximized;
  entry.fullScreen = state.fullScreen;
  entry.minimized = state.minimized;
  return entry;
}

std::vector<TopLevelWindow> DesktopModel::TopLevels() {
  TheDriver();  // the first question starts the driver, which reads the desktop once
  std::unique_lock lock(mutex_);
  WaitUntilScanned(lock);
  std::vector<TopLevelWindow> result;
  result.reserve(order_.size());
  for (auto it = order_.rbegin(); it != order_.rend(); ++it) {
    result.push_back(EntryLocked(*it, tops_.at(*it)));
  }
  return result;
}

std::optional<TopLevelWindow> DesktopModel::TopLevelOf(WindowId window) {
  TheDriver();  // the first question starts the driver, which reads the desktop once
  std::unique_lock lock(mutex_);
  WaitUntilScanned(lock);
  if (auto it = tops_.find(window); it != tops_.end()) return EntryLocked(window, it->second);
  auto frame = frameOf_.find(window);
  if (frame == frameOf_.end()) return std::nullopt;
  auto top = tops_.find(frame->second);
  if (top == tops_.end() || top->second.client != window) return std::nullopt;
  return EntryLocked(frame->second, top->second);
}

bool DesktopModel::IsTopLevel(WindowId window) {
  TheDriver();  // the first question starts the driver, which reads the desktop once
  std::unique_lock lock(mutex_);
  WaitUntilScanned(lock);
  return tops_.count(window) > 0;
}

}  // namespace mv::windowing

namespace mv {

std::vector<TopLevelWindow> TopLevelWindows() { return windowing::DesktopModel::Get().TopLevels(); }

bool FullScreenWindowCovers(const RECT& area) {
  for (const TopLevelWindow& top : TopLevelWindows()) {
    if (top.visible && top.fullScreen && !top.minimized && top.rect.left <= area.left &&
        top.rect.top <= area.top && top.rect.right >= area.right &&
        top.rect.bottom >= area.bottom) {
      return true;
    }
  }
  return false;
}

}  // namespace mv
