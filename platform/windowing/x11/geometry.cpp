// Showing, hiding, moving, sizing and stacking windows, and the states that go with it.
//
// A window of no width or height cannot exist on the display server. Such a window keeps its
// logical size here and in _MV_WINDOW, while the server holds an unmapped 1x1 stand-in; showing
// it only records the wish, and it appears once it gets a size.

#include <algorithm>

#include "platform/windowing/windowing.h"
#include "platform/windowing/x11/display.h"
#include "platform/windowing/x11/state.h"
#include "platform/windowing/x11/window_state.h"

namespace mv {
namespace x11 {
namespace {

// Bits of the third value of _MV_WINDOW, the flags word that ReadWindowState decodes and
// WriteWindowState builds.
constexpr uint32_t kZeroSize = 1;
constexpr uint32_t kGlass = 2;

int16_t Coordinate(int value) { return static_cast<int16_t>(std::clamp(value, -32768, 32767)); }
uint32_t Extent(int value) { return static_cast<uint32_t>(std::clamp(value, 1, 32767)); }

// Follows the usual check for a running window manager. The root's _NET_SUPPORTING_WM_CHECK must
// name a window whose own property names itself. A stale root property whose window is gone or
// lacks the self-reference counts as no manager.
bool WindowManagerRuns(Display* d) {
  auto values = GetProperty32(d->root, d->atoms.netSupportingWmCheck, XCB_ATOM_WINDOW);
  if (values.empty()) return false;
  auto own = GetProperty32(values[0], d->atoms.netSupportingWmCheck, XCB_ATOM_WINDOW);
  return !own.empty() && own[0] == values[0];
}

// Issues the map or unmap request without flushing it; callers flush or sync afterwards. It does
// nothing without a display.
void MapServerWindow(HWND hwnd, bool map) {
  Display* d = GetDisplay();
  if (!d) return;
  if (map) {
    xcb_map_window(d->conn, hwnd.id);
  } else {
    xcb_unmap_window(d->conn, hwnd.id);
  }
}

// Position and size of the window on the server, relative to its parent.
bool ServerGeometry(HWND hwnd, RECT* inParent) {
  Display* d = GetDisplay();
  if (!d) return false;
  // The geometry is the window's rectangle inside its parent, border excluded. When the window is
  // gone the reply is null, and the result is false.
  auto reply = xcb_get_geometry_reply(d->conn, xcb_get_geometry(d->conn, hwnd.id), nullptr);
  if (!reply) return false;
  *inParent = RECT{reply->x, reply->y, reply->x + reply->width, reply->y + reply->height};
  free(reply);
  return true;
}

// The logical size of a window the server knows only as 1x1.
bool LogicalSize(HWND hwnd, int* width, int* height) {
  // A window of this process is answered from its record under the state lock, and one that is not
  // zero-size returns false so the caller keeps the server's size.
  if (auto record = FindRecord(hwnd)) {
    std::lock_guard lock(GetState().mutex);
    if (!record->zeroSize) return false;
    *width = std::max(record->rect.width(), 0);
    *height = std::max(record->rect.height(), 0);
    return true;
  }
  // A window of another process is answered from its _MV_WINDOW property, which holds the logical
  // size only while the zero-size flag is set.
  WindowStateProperty state = ReadWindowState(hwnd);
  if (!state.present || !state.zeroSize) return false;
  *width = static_cast<int>(state.width);
  *height = static_cast<int>(state.height);
  return true;
}

// Rewrites _NET_WM_STATE with both maximize atoms removed and then, when maximized, added back
// once. Other states, such as hidden or fullscreen, survive, and the atoms are never duplicated.
void SetNetState(Display* d, HWND hwnd, bool maximized) {
  std::vector<uint32_t> states = GetProperty32(hwnd.id, d->atoms.netWmState, XCB_ATOM_ATOM);
  states.erase(std::remove_if(states.begin(), states.end(),
                              [&](uint32_t a) {
                                return a == d->atoms.netWmStateMaxVert ||
                                       a == d->atoms.netWmStateMaxHorz;
                              }),
               states.end());
  if (maximized) {
    states.push_back(d->atoms.netWmStateMaxVert);
    states.push_back(d->atoms.netWmStateMaxHorz);
  }
  SetProperty32(hwnd.id, d->atoms.netWmState, XCB_ATOM_ATOM, states);
}

// Builds the same 32-byte client message as AskRoot and sends it to the root with the redirect and
// notify masks, where a window manager picks it up.
void AskWindowManager(Display* d, HWND hwnd, xcb_atom_t type, const uint32_t data[5]) {
  char buffer[32] = {};
  auto* e = reinterpret_cast<xcb_client_message_event_t*>(buffer);
  e->response_type = XCB_CLIENT_MESSAGE;
  e->format = 32;
  e->window = hwnd.id;
  e->type = type;
  std::copy(data, data + 5, e->data.data32);
  xcb_send_event(d->conn, 0, d->root,
                 XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY, buffer);
}

// Maximising without a window manager: this layer keeps the state a window manager would.
bool Maximize(HWND hwnd) {
  Display* d = GetDisplay();
  RECT current{};
  GetWindowRect(hwnd, &current);
  auto record = FindRecord(hwnd);
  if (record) {
    std::lock_guard lock(GetState().mutex);
    // The restore rectangle is saved only on the first maximize, so repeated calls keep the
    // rectangle from before maximizing.
    if (!record->maximized) record->restoreRect = current;
    record->maximized = true;
    record->style |= WS_MAXIMIZE;
  }
  if (d && WindowManagerRuns(d)) {
    // Follows the EWMH _NET_WM_STATE request layout: action 1 is add, then the two properties,
    // then source 1 for a normal application. The window manager then moves and sizes the window
    // itself, so no geometry is set here.
    uint32_t data[5] = {1, d->atoms.netWmStateMaxVert, d->atoms.netWmStateMaxHorz, 1, 0};
    AskWindowManager(d, hwnd, d->atoms.netWmState, data);
    ShowWindow(hwnd, SW_SHOW);
    SetForegroundWindow(hwnd);
    return true;
  }
  MONITORINFO info;
  // With no window manager, the window takes the work area of its nearest monitor, the space left
  // after struts are reserved.
  GetMonitorInfo(MonitorFromWindow(hwnd, MONITOR_DEFAULTTONEAREST), &info);
  RECT work = info.rcWork;
  SetWindowPos(hwnd, HWND_TOP, work.left, work.top, work.width(), work.height(), 0);
  // _NET_WM_STATE is written directly, so IsZoomed, which reads that property, reports the window
  // as maximized.
  if (d) SetNetState(d, hwnd, true);
  if (record) PublishWindowState(*record);
  ShowWindow(hwnd, SW_SHOW);
  SetForegroundWindow(hwnd);
  Flush();
  return true;
}

void Restore(HWND hwnd) {
  Display* d = GetDisplay();
  auto record = FindRecord(hwnd);
  std::optional<RECT> restore;
  if (record) {
    std::lock_guard lock(GetState().mutex);
    // restore is set only when the window was maximized, so restoring a normal window leaves its
    // position alone.
    if (record->maximized) restore = record->restoreRect;
    record->maximized = false;
    record->style &= ~WS_MAXIMIZE;
  }
  if (d && WindowManagerRuns(d)) {
    // Action 0 removes both maximize states; the window manager then chooses the restored
    // geometry.
    uint32_t data[5] = {0, d->atoms.netWmStateMaxVert, d->atoms.netWmStateMaxHorz, 1, 0};
    AskWindowManager(d, hwnd, d->atoms.netWmState, data);
    return;
  }
  // Without a window manager, both the property and the saved rectangle are put back here.
  if (d) SetNetState(d, hwnd, false);
  if (restore) {
    SetWindowPos(hwnd, nullptr, restore->left, restore->top, restore->width(), restore->height(),
                 SWP_NOZORDER | SWP_NOACTIVATE);
  }
  if (record) PublishWindowState(*record);
}

// The owner of a top-level window when placing it as asked would put it below that owner,
// else null.
HWND OwnerBelow(HWND hwnd, HWND insertAfter) {
  // Placing the window at the top can never put it below its owner.
  if (insertAfter == HWND_TOP || insertAfter == HWND_TOPMOST) return nullptr;
  HWND owner = GetWindow(hwnd, GW_OWNER);
  // The rule covers only an owned top-level window whose owner is top-level too; anything else
  // returns null.
  if (!owner || GetAncestor(hwnd, GA_PARENT) != GetDesktopWindow() ||
      GetAncestor(owner, GA_PARENT) != GetDesktopWindow()) {
    return nullptr;
  }
  // HWND_BOTTOM always lands below the owner.
  if (insertAfter == HWND_BOTTOM) return owner;
  std::vector<HWND> order = EnumWindows();  // from the top
  auto position = [&](HWND w) { return std::find(order.begin(), order.end(), w) - order.begin(); };
  // Positions count from the top, so with the order [A, owner, B], inserting after B (index 2)
  // would go below the owner (index 1) and returns the owner, while A returns null. A window not
  // in the list gets position order.size(), which also returns the owner.
  return position(insertAfter) >= position(owner) ? owner : HWND();
}

bool ShowInternal(HWND hwnd, int command, bool sendMessages) {
  // SW_MAXIMIZE goes through Maximize, which shows the window too; the result is still the
  // visibility from before the call.
  if (command == SW_MAXIMIZE) {
    bool wasVisible = HasVisibleBit(hwnd);
    Maximize(hwnd);
    return wasVisible;
  }
  // Restoring a maximized window happens first; the show below then proceeds on the normal
  // geometry.
  if ((command == SW_RESTORE || command == SW_SHOWNORMAL) && IsZoomed(hwnd)) Restore(hwnd);
  // Minimizing is treated as hiding; every other command shows the window.
  bool show = command != SW_HIDE && command != SW_MINIMIZE;
  auto record = FindRecord(hwnd);
  if (!record) {
    if (!GetDisplay() || !WindowExists(hwnd)) return false;
    bool wasVisible = HasVisibleBit(hwnd);
    WindowStateProperty state = ReadWindowState(hwnd);
    if (state.present) {
      state.style = show ? (state.style | WS_VISIBLE) : (state.style & ~WS_VISIBLE);
      WriteWindowState(hwnd, state);
    }
    if (!(state.present && state.zeroSize)) MapServerWindow(hwnd, show);
    // The round trip makes the property and map change visible before returning, since the owning
    // process reads them from the server.
    Sync();
    return wasVisible;
  }
  bool wasVisible;
  bool zero;
  {
    // Visibility and zero-size are read and updated in one locked step, and the lock is released
    // before calling the procedure or the server.
    std::lock_guard lock(GetState().mutex);
    wasVisible = record->style & WS_VISIBLE;
    zero = record->zeroSize;
    record->style = show ? (record->style | WS_VISIBLE) : (record->style & ~WS_VISIBLE);
  }
  // When the visibility does not change, no WM_SHOWWINDOW is sent and nothing is published; only
  // the server's map state is asserted again.
  if (wasVisible == show) {
    // Another process may have hidden or shown it meanwhile; the server follows our wish.
    if (!zero && GetDisplay()) MapServerWindow(hwnd, show);
    Flush();
    return wasVisible;
  }
  // WM_SHOWWINDOW goes to the procedure only on the owner thread and only when the caller asks for
  // messages; ShowWindowAsync from another thread skips it.
  if (sendMessages && record->owner == CurrentQueue()) {
    CallProcedure(record, WM_SHOWWINDOW, show ? 1 : 0, 0);
  }
  PublishWindowState(*record);
  // A zero-size window only records the wish. SetWindowPos maps it once it gets a size.
  if (!zero) MapServerWindow(hwnd, show);
  Flush();
  return wasVisible;
}

}  // namespace

WindowStateProperty ReadWindowState(HWND hwnd) {
  WindowStateProperty state;
  Display* d = GetDisplay();
  if (!d) return state;
  // _MV_WINDOW holds six CARDINALs: style, exStyle, flags, width, height and owner thread. Fewer
  // than six, including no property at all, returns defaults with present false.
  auto values = GetProperty32(hwnd.id, d->atoms.windowState, XCB_ATOM_CARDINAL);
  if (values.size() < 6) return state;
  state.present = true;
  state.style = values[0];
  state.exStyle = values[1];
  state.zeroSize = values[2] & kZeroSize;
  state.glass = values[2] & kGlass;
  state.width = values[3];
  state.height = values[4];
  state.thread = values[5];
  return state;
}

void WriteWindowState(HWND hwnd, const WindowStateProperty& state) {
  Display* d = GetDisplay();
  if (!d) return;
  uint32_t flags = (state.zeroSize ? kZeroSize : 0) | (state.glass ? kGlass : 0);
  // Writes the same six-value layout that ReadWindowState expects, with the flags word rebuilt
  // from the two booleans.
  SetProperty32(hwnd.id, d->atoms.windowState, XCB_ATOM_CARDINAL,
                {state.style, state.exStyle, flags, state.width, state.height, state.thread});
}

bool WindowExists(HWND hwnd) {
  Display* d = GetDisplay();
  // Without a display, only this process's records can vouch for a window.
  if (!d) return FindRecord(hwnd) != nullptr;
  // GetWindowAttributes fails for a window that does not exist, and a null reply then means false.
  auto reply = xcb_get_window_attributes_reply(d->conn, xcb_get_window_attributes(d->conn, hwnd.id),
                                               nullptr);
  bool exists = reply != nullptr;
  free(reply);
  return exists;
}

bool HasVisibleBit(HWND hwnd) {
  auto record = FindRecord(hwnd);
  Display* d = GetDisplay();
  if (record) {
    std::lock_guard lock(GetState().mutex);
    // A zero-size window is never mapped on the server, so its style bit is the only record of the
    // wish to be visible.
    if (record->zeroSize || !d) return record->style & WS_VISIBLE;
  }
  if (!d) return false;
  auto reply = xcb_get_window_attributes_reply(d->conn, xcb_get_window_attributes(d->conn, hwnd.id),
                                               nullptr);
  if (!reply) return false;
  // Both viewable and unviewable count as mapped, so a window whose own bit is set counts even
  // when an ancestor is unmapped.
  bool mapped = reply->map_state != XCB_MAP_STATE_UNMAPPED;
  free(reply);
  // For this process's windows, and for any window already mapped, the map state is the answer.
  if (mapped || record) return mapped;
  WindowStateProperty state = ReadWindowState(hwnd);
  // An unmapped window of another process counts as visible only when it is a zero-size window
  // whose _MV_WINDOW style has WS_VISIBLE.
  return state.present && state.zeroSize && (state.style & WS_VISIBLE);
}

void ClearOpacity(HWND hwnd) {
  if (Display* d = GetDisplay()) DeleteProperty(hwnd.id, d->atoms.netWmWindowOpacity);
}

}  // namespace x11

using x11::Display;
using x11::FindRecord;
using x11::GetDisplay;

bool ShowWindow(HWND hwnd, int command) { return x11::ShowInternal(hwnd, command, true); }

bool ShowWindowAsync(HWND hwnd, int command) {
  // The server carries requests out in order anyway; what "async" spares is waiting on the
  // owner thread, so the procedure is not called from here.
  auto record = FindRecord(hwnd);
  // The procedure is called only when the caller is already the owner thread, so no other thread
  // is waited on.
  return x11::ShowInternal(hwnd, command, record && record->owner == x11::CurrentQueue());
}

bool SetWindowPos(HWND hwnd, HWND insertAfter, int x, int y, int width, int height, UINT flags) {
  auto record = FindRecord(hwnd);
  bool ownThread = record && record->owner == x11::CurrentQueue();
  // Negative sizes become 0, which the code below treats as zero-size.
  WINDOWPOS pos{hwnd, insertAfter, x, y, std::max(width, 0), std::max(height, 0), flags};
  // The procedure may edit pos, and everything after this reads pos, so a changed position, size
  // or flags take effect.
  if (ownThread && !(flags & SWP_NOSENDCHANGING)) {
    x11::CallProcedure(record, WM_WINDOWPOSCHANGING, 0, reinterpret_cast<LPARAM>(&pos));
  }
  Display* d = GetDisplay();
  // A window unknown to this process must exist on the server; otherwise the call fails before
  // anything changes.
  if (!record && (!d || !x11::WindowExists(hwnd))) return false;

  RECT current{};
  if (record) {
    std::lock_guard lock(x11::GetState().mutex);
    current = record->rect;
  } else {
    x11::ServerGeometry(hwnd, &current);
    int w, h;
    // A window of another process that is zero-size reports the server's 1x1, so its logical size
    // replaces the extent.
    if (x11::LogicalSize(hwnd, &w, &h))
      current.right = current.left + w, current.bottom = current.top + h;
  }
  RECT target = current;
  // Moving keeps the size: with current {10,10,110,60} and a move to (50,20) under SWP_NOSIZE, the
  // target is {50,20,150,70}.
  if (!(pos.flags & SWP_NOMOVE))
    target = RECT{pos.x, pos.y, pos.x + current.width(), pos.y + current.height()};
  if (!(pos.flags & SWP_NOSIZE))
    target.right = target.left + pos.cx, target.bottom = target.top + pos.cy;
  bool zero = target.width() <= 0 || target.height() <= 0;

  bool wasZero = false;
  bool wantVisible = false;
  // The record is updated before any server request, so reads made meanwhile already see the
  // target.
  if (record) {
    std::lock_guard lock(x11::GetState().mutex);
    wasZero = record->zeroSize;
    record->rect = target;
    record->zeroSize = zero;
    wantVisible = record->style & WS_VISIBLE;
  } else {
    x11::WindowStateProperty state = x11::ReadWindowState(hwnd);
    if (state.present) {
      wasZero = state.zeroSize;
      // A window already zero-size keeps its wish to be visible in the property; otherwise the
      // server's map state stands for it.
      wantVisible = wasZero ? (state.style & WS_VISIBLE) : x11::HasVisibleBit(hwnd);
      state.zeroSize = zero;
      state.width = static_cast<uint32_t>(std::max(target.width(), 0));
      state.height = static_cast<uint32_t>(std::max(target.height(), 0));
      // The property is rewritten only when zero-size is entered or left, or while it lasts so the
      // logical size stays current; between two real sizes the server's own geometry suffices.
      if (zero != wasZero || zero) x11::WriteWindowState(hwnd, state);
    }
  }
  if (pos.flags & SWP_SHOWWINDOW) wantVisible = true;
  if (pos.flags & SWP_HIDEWINDOW) wantVisible = false;

  if (d) {
    uint32_t mask = 0;
    uint32_t values[7];
    int n = 0;
    // Values must follow the order of the mask bits: x, y, width, height, then sibling, then stack
    // mode.
    if (!(pos.flags & SWP_NOMOVE)) {
      mask |= XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y;
      values[n++] = static_cast<uint32_t>(static_cast<int32_t>(x11::Coordinate(target.left)));
      values[n++] = static_cast<uint32_t>(static_cast<int32_t>(x11::Coordinate(target.top)));
    }
    if (!(pos.flags & SWP_NOSIZE)) {
      mask |= XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT;
      values[n++] = x11::Extent(target.width());
      values[n++] = x11::Extent(target.height());
    }
    // HWND_NOTOPMOST leaves the stacking unchanged.
    if (!(pos.flags & SWP_NOZORDER) && pos.insertAfter != HWND_NOTOPMOST) {
      HWND owner = x11::OwnerBelow(hwnd, pos.insertAfter);
      if (owner) {
        // An owned window never goes below its owner: at most down to just above it.
        mask |= XCB_CONFIG_WINDOW_SIBLING | XCB_CONFIG_WINDOW_STACK_MODE;
        values[n++] = owner.id;
        values[n++] = XCB_STACK_MODE_ABOVE;
      } else if (pos.insertAfter == HWND_TOP || pos.insertAfter == HWND_TOPMOST) {
        mask |= XCB_CONFIG_WINDOW_STACK_MODE;
        values[n++] = XCB_STACK_MODE_ABOVE;
      } else if (pos.insertAfter == HWND_BOTTOM) {
        mask |= XCB_CONFIG_WINDOW_STACK_MODE;
        values[n++] = XCB_STACK_MODE_BELOW;
      } else {
        // Directly under the given sibling: "insert after" in the window order.
        mask |= XCB_CONFIG_WINDOW_SIBLING | XCB_CONFIG_WINDOW_STACK_MODE;
        // Stacking below the sibling places the window right after it in the top-down window
        // order.
        values[n++] = pos.insertAfter.id;
        values[n++] = XCB_STACK_MODE_BELOW;
      }
    }
    if (mask) xcb_configure_window(d->conn, hwnd.id, static_cast<uint16_t>(mask), values);
  }
  // Only a change of zero-size status is published here; the record already holds the new
  // rectangle.
  if (record && zero != wasZero) x11::PublishWindowState(*record);
  if (zero) {
    if (!wasZero) x11::MapServerWindow(hwnd, false);
    if (record && (pos.flags & (SWP_SHOWWINDOW | SWP_HIDEWINDOW))) {
      std::lock_guard lock(x11::GetState().mutex);
      record->style = wantVisible ? (record->style | WS_VISIBLE) : (record->style & ~WS_VISIBLE);
    }
  } else if (pos.flags & (SWP_SHOWWINDOW | SWP_HIDEWINDOW)) {
    // With a real size, showing and hiding go through ShowInternal, which sends WM_SHOWWINDOW only
    // on the owner thread.
    x11::ShowInternal(hwnd, wantVisible ? SW_SHOWNA : SW_HIDE, ownThread);
  } else if (wasZero && wantVisible) {
    // Leaving zero-size while visibility is wanted performs the show that was deferred.
    x11::MapServerWindow(hwnd, true);
  }
  if (d) {
    // Stacking and geometry are read back by other processes at once.
    x11::Sync();
  }
  if (ownThread) {
    pos.x = target.left, pos.y = target.top;
    pos.cx = target.width(), pos.cy = target.height();
    // WM_WINDOWPOSCHANGED carries the final rectangle, which can differ from the request when
    // SWP_NOMOVE or SWP_NOSIZE kept parts of the current one.
    x11::CallProcedure(record, WM_WINDOWPOSCHANGED, 0, reinterpret_cast<LPARAM>(&pos));
  }
  return true;
}

bool MoveWindow(HWND hwnd, int x, int y, int width, int height, bool repaint) {
  return SetWindowPos(hwnd, nullptr, x, y, width, height,
                      SWP_NOZORDER | SWP_NOACTIVATE | (repaint ? 0 : SWP_NOREDRAW));
}

bool GetWindowRect(HWND hwnd, RECT* rect) {
  if (!rect) return false;
  Display* d = GetDisplay();
  if (!d) {
    auto record = FindRecord(hwnd);
    if (!record) return false;
    std::lock_guard lock(x11::GetState().mutex);
    RECT r = record->rect;
    // Without a display, parents' rectangles are added up. A child at {5,5,25,25} under a parent
    // whose left and top are 100 and 50 gives {105,55,125,75}. The walk stops at a parent with no
    // record.
    for (HWND p = record->parent; p;) {
      auto parent = x11::GetState().windows.count(p.id) ? x11::GetState().windows[p.id] : nullptr;
      if (!parent) break;
      r.left += parent->rect.left, r.right += parent->rect.left;
      r.top += parent->rect.top, r.bottom += parent->rect.top;
      p = parent->parent;
    }
    *rect = r;
    return true;
  }
  // Both requests are sent before either reply is awaited, so the two answers arrive from one
  // round trip.
  auto geometry = xcb_get_geometry(d->conn, hwnd.id);
  auto origin = xcb_translate_coordinates(d->conn, hwnd.id, d->root, 0, 0);
  auto g = xcb_get_geometry_reply(d->conn, geometry, nullptr);
  auto o = xcb_translate_coordinates_reply(d->conn, origin, nullptr);
  bool ok = g && o;
  if (ok) {
    int width = g->width, height = g->height;
    x11::LogicalSize(hwnd, &width, &height);
    *rect = RECT{o->dst_x, o->dst_y, o->dst_x + width, o->dst_y + height};
  }
  free(g);
  free(o);
  return ok;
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
  // The walk up the parents stops at 256 levels and then reports not visible, so a parent cycle
  // cannot loop forever.
  for (int depth = 0; current && depth < 256; ++depth) {
    if (!x11::HasVisibleBit(current)) return false;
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
  // The result is the previous disabled state, not whether the call succeeded.
  return wasDisabled;
}

bool IsZoomed(HWND hwnd) {
  Display* d = GetDisplay();
  if (!d) {
    auto record = FindRecord(hwnd);
    return record && record->maximized;
  }
  auto states = x11::GetProperty32(hwnd.id, d->atoms.netWmState, XCB_ATOM_ATOM);
  // Maximized counts only when both the vertical and horizontal atoms are present.
  bool vertical = std::count(states.begin(), states.end(), d->atoms.netWmStateMaxVert) > 0;
  bool horizontal = std::count(states.begin(), states.end(), d->atoms.netWmStateMaxHorz) > 0;
  return vertical && horizontal;
}

bool IsIconic(HWND hwnd) {
  Display* d = GetDisplay();
  if (!d) return false;
  auto states = x11::GetProperty32(hwnd.id, d->atoms.netWmState, XCB_ATOM_ATOM);
  return std::count(states.begin(), states.end(), d->atoms.netWmStateHidden) > 0;
}

bool InvalidateRect(HWND hwnd, const RECT* rect, bool erase) {
  auto record = FindRecord(hwnd);
  Display* d = GetDisplay();
  if (d && (record || x11::WindowExists(hwnd))) {
    // A null rectangle becomes all zeros, and a ClearArea width or height of 0 reaches the
    // window's edge, so the whole window is exposed. Exposures are requested so that Expose events
    // follow.
    RECT r = rect ? *rect : RECT{};
    // Exposure brings WM_PAINT to the owner, in whatever process it lives.
    xcb_clear_area(d->conn, 1, hwnd.id, x11::Coordinate(r.left), x11::Coordinate(r.top),
                   static_cast<uint16_t>(std::max(r.width(), 0)),
                   static_cast<uint16_t>(std::max(r.height(), 0)));
    xcb_flush(d->conn);
    (void)erase;
    return true;
  }
  // Without a display, the paint is queued on the owner thread's pending set, and that thread is
  // woken to handle it.
  if (!record) return false;
  {
    std::lock_guard lock(record->owner->mutex);
    record->owner->paintPending.insert(hwnd.id);
  }
  record->owner->Wake();
  return true;
}

bool UpdateWindow(HWND hwnd) {
  auto record = FindRecord(hwnd);
  // From another thread, only the window's existence is reported and nothing is painted.
  if (!record || record->owner != x11::CurrentQueue()) return record != nullptr;
  bool pending;
  {
    std::lock_guard lock(record->owner->mutex);
    // Erasing the pending entry makes a second UpdateWindow paint nothing until the window is
    // invalidated again.
    pending = record->owner->paintPending.erase(hwnd.id) > 0;
  }
  if (pending) x11::CallProcedure(record, WM_PAINT, 0, 0);
  return true;
}

bool RedrawWindow(HWND hwnd) { return InvalidateRect(hwnd, nullptr, true); }

bool SetWindowStrut(HWND hwnd, int left, int right, int top, int bottom) {
  Display* d = GetDisplay();
  if (!d || !IsWindow(hwnd)) return false;
  // When no edge has a positive size, both strut properties are removed, which releases the
  // reserved space.
  if (left <= 0 && right <= 0 && top <= 0 && bottom <= 0) {
    x11::DeleteProperty(hwnd.id, d->atoms.netWmStrutPartial);
    x11::DeleteProperty(hwnd.id, d->atoms.netWmStrut);
  } else {
    auto edge = [](int value) { return static_cast<uint32_t>(std::max(value, 0)); };
    constexpr uint32_t kWhole = 32767;  // each reservation spans its whole edge
    // Partial strut values are left, right, top and bottom, then a start and end for each edge in
    // the same order, here 0 to 32767 so the whole edge is reserved.
    x11::SetProperty32(hwnd.id, d->atoms.netWmStrutPartial, XCB_ATOM_CARDINAL,
                       {edge(left), edge(right), edge(top), edge(bottom), 0, kWhole, 0, kWhole, 0,
                        kWhole, 0, kWhole});
    // The plain four-value strut is also written, for window managers that read only that
    // property.
    x11::SetProperty32(hwnd.id, d->atoms.netWmStrut, XCB_ATOM_CARDINAL,
                       {edge(left), edge(right), edge(top), edge(bottom)});
  }
  x11::Sync();
  return true;
}

}  // namespace mv
