#include "platform/windowing/x11/display.h"

#include <xcb/randr.h>
#include <xcb/res.h>
#include <xcb/xfixes.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "platform/windowing/x11/connection.h"
#include "platform/windowing/x11/state.h"

namespace mv::x11 {
namespace {

// Heap objects that are never destroyed: the reader thread may still run while the process
// exits, and must never meet a destroyed table.
struct AtomCache {
  std::mutex mutex;
  std::unordered_map<std::string, xcb_atom_t> byName;
  std::unordered_map<xcb_atom_t, std::string> byAtom;
};
AtomCache& Cache() {
  static AtomCache* cache = new AtomCache;
  return *cache;
}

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

void QueryExtensions(Display* d) {
  auto xfixes = xcb_get_extension_data(d->conn, &xcb_xfixes_id);
  if (xfixes && xfixes->present) {
    auto version =
        xcb_xfixes_query_version_reply(d->conn, xcb_xfixes_query_version(d->conn, 5, 0), nullptr);
    free(version);
    d->hasXfixes = true;
    d->xfixesFirstEvent = xfixes->first_event;
  }
  auto randr = xcb_get_extension_data(d->conn, &xcb_randr_id);
  if (randr && randr->present) {
    auto version =
        xcb_randr_query_version_reply(d->conn, xcb_randr_query_version(d->conn, 1, 5), nullptr);
    d->hasRandr = version && (version->major_version > 1 || version->minor_version >= 5);
    free(version);
    d->randrFirstEvent = randr->first_event;
    if (d->hasRandr) {
      xcb_randr_select_input(d->conn, d->root, XCB_RANDR_NOTIFY_MASK_SCREEN_CHANGE);
    }
  }
  auto res = xcb_get_extension_data(d->conn, &xcb_res_id);
  if (res && res->present) {
    auto version =
        xcb_res_query_version_reply(d->conn, xcb_res_query_version(d->conn, 1, 2), nullptr);
    d->hasRes = version && (version->server_major > 1 || version->server_minor >= 2);
    free(version);
  }
}

void InternCommonAtoms(Display* d) {
  Atoms& a = d->atoms;
  a.message = InternAtom("_MV_MSG");
  a.reply = InternAtom("_MV_REPLY");
  a.windowState = InternAtom("_MV_WINDOW");
  a.setText = InternAtom("_MV_SETTEXT");
  a.utf8String = InternAtom("UTF8_STRING");
  a.netWmName = InternAtom("_NET_WM_NAME");
  a.netWmPid = InternAtom("_NET_WM_PID");
  a.netActiveWindow = InternAtom("_NET_ACTIVE_WINDOW");
  a.netWmState = InternAtom("_NET_WM_STATE");
  a.netWmStateMaxVert = InternAtom("_NET_WM_STATE_MAXIMIZED_VERT");
  a.netWmStateMaxHorz = InternAtom("_NET_WM_STATE_MAXIMIZED_HORZ");
  a.netWmStateHidden = InternAtom("_NET_WM_STATE_HIDDEN");
  a.netWmWindowOpacity = InternAtom("_NET_WM_WINDOW_OPACITY");
  a.netWmStrut = InternAtom("_NET_WM_STRUT");
  a.netWmStrutPartial = InternAtom("_NET_WM_STRUT_PARTIAL");
  a.netSupportingWmCheck = InternAtom("_NET_SUPPORTING_WM_CHECK");
  a.compositorSelection = InternAtom("_NET_WM_CM_S" + std::to_string(d->screenNumber));
}

// Virtual-key codes of the keys the system's windows react to, by the key's first symbol.
uint32_t VirtualKeyOfSymbol(uint32_t symbol) {
  if (symbol >= 'a' && symbol <= 'z') return symbol - 'a' + 'A';
  if ((symbol >= 'A' && symbol <= 'Z') || (symbol >= '0' && symbol <= '9') || symbol == ' ') {
    return symbol;
  }
  if (symbol >= 0xFFBE && symbol <= 0xFFC9) return 0x70 + (symbol - 0xFFBE);  // F1..F12
  switch (symbol) {
    case 0xFF08:
      return 0x08;  // BackSpace
    case 0xFF09:
      return 0x09;  // Tab
    case 0xFF0D:
      return 0x0D;  // Return
    case 0xFF1B:
      return 0x1B;  // Escape
    case 0xFF50:
      return 0x24;  // Home
    case 0xFF51:
      return 0x25;  // Left
    case 0xFF52:
      return 0x26;  // Up
    case 0xFF53:
      return 0x27;  // Right
    case 0xFF54:
      return 0x28;  // Down
    case 0xFF55:
      return 0x21;  // Prior
    case 0xFF56:
      return 0x22;  // Next
    case 0xFF57:
      return 0x23;  // End
    case 0xFF63:
      return 0x2D;  // Insert
    case 0xFFFF:
      return 0x2E;  // Delete
    case 0xFFE1:
    case 0xFFE2:
      return 0x10;  // Shift
    case 0xFFE3:
    case 0xFFE4:
      return 0x11;  // Control
    case 0xFFE9:
    case 0xFFEA:
      return 0x12;  // Alt
    default:
      return 0;
  }
}

uint32_t VirtualKeyOf(Display* d, uint8_t keycode) {
  // The reader thread is the only caller, so the table needs no lock.
  static std::vector<uint32_t>* symbols = nullptr;
  static uint8_t perCode = 0, first = 0;
  if (!symbols) {
    symbols = new std::vector<uint32_t>;
    const xcb_setup_t* setup = xcb_get_setup(d->conn);
    first = setup->min_keycode;
    auto reply = xcb_get_keyboard_mapping_reply(
        d->conn,
        xcb_get_keyboard_mapping(d->conn, first, setup->max_keycode - setup->min_keycode + 1),
        nullptr);
    if (reply) {
      perCode = reply->keysyms_per_keycode;
      xcb_keysym_t* data = xcb_get_keyboard_mapping_keysyms(reply);
      symbols->assign(data, data + xcb_get_keyboard_mapping_keysyms_length(reply));
      free(reply);
    }
  }
  if (!perCode || keycode < first) return 0;
  size_t index = static_cast<size_t>(keycode - first) * perCode;
  return index < symbols->size() ? VirtualKeyOfSymbol((*symbols)[index]) : 0;
}

void HandleEvent(Display* d, xcb_generic_event_t* event) {
  uint8_t type = event->response_type & 0x7F;
  switch (type) {
    case 0:  // an error of a request nobody checked: a window that went away meanwhile
      OnRequestFailed(reinterpret_cast<xcb_generic_error_t*>(event)->full_sequence);
      return;
    case XCB_CLIENT_MESSAGE: {
      auto* e = reinterpret_cast<xcb_client_message_event_t*>(event);
      if (e->format == 32) OnClientMessage(e->window, e->type, e->data.data32);
      return;
    }
    case XCB_EXPOSE: {
      auto* e = reinterpret_cast<xcb_expose_event_t*>(event);
      if (e->count == 0) OnExpose(e->window);
      return;
    }
    case XCB_DESTROY_NOTIFY: {
      auto* e = reinterpret_cast<xcb_destroy_notify_event_t*>(event);
      if (e->event == e->window) OnDestroyNotify(e->window);
      return;
    }
    case XCB_BUTTON_PRESS:
    case XCB_BUTTON_RELEASE: {
      auto* e = reinterpret_cast<xcb_button_press_event_t*>(event);
      bool down = type == XCB_BUTTON_PRESS;
      UINT message = 0;
      WPARAM wheel = 0;
      switch (e->detail) {
        case 1:
          message = down ? WM_LBUTTONDOWN : WM_LBUTTONUP;
          break;
        case 2:
          message = down ? WM_MBUTTONDOWN : WM_MBUTTONUP;
          break;
        case 3:
          message = down ? WM_RBUTTONDOWN : WM_RBUTTONUP;
          break;
        case 4:
        case 5:
        case 6:
        case 7:
          if (!down) return;
          message = e->detail <= 5 ? WM_MOUSEWHEEL : WM_MOUSEHWHEEL;
          wheel = static_cast<WPARAM>(
                      static_cast<uint32_t>(e->detail == 4 || e->detail == 7 ? 120 : -120))
                  << 16;
          break;
        default:
          return;
      }
      WPARAM keys = ((e->state & XCB_BUTTON_MASK_1) ? MK_LBUTTON : 0) |
                    ((e->state & XCB_BUTTON_MASK_2) ? MK_MBUTTON : 0) |
                    ((e->state & XCB_BUTTON_MASK_3) ? MK_RBUTTON : 0);
      OnInput(e->event, message, keys | wheel, e->event_x, e->event_y, e->root_x, e->root_y,
              e->time);
      return;
    }
    case XCB_MOTION_NOTIFY: {
      auto* e = reinterpret_cast<xcb_motion_notify_event_t*>(event);
      WPARAM keys = ((e->state & XCB_BUTTON_MASK_1) ? MK_LBUTTON : 0) |
                    ((e->state & XCB_BUTTON_MASK_2) ? MK_MBUTTON : 0) |
                    ((e->state & XCB_BUTTON_MASK_3) ? MK_RBUTTON : 0);
      OnInput(e->event, WM_MOUSEMOVE, keys, e->event_x, e->event_y, e->root_x, e->root_y, e->time);
      return;
    }
    case XCB_KEY_PRESS:
    case XCB_KEY_RELEASE: {
      auto* e = reinterpret_cast<xcb_key_press_event_t*>(event);
      uint32_t key = VirtualKeyOf(d, e->detail);
      if (!key) return;
      OnInput(e->event, type == XCB_KEY_PRESS ? WM_KEYDOWN : WM_KEYUP, key, e->detail, e->event_y,
              e->root_x, e->root_y, e->time);
      return;
    }
    default:
      break;
  }
  if (d->hasXfixes && type == d->xfixesFirstEvent + XCB_XFIXES_SELECTION_NOTIFY) {
    auto* e = reinterpret_cast<xcb_xfixes_selection_notify_event_t*>(event);
    if (e->selection == d->atoms.compositorSelection) OnCompositionChanged();
    return;
  }
  if (d->hasRandr && type == d->randrFirstEvent + XCB_RANDR_SCREEN_CHANGE_NOTIFY) {
    OnDisplayChanged();
  }
}

void ReaderLoop(Display* d) {
  while (xcb_generic_event_t* event = xcb_wait_for_event(d->conn)) {
    HandleEvent(d, event);
    free(event);
  }
}

Display* OpenDisplay() {
  const char* name = getenv("DISPLAY");
  if (!name || !*name) return nullptr;
  int screenNumber = 0;
  xcb_connection_t* conn = xcb_connect(name, &screenNumber);
  if (!conn || xcb_connection_has_error(conn)) {
    if (conn) xcb_disconnect(conn);
    return nullptr;
  }
  auto* d = new Display;
  d->conn = conn;
  d->screenNumber = screenNumber;
  auto screens = xcb_setup_roots_iterator(xcb_get_setup(conn));
  for (int i = 0; i < screenNumber && screens.rem; ++i) xcb_screen_next(&screens);
  d->screen = screens.data;
  d->root = d->screen->root;
  d->argbVisual = FindArgbVisual(d->screen);
  if (d->argbVisual) {
    d->argbColormap = xcb_generate_id(conn);
    xcb_create_colormap(conn, XCB_COLORMAP_ALLOC_NONE, d->argbColormap, d->root, d->argbVisual);
  }
  QueryExtensions(d);
  return d;
}

}  // namespace

// Opened once, without the reader thread, so that start-up itself can intern atoms.
Display* RawDisplay() {
  static Display* display = OpenDisplay();
  return display;
}

Display* GetDisplay() {
  Display* display = RawDisplay();
  static std::once_flag started;
  if (display) {
    std::call_once(started, [display] {
      InternCommonAtoms(display);
      if (display->hasXfixes) {
        xcb_xfixes_select_selection_input(
            display->conn, display->root, display->atoms.compositorSelection,
            XCB_XFIXES_SELECTION_EVENT_MASK_SET_SELECTION_OWNER |
                XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_WINDOW_DESTROY |
                XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_CLIENT_CLOSE);
      }
      xcb_flush(display->conn);
      std::thread(ReaderLoop, display).detach();
    });
  }
  return display;
}

xcb_atom_t InternAtom(std::string_view name, bool onlyIfExists) {
  AtomCache& cache = Cache();
  {
    std::lock_guard lock(cache.mutex);
    auto it = cache.byName.find(std::string(name));
    if (it != cache.byName.end()) return it->second;
  }
  // Start-up interns atoms before the reader runs, so this reaches the connection directly.
  Display* d = RawDisplay();
  if (!d) return 0;
  auto reply = xcb_intern_atom_reply(
      d->conn, xcb_intern_atom(d->conn, onlyIfExists, name.size(), name.data()), nullptr);
  if (!reply) return 0;
  xcb_atom_t atom = reply->atom;
  free(reply);
  if (atom) {
    std::lock_guard lock(cache.mutex);
    cache.byName[std::string(name)] = atom;
    cache.byAtom[atom] = std::string(name);
  }
  return atom;
}

std::string AtomName(xcb_atom_t atom) {
  AtomCache& cache = Cache();
  {
    std::lock_guard lock(cache.mutex);
    auto it = cache.byAtom.find(atom);
    if (it != cache.byAtom.end()) return it->second;
  }
  Display* d = GetDisplay();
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

std::vector<uint8_t> GetPropertyBytes(xcb_window_t window, xcb_atom_t property, xcb_atom_t type,
                                      uint8_t* format, bool* exists) {
  if (exists) *exists = false;
  Display* d = GetDisplay();
  if (!d || !window || !property) return {};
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

std::vector<uint32_t> GetProperty32(xcb_window_t window, xcb_atom_t property, xcb_atom_t type,
                                    bool* exists) {
  uint8_t format = 0;
  bool present = false;
  std::vector<uint8_t> bytes = GetPropertyBytes(window, property, type, &format, &present);
  if (exists) *exists = present && format == 32;
  if (!present || format != 32) return {};
  std::vector<uint32_t> values(bytes.size() / 4);
  if (!values.empty()) std::memcpy(values.data(), bytes.data(), values.size() * 4);
  return values;
}

void SetProperty32(xcb_window_t window, xcb_atom_t property, xcb_atom_t type,
                   const std::vector<uint32_t>& values) {
  Display* d = GetDisplay();
  if (!d || !window || !property) return;
  xcb_change_property(d->conn, XCB_PROP_MODE_REPLACE, window, property, type, 32, values.size(),
                      values.data());
}

void SetPropertyBytes(xcb_window_t window, xcb_atom_t property, xcb_atom_t type,
                      std::string_view bytes) {
  Display* d = GetDisplay();
  if (!d || !window || !property) return;
  xcb_change_property(d->conn, XCB_PROP_MODE_REPLACE, window, property, type, 8, bytes.size(),
                      bytes.data());
}

void DeleteProperty(xcb_window_t window, xcb_atom_t property) {
  Display* d = GetDisplay();
  if (!d || !window || !property) return;
  xcb_delete_property(d->conn, window, property);
}

std::vector<xcb_window_t> QueryChildren(xcb_window_t window, xcb_window_t* parent, bool* exists) {
  if (parent) *parent = 0;
  if (exists) *exists = false;
  Display* d = GetDisplay();
  if (!d || !window) return {};
  auto reply = xcb_query_tree_reply(d->conn, xcb_query_tree(d->conn, window), nullptr);
  if (!reply) return {};
  if (exists) *exists = true;
  if (parent) *parent = reply->parent;
  xcb_window_t* children = xcb_query_tree_children(reply);
  std::vector<xcb_window_t> result(children, children + xcb_query_tree_children_length(reply));
  free(reply);
  return result;
}

void Sync() {
  Display* d = GetDisplay();
  if (!d) return;
  free(xcb_get_input_focus_reply(d->conn, xcb_get_input_focus(d->conn), nullptr));
}

void Flush() {
  if (Display* d = GetDisplay()) xcb_flush(d->conn);
}

void NameInternalWindow(xcb_window_t window) {
  static constexpr char kClass[] = "muravel\0MvLayerWindow";
  SetPropertyBytes(window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING,
                   std::string_view(kClass, sizeof kClass));
}

bool SendClientMessage(xcb_window_t window, xcb_atom_t type, const uint32_t data[5],
                       Delivery delivery, const std::function<void(uint32_t)>& onQueued) {
  Display* d = GetDisplay();
  if (!d) return false;
  // xcb_send_event copies a fixed 32-byte event.
  char buffer[32] = {};
  auto* e = reinterpret_cast<xcb_client_message_event_t*>(buffer);
  e->response_type = XCB_CLIENT_MESSAGE;
  e->format = 32;
  e->window = window;
  e->type = type;
  std::memcpy(e->data.data32, data, 5 * sizeof(uint32_t));
  if (delivery == Delivery::kConfirmed) {
    xcb_generic_error_t* error = xcb_request_check(
        d->conn, xcb_send_event_checked(d->conn, 0, window, XCB_EVENT_MASK_NO_EVENT, buffer));
    free(error);
    return error == nullptr;
  }
  xcb_void_cookie_t cookie = xcb_send_event(d->conn, 0, window, XCB_EVENT_MASK_NO_EVENT, buffer);
  if (onQueued) onQueued(cookie.sequence);
  xcb_flush(d->conn);
  return true;
}

// ---- The accessors other backends use ----

xcb_connection_t* Connection() {
  Display* d = GetDisplay();
  return d ? d->conn : nullptr;
}

int ScreenNumber() {
  Display* d = GetDisplay();
  return d ? d->screenNumber : 0;
}

xcb_screen_t* Screen() {
  Display* d = GetDisplay();
  return d ? d->screen : nullptr;
}

xcb_visualid_t ArgbVisual() {
  Display* d = GetDisplay();
  return d ? d->argbVisual : 0;
}

xcb_visualid_t VisualOf(HWND hwnd) {
  if (auto record = FindRecord(hwnd)) {
    if (record->visual) return record->visual;
  }
  Display* d = GetDisplay();
  if (!d) return 0;
  auto reply = xcb_get_window_attributes_reply(d->conn, xcb_get_window_attributes(d->conn, hwnd.id),
                                               nullptr);
  if (!reply) return 0;
  xcb_visualid_t visual = reply->visual;
  free(reply);
  return visual;
}

}  // namespace mv::x11
