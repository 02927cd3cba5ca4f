// The X11 driver's messages between processes, names and global atoms, and the desktop: the
// active window, focus, pointer, composition, window owners and the screen's monitors.

#include <xcb/randr.h>
#include <xcb/res.h>

#include <cmath>
#include <cstring>

#include "platform/windowing/x11/x11_driver.h"

namespace mv::x11 {

using windowing::RequestNumber;
using windowing::WindowId;

namespace {

// The fourth word of a wire message carries three flags in its top bits and a 29-bit sequence
// below them; a sequence of 0x20000001 travels as 1.
constexpr uint32_t kRegisteredBit = 1u << 31;
constexpr uint32_t kSendBit = 1u << 30;
constexpr uint32_t kTextBit = 1u << 29;
constexpr uint32_t kSequenceMask = (1u << 29) - 1;

// Fills the five 32-bit data words of a client message, in the order that Post and Send hand to
// SendClientMessage.
void WireData(const windowing::WireMessage& m, uint32_t data[5]) {
  data[0] = m.message;
  data[1] = m.wParam;
  data[2] = m.lParam;
  data[3] = (m.registered ? kRegisteredBit : 0) | (m.send ? kSendBit : 0) |
            (m.hasText ? kTextBit : 0) | (m.sequence & kSequenceMask);
  data[4] = m.replyWindow;
}

// Gives 0 both when the selection has no owner and when the query fails.
xcb_window_t SelectionOwner(Display* d, xcb_atom_t atom) {
  auto reply =
      xcb_get_selection_owner_reply(d->conn, xcb_get_selection_owner(d->conn, atom), nullptr);
  xcb_window_t owner = reply ? reply->owner : 0;
  free(reply);
  return owner;
}

bool Viewable(Display* d, WindowId window) {
  auto reply =
      xcb_get_window_attributes_reply(d->conn, xcb_get_window_attributes(d->conn, window), nullptr);
  bool viewable = reply && reply->map_state == XCB_MAP_STATE_VIEWABLE;
  free(reply);
  return viewable;
}

// Refresh rate is the dot clock divided by the total pixels per frame, rounded: 148500000 / (2200
// * 1125) = 60. The result is 0 when the output has no CRTC, a query fails, the mode is not
// listed, or the totals are zero.
int RefreshOfOutput(Display* d, xcb_randr_output_t output,
                    xcb_randr_get_screen_resources_current_reply_t* resources) {
  auto info = xcb_randr_get_output_info_reply(
      d->conn, xcb_randr_get_output_info(d->conn, output, resources->config_timestamp), nullptr);
  if (!info) return 0;
  xcb_randr_crtc_t crtc = info->crtc;
  free(info);
  if (!crtc) return 0;
  auto crtcInfo = xcb_randr_get_crtc_info_reply(
      d->conn, xcb_randr_get_crtc_info(d->conn, crtc, resources->config_timestamp), nullptr);
  if (!crtcInfo) return 0;
  xcb_randr_mode_t mode = crtcInfo->mode;
  free(crtcInfo);
  xcb_randr_mode_info_t* modes = xcb_randr_get_screen_resources_current_modes(resources);
  int count = xcb_randr_get_screen_resources_current_modes_length(resources);
  for (int i = 0; i < count; ++i) {
    if (modes[i].id != mode) continue;
    double dots = static_cast<double>(modes[i].htotal) * modes[i].vtotal;
    if (dots <= 0) return 0;
    return static_cast<int>(std::lround(modes[i].dot_clock / dots));
  }
  return 0;
}

// RandR 1.5 monitors, primary first.
std::vector<MonitorDescription> ServerMonitors(Display* d) {
  std::vector<MonitorDescription> monitors;
  // Without RandR the list is empty.
  if (!d->hasRandr) return monitors;
  auto resources = xcb_randr_get_screen_resources_current_reply(
      d->conn, xcb_randr_get_screen_resources_current(d->conn, d->root), nullptr);
  auto reply =
      xcb_randr_get_monitors_reply(d->conn, xcb_randr_get_monitors(d->conn, d->root, 1), nullptr);
  if (reply) {
    for (auto it = xcb_randr_get_monitors_monitors_iterator(reply); it.rem;
         xcb_randr_monitor_info_next(&it)) {
      const xcb_randr_monitor_info_t* info = it.data;
      MonitorDescription monitor;
      // The right and bottom edges are exclusive: x plus width.
      monitor.rect = RECT{info->x, info->y, info->x + info->width, info->y + info->height};
      monitor.primary = info->primary;
      monitor.name = AtomName(d, info->name);
      // Only the monitor's first output gives its rate; if the resource query failed, refreshHz
      // keeps its default.
      if (resources && xcb_randr_monitor_info_outputs_length(info) > 0) {
        monitor.refreshHz = RefreshOfOutput(d, xcb_randr_monitor_info_outputs(info)[0], resources);
      }
      monitors.push_back(monitor);
    }
    free(reply);
  }
  free(resources);
  // Primary monitors move to the front and the rest keep the server's order; when none is primary,
  // the first one is marked primary, so a nonempty list starts with a primary monitor.
  std::stable_partition(monitors.begin(), monitors.end(),
                        [](const MonitorDescription& m) { return m.primary; });
  if (!monitors.empty()) monitors.front().primary = true;
  return monitors;
}

}  // namespace

// ---- Names and global atoms ----

uint32_t X11Driver::NameId(std::string_view name, bool onlyIfKnown) {
  return InternAtom(d_, name, onlyIfKnown);
}

std::string X11Driver::NameOf(uint32_t id) { return AtomName(d_, id); }

// A global atom is the ownership of a selection of its name: atomic, and released by the
// server when its holder dies, so a stale atom cannot outlive a crash.
bool X11Driver::HoldName(uint32_t id) {
  // The hidden helper_ window becomes the owner, so the hold lasts as long as this connection
  // does.
  xcb_set_selection_owner(d_->conn, helper_, id, XCB_CURRENT_TIME);
  // The round trip makes the hold visible to every process before this returns.
  return SelectionOwner(d_, id) == helper_;
}

// Any owner counts, this process included.
bool X11Driver::NameHeld(uint32_t id) { return SelectionOwner(d_, id) != 0; }

void X11Driver::ReleaseName(uint32_t id) {
  // Only our own hold is released: a process that took the atom over keeps it.
  if (SelectionOwner(d_, id) != helper_) return;
  // The release is followed by a Sync before returning.
  xcb_set_selection_owner(d_->conn, XCB_NONE, id, XCB_CURRENT_TIME);
  x11::Sync(d_);
}

bool X11Driver::HoldNameIfFree(uint32_t id) {
  // Nobody may take the name between our look and our claim: the server handles no other
  // client's requests meanwhile.
  xcb_grab_server(d_->conn);
  xcb_window_t owner = SelectionOwner(d_, id);
  if (!owner) xcb_set_selection_owner(d_->conn, helper_, id, XCB_CURRENT_TIME);
  xcb_ungrab_server(d_->conn);
  // If the name was already owned, the call succeeds only when helper_ is that owner, so a
  // repeated call by the holder returns true.
  if (owner) return owner == helper_;
  // A second query after the ungrab confirms that the claim made during the grab took effect.
  return SelectionOwner(d_, id) == helper_;
}

// ---- Messages between processes ----

WindowId X11Driver::MakeReplyWindow() {
  xcb_window_t window = xcb_generate_id(d_->conn);
  // The reply window is a 1x1 input-only window at (-1, -1) that is never mapped here; it only
  // receives replies and holds carried text.
  xcb_create_window(d_->conn, 0, window, d_->root, -1, -1, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                    XCB_COPY_FROM_PARENT, 0, nullptr);
  // WM_CLASS holds two NUL-terminated strings, instance then class; sizeof counts the literal's
  // final NUL, so both strings are terminated.
  static constexpr char kClass[] = "muravel\0MvLayerWindow";
  SetPropertyBytes(d_, window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING,
                   std::string_view(kClass, sizeof kClass));
  xcb_flush(d_->conn);
  return window;
}

bool X11Driver::Post(WindowId window, const windowing::WireMessage& message) {
  uint32_t data[5];
  WireData(message, data);
  // Confirmed: posting to a window that no longer exists must not report success.
  return SendClientMessage(d_, window, d_->atoms.message, data, true) != 0;
}

void X11Driver::Send(WindowId window, const windowing::WireMessage& message,
                     const std::function<void(RequestNumber)>& queued) {
  uint32_t data[5];
  WireData(message, data);
  RequestNumber number = SendClientMessage(d_, window, d_->atoms.message, data, false);
  // Known before the request leaves: the server's error for a window that has gone is matched
  // to it by this number.
  queued(number);
  xcb_flush(d_->conn);
}

void X11Driver::Answer(WindowId replyWindow, const windowing::WireReply& reply) {
  // The third word is 1 when the request went unanswered and 0 when it was answered.
  uint32_t data[5] = {reply.sequence, reply.result, reply.answered ? 0u : 1u, 0, 0};
  SendClientMessage(d_, replyWindow, d_->atoms.reply, data, false);
  xcb_flush(d_->conn);
}

bool X11Driver::PostPlacement(WindowId window, const windowing::PlacementRequest& p) {
  // Extents travel in 16 bits each: the server's own limit for a window.
  uint32_t cx = static_cast<uint32_t>(std::clamp(p.cx, 0, 32767));
  uint32_t cy = static_cast<uint32_t>(std::clamp(p.cy, 0, 32767));
  // Width and height share one word: cx=800, cy=600 becomes 800 | (600 << 16); negative x and y
  // keep their bit pattern through the cast.
  uint32_t data[5] = {static_cast<uint32_t>(p.x), static_cast<uint32_t>(p.y), cx | (cy << 16),
                      p.flags, p.insertAfter};
  return SendClientMessage(d_, window, d_->atoms.placement, data, true) != 0;
}

void X11Driver::SetCarriedText(WindowId replyWindow, std::string_view text) {
  SetPropertyBytes(d_, replyWindow, d_->atoms.setText, d_->atoms.utf8String, text);
}

std::string X11Driver::CarriedText(WindowId replyWindow) {
  std::vector<uint8_t> bytes =
      GetPropertyBytes(d_, replyWindow, d_->atoms.setText, d_->atoms.utf8String);
  return std::string(bytes.begin(), bytes.end());
}

// ---- The desktop ----

bool X11Driver::WindowManagerRuns() {
  // Per EWMH, the root names a check window that must name itself; a leftover property pointing
  // elsewhere fails the second test.
  auto values = GetProperty32(d_, d_->root, d_->atoms.netSupportingWmCheck, XCB_ATOM_WINDOW);
  if (values.empty()) return false;
  auto own = GetProperty32(d_, values[0], d_->atoms.netSupportingWmCheck, XCB_ATOM_WINDOW);
  return !own.empty() && own[0] == values[0];
}

void X11Driver::AskClientState(WindowId window, bool maximized) {
  // The _NET_WM_STATE request is: action 1 to add or 0 to remove, the two maximized states, and
  // source 1 for an application.
  uint32_t data[5] = {maximized ? 1u : 0u, d_->atoms.netWmStateMaxVert, d_->atoms.netWmStateMaxHorz,
                      1, 0};
  AskRoot(d_, window, d_->atoms.netWmState, data);
  xcb_flush(d_->conn);
}

void X11Driver::AskActivation(WindowId window) {
  uint32_t data[5] = {2, 0, 0, 0, 0};  // from a pager: the request of a user
  AskRoot(d_, window, d_->atoms.netActiveWindow, data);
  xcb_flush(d_->conn);
}

WindowId X11Driver::ActiveWindow() {
  auto values = GetProperty32(d_, d_->root, d_->atoms.netActiveWindow, XCB_ATOM_WINDOW);
  return values.empty() ? 0 : values[0];
}

// The property is written directly and the window is raised; focus is set only on a viewable
// window, since the server rejects focus on one that is not viewable.
void X11Driver::SetActiveWindow(WindowId window) {
  SetProperty32(d_, d_->root, d_->atoms.netActiveWindow, XCB_ATOM_WINDOW, {window});
  uint32_t above = XCB_STACK_MODE_ABOVE;
  xcb_configure_window(d_->conn, window, XCB_CONFIG_WINDOW_STACK_MODE, &above);
  if (Viewable(d_, window)) {
    xcb_set_input_focus(d_->conn, XCB_INPUT_FOCUS_POINTER_ROOT, window, XCB_CURRENT_TIME);
  }
}

WindowId X11Driver::Focus() {
  auto reply = xcb_get_input_focus_reply(d_->conn, xcb_get_input_focus(d_->conn), nullptr);
  // Focus values 0 (None) and 1 (PointerRoot) both come back as 0.
  WindowId focus = reply && reply->focus > 1 ? reply->focus : 0;
  free(reply);
  return focus;
}

void X11Driver::SetFocus(WindowId window) {
  if (Viewable(d_, window)) {
    xcb_set_input_focus(d_->conn, XCB_INPUT_FOCUS_POINTER_ROOT, window, XCB_CURRENT_TIME);
  }
}

// Descends from the root, taking the child that contains the point at each step, at most 64
// levels; the result is the deepest such window, or 0 when only the root is there. Coordinates are
// cut to 16 bits.
WindowId X11Driver::WindowAt(POINT onScreen) {
  xcb_window_t current = d_->root;
  WindowId found = 0;
  for (int depth = 0; depth < 64; ++depth) {
    auto reply = xcb_translate_coordinates_reply(
        d_->conn,
        xcb_translate_coordinates(d_->conn, d_->root, current, static_cast<int16_t>(onScreen.x),
                                  static_cast<int16_t>(onScreen.y)),
        nullptr);
    xcb_window_t child = reply ? reply->child : 0;
    free(reply);
    if (!child) break;
    found = current = child;
  }
  return found;
}

WindowId X11Driver::ChildAt(WindowId parent, POINT inParent) {
  auto reply = xcb_translate_coordinates_reply(
      d_->conn,
      xcb_translate_coordinates(d_->conn, parent, parent, static_cast<int16_t>(inParent.x),
                                static_cast<int16_t>(inParent.y)),
      nullptr);
  if (!reply) return 0;
  // A point over no child gives the parent itself, and a failed query gives 0.
  WindowId child = reply->child ? reply->child : parent;
  free(reply);
  return child;
}

std::optional<POINT> X11Driver::Pointer() {
  auto reply = xcb_query_pointer_reply(d_->conn, xcb_query_pointer(d_->conn, d_->root), nullptr);
  if (!reply) return std::nullopt;
  POINT where{reply->root_x, reply->root_y};
  free(reply);
  return where;
}

void X11Driver::MovePointer(POINT onScreen) {
  xcb_warp_pointer(d_->conn, XCB_NONE, d_->root, 0, 0, 0, 0, static_cast<int16_t>(onScreen.x),
                   static_cast<int16_t>(onScreen.y));
}

// Only buttons 1 to 3 are reported; other button bits are dropped.
uint32_t X11Driver::ButtonsDown() {
  auto reply = xcb_query_pointer_reply(d_->conn, xcb_query_pointer(d_->conn, d_->root), nullptr);
  uint16_t mask = reply ? reply->mask : 0;
  free(reply);
  return ((mask & XCB_BUTTON_MASK_1) ? MK_LBUTTON : 0) |
         ((mask & XCB_BUTTON_MASK_2) ? MK_MBUTTON : 0) |
         ((mask & XCB_BUTTON_MASK_3) ? MK_RBUTTON : 0);
}

// A compositor is taken to run whenever the compositor selection has an owner.
bool X11Driver::CompositorRuns() { return SelectionOwner(d_, d_->atoms.compositorSelection) != 0; }

// Uses the X-Resource extension to find the local process id of the client that created the
// window; the result is nullopt without the extension, on a failed query, or when no process id is
// returned.
std::optional<pid_t> X11Driver::ProcessOf(WindowId window) {
  if (!d_->hasRes) return std::nullopt;
  xcb_res_client_id_spec_t wanted{window, XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID};
  auto reply = xcb_res_query_client_ids_reply(
      d_->conn, xcb_res_query_client_ids(d_->conn, 1, &wanted), nullptr);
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

windowing::ScreenFacts X11Driver::Screen() {
  windowing::ScreenFacts screen;
  auto geometry = xcb_get_geometry_reply(d_->conn, xcb_get_geometry(d_->conn, d_->root), nullptr);
  // The root's size now, not the one the connection began with.
  screen.width = geometry ? geometry->width : d_->screen->width_in_pixels;
  screen.height = geometry ? geometry->height : d_->screen->height_in_pixels;
  free(geometry);
  screen.bitsPerPixel = d_->bitsPerPixel;
  screen.monitors = ServerMonitors(d_);
  return screen;
}

// A missing property gives nullopt, while a present but empty one gives an empty string.
std::optional<std::string> X11Driver::DisplayDescription() {
  bool exists = false;
  std::vector<uint8_t> bytes =
      GetPropertyBytes(d_, d_->root, d_->atoms.displays, d_->atoms.utf8String, nullptr, &exists);
  if (!exists) return std::nullopt;
  return std::string(bytes.begin(), bytes.end());
}

// nullopt deletes the property, so DisplayDescription reports it as absent again.
void X11Driver::SetDisplayDescription(const std::optional<std::string>& text) {
  if (text) {
    SetPropertyBytes(d_, d_->root, d_->atoms.displays, d_->atoms.utf8String, *text);
  } else {
    DeleteProperty(d_, d_->root, d_->atoms.displays);
  }
  xcb_flush(d_->conn);
}

}  // namespace mv::x11
