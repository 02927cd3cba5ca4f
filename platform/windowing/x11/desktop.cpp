// Desktop-wide state: foreground and focus, the pointer, composition, layered windows, window
// owners, and the events that change them.

#include <unistd.h>
#include <xcb/res.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "platform/base/text.h"
#include "platform/windowing/windowing.h"
#include "platform/windowing/x11/display.h"
#include "platform/windowing/x11/state.h"
#include "platform/windowing/x11/window_state.h"

namespace mv {
namespace x11 {
namespace {

std::vector<std::shared_ptr<WindowRecord>> TopLevelRecords() {
  std::vector<std::shared_ptr<WindowRecord>> result;
  State& state = GetState();
  std::lock_guard lock(state.mutex);
  for (auto& [id, record] : state.windows) {
    if (!(record->style & WS_CHILD)) result.push_back(record);
  }
  return result;
}

void PostToTopLevels(UINT message) {
  for (auto& record : TopLevelRecords()) {
    MSG msg;
    msg.hwnd = record->hwnd;
    msg.message = message;
    QueueMessage(record->owner, msg);
  }
}

bool WindowManagerRuns(Display* d) {
  auto values = GetProperty32(d->root, d->atoms.netSupportingWmCheck, XCB_ATOM_WINDOW);
  if (values.empty()) return false;
  auto own = GetProperty32(values[0], d->atoms.netSupportingWmCheck, XCB_ATOM_WINDOW);
  return !own.empty() && own[0] == values[0];
}

uint16_t PointerMask() {
  Display* d = GetDisplay();
  if (!d) return 0;
  auto reply = xcb_query_pointer_reply(d->conn, xcb_query_pointer(d->conn, d->root), nullptr);
  uint16_t mask = reply ? reply->mask : 0;
  free(reply);
  return mask;
}

std::optional<pid_t> PidOfWindow(Display* d, HWND hwnd) {
  if (!d->hasRes) return std::nullopt;
  xcb_res_client_id_spec_t wanted{hwnd.id, XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID};
  auto reply =
      xcb_res_query_client_ids_reply(d->conn, xcb_res_query_client_ids(d->conn, 1, &wanted), nullptr);
  if (!reply) return std::nullopt;
  std::optional<pid_t> pid;
  for (auto it = xcb_res_query_client_ids_ids_iterator(reply); it.rem;
       xcb_res_client_id_value_next(&it)) {
    if ((it.data->spec.mask & XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID) &&
        xcb_res_client_id_value_value_length(it.data) >= 1) {
      pid = static_cast<pid_t>(*xcb_res_client_id_value_value(it.data));
    }
  }
  free(reply);
  return pid;
}

}  // namespace

void OnDestroyNotify(uint32_t window) {
  // Also after our own DestroyWindow, which told the hooks the window was going.
  NotifyWindowDestroyed(HWND(window), WindowEnd::kGone);
  // Destroyed by someone else (our own DestroyWindow forgets the record first).
  auto record = FindRecord(HWND(window));
  if (!record) return;
  {
    State& state = GetState();
    std::lock_guard lock(state.mutex);
    state.windows.erase(window);
  }
  std::lock_guard lock(record->owner->mutex);
  auto& timers = record->owner->timers;
  timers.erase(std::remove_if(timers.begin(), timers.end(),
                              [&](const Timer& t) { return t.hwnd == record->hwnd; }),
               timers.end());
  record->owner->paintPending.erase(window);
  record->owner->ArmTimerLocked();
}

void OnCompositionChanged() { PostToTopLevels(WM_DWMCOMPOSITIONCHANGED); }

void OnDisplayChanged() { PostToTopLevels(WM_DISPLAYCHANGE); }

}  // namespace x11

using x11::Display;
using x11::FindRecord;
using x11::GetDisplay;

// ---- Foreground and focus ----

HWND GetForegroundWindow() {
  Display* d = GetDisplay();
  if (!d) return nullptr;
  auto values = x11::GetProperty32(d->root, d->atoms.netActiveWindow, XCB_ATOM_WINDOW);
  if (values.empty() || !values[0]) return nullptr;
  HWND hwnd(values[0]);
  return x11::WindowExists(hwnd) ? hwnd : HWND();
}

bool SetForegroundWindow(HWND hwnd) {
  Display* d = GetDisplay();
  if (!d || !IsWindow(hwnd)) return false;
  HWND top = GetAncestor(hwnd, GA_ROOT);
  if (x11::WindowManagerRuns(d)) {
    char buffer[32] = {};
    auto* e = reinterpret_cast<xcb_client_message_event_t*>(buffer);
    e->response_type = XCB_CLIENT_MESSAGE;
    e->format = 32;
    e->window = top.id;
    e->type = d->atoms.netActiveWindow;
    e->data.data32[0] = 2;  // from a pager: the request of a user
    xcb_send_event(d->conn, 0, d->root,
                   XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   buffer);
    x11::Sync();
    return true;
  }
  // No window manager: the layer keeps the active window itself, as one would.
  x11::SetProperty32(d->root, d->atoms.netActiveWindow, XCB_ATOM_WINDOW, {top.id});
  uint32_t above = XCB_STACK_MODE_ABOVE;
  xcb_configure_window(d->conn, top.id, XCB_CONFIG_WINDOW_STACK_MODE, &above);
  auto attributes =
      xcb_get_window_attributes_reply(d->conn, xcb_get_window_attributes(d->conn, top.id), nullptr);
  if (attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE) {
    xcb_set_input_focus(d->conn, XCB_INPUT_FOCUS_POINTER_ROOT, top.id, XCB_CURRENT_TIME);
  }
  free(attributes);
  x11::Sync();
  if (auto record = FindRecord(top); record && record->owner == x11::CurrentQueue()) {
    x11::CallProcedure(record, WM_ACTIVATE, 1, 0);
  }
  return true;
}

HWND GetFocus() {
  Display* d = GetDisplay();
  if (!d) return nullptr;
  auto reply = xcb_get_input_focus_reply(d->conn, xcb_get_input_focus(d->conn), nullptr);
  HWND focus = reply && reply->focus > 1 ? HWND(reply->focus) : HWND();
  free(reply);
  return focus;
}

HWND SetFocus(HWND hwnd) {
  HWND previous = GetFocus();
  Display* d = GetDisplay();
  if (!d || !hwnd) return previous;
  auto attributes = xcb_get_window_attributes_reply(
      d->conn, xcb_get_window_attributes(d->conn, hwnd.id), nullptr);
  if (attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE) {
    xcb_set_input_focus(d->conn, XCB_INPUT_FOCUS_POINTER_ROOT, hwnd.id, XCB_CURRENT_TIME);
    x11::Flush();
  }
  free(attributes);
  return previous;
}

HWND GetActiveWindow() {
  HWND foreground = GetForegroundWindow();
  return FindRecord(foreground) ? foreground : HWND();
}

// ---- Pointer ----

HWND WindowFromPoint(POINT point) {
  Display* d = GetDisplay();
  if (!d) return nullptr;
  xcb_window_t current = d->root;
  HWND found;
  for (int depth = 0; depth < 64; ++depth) {
    auto reply = xcb_translate_coordinates_reply(
        d->conn,
        xcb_translate_coordinates(d->conn, d->root, current, static_cast<int16_t>(point.x),
                                  static_cast<int16_t>(point.y)),
        nullptr);
    xcb_window_t child = reply ? reply->child : 0;
    free(reply);
    if (!child) break;
    found = HWND(child);
    current = child;
  }
  return found;
}

HWND ChildWindowFromPoint(HWND parent, POINT point) {
  Display* d = GetDisplay();
  if (!d || !parent) return nullptr;
  auto reply = xcb_translate_coordinates_reply(
      d->conn,
      xcb_translate_coordinates(d->conn, parent.id, parent.id, static_cast<int16_t>(point.x),
                                static_cast<int16_t>(point.y)),
      nullptr);
  if (!reply) return nullptr;
  HWND child = reply->child ? HWND(reply->child) : parent;
  free(reply);
  return child;
}

bool GetCursorPos(POINT* point) {
  Display* d = GetDisplay();
  if (!d || !point) return false;
  auto reply = xcb_query_pointer_reply(d->conn, xcb_query_pointer(d->conn, d->root), nullptr);
  if (!reply) return false;
  *point = POINT{reply->root_x, reply->root_y};
  free(reply);
  return true;
}

bool SetCursorPos(int x, int y) {
  Display* d = GetDisplay();
  if (!d) return false;
  xcb_warp_pointer(d->conn, XCB_NONE, d->root, 0, 0, 0, 0, static_cast<int16_t>(x),
                   static_cast<int16_t>(y));
  x11::Sync();
  return true;
}

int16_t GetAsyncKeyState(int virtualKey) {
  uint16_t mask = x11::PointerMask();
  bool down = false;
  switch (virtualKey) {
    case VK_LBUTTON:
      down = mask & XCB_BUTTON_MASK_1;
      break;
    case VK_MBUTTON:
      down = mask & XCB_BUTTON_MASK_2;
      break;
    case VK_RBUTTON:
      down = mask & XCB_BUTTON_MASK_3;
      break;
    default:
      break;
  }
  return down ? static_cast<int16_t>(0x8000) : 0;
}

// ---- Composition and layering ----

bool DwmIsCompositionEnabled() {
  Display* d = GetDisplay();
  if (!d) return false;
  auto reply = xcb_get_selection_owner_reply(
      d->conn, xcb_get_selection_owner(d->conn, d->atoms.compositorSelection), nullptr);
  bool on = reply && reply->owner != XCB_NONE;
  free(reply);
  return on;
}

bool DwmExtendFrameIntoClientArea(HWND hwnd, const MARGINS& margins) {
  auto record = FindRecord(hwnd);
  if (!record) return false;
  {
    std::lock_guard lock(x11::GetState().mutex);
    record->glassMargins = margins;
  }
  if (record->glass) InvalidateRect(hwnd, nullptr, true);
  return true;
}

bool SetLayeredWindowAttributes(HWND hwnd, COLORREF key, uint8_t alpha, uint32_t flags) {
  if (!(GetWindowLongPtr(hwnd, GWL_EXSTYLE) & WS_EX_LAYERED)) return false;
  if (auto record = FindRecord(hwnd)) {
    std::lock_guard lock(x11::GetState().mutex);
    record->colorKey = key;
    record->layeredFlags = flags;
    if (flags & LWA_ALPHA) record->alpha = alpha;
  }
  Display* d = GetDisplay();
  if (!d) return true;
  if (flags & LWA_ALPHA) {
    // The compositor reads the opacity as a fraction of 0xFFFFFFFF.
    uint32_t opacity = static_cast<uint32_t>(alpha) * 0x01010101u;
    x11::SetProperty32(hwnd.id, d->atoms.netWmWindowOpacity, XCB_ATOM_CARDINAL, {opacity});
  } else {
    x11::DeleteProperty(hwnd.id, d->atoms.netWmWindowOpacity);
  }
  x11::Flush();
  return true;
}

bool GetLayeredWindowAttributes(HWND hwnd, COLORREF* key, uint8_t* alpha, uint32_t* flags) {
  if (!(GetWindowLongPtr(hwnd, GWL_EXSTYLE) & WS_EX_LAYERED)) return false;
  if (auto record = FindRecord(hwnd); record && !GetDisplay()) {
    std::lock_guard lock(x11::GetState().mutex);
    if (key) *key = record->colorKey;
    if (alpha) *alpha = record->alpha;
    if (flags) *flags = record->layeredFlags;
    return true;
  }
  Display* d = GetDisplay();
  if (!d) return false;
  bool exists = false;
  auto values =
      x11::GetProperty32(hwnd.id, d->atoms.netWmWindowOpacity, XCB_ATOM_CARDINAL, &exists);
  if (key) *key = 0;
  if (alpha) *alpha = exists && !values.empty() ? static_cast<uint8_t>(values[0] >> 24) : 255;
  if (flags) *flags = exists ? LWA_ALPHA : 0;
  return true;
}

// ---- Window owner ----

Expected<WindowOwner> GetWindowOwner(HWND hwnd) {
  Display* d = GetDisplay();
  if (!d) return Error{ENXIO, "no display"};
  std::optional<pid_t> pid = x11::PidOfWindow(d, hwnd);
  if (!pid || *pid <= 0) {
    return Error{ESRCH,
                 "the display server names no local process for window " + std::to_string(hwnd.id)};
  }
  WindowOwner owner;
  owner.pid = *pid;
  std::ifstream status("/proc/" + std::to_string(*pid) + "/status");
  bool haveUid = false;
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("Uid:", 0) == 0) {
      std::istringstream fields(line.substr(4));
      long real = -1;
      fields >> real;
      if (real >= 0) owner.uid = static_cast<uid_t>(real), haveUid = true;
      break;
    }
  }
  if (!haveUid) return Error{ESRCH, "process " + std::to_string(*pid) + " is gone"};
  char path[4096];
  std::string link = "/proc/" + std::to_string(*pid) + "/exe";
  ssize_t length = readlink(link.c_str(), path, sizeof path - 1);
  if (length > 0) owner.executable.assign(path, static_cast<size_t>(length));
  return owner;
}

}  // namespace mv
