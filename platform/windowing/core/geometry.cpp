// Showing, hiding, moving, sizing and stacking windows, and the states that go with them.
//
// A window of no width or height cannot exist on a window system. Such a window keeps its
// logical size here and in its published state, while the window system holds an unmapped 1x1
// stand-in; showing it only records the wish, and it appears once it gets a size.
//
// Our own changes are made on the owner thread (a SetWindowPos from another thread is sent
// there, from another process posted there), so the procedure sees WM_WINDOWPOSCHANGING first;
// changes others make straight at the window system arrive as reports (live_state.cpp).

#include <algorithm>

#include "platform/base/text.h"
#include "platform/windowing/core/desktop_model.h"
#include "platform/windowing/core/state.h"
#include "platform/windowing/windowing.h"

namespace mv {
namespace windowing {
namespace {

// How long a SetWindowPos from another thread waits for the owner thread to carry it out.
constexpr uint32_t kOwnerWaitMs = 5000;

int Extent(int value) { return std::clamp(value, 1, 32767); }

// Map or unmap on the window system, remembering the request so that reports from before it
// are not taken for someone else's change.
void RequestMap(const std::shared_ptr<WindowRecord>& record, bool shown) {
  WithRecord(*record, [](WindowRecord& r) { return ++r.pending.inFlight; });
  RequestNumber request = TheDriver().Map(record->hwnd.id, shown);
  WithRecord(*record, [&](WindowRecord& r) {
    r.pending.map = request;
    return --r.pending.inFlight;
  });
}

// Our own changes to top-level windows are in the desktop model when the call returns.
void Settle(const std::shared_ptr<WindowRecord>& record) {
  if (record->child()) {
    TheDriver().Sync();
  } else {
    TheDriver().Barrier();
  }
}

bool Maximize(HWND hwnd) {
  Driver& driver = TheDriver();
  RECT current{};
  GetWindowRect(hwnd, &current);
  auto record = FindRecord(hwnd);
  if (record) {
    WithRecord(*record, [&](WindowRecord& r) {
      if (!r.desired.maximized) r.desired.restoreRect = current;
      r.desired.maximized = true;
      r.desired.style |= WS_MAXIMIZE;
      return true;
    });
  }
  if (driver.WindowManagerRuns()) {
    driver.AskClientState(hwnd.id, true);
    ShowWindow(hwnd, SW_SHOW);
    SetForegroundWindow(hwnd);
    return true;
  }
  // Without a window manager this layer keeps the state one would.
  MONITORINFO info;
  GetMonitorInfo(MonitorFromWindow(hwnd, MONITOR_DEFAULTTONEAREST), &info);
  RECT work = info.rcWork;
  SetWindowPos(hwnd, HWND_TOP, work.left, work.top, work.width(), work.height(), 0);
  ClientState state = driver.ClientStateOf(hwnd.id);
  state.maximized = true;
  driver.SetClientState(hwnd.id, state);
  if (record) PublishWindowState(record);
  ShowWindow(hwnd, SW_SHOW);
  SetForegroundWindow(hwnd);
  driver.Barrier();
  return true;
}

void Restore(HWND hwnd) {
  Driver& driver = TheDriver();
  auto record = FindRecord(hwnd);
  std::optional<RECT> restore;
  if (record) {
    WithRecord(*record, [&](WindowRecord& r) {
      if (r.desired.maximized) restore = r.desired.restoreRect;
      r.desired.maximized = false;
      r.desired.style &= ~WS_MAXIMIZE;
      return true;
    });
  }
  if (driver.WindowManagerRuns()) {
    driver.AskClientState(hwnd.id, false);
    return;
  }
  ClientState state = driver.ClientStateOf(hwnd.id);
  state.maximized = false;
  driver.SetClientState(hwnd.id, state);
  if (restore) {
    SetWindowPos(hwnd, nullptr, restore->left, restore->top, restore->width(), restore->height(),
                 SWP_NOZORDER | SWP_NOACTIVATE);
  }
  if (record) PublishWindowState(record);
  driver.Barrier();
}

// The owner of a top-level window when placing it as asked would put it below that owner,
// else null.
HWND OwnerBelow(HWND hwnd, HWND insertAfter) {
  if (insertAfter == HWND_TOP || insertAfter == HWND_TOPMOST) return nullptr;
  HWND owner = GetWindow(hwnd, GW_OWNER);
  if (!owner || GetAncestor(hwnd, GA_PARENT) != GetDesktopWindow() ||
      GetAncestor(owner, GA_PARENT) != GetDesktopWindow()) {
    return nullptr;
  }
  std::vector<HWND> order = EnumWindows();  // from the top
  auto position = [&](HWND w) { return std::find(order.begin(), order.end(), w) - order.begin(); };
  return position(insertAfter) >= position(owner) ? owner : HWND();
}

bool IsDesktopClass(std::string_view className) {
  return EqualNoCase(className, "Progman") || EqualNoCase(className, "WorkerW");
}

// Where a top-level window sent to the bottom lands: just above the highest of the shell's
// desktop windows and of its owner (an owned window never goes below its owner), which this
// returns, or null for the very bottom. *above tells whether the window lies above it now.
HWND BottomFloor(HWND hwnd, bool* above) {
  *above = false;
  // The desktop's own windows themselves go to the very bottom.
  if (IsDesktopClass(GetClassName(hwnd))) return nullptr;
  std::vector<HWND> order = EnumWindows();  // from the top
  std::vector<std::string> names = ClassNamesOf(order);
  HWND owner = GetWindow(hwnd, GW_OWNER);
  for (size_t i = 0; i < order.size(); ++i) {
    if (order[i] == hwnd) {
      *above = true;
    } else if (order[i] == owner || IsDesktopClass(names[i])) {
      return order[i];
    }
  }
  return nullptr;
}

// A window manager keeps the windows it frames in layers by their role and takes no sibling to
// stack against: lowered, a window goes under all of its kind; raised, over all of them. A
// floor of another kind is kept below by the layers. Under a floor of its own kind the window
// must never go (a glass window owned by the shell's desktop window, of the desktop's kind,
// would vanish under it), so the nearest the manager comes to that bottom is to leave a window
// above its floor where it is, and to raise one that lies under it.
std::optional<Stacking> BottomStacking(HWND hwnd) {
  bool above = false;
  HWND floor = BottomFloor(hwnd, &above);
  if (!floor) return Stacking{StackMode::kBottom, 0};
  auto own = WithWindow(hwnd, [](WindowRecord& r) { return r.desired.parent; });
  WindowId parent = own ? *own : TheDriver().Facts(hwnd.id).parent;
  if (parent == TheDriver().Root()) return Stacking{StackMode::kAboveSibling, floor.id};
  if (GetWindowRole(floor) != GetWindowRole(hwnd)) return Stacking{StackMode::kBottom, 0};
  if (above) return std::nullopt;
  return Stacking{StackMode::kTop, 0};
}

std::optional<Stacking> StackingFor(HWND hwnd, HWND insertAfter) {
  if (insertAfter == HWND_NOTOPMOST) return std::nullopt;
  if (insertAfter == HWND_BOTTOM) return BottomStacking(hwnd);
  // An owned window never goes below its owner: at most down to just above it.
  if (HWND owner = OwnerBelow(hwnd, insertAfter)) {
    return Stacking{StackMode::kAboveSibling, owner.id};
  }
  if (insertAfter == HWND_TOP || insertAfter == HWND_TOPMOST) return Stacking{StackMode::kTop, 0};
  // Directly under the given sibling: "insert after" in the window order.
  return Stacking{StackMode::kBelowSibling, insertAfter.id};
}

RECT Target(const RECT& current, const WINDOWPOS& pos) {
  RECT target = current;
  if (!(pos.flags & SWP_NOMOVE)) {
    target = RECT{pos.x, pos.y, pos.x + current.width(), pos.y + current.height()};
  }
  if (!(pos.flags & SWP_NOSIZE)) {
    target.right = target.left + pos.cx;
    target.bottom = target.top + pos.cy;
  }
  return target;
}

ConfigureRequest ConfigureFor(HWND hwnd, const RECT& target, const WINDOWPOS& pos) {
  ConfigureRequest request;
  if (!(pos.flags & SWP_NOMOVE)) request.position = POINT{target.left, target.top};
  if (!(pos.flags & SWP_NOSIZE)) {
    request.size = SIZE{Extent(target.width()), Extent(target.height())};
  }
  if (!(pos.flags & SWP_NOZORDER)) request.stacking = StackingFor(hwnd, pos.insertAfter);
  return request;
}

bool ShowInternal(HWND hwnd, int command, bool sendMessages);

// Moves, sizes and stacks the window at the window system; returns its new rectangle.
RECT Configure(const std::shared_ptr<WindowRecord>& record, const WINDOWPOS& pos) {
  RECT target{};
  bool wasZero = false, zero = false, wantVisible = false;
  WithRecord(*record, [&](WindowRecord& r) {
    target = Target(r.desired.rect, pos);
    wasZero = r.zeroSize();
    r.desired.rect = target;
    zero = r.zeroSize();
    wantVisible = r.desired.style & WS_VISIBLE;
    return ++r.pending.inFlight;
  });
  if (pos.flags & SWP_SHOWWINDOW) wantVisible = true;
  if (pos.flags & SWP_HIDEWINDOW) wantVisible = false;
  RequestNumber number =
      TheDriver().Configure(record->hwnd.id, ConfigureFor(record->hwnd, target, pos));
  WithRecord(*record, [&](WindowRecord& r) {
    r.pending.configure = number;
    return --r.pending.inFlight;
  });
  if (zero != wasZero) PublishWindowState(record);
  if (zero) {
    // The window system's stand-in stays hidden; showing only records the wish.
    if (!wasZero) RequestMap(record, false);
    if (pos.flags & (SWP_SHOWWINDOW | SWP_HIDEWINDOW)) {
      WithRecord(*record, [&](WindowRecord& r) {
        r.desired.style =
            wantVisible ? (r.desired.style | WS_VISIBLE) : (r.desired.style & ~WS_VISIBLE);
        return r.notified.visible = wantVisible;
      });
    }
  } else if (pos.flags & (SWP_SHOWWINDOW | SWP_HIDEWINDOW)) {
    ShowInternal(record->hwnd, wantVisible ? SW_SHOWNA : SW_HIDE, true);
  } else if (wasZero && wantVisible) {
    RequestMap(record, true);
  }
  return target;
}

// SetWindowPos on the owner thread of one of our windows.
bool PlaceOwnWindow(const std::shared_ptr<WindowRecord>& record, WINDOWPOS pos) {
  HWND hwnd = record->hwnd;
  if (!(pos.flags & SWP_NOSENDCHANGING)) {
    CallProcedure(record, WM_WINDOWPOSCHANGING, 0, reinterpret_cast<LPARAM>(&pos));
  }
  RECT target = Configure(record, pos);
  // Stacking and geometry are read back by other processes at once.
  Settle(record);
  std::optional<RECT> onScreen = record->child() ? std::nullopt : ScreenRectOf(hwnd);
  pos.x = onScreen ? onScreen->left : target.left;
  pos.y = onScreen ? onScreen->top : target.top;
  pos.cx = target.width();
  pos.cy = target.height();
  WithRecord(*record, [&](WindowRecord& r) {
    return r.notified.rect = RECT{pos.x, pos.y, pos.x + pos.cx, pos.y + pos.cy};
  });
  CallProcedure(record, WM_WINDOWPOSCHANGED, 0, reinterpret_cast<LPARAM>(&pos));
  return true;
}

// Another process's window that is not one of the system's: straight at the window system.
bool PlaceForeignWindow(HWND hwnd, const WINDOWPOS& pos) {
  Driver& driver = TheDriver();
  WindowFacts facts = driver.Facts(hwnd.id);
  if (!facts.exists) return false;
  RECT target = Target(facts.inParent, pos);
  driver.Configure(hwnd.id, ConfigureFor(hwnd, target, pos));
  if (pos.flags & SWP_SHOWWINDOW) driver.Map(hwnd.id, true);
  if (pos.flags & SWP_HIDEWINDOW) driver.Map(hwnd.id, false);
  driver.Sync();
  return true;
}

bool ShowForeign(HWND hwnd, bool show) {
  Driver& driver = TheDriver();
  WindowFacts facts = driver.Facts(hwnd.id);
  if (!facts.exists) return false;
  bool wasVisible = facts.mapped;
  auto state = driver.Published(hwnd.id);
  if (state) {
    if (state->zeroSize) wasVisible = state->style & WS_VISIBLE;
    state->style = show ? (state->style | WS_VISIBLE) : (state->style & ~WS_VISIBLE);
    driver.Publish(hwnd.id, *state);
  }
  if (!(state && state->zeroSize)) driver.Map(hwnd.id, show);
  driver.Sync();
  return wasVisible;
}

bool ShowInternal(HWND hwnd, int command, bool sendMessages) {
  if (command == SW_MAXIMIZE) {
    bool wasVisible = GetWindowLongPtr(hwnd, GWL_STYLE) & WS_VISIBLE;
    Maximize(hwnd);
    return wasVisible;
  }
  if ((command == SW_RESTORE || command == SW_SHOWNORMAL) && IsZoomed(hwnd)) Restore(hwnd);
  bool show = command != SW_HIDE && command != SW_MINIMIZE;
  auto record = FindRecord(hwnd);
  if (!record) return ShowForeign(hwnd, show);
  bool wasVisible = false, zero = false;
  WithRecord(*record, [&](WindowRecord& r) {
    wasVisible = r.desired.style & WS_VISIBLE;
    zero = r.zeroSize();
    r.desired.style = show ? (r.desired.style | WS_VISIBLE) : (r.desired.style & ~WS_VISIBLE);
    return r.notified.visible = show;
  });
  if (wasVisible == show) {
    // The window system follows our wish, whatever happened to the window meanwhile.
    if (!zero) RequestMap(record, show);
    TheDriver().Flush();
    return wasVisible;
  }
  if (sendMessages && record->owner == CurrentQueue()) {
    CallProcedure(record, WM_SHOWWINDOW, show ? 1 : 0, 0);
  }
  PublishWindowState(record);
  if (!zero) RequestMap(record, show);
  Settle(record);
  return wasVisible;
}

}  // namespace

std::optional<RECT> ScreenRectOf(HWND hwnd) {
  Driver& driver = TheDriver();
  RECT rect{};
  WindowId parent = 0;
  // Up through our own windows, then one question for the first window that is not ours.
  for (int depth = 0; depth < 256; ++depth) {
    auto step = WithWindow(hwnd, [&](WindowRecord& r) {
      RECT mine = r.desired.rect;
      if (depth == 0) {
        rect = mine;
      } else {
        rect.left += mine.left, rect.right += mine.left;
        rect.top += mine.top, rect.bottom += mine.top;
      }
      return r.desired.parent;
    });
    if (!step) {
      if (depth == 0) return std::nullopt;
      break;
    }
    parent = *step;
    if (!parent || parent == driver.Root()) return rect;
    hwnd = HWND(parent);
  }
  POINT origin{};
  if (auto top = DesktopModel::Get().TopLevelOf(hwnd.id); top && top->frame == hwnd) {
    origin = POINT{top->rect.left, top->rect.top};
  } else {
    WindowFacts facts = driver.Facts(hwnd.id);
    if (!facts.exists) return std::nullopt;
    origin = facts.onScreen;
  }
  rect.left += origin.x, rect.right += origin.x;
  rect.top += origin.y, rect.bottom += origin.y;
  return rect;
}

}  // namespace windowing

using windowing::FindRecord;
using windowing::TheDriver;
using windowing::WindowRecord;
using windowing::WithRecord;
using windowing::WithWindow;

bool ShowWindow(HWND hwnd, int command) { return windowing::ShowInternal(hwnd, command, true); }

bool ShowWindowAsync(HWND hwnd, int command) {
  // What "async" spares is waiting on the owner thread, so the procedure is not called from
  // another thread.
  auto record = FindRecord(hwnd);
  return windowing::ShowInternal(hwnd, command,
                                 record && record->owner == windowing::CurrentQueue());
}

bool SetWindowPos(HWND hwnd, HWND insertAfter, int x, int y, int width, int height, UINT flags) {
  WINDOWPOS pos{hwnd, insertAfter, x, y, std::max(width, 0), std::max(height, 0), flags};
  auto record = FindRecord(hwnd);
  if (!record) {
    windowing::Driver& driver = TheDriver();
    if (!driver.Published(hwnd.id)) return windowing::PlaceForeignWindow(hwnd, pos);
    // One of the system's windows in another process: its owner thread carries it out, and
    // nobody waits for it, so two processes moving each other's windows never stall.
    windowing::PlacementRequest placement{x, y, pos.cx, pos.cy, flags, insertAfter.id};
    return driver.PostPlacement(hwnd.id, placement);
  }
  if (record->owner == windowing::CurrentQueue()) return windowing::PlaceOwnWindow(record, pos);
  auto call = [record, pos]() -> LRESULT { return windowing::PlaceOwnWindow(record, pos); };
  if (flags & SWP_ASYNCWINDOWPOS) {
    windowing::SentItem item;
    item.kind = windowing::SentItem::Kind::kCall;
    item.hwnd = hwnd;
    item.call = call;
    return windowing::QueueSent(record->owner, std::move(item));
  }
  return windowing::RunOnOwner(record, call, windowing::kOwnerWaitMs).value_or(0) != 0;
}

bool MoveWindow(HWND hwnd, int x, int y, int width, int height, bool repaint) {
  return SetWindowPos(hwnd, nullptr, x, y, width, height,
                      SWP_NOZORDER | SWP_NOACTIVATE | (repaint ? 0 : SWP_NOREDRAW));
}

bool GetWindowRect(HWND hwnd, RECT* rect) {
  if (!rect || !hwnd) return false;
  if (hwnd == GetDesktopWindow()) {
    SIZE root = windowing::DesktopModel::Get().Monitors().root;
    *rect = RECT{0, 0, root.cx, root.cy};
    return true;
  }
  if (FindRecord(hwnd)) {
    auto onScreen = windowing::ScreenRectOf(hwnd);
    if (!onScreen) return false;
    *rect = *onScreen;
    return true;
  }
  windowing::Driver& driver = TheDriver();
  windowing::WindowFacts facts = driver.Facts(hwnd.id);
  if (!facts.exists) return false;
  int width = facts.inParent.width(), height = facts.inParent.height();
  if (auto published = driver.Published(hwnd.id); published && published->zeroSize) {
    width = static_cast<int>(published->width);
    height = static_cast<int>(published->height);
  }
  *rect =
      RECT{facts.onScreen.x, facts.onScreen.y, facts.onScreen.x + width, facts.onScreen.y + height};
  return true;
}

bool GetClientRect(HWND hwnd, RECT* rect) {
  RECT window;
  if (!rect || !GetWindowRect(hwnd, &window)) return false;
  *rect = RECT{0, 0, window.width(), window.height()};
  return true;
}

bool ScreenToClient(HWND hwnd, POINT* point) {
  RECT window;
  if (!point || !GetWindowRect(hwnd, &window)) return false;
  point->x -= window.left;
  point->y -= window.top;
  return true;
}

bool ClientToScreen(HWND hwnd, POINT* point) {
  RECT window;
  if (!point || !GetWindowRect(hwnd, &window)) return false;
  point->x += window.left;
  point->y += window.top;
  return true;
}

bool IsWindowVisible(HWND hwnd) {
  HWND desktop = GetDesktopWindow();
  HWND current = hwnd;
  for (int depth = 0; current && depth < 256; ++depth) {
    if (!(GetWindowLongPtr(current, GWL_STYLE) & WS_VISIBLE)) return false;
    HWND parent = GetAncestor(current, GA_PARENT);
    if (!parent || parent == desktop) return true;
    current = parent;
  }
  return false;
}

bool IsWindowEnabled(HWND hwnd) {
  return IsWindow(hwnd) && !(GetWindowLongPtr(hwnd, GWL_STYLE) & WS_DISABLED);
}

bool EnableWindow(HWND hwnd, bool enable) {
  intptr_t style = GetWindowLongPtr(hwnd, GWL_STYLE);
  bool wasDisabled = style & WS_DISABLED;
  SetWindowLongPtr(hwnd, GWL_STYLE, enable ? (style & ~WS_DISABLED) : (style | WS_DISABLED));
  return wasDisabled;
}

bool IsZoomed(HWND hwnd) {
  if (auto own = WithWindow(hwnd, [](WindowRecord& r) { return r.desired.maximized; })) {
    return *own;
  }
  if (auto top = windowing::DesktopModel::Get().TopLevelOf(hwnd.id)) return top->maximized;
  return false;
}

bool IsIconic(HWND hwnd) {
  if (auto top = windowing::DesktopModel::Get().TopLevelOf(hwnd.id)) return top->minimized;
  return false;
}

bool SetWindowStrut(HWND hwnd, int left, int right, int top, int bottom) {
  if (!IsWindow(hwnd)) return false;
  std::optional<windowing::Strut> strut;
  if (left > 0 || right > 0 || top > 0 || bottom > 0) {
    constexpr int kWhole = 32767;  // each reservation spans its whole edge
    auto edge = [](int value) { return std::max(value, 0); };
    strut = windowing::Strut{edge(left), edge(right), edge(top), edge(bottom), true, 0,     kWhole,
                             0,          kWhole,      0,         kWhole,       0,    kWhole};
  }
  TheDriver().SetStrut(hwnd.id, strut);
  TheDriver().Barrier();
  return true;
}

bool SetWindowRole(HWND hwnd, WindowRole role) {
  if (!IsWindow(hwnd)) return false;
  TheDriver().SetRole(hwnd.id, role);
  TheDriver().Flush();
  return true;
}

WindowRole GetWindowRole(HWND hwnd) {
  return IsWindow(hwnd) ? TheDriver().RoleOf(hwnd.id) : WindowRole::kNormal;
}

bool SetWindowShape(HWND hwnd, const std::vector<RECT>& rectangles) {
  if (!IsWindow(hwnd)) return false;
  TheDriver().SetShape(hwnd.id, rectangles);
  TheDriver().Flush();
  return true;
}

std::vector<RECT> GetWindowShape(HWND hwnd) {
  return IsWindow(hwnd) ? TheDriver().ShapeOf(hwnd.id) : std::vector<RECT>();
}

}  // namespace mv
