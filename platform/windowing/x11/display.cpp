/*
 * Opens the single process-wide connection to the X server, records its screen, visuals and
 * extensions, and wraps the property and event requests the rest of the driver uses. OpenDisplay
 * runs Connect once and keeps the result, so every later caller shares one Display, including a
 * null one when no server was reachable. Atoms are looked up through a process-wide cache that is
 * kept in both directions, so InternAtom and AtomName each need at most one server round trip per
 * name. The property helpers read and write whole values in 8- or 32-bit formats.
 * SendClientMessage and AskRoot build a fixed 32-byte client-message event and deliver it either
 * to the creator of the target window or to the window manager.
 */
#include "platform/windowing/x11/display.h"

#include <xcb/randr.h>
#include <xcb/res.h>
#include <xcb/shape.h>
#include <xcb/xfixes.h>

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <unordered_map>

namespace mv::x11 {
namespace {

// Heap objects that are never destroyed: the reader thread may still run while the process
// exits, and must never meet a destroyed table.
struct AtomCache {
  // Guards both maps; it is held only for lookups and inserts, never across a server round trip.
  std::mutex mutex;
  // byName and byAtom are filled together, so a pair learned by either InternAtom or AtomName
  // answers both directions afterwards.
  std::unordered_map<std::string, xcb_atom_t> byName;
  std::unordered_map<xcb_atom_t, std::string> byAtom;
};
AtomCache& Cache() {
  // The leaked pointer makes the cache outlive static destruction at exit, and the function-local
  // static makes its first construction thread-safe.
  static AtomCache* cache = new AtomCache;
  return *cache;
}

// Returns the first TrueColor visual of depth 32, the kind whose fourth byte can carry alpha, or 0
// when the screen has none.
xcb_visualid_t FindArgbVisual(xcb_screen_t* screen) {
  for (auto depths = xcb_screen_allowed_depths_iterator(screen); depths.rem;
       xcb_depth_next(&depths)) {
    if (depths.data->depth != 32) continue;
    for (auto visuals = xcb_depth_visuals_iterator(depths.data); visuals.rem;
         xcb_visualtype_next(&visuals)) {
      if (visuals.data->_class == XCB_VISUAL_CLASS_TRUE_COLOR) return visuals.data->visual_id;
    }
  }
  return 0;
}

// Looks up the server's pixmap format for a depth. For example, a depth-24 format listed with 32
// bits per pixel gives 32, and the same 32 is the fallback when no format matches.
int BitsPerPixelOf(xcb_connection_t* conn, uint8_t depth) {
  const xcb_setup_t* setup = xcb_get_setup(conn);
  for (auto f = xcb_setup_pixmap_formats_iterator(setup); f.rem; xcb_format_next(&f)) {
    if (f.data->depth == depth) return f.data->bits_per_pixel;
  }
  return 32;
}

void QueryExtensions(Display* d) {
  auto xfixes = xcb_get_extension_data(d->conn, &xcb_xfixes_id);
  if (xfixes && xfixes->present) {
    // XFixes requires a client to announce its version before it may use other XFixes requests, so
    // the reply is awaited and then discarded.
    free(xcb_xfixes_query_version_reply(d->conn, xcb_xfixes_query_version(d->conn, 5, 0), nullptr));
    d->hasXfixes = true;
    d->xfixesFirstEvent = xfixes->first_event;
  }
  auto randr = xcb_get_extension_data(d->conn, &xcb_randr_id);
  if (randr && randr->present) {
    auto version =
        xcb_randr_query_version_reply(d->conn, xcb_randr_query_version(d->conn, 1, 5), nullptr);
    // RandR counts only at version 1.5 or later. An older server, or a failed query, leaves
    // hasRandr false, and then no RandR events are handled.
    d->hasRandr = version && (version->major_version > 1 || version->minor_version >= 5);
    free(version);
    // The event base is recorded even when the version is too old, but it is used only when
    // hasRandr is true.
    d->randrFirstEvent = randr->first_event;
  }
  auto shape = xcb_get_extension_data(d->conn, &xcb_shape_id);
  d->hasShape = shape && shape->present;
  auto res = xcb_get_extension_data(d->conn, &xcb_res_id);
  if (res && res->present) {
    auto version =
        xcb_res_query_version_reply(d->conn, xcb_res_query_version(d->conn, 1, 2), nullptr);
    // The resource extension counts only at version 1.2 or later.
    d->hasRes = version && (version->server_major > 1 || version->server_minor >= 2);
    free(version);
  }
}

void InternCommonAtoms(Display* d) {
  Atoms& a = d->atoms;
  a.message = InternAtom(d, "_MV_MSG");
  a.reply = InternAtom(d, "_MV_REPLY");
  a.placement = InternAtom(d, "_MV_SETPOS");
  a.barrier = InternAtom(d, "_MV_BARRIER");
  a.windowState = InternAtom(d, "_MV_WINDOW");
  a.setText = InternAtom(d, "_MV_SETTEXT");
  a.displays = InternAtom(d, "_MV_DISPLAYS");
  a.utf8String = InternAtom(d, "UTF8_STRING");
  a.wmState = InternAtom(d, "WM_STATE");
  a.netWmName = InternAtom(d, "_NET_WM_NAME");
  a.netWmPid = InternAtom(d, "_NET_WM_PID");
  a.netActiveWindow = InternAtom(d, "_NET_ACTIVE_WINDOW");
  a.netWmState = InternAtom(d, "_NET_WM_STATE");
  a.netWmStateMaxVert = InternAtom(d, "_NET_WM_STATE_MAXIMIZED_VERT");
  a.netWmStateMaxHorz = InternAtom(d, "_NET_WM_STATE_MAXIMIZED_HORZ");
  a.netWmStateHidden = InternAtom(d, "_NET_WM_STATE_HIDDEN");
  a.netWmStateFullscreen = InternAtom(d, "_NET_WM_STATE_FULLSCREEN");
  a.netWmWindowOpacity = InternAtom(d, "_NET_WM_WINDOW_OPACITY");
  a.netWmStrut = InternAtom(d, "_NET_WM_STRUT");
  a.netWmStrutPartial = InternAtom(d, "_NET_WM_STRUT_PARTIAL");
  a.netSupportingWmCheck = InternAtom(d, "_NET_SUPPORTING_WM_CHECK");
  // The compositor selection is per screen, so on screen 0 this is "_NET_WM_CM_S0".
  a.compositorSelection = InternAtom(d, "_NET_WM_CM_S" + std::to_string(d->screenNumber));
}

Display* Connect() {
  const char* name = getenv("DISPLAY");
  // With DISPLAY unset or empty there is no server to reach, and Connect returns null without
  // trying.
  if (!name || !*name) return nullptr;
  int screenNumber = 0;
  xcb_connection_t* conn = xcb_connect(name, &screenNumber);
  // A failed connection still has to be handed to xcb_disconnect before it is dropped.
  if (!conn || xcb_connection_has_error(conn)) {
    if (conn) xcb_disconnect(conn);
    return nullptr;
  }
  auto* d = new Display;
  d->conn = conn;
  d->screenNumber = screenNumber;
  auto screens = xcb_setup_roots_iterator(xcb_get_setup(conn));
  // Steps the roots iterator forward to the screen that the display name selected.
  for (int i = 0; i < screenNumber && screens.rem; ++i) xcb_screen_next(&screens);
  d->screen = screens.data;
  d->root = d->screen->root;
  d->bitsPerPixel = BitsPerPixelOf(conn, d->screen->root_depth);
  d->argbVisual = FindArgbVisual(d->screen);
  // A window that uses a visual other than its parent's needs a colormap of that visual, so one is
  // created only when an ARGB visual exists.
  if (d->argbVisual) {
    d->argbColormap = xcb_generate_id(conn);
    xcb_create_colormap(conn, XCB_COLORMAP_ALLOC_NONE, d->argbColormap, d->root, d->argbVisual);
  }
  QueryExtensions(d);
  // Atoms are interned last, when the connection is fully set up. Each name costs one round trip
  // unless it is already cached.
  InternCommonAtoms(d);
  return d;
}

}  // namespace

Display* OpenDisplay() {
  // Connect runs once, even under concurrent first calls. A failure is cached as null, so later
  // calls do not retry.
  static Display* display = Connect();
  return display;
}

xcb_atom_t InternAtom(Display* d, std::string_view name, bool onlyIfExists) {
  AtomCache& cache = Cache();
  {
    std::lock_guard lock(cache.mutex);
    // The cache is consulted before d is checked, so a cached atom is returned even when d is
    // null.
    auto it = cache.byName.find(std::string(name));
    if (it != cache.byName.end()) return it->second;
  }
  // Uncached lookups need a live connection. An empty name is answered with 0 and no request is
  // sent.
  if (!d || name.empty()) return 0;
  auto reply = xcb_intern_atom_reply(
      d->conn, xcb_intern_atom(d->conn, onlyIfExists, name.size(), name.data()), nullptr);
  if (!reply) return 0;
  xcb_atom_t atom = reply->atom;
  free(reply);
  // Atom 0 is never cached, because onlyIfExists gives 0 for an unknown name, and a later call may
  // find the name created by then.
  if (atom) {
    std::lock_guard lock(cache.mutex);
    cache.byName[std::string(name)] = atom;
    cache.byAtom[atom] = std::string(name);
  }
  return atom;
}

std::string AtomName(Display* d, xcb_atom_t atom) {
  AtomCache& cache = Cache();
  {
    std::lock_guard lock(cache.mutex);
    auto it = cache.byAtom.find(atom);
    if (it != cache.byAtom.end()) return it->second;
  }
  // Atom 0, which is None, has no name, and it yields an empty string without a request.
  if (!d || !atom) return {};
  auto reply = xcb_get_atom_name_reply(d->conn, xcb_get_atom_name(d->conn, atom), nullptr);
  if (!reply) return {};
  std::string name(xcb_get_atom_name_name(reply), xcb_get_atom_name_name_length(reply));
  free(reply);
  std::lock_guard lock(cache.mutex);
  cache.byAtom[atom] = name;
  cache.byName[name] = atom;
  return name;
}

// Reads the whole property in one request: the length argument counts 32-bit units, so at most
// 1<<20 of them, 4 MiB, come back. A reply of type None means the property is absent, which gives
// an empty vector with *exists left false.
std::vector<uint8_t> GetPropertyBytes(Display* d, xcb_window_t window, xcb_atom_t property,
                                      xcb_atom_t type, uint8_t* format, bool* exists) {
  if (exists) *exists = false;
  if (!window || !property) return {};
  auto reply = xcb_get_property_reply(
      d->conn, xcb_get_property(d->conn, 0, window, property, type, 0, 1 << 20), nullptr);
  if (!reply) return {};
  std::vector<uint8_t> bytes;
  if (reply->type != XCB_NONE) {
    if (exists) *exists = true;
    if (format) *format = reply->format;
    auto* data = static_cast<const uint8_t*>(xcb_get_property_value(reply));
    int length = xcb_get_property_value_length(reply);
    bytes.assign(data, data + length);
  }
  free(reply);
  return bytes;
}

std::vector<uint32_t> GetProperty32(Display* d, xcb_window_t window, xcb_atom_t property,
                                    xcb_atom_t type, bool* exists) {
  uint8_t format = 0;
  bool present = false;
  std::vector<uint8_t> bytes = GetPropertyBytes(d, window, property, type, &format, &present);
  // Values that exist but are not in format 32 count as absent, so callers never misread 8- or
  // 16-bit data as 32-bit values.
  if (exists) *exists = present && format == 32;
  if (!present || format != 32) return {};
  // Trailing bytes short of a whole value are dropped, so for example 10 bytes give 2 values.
  std::vector<uint32_t> values(bytes.size() / 4);
  if (!values.empty()) std::memcpy(values.data(), bytes.data(), values.size() * 4);
  return values;
}

void SetProperty32(Display* d, xcb_window_t window, xcb_atom_t property, xcb_atom_t type,
                   const std::vector<uint32_t>& values) {
  if (!window || !property) return;
  // Replace mode overwrites any earlier value; for format 32 the length argument counts values,
  // not bytes.
  xcb_change_property(d->conn, XCB_PROP_MODE_REPLACE, window, property, type, 32, values.size(),
                      values.data());
}

void SetPropertyBytes(Display* d, xcb_window_t window, xcb_atom_t property, xcb_atom_t type,
                      std::string_view bytes) {
  if (!window || !property) return;
  xcb_change_property(d->conn, XCB_PROP_MODE_REPLACE, window, property, type, 8, bytes.size(),
                      bytes.data());
}

void DeleteProperty(Display* d, xcb_window_t window, xcb_atom_t property) {
  if (!window || !property) return;
  xcb_delete_property(d->conn, window, property);
}

void Sync(Display* d) {
  // GetInputFocus has a reply, and waiting for it means the server has processed every earlier
  // request on this connection.
  free(xcb_get_input_focus_reply(d->conn, xcb_get_input_focus(d->conn), nullptr));
}

namespace {

// xcb_send_event copies a fixed 32-byte event.
struct ClientMessage {
  ClientMessage(xcb_window_t window, xcb_atom_t type, const uint32_t data[5]) {
    auto* e = reinterpret_cast<xcb_client_message_event_t*>(buffer);
    e->response_type = XCB_CLIENT_MESSAGE;
    e->format = 32;
    e->window = window;
    e->type = type;
    std::memcpy(e->data.data32, data, 5 * sizeof(uint32_t));
  }
  // The buffer starts zeroed, so the sequence and padding bytes that the constructor never sets go
  // out as zero.
  char buffer[32] = {};
};

}  // namespace

void AskRoot(Display* d, xcb_window_t window, xcb_atom_t type, const uint32_t data[5]) {
  ClientMessage message(window, type, data);
  // Propagation is off and the mask is SubstructureRedirect|SubstructureNotify, which is how a
  // client asks the window manager for changes on the root.
  xcb_send_event(d->conn, 0, d->root,
                 XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                 message.buffer);
}

uint32_t SendClientMessage(Display* d, xcb_window_t window, xcb_atom_t type, const uint32_t data[5],
                           bool confirmed) {
  ClientMessage message(window, type, data);
  const char* buffer = message.buffer;
  if (confirmed) {
    xcb_void_cookie_t cookie =
        xcb_send_event_checked(d->conn, 0, window, XCB_EVENT_MASK_NO_EVENT, buffer);
    // xcb_request_check blocks until the server has processed the request, so a window that does
    // not exist shows up here as an error.
    xcb_generic_error_t* error = xcb_request_check(d->conn, cookie);
    free(error);
    // A failed send yields 0; otherwise the caller gets the request's sequence number to match
    // against later events.
    return error ? 0 : cookie.sequence;
  }
  xcb_void_cookie_t cookie = xcb_send_event(d->conn, 0, window, XCB_EVENT_MASK_NO_EVENT, buffer);
  return cookie.sequence;
}

}  // namespace mv::x11
