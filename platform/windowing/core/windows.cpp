// Classes, window creation and destruction, procedures, finding and walking windows.

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <shared_mutex>

#include "platform/base/text.h"
#include "platform/windowing/core/desktop_model.h"
#include "platform/windowing/core/events.h"
#include "platform/windowing/core/state.h"
#include "platform/windowing/windowing.h"

namespace mv {
namespace windowing {
namespace {

// Class name that ClassForCreation registers on first use when no program has registered it.
constexpr const char* kDialogClass = "#32770";

// Looks the name up case-folded under the state mutex, so "ABC" and "abc" find one class; the
// returned shared pointer keeps the record alive even if the class is unregistered afterwards.
std::shared_ptr<ClassRecord> FindClass(std::string_view name) {
  State& state = GetState();
  std::lock_guard lock(state.mutex);
  auto it = state.classes.find(FoldCase(name));
  return it == state.classes.end() ? nullptr : it->second;
}

// A registered class always wins, so a program may register its own class under the dialog name.
// If two threads race here, one RegisterClass returns 0, but the second FindClass still finds the
// winner's class.
std::shared_ptr<ClassRecord> ClassForCreation(std::string_view name) {
  if (auto cls = FindClass(name)) return cls;
  // The dialog class exists in every process on Windows; programs that only need a findable
  // window of that class (the configuration application's stand-in) get a plain one.
  if (EqualNoCase(name, kDialogClass)) {
    WNDCLASS dialog;
    dialog.className = kDialogClass;
    dialog.procedure = DefWindowProc;
    RegisterClass(dialog);
    return FindClass(name);
  }
  return nullptr;
}

// Window-system extents must be 1 to 32767: a width of 0 becomes 1 and 40000 becomes 32767, while
// the record's desired rectangle keeps the requested size.
int Extent(int value) { return std::clamp(value, 1, 32767); }

// Builds the driver request from the record's desired state. For example, left 10, top 20, width
// 0, height 50 gives the rectangle {10, 20, 11, 70}. Top-level windows pass parent 0, and only
// they may be unmanaged.
CreateRequest RequestFor(const WindowRecord& record, std::string_view title) {
  CreateRequest request;
  const RECT& r = record.desired.rect;
  request.parent = record.child() ? record.desired.parent : 0;
  request.rect = RECT{r.left, r.top, r.left + Extent(r.width()), r.top + Extent(r.height())};
  request.glass = record.glass;
  request.unmanaged = (record.desired.exStyle & WS_EX_UNMANAGED) && !record.child();
  request.background = record.windowClass->cls.background;
  request.cursor = record.windowClass->cls.cursor;
  request.className = record.windowClass->cls.className;
  request.title = std::string(title);
  request.transientFor = record.ownerWindow.id;
  request.thread = record.owner->tid;
  return request;
}

// For a top-level window the parent argument becomes its owner, and its desired parent is the
// root. WS_VISIBLE is stripped so the window appears only after WM_CREATE, when CreateWindowEx
// calls ShowWindow.
std::shared_ptr<WindowRecord> NewRecord(const std::shared_ptr<ClassRecord>& cls, uint32_t exStyle,
                                        std::string_view title, uint32_t style, const RECT& rect,
                                        HWND parent) {
  bool child = style & WS_CHILD;
  auto record = std::make_shared<WindowRecord>();
  record->owner = CurrentQueue();
  record->windowClass = cls;
  record->procedure = cls->cls.procedure;
  record->ownerWindow = child ? HWND() : parent;
  record->glass = exStyle & WS_EX_GLASS;
  record->text = std::string(title);
  record->desired.style = style & ~WS_VISIBLE;
  record->desired.exStyle = exStyle;
  record->desired.rect = rect;
  record->desired.parent = child ? parent.id : TheDriver().Root();
  return record;
}

struct DestroyHooks {
  std::shared_mutex mutex;  // held shared while hooks run, so removal waits for them
  std::vector<WindowDestroyedHook> hooks;
};
DestroyHooks& Hooks() {
  // Never destroyed: threads may still end, and report their windows, while the process exits.
  static DestroyHooks* hooks = new DestroyHooks;
  return *hooks;
}

// Top-level windows or children of parent, from the top of the window order down. A window
// manager's frame among the top-level windows stands for the program's window inside it, which
// is what programs look for and place, as the top-level windows of Windows are.
std::vector<HWND> Siblings(HWND parent) {
  std::vector<HWND> result;
  DesktopModel& model = DesktopModel::Get();
  for (WindowId id : TheDriver().Children(parent.id)) {
    // Frames are only substituted among top-level windows; children of a given parent are listed
    // as they are.
    std::optional<TopLevelWindow> top = parent ? std::nullopt : model.TopLevelOf(id);
    // A frame's entry becomes its client window, so the client takes the frame's place in the
    // stacking order.
    result.push_back(top && top->frame == HWND(id) ? top->client : HWND(id));
  }
  return result;
}

// Empty for windows without a record in this process, which ParentOf then asks the driver about.
std::optional<HWND> OwnParent(HWND hwnd) {
  return WithWindow(hwnd, [](WindowRecord& r) { return HWND(r.desired.parent); });
}

// The window's parent; for a program's window inside a window manager's frame, the desktop.
HWND ParentOf(HWND hwnd) {
  std::optional<HWND> own = OwnParent(hwnd);
  HWND parent = own ? *own : HWND();
  // Another process's window: the window system's parent is used, and a window it doesn't know has
  // no parent.
  if (!own) {
    WindowFacts facts = TheDriver().Facts(hwnd.id);
    if (!facts.exists) return nullptr;
    parent = HWND(facts.parent);
  }
  HWND root(TheDriver().Root());
  // Top-level windows and windows without a parent are answered directly, with no frame lookup.
  if (!parent || parent == root) return parent;
  auto top = DesktopModel::Get().TopLevelOf(hwnd.id);
  // A client inside its manager's frame reports the root, so the frame never shows up as a parent.
  return top && top->client == hwnd && top->frame == parent ? root : parent;
}

}  // namespace

// The shared lock lets several threads notify at once, while Add and Remove take it exclusively.
// Hooks therefore must not add or remove hooks from inside a call.
void NotifyWindowDestroyed(HWND hwnd, WindowEnd end) {
  DestroyHooks& hooks = Hooks();
  std::shared_lock lock(hooks.mutex);
  for (WindowDestroyedHook hook : hooks.hooks) hook(hwnd, end);
}

// Answers this process's windows from their records and the rest in one driver call. foreignAt
// maps result k back to its slot: for [own A, B, own C, D], foreign is [B, D], foreignAt is [1,
// 3], and found[1] lands in names[3]. If the driver returns fewer names, the remaining slots stay
// empty.
std::vector<std::string> ClassNamesOf(const std::vector<HWND>& windows) {
  std::vector<std::string> names(windows.size());
  std::vector<WindowId> foreign;
  std::vector<size_t> foreignAt;
  for (size_t i = 0; i < windows.size(); ++i) {
    if (auto record = FindRecord(windows[i])) {
      names[i] = record->windowClass->cls.className;
    } else {
      foreign.push_back(windows[i].id);
      foreignAt.push_back(i);
    }
  }
  if (foreign.empty()) return names;
  std::vector<std::string> found = TheDriver().ClassNames(foreign);
  for (size_t k = 0; k < found.size() && k < foreignAt.size(); ++k) names[foreignAt[k]] = found[k];
  return names;
}

// The snapshot is taken under the record's lock, and Publish runs after the lock is released.
void PublishWindowState(const std::shared_ptr<WindowRecord>& record) {
  // Other threads move and show windows too; publish one consistent picture.
  PublishedState state = WithRecord(*record, [](WindowRecord& r) {
    PublishedState s;
    s.style = r.desired.style;
    s.exStyle = r.desired.exStyle;
    s.zeroSize = r.zeroSize();
    s.glass = r.glass;
    // A negative width or height is published as 0.
    s.width = static_cast<uint32_t>(std::max(r.desired.rect.width(), 0));
    s.height = static_cast<uint32_t>(std::max(r.desired.rect.height(), 0));
    s.thread = static_cast<uint32_t>(r.owner ? r.owner->tid : 0);
    return s;
  });
  TheDriver().Publish(record->hwnd.id, state);
}

}  // namespace windowing

using windowing::FindRecord;
using windowing::TheDriver;
using windowing::WindowRecord;
using windowing::WithWindow;

// ---- Classes ----

ATOM RegisterClass(const WNDCLASS& windowClass) {
  // Empty names are rejected. A name already registered in any letter case returns 0 and leaves
  // the existing class untouched. Atoms come from nextClassAtom in registration order.
  if (windowClass.className.empty()) return 0;
  windowing::State& state = windowing::GetState();
  std::lock_guard lock(state.mutex);
  std::string key = FoldCase(windowClass.className);
  if (state.classes.count(key)) return 0;
  auto record = std::make_shared<windowing::ClassRecord>();
  record->cls = windowClass;
  record->atom = state.nextClassAtom++;
  state.classes[key] = record;
  return record->atom;
}

// Only the name is removed; windows already created keep their shared ClassRecord and go on
// working.
bool UnregisterClass(std::string_view className) {
  windowing::State& state = windowing::GetState();
  std::lock_guard lock(state.mutex);
  return state.classes.erase(FoldCase(className)) > 0;
}

// A null output pointer turns this into an existence test. It goes through FindClass, so asking
// about the dialog class never registers it.
bool GetClassInfo(std::string_view className, WNDCLASS* windowClass) {
  auto cls = windowing::FindClass(className);
  if (!cls) return false;
  if (windowClass) *windowClass = cls->cls;
  return true;
}

// ---- Creation and destruction ----

HWND CreateWindowEx(uint32_t exStyle, std::string_view className, std::string_view title,
                    uint32_t style, int x, int y, int width, int height, HWND parent,
                    void* createParams) {
  auto cls = windowing::ClassForCreation(className);
  if (!cls) return nullptr;
  bool child = style & WS_CHILD;
  // A child window needs a parent; a top-level window may have none.
  if (child && !parent) return nullptr;
  // Negative sizes become 0 here, and RequestFor later raises 0 to 1 for the window system only.
  width = std::max(width, 0);
  height = std::max(height, 0);
  windowing::Driver& driver = TheDriver();
  auto record =
      windowing::NewRecord(cls, exStyle, title, style, RECT{x, y, x + width, y + height}, parent);
  windowing::CreateRequest request = windowing::RequestFor(*record, title);
  windowing::RequestNumber made = 0;
  windowing::WindowId id = driver.CreateWindow(request, &made);
  if (!id) return nullptr;
  record->hwnd = HWND(id);
  // The driver's request number for the creation is kept alongside the new id.
  record->created = made;
  // reported holds what the window system was asked for, with clamped extents; notified starts at
  // the desired rectangle.
  record->reported.rect = request.rect;
  record->reported.parent = record->desired.parent;
  record->notified.rect = record->desired.rect;
  {
    // From this block on, FindRecord finds the window, so messages sent to it reach its procedure.
    windowing::State& state = windowing::GetState();
    std::lock_guard lock(state.mutex);
    record->serial = state.nextSerial++;
    state.windows[id] = record;
  }
  windowing::PublishWindowState(record);
  // Another process may find this window and send to it the moment it is known; the window
  // system must have made it by then, or the message would be lost on a window not there yet.
  driver.Sync();

  // The title and class name are copied so the CREATESTRUCT pointers stay valid for both creation
  // messages.
  std::string name(title), classCopy(cls->cls.className);
  CREATESTRUCT create{createParams,      parent, height, width, y, x, style, name.c_str(),
                      classCopy.c_str(), exStyle};
  auto createParam = reinterpret_cast<LPARAM>(&create);
  // WM_NCCREATE returning 0 or WM_CREATE returning -1 aborts creation: the window is destroyed,
  // with its destroy messages and hooks, and null is returned.
  if (!windowing::CallProcedure(record, WM_NCCREATE, 0, createParam) ||
      windowing::CallProcedure(record, WM_CREATE, 0, createParam) == -1) {
    DestroyWindow(record->hwnd);
    return nullptr;
  }
  // Showing happens after the creation messages, because NewRecord removed WS_VISIBLE from the
  // stored style.
  if (style & WS_VISIBLE) ShowWindow(record->hwnd, SW_SHOW);
  return record->hwnd;
}

// Only windows with records here get messages. WM_DESTROY goes top-down in pre-order, and
// WM_NCDESTROY goes in reverse, so the parent gets it last. Hooks, however, run for every
// descendant the window system lists.
bool DestroyWindow(HWND hwnd) {
  auto record = FindRecord(hwnd);
  if (!record) return false;
  std::vector<std::shared_ptr<WindowRecord>> family{record};
  // Collected before any message is sent, so windows created or removed by the procedures don't
  // change who is told.
  std::vector<HWND> inside = EnumChildWindows(hwnd);
  for (HWND child : inside) {
    if (auto member = FindRecord(child)) family.push_back(member);
  }
  for (auto& member : family) windowing::CallProcedure(member, WM_DESTROY, 0, 0);
  for (auto it = family.rbegin(); it != family.rend(); ++it) {
    windowing::CallProcedure(*it, WM_NCDESTROY, 0, 0);
    windowing::ForgetWindow(*it);
  }
  // While the windows still exist on the window system: whatever draws into them stops first.
  for (auto it = inside.rbegin(); it != inside.rend(); ++it) {
    windowing::NotifyWindowDestroyed(*it, WindowEnd::kGoing);
  }
  windowing::NotifyWindowDestroyed(hwnd, WindowEnd::kGoing);
  TheDriver().DestroyWindow(hwnd.id);
  TheDriver().Flush();
  return true;
}

// Null is never a window. Windows of other processes count when the window system still has them.
bool IsWindow(HWND hwnd) {
  if (!hwnd) return false;
  if (FindRecord(hwnd)) return true;
  return TheDriver().Exists(hwnd.id);
}

// ---- Procedures ----

LRESULT CallWindowProc(WNDPROC procedure, HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  // A null procedure falls back to the default handling instead of being called.
  if (!procedure) return DefWindowProc(hwnd, message, wParam, lParam);
  return procedure(hwnd, message, wParam, lParam);
}

namespace {

// A null lParam sets empty text. Returns 0 without touching the window system when the window has
// no record here.
LRESULT DefaultSetText(HWND hwnd, LPARAM lParam) {
  std::string text = lParam ? reinterpret_cast<const char*>(lParam) : "";
  if (!WithWindow(hwnd, [&](WindowRecord& r) { return r.text = text, true; })) return 0;
  TheDriver().SetTitle(hwnd.id, text);
  TheDriver().Flush();
  return 1;
}

// size counts the terminating NUL: for text "Hello" and size 3, "He" is copied and 2 is returned.
// A zero size or a null buffer copies nothing.
LRESULT DefaultGetText(HWND hwnd, WPARAM size, LPARAM lParam) {
  if (size == 0 || !lParam) return 0;
  return WithWindow(hwnd,
                    [&](WindowRecord& r) {
                      size_t count = std::min<size_t>(r.text.size(), size - 1);
                      auto* buffer = reinterpret_cast<char*>(lParam);
                      std::memcpy(buffer, r.text.data(), count);
                      buffer[count] = '\0';
                      return static_cast<LRESULT>(count);
                    })
      .value_or(0);
}

// x goes in the low 16 bits and y in the high ones: x = -1, y = 2 gives 0x0002FFFF. Negative
// values survive only as 16-bit two's complement, so receivers must sign-extend.
LPARAM PackPoint(int x, int y) {
  return static_cast<LPARAM>((static_cast<uint32_t>(y & 0xFFFF) << 16) |
                             static_cast<uint32_t>(x & 0xFFFF));
}

}  // namespace

LRESULT DefWindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    // Returning nonzero lets CreateWindowEx continue, since a zero WM_NCCREATE result aborts
    // creation.
    case WM_NCCREATE:
    case WM_QUERYENDSESSION:
    case WM_ERASEBKGND:  // the window system cleared the background already
      return 1;
    case WM_NCHITTEST:
      return 1;  // HTCLIENT
    case WM_MOUSEACTIVATE:
      return 1;  // MA_ACTIVATE
    case WM_SETTEXT:
      return DefaultSetText(hwnd, lParam);
    case WM_GETTEXTLENGTH:
      return WithWindow(hwnd, [](WindowRecord& r) { return static_cast<LRESULT>(r.text.size()); })
          .value_or(0);
    case WM_GETTEXT:
      return DefaultGetText(hwnd, wParam, lParam);
    case WM_PAINT: {
      PAINTSTRUCT paint;
      if (BeginPaint(hwnd, &paint)) EndPaint(hwnd, &paint);
      return 0;
    }
    case WM_CLOSE:
      DestroyWindow(hwnd);
      return 0;
    // A null WINDOWPOS is ignored. Otherwise it becomes WM_MOVE and WM_SIZE, each skipped when its
    // SWP_NO flag is set.
    case WM_WINDOWPOSCHANGED: {
      auto* pos = reinterpret_cast<const WINDOWPOS*>(lParam);
      if (!pos) return 0;
      if (!(pos->flags & SWP_NOMOVE)) SendMessage(hwnd, WM_MOVE, 0, PackPoint(pos->x, pos->y));
      if (!(pos->flags & SWP_NOSIZE)) SendMessage(hwnd, WM_SIZE, 0, PackPoint(pos->cx, pos->cy));
      return 0;
    }
    default:
      return 0;
  }
}

// Windows of this process answer every index from their record. For others, only the two style
// indexes are read, from published state; everything else is 0.
intptr_t GetWindowLongPtr(HWND hwnd, int index) {
  auto own = WithWindow(hwnd, [index](WindowRecord& r) -> intptr_t {
    switch (index) {
      case GWLP_WNDPROC:
        return reinterpret_cast<intptr_t>(r.procedure);
      case GWLP_USERDATA:
        return r.userData;
      case GWLP_ID:
        return r.id;
      case GWL_EXSTYLE:
        return r.desired.exStyle;
      case GWL_STYLE:
        return r.desired.style;
      default:
        return 0;
    }
  });
  if (own) return *own;
  if (index != GWL_STYLE && index != GWL_EXSTYLE) return 0;
  auto published = TheDriver().Published(hwnd.id);
  if (index == GWL_EXSTYLE) return published ? published->exStyle : 0;
  uint32_t style = published ? published->style : 0;
  // A window of the system that has no size yet says itself whether it is meant to be shown.
  if (!published || !published->zeroSize) {
    style &= ~WS_VISIBLE;
    if (TheDriver().Facts(hwnd.id).mapped) style |= WS_VISIBLE;
  }
  return static_cast<intptr_t>(style);
}

namespace {

// Another process's window: only its published styles can change from here.
intptr_t SetForeignStyle(HWND hwnd, int index, intptr_t value) {
  // Other indexes, or a window that published nothing, return 0 and change nothing. Unlike our own
  // windows, the WS_VISIBLE bit is stored as given.
  if (index != GWL_STYLE && index != GWL_EXSTYLE) return 0;
  auto state = TheDriver().Published(hwnd.id);
  if (!state) return 0;
  uint32_t& field = index == GWL_STYLE ? state->style : state->exStyle;
  intptr_t previous = field;
  field = static_cast<uint32_t>(value);
  TheDriver().Publish(hwnd.id, *state);
  // Clearing WS_EX_LAYERED drops any opacity set on the window system.
  if (index == GWL_EXSTYLE && !(value & WS_EX_LAYERED)) TheDriver().SetOpacity(hwnd.id, {});
  TheDriver().Flush();
  return previous;
}

}  // namespace

intptr_t SetWindowLongPtr(HWND hwnd, int index, intptr_t value) {
  auto record = FindRecord(hwnd);
  if (!record) return SetForeignStyle(hwnd, index, value);
  bool republish = false;
  bool layeredOff = false;
  // All fields change under the record's lock. Publishing and opacity calls wait until the lock is
  // released.
  intptr_t previous = windowing::WithRecord(*record, [&](WindowRecord& r) -> intptr_t {
    intptr_t before = 0;
    switch (index) {
      case GWLP_WNDPROC:
        before = reinterpret_cast<intptr_t>(r.procedure);
        r.procedure = reinterpret_cast<WNDPROC>(value);
        break;
      case GWLP_USERDATA:
        before = r.userData;
        r.userData = value;
        break;
      case GWLP_ID:
        before = r.id;
        r.id = value;
        break;
      case GWL_STYLE:
        before = r.desired.style;
        // Visibility changes only through ShowWindow, as the window system must follow it.
        r.desired.style =
            (static_cast<uint32_t>(value) & ~WS_VISIBLE) | (r.desired.style & WS_VISIBLE);
        republish = true;
        break;
      case GWL_EXSTYLE:
        before = r.desired.exStyle;
        // True only when the bit goes from set to clear. Setting it, or leaving it clear, keeps
        // alpha and opacity as they are.
        layeredOff = (r.desired.exStyle & WS_EX_LAYERED) && !(value & WS_EX_LAYERED);
        r.desired.exStyle = static_cast<uint32_t>(value);
        if (layeredOff) r.alpha = 255;
        republish = true;
        break;
      default:
        break;
    }
    return before;
  });
  if (republish) windowing::PublishWindowState(record);
  if (layeredOff) TheDriver().SetOpacity(hwnd.id, {});
  // Flushes even when the index was unknown and nothing changed.
  TheDriver().Flush();
  return previous;
}

// ---- Finding and walking ----

HWND FindWindow(const char* className, const char* title) {
  // Searches top-level windows only.
  return FindWindowEx(nullptr, nullptr, className, title);
}

// childAfter must be among the candidates, or the search fails. Null class and title match
// anything, and both compare case-insensitively. Titles come from GetWindowText, which sends
// messages to our own windows.
HWND FindWindowEx(HWND parent, HWND childAfter, const char* className, const char* title) {
  std::vector<HWND> candidates = windowing::Siblings(parent);
  if (childAfter) {
    auto it = std::find(candidates.begin(), candidates.end(), childAfter);
    if (it == candidates.end()) return nullptr;
    // Drops childAfter itself as well, so the search resumes just below it.
    candidates.erase(candidates.begin(), it + 1);
  }
  if (className) {
    std::vector<std::string> names = windowing::ClassNamesOf(candidates);
    std::vector<HWND> matching;
    for (size_t i = 0; i < candidates.size(); ++i) {
      if (EqualNoCase(names[i], className)) matching.push_back(candidates[i]);
    }
    candidates.swap(matching);
  }
  for (HWND hwnd : candidates) {
    if (!title || EqualNoCase(GetWindowText(hwnd), title)) return hwnd;
  }
  return nullptr;
}

std::vector<HWND> EnumWindows() { return windowing::Siblings(nullptr); }

// A null parent gives no windows here, whereas Siblings(nullptr) lists the top-level ones.
std::vector<HWND> GetChildWindows(HWND parent) {
  if (!parent) return {};
  return windowing::Siblings(parent);
}

// Depth-first, each window before its descendants: A with children B (which holds C) and D gives
// B, C, D.
std::vector<HWND> EnumChildWindows(HWND parent) {
  std::vector<HWND> result;
  for (HWND child : GetChildWindows(parent)) {
    result.push_back(child);
    std::vector<HWND> below = EnumChildWindows(child);
    result.insert(result.end(), below.begin(), below.end());
  }
  return result;
}

HWND GetWindow(HWND hwnd, UINT relation) {
  if (!hwnd) return nullptr;
  if (relation == GW_OWNER) {
    // A window of ours without an owner gives null, as NewRecord left ownerWindow empty.
    if (auto record = FindRecord(hwnd)) return record->ownerWindow;
    return HWND(TheDriver().TransientFor(hwnd.id));
  }
  if (relation == GW_CHILD) {
    auto children = GetChildWindows(hwnd);
    return children.empty() ? HWND() : children.front();
  }
  HWND parent = GetAncestor(hwnd, GA_PARENT);
  // Mapping the desktop to null makes Siblings list top-level windows with frames replaced by
  // clients, so a client is found among them.
  if (parent == GetDesktopWindow()) parent = nullptr;
  std::vector<HWND> siblings = windowing::Siblings(parent);
  auto it = std::find(siblings.begin(), siblings.end(), hwnd);
  if (it == siblings.end()) return nullptr;
  // Siblings run top-down, so GW_HWNDNEXT is the window just below and GW_HWNDPREV the one above.
  switch (relation) {
    case GW_HWNDFIRST:
      return siblings.front();
    case GW_HWNDLAST:
      return siblings.back();
    case GW_HWNDNEXT:
      return it + 1 == siblings.end() ? HWND() : *(it + 1);
    case GW_HWNDPREV:
      return it == siblings.begin() ? HWND() : *(it - 1);
    default:
      return nullptr;
  }
}

// A top-level window without an owner gives null.
HWND GetParent(HWND hwnd) {
  HWND parent = GetAncestor(hwnd, GA_PARENT);
  if (parent && parent != GetDesktopWindow()) return parent;
  return GetWindow(hwnd, GW_OWNER);
}

// Every flag other than GA_PARENT walks up to the topmost window below the desktop. The 256-step
// cap bounds the walk if parents ever form a loop.
HWND GetAncestor(HWND hwnd, UINT flags) {
  if (!hwnd) return nullptr;
  if (flags == GA_PARENT) return windowing::ParentOf(hwnd);
  HWND desktop = GetDesktopWindow();
  HWND current = hwnd;
  for (int depth = 0; depth < 256; ++depth) {
    HWND parent = windowing::ParentOf(current);
    if (!parent || parent == desktop) return current;
    current = parent;
  }
  return current;
}

HWND SetParent(HWND hwnd, HWND newParent) {
  windowing::Driver& driver = TheDriver();
  // A null new parent moves the window to the root.
  windowing::WindowId parent = newParent ? newParent.id : driver.Root();
  if (auto record = FindRecord(hwnd)) {
    // The position relative to the parent stays, as on Windows.
    std::optional<POINT> at;
    HWND previous = windowing::WithRecord(*record, [&](WindowRecord& r) {
      HWND before(r.desired.parent);
      r.desired.parent = parent;
      at = POINT{r.desired.rect.left, r.desired.rect.top};
      // inFlight stays raised while the driver call runs, and the request number is recorded once
      // it returns.
      ++r.pending.inFlight;
      return before;
    });
    windowing::RequestNumber request = driver.Reparent(hwnd.id, parent, *at);
    windowing::WithRecord(*record, [&](WindowRecord& r) {
      r.pending.reparent = request;
      return --r.pending.inFlight;
    });
    // Other processes ask the server right after; our own model follows at once.
    driver.Barrier();
    // A window previously at the desktop reports null, as do other processes' windows moved from
    // the root.
    return previous == GetDesktopWindow() ? HWND() : previous;
  }
  windowing::WindowFacts facts = driver.Facts(hwnd.id);
  if (!facts.exists) return nullptr;
  // Another process's window keeps its current position within its parent.
  driver.Reparent(hwnd.id, parent, POINT{facts.inParent.left, facts.inParent.top});
  driver.Sync();
  return facts.parent == driver.Root() ? HWND() : HWND(facts.parent);
}

HWND GetDesktopWindow() { return HWND(TheDriver().Root()); }

std::string GetClassName(HWND hwnd) {
  if (!hwnd) return {};
  // Null gives an empty name without asking the driver.
  return windowing::ClassNamesOf({hwnd}).front();
}

std::string GetWindowText(HWND hwnd) {
  if (FindRecord(hwnd)) {
    LRESULT length = 0;
    // Each of the two messages waits at most 5000 ms. A failure or nonpositive length yields empty
    // text.
    if (!SendMessageTimeout(hwnd, WM_GETTEXTLENGTH, 0, 0, SMTO_ABORTIFHUNG, 5000, &length) ||
        length <= 0) {
      return {};
    }
    std::string buffer(static_cast<size_t>(length) + 1, '\0');
    LRESULT copied = 0;
    SendMessageTimeout(hwnd, WM_GETTEXT, buffer.size(), reinterpret_cast<LPARAM>(buffer.data()),
                       SMTO_ABORTIFHUNG, 5000, &copied);
    // The result is trimmed to what was copied, clamped to 0..length: length 5 and copied 5 give
    // "Hello" without the NUL.
    buffer.resize(static_cast<size_t>(std::clamp<LRESULT>(copied, 0, length)));
    return buffer;
  }
  // Other processes' windows use the window system's title, or empty text when there is none.
  return TheDriver().Title(hwnd.id).value_or(std::string());
}

bool SetWindowText(HWND hwnd, std::string_view text) {
  std::string copy(text);
  if (FindRecord(hwnd)) {
    LRESULT result = 0;
    // Succeeds only when the procedure returns nonzero; a timeout leaves result at 0.
    SendMessageTimeout(hwnd, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(copy.c_str()),
                       SMTO_ABORTIFHUNG, 5000, &result);
    return result != 0;
  }
  windowing::Driver& driver = TheDriver();
  if (!driver.Exists(hwnd.id)) return false;
  if (driver.Published(hwnd.id)) {
    // One of the system's windows in another process: its procedure decides.
    LRESULT result = 0;
    return windowing::SendTextToProcess(hwnd, copy, &result) && result != 0;
  }
  // A window without published state gets its title set directly.
  driver.SetTitle(hwnd.id, copy);
  driver.Flush();
  return true;
}

pid_t GetWindowThreadProcessId(HWND hwnd, pid_t* processId) {
  // Cleared first, so every failing path reports process 0.
  if (processId) *processId = 0;
  if (auto record = FindRecord(hwnd)) {
    if (processId) *processId = getpid();
    // Our own windows report this process and their queue's thread.
    return record->owner->tid;
  }
  auto owner = GetWindowOwner(hwnd);
  if (!owner) return 0;
  if (processId) *processId = owner->pid;
  // The owner thread is what the window published about itself; only the system's windows
  // publish it.
  auto published = TheDriver().Published(hwnd.id);
  return published ? static_cast<pid_t>(published->thread) : 0;
}

bool HasDisplay() { return TheDriver().Connected(); }

// Null hooks and duplicates are ignored.
void AddWindowDestroyedHook(WindowDestroyedHook hook) {
  if (!hook) return;
  windowing::DestroyHooks& hooks = windowing::Hooks();
  std::unique_lock lock(hooks.mutex);
  if (std::find(hooks.hooks.begin(), hooks.hooks.end(), hook) == hooks.hooks.end()) {
    hooks.hooks.push_back(hook);
  }
}

// The exclusive lock waits for running notifications, so a removed hook is not running once this
// returns.
void RemoveWindowDestroyedHook(WindowDestroyedHook hook) {
  windowing::DestroyHooks& hooks = windowing::Hooks();
  std::unique_lock lock(hooks.mutex);
  std::erase(hooks.hooks, hook);
}

}  // namespace mv
