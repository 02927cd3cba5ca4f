// The event reader: one table of handlers, indexed by event type (core events and the
// extensions' events at their offsets), each turning an X event into one of the core's reports.
//
// Events are read in batches: whatever the connection already holds after the first one. A
// motion or configure event followed in the same batch by another of its kind for the same
// window (with no button or key in between) is dropped: the later one says all of it.

#include <unistd.h>
#include <xcb/randr.h>
#include <xcb/xfixes.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/base/modules.h"
#include "platform/base/paths.h"
#include "platform/windowing/x11/x11_driver.h"

namespace mv::x11 {
namespace {

using windowing::RequestNumber;
using Handler = void (*)(X11Driver&, const xcb_generic_event_t*);

RequestNumber NumberOf(const xcb_generic_event_t* e) { return e->full_sequence; }

// Virtual-key codes of the keys the system's windows react to, by the key's first symbol.
uint32_t VirtualKeyOfSymbol(uint32_t symbol) {
  if (symbol >= 'a' && symbol <= 'z') return symbol - 'a' + 'A';
  if ((symbol >= 'A' && symbol <= 'Z') || (symbol >= '0' && symbol <= '9') || symbol == ' ') {
    return symbol;
  }
  if (symbol >= 0xFFBE && symbol <= 0xFFC9) return 0x70 + (symbol - 0xFFBE);  // F1..F12
  static constexpr std::pair<uint32_t, uint32_t> kKeys[] = {
      {0xFF08, 0x08} /* BackSpace */,
      {0xFF09, 0x09} /* Tab */,
      {0xFF0D, 0x0D} /* Return */,
      {0xFF1B, 0x1B} /* Escape */,
      {0xFF50, 0x24} /* Home */,
      {0xFF51, 0x25} /* Left */,
      {0xFF52, 0x26} /* Up */,
      {0xFF53, 0x27} /* Right */,
      {0xFF54, 0x28} /* Down */,
      {0xFF55, 0x21} /* Prior */,
      {0xFF56, 0x22} /* Next */,
      {0xFF57, 0x23} /* End */,
      {0xFF63, 0x2D} /* Insert */,
      {0xFFFF, 0x2E} /* Delete */,
      {0xFFE1, 0x10} /* Shift */,
      {0xFFE2, 0x10} /* Shift */,
      {0xFFE3, 0x11} /* Control */,
      {0xFFE4, 0x11} /* Control */,
      {0xFFE9, 0x12} /* Alt */,
      {0xFFEA, 0x12} /* Alt */,
      // The punctuation keys of a US layout, as Windows numbers them.
      {';', 0xBA},
      {'=', 0xBB},
      {',', 0xBC},
      {'-', 0xBD},
      {'.', 0xBE},
      {'/', 0xBF},
      {'`', 0xC0},
      {'[', 0xDB},
      {'\\', 0xDC},
      {']', 0xDD},
      {'\'', 0xDE},
  };
  for (const auto& [keysym, key] : kKeys) {
    if (keysym == symbol) return key;
  }
  return 0;
}

// The keyboard's symbols, perCode of them per key code from first on.
struct KeySymbols {
  std::vector<uint32_t> symbols;
  uint8_t perCode = 0;
  uint8_t first = 0;

  uint32_t At(uint8_t keycode, size_t column) const {
    if (!perCode || keycode < first || column >= perCode) return 0;
    size_t index = static_cast<size_t>(keycode - first) * perCode + column;
    return index < symbols.size() ? symbols[index] : 0;
  }
};

const KeySymbols& KeySymbolsOf(Display* d) {
  // The reader thread is the only caller, so the table needs no lock.
  static KeySymbols* table = nullptr;
  if (table) return *table;
  table = new KeySymbols;
  const xcb_setup_t* setup = xcb_get_setup(d->conn);
  table->first = setup->min_keycode;
  auto reply = xcb_get_keyboard_mapping_reply(
      d->conn,
      xcb_get_keyboard_mapping(d->conn, setup->min_keycode,
                               setup->max_keycode - setup->min_keycode + 1),
      nullptr);
  if (reply) {
    table->perCode = reply->keysyms_per_keycode;
    xcb_keysym_t* data = xcb_get_keyboard_mapping_keysyms(reply);
    table->symbols.assign(data, data + xcb_get_keyboard_mapping_keysyms_length(reply));
    free(reply);
  }
  return *table;
}

uint32_t VirtualKeyOf(Display* d, uint8_t keycode) {
  return VirtualKeyOfSymbol(KeySymbolsOf(d).At(keycode, 0));
}

// The printable character a key types with these modifiers: Latin-1 symbols are their own code
// points, Unicode symbols carry theirs above 0x01000000. Keys with Control or Alt held type
// nothing.
uint32_t CharacterOf(Display* d, uint8_t keycode, uint16_t state) {
  if (state & (XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1)) return 0;
  const KeySymbols& table = KeySymbolsOf(d);
  uint32_t symbol = table.At(keycode, (state & XCB_MOD_MASK_SHIFT) ? 1 : 0);
  if (!symbol) symbol = table.At(keycode, 0);
  bool capsLock = state & XCB_MOD_MASK_LOCK;
  if (capsLock && symbol >= 'a' && symbol <= 'z') symbol -= 'a' - 'A';
  if ((symbol >= 0x20 && symbol <= 0x7E) || (symbol >= 0xA0 && symbol <= 0xFF)) return symbol;
  if (symbol >= 0x01000100 && symbol <= 0x0110FFFF) return symbol - 0x01000000;
  return 0;
}

WPARAM KeysOf(uint16_t state) {
  return ((state & XCB_BUTTON_MASK_1) ? MK_LBUTTON : 0) |
         ((state & XCB_BUTTON_MASK_2) ? MK_MBUTTON : 0) |
         ((state & XCB_BUTTON_MASK_3) ? MK_RBUTTON : 0);
}

template <typename T>
const T* As(const xcb_generic_event_t* e) {
  return reinterpret_cast<const T*>(e);
}

RECT RectOf(int16_t x, int16_t y, uint16_t width, uint16_t height) {
  return RECT{x, y, x + width, y + height};
}

// ---- Handlers ----

void OnError(X11Driver& driver, const xcb_generic_event_t* e) {
  // An error of a request nobody checked: mostly a window that went away meanwhile.
  driver.sink().RequestFailed(As<xcb_generic_error_t>(e)->full_sequence);
}

void OnClientMessage(X11Driver& driver, const xcb_generic_event_t* event) {
  auto* e = As<xcb_client_message_event_t>(event);
  if (e->format != 32) return;
  const Atoms& atoms = driver.display()->atoms;
  const uint32_t* data = e->data.data32;
  if (e->type == atoms.barrier) {
    driver.BarrierSeen(data[0]);
  } else if (e->type == atoms.reply) {
    driver.sink().ReplyArrived(e->window, windowing::WireReply{data[0], data[1], data[2] == 0});
  } else if (e->type == atoms.placement) {
    windowing::PlacementRequest placement;
    placement.x = static_cast<int32_t>(data[0]);
    placement.y = static_cast<int32_t>(data[1]);
    placement.cx = static_cast<int32_t>(data[2] & 0xFFFF);
    placement.cy = static_cast<int32_t>(data[2] >> 16);
    placement.flags = data[3];
    placement.insertAfter = data[4];
    driver.sink().PlacementRequested(e->window, placement, NumberOf(event));
  } else if (e->type == atoms.message) {
    // data[0] the message (a registered one by its atom), data[1] wParam, data[2] lParam,
    // data[3] flags and a sequence number, data[4] the sender's reply window.
    windowing::WireMessage wire;
    wire.message = data[0];
    wire.wParam = data[1];
    wire.lParam = data[2];
    wire.registered = data[3] & (1u << 31);
    wire.send = data[3] & (1u << 30);
    wire.hasText = data[3] & (1u << 29);
    wire.sequence = data[3] & ((1u << 29) - 1);
    wire.replyWindow = data[4];
    driver.sink().MessageArrived(e->window, wire, NumberOf(event));
  }
}

void OnExpose(X11Driver& driver, const xcb_generic_event_t* event) {
  auto* e = As<xcb_expose_event_t>(event);
  driver.sink().Exposed(windowing::ExposeReport{
      e->window,
      RectOf(static_cast<int16_t>(e->x), static_cast<int16_t>(e->y), e->width, e->height),
      NumberOf(event)});
}

void OnConfigure(X11Driver& driver, const xcb_generic_event_t* event) {
  auto* e = As<xcb_configure_notify_event_t>(event);
  windowing::ConfigureReport report;
  report.window = e->window;
  report.reportedTo = e->event;
  report.inParent = RectOf(e->x, e->y, e->width, e->height);
  report.above = e->above_sibling;
  report.overrideRedirect = e->override_redirect;
  report.synthetic = event->response_type & 0x80;
  report.request = NumberOf(event);
  if (e->window == driver.display()->root) {
    driver.sink().ScreenChanged();  // the root's size
    return;
  }
  driver.sink().Configured(report);
}

void OnMap(X11Driver& driver, const xcb_generic_event_t* event) {
  auto* e = As<xcb_map_notify_event_t>(event);
  driver.sink().MapChanged(windowing::MapReport{e->window, e->event, true, NumberOf(event)});
}

void OnUnmap(X11Driver& driver, const xcb_generic_event_t* event) {
  auto* e = As<xcb_unmap_notify_event_t>(event);
  driver.sink().MapChanged(windowing::MapReport{e->window, e->event, false, NumberOf(event)});
}

void OnReparent(X11Driver& driver, const xcb_generic_event_t* event) {
  auto* e = As<xcb_reparent_notify_event_t>(event);
  driver.sink().Reparented(windowing::ReparentReport{e->window, e->event, e->parent,
                                                     POINT{e->x, e->y}, e->override_redirect != 0,
                                                     NumberOf(event)});
}

void OnCreate(X11Driver& driver, const xcb_generic_event_t* event) {
  auto* e = As<xcb_create_notify_event_t>(event);
  driver.sink().Created(windowing::CreateReport{e->window, e->parent,
                                                RectOf(e->x, e->y, e->width, e->height),
                                                e->override_redirect != 0, NumberOf(event)});
}

void OnDestroy(X11Driver& driver, const xcb_generic_event_t* event) {
  auto* e = As<xcb_destroy_notify_event_t>(event);
  driver.sink().Destroyed(windowing::DestroyReport{e->window, e->event, NumberOf(event)});
}

void OnProperty(X11Driver& driver, const xcb_generic_event_t* event) {
  auto* e = As<xcb_property_notify_event_t>(event);
  const Atoms& atoms = driver.display()->atoms;
  windowing::PropertyKind kind;
  if (e->atom == atoms.netWmState) {
    kind = windowing::PropertyKind::kClientState;
  } else if (e->atom == atoms.wmState) {
    kind = windowing::PropertyKind::kClientMark;
  } else if (e->atom == atoms.netWmStrut || e->atom == atoms.netWmStrutPartial) {
    kind = windowing::PropertyKind::kStrut;
  } else if (e->atom == atoms.windowState) {
    kind = windowing::PropertyKind::kPublished;
  } else if (e->atom == atoms.displays && e->window == driver.display()->root) {
    kind = windowing::PropertyKind::kDisplayDescription;
  } else {
    return;
  }
  driver.sink().PropertyChanged(windowing::PropertyReport{e->window, kind, NumberOf(event)});
}

// The fields every pointer event carries (buttons and motion share their layout), then the report.
template <typename PointerEvent>
void SendPointerReport(X11Driver& driver, const xcb_generic_event_t* event, const PointerEvent& e,
                       windowing::InputReport& report) {
  report.window = e.event;
  report.wParam |= KeysOf(e.state);
  report.inWindow = POINT{e.event_x, e.event_y};
  report.onScreen = POINT{e.root_x, e.root_y};
  report.time = e.time;
  report.request = NumberOf(event);
  driver.sink().Input(report);
}

void OnButton(X11Driver& driver, const xcb_generic_event_t* event) {
  auto* e = As<xcb_button_press_event_t>(event);
  bool down = (event->response_type & 0x7F) == XCB_BUTTON_PRESS;
  windowing::InputReport report;
  switch (e->detail) {
    case 1:
      report.message = down ? WM_LBUTTONDOWN : WM_LBUTTONUP;
      break;
    case 2:
      report.message = down ? WM_MBUTTONDOWN : WM_MBUTTONUP;
      break;
    case 3:
      report.message = down ? WM_RBUTTONDOWN : WM_RBUTTONUP;
      break;
    case 4:
    case 5:
    case 6:
    case 7: {
      if (!down) return;
      report.message = e->detail <= 5 ? WM_MOUSEWHEEL : WM_MOUSEHWHEEL;
      auto delta = static_cast<uint32_t>(e->detail == 4 || e->detail == 7 ? 120 : -120);
      report.wParam = static_cast<WPARAM>(delta) << 16;
      break;
    }
    default:
      return;
  }
  SendPointerReport(driver, event, *e, report);
}

void OnMotion(X11Driver& driver, const xcb_generic_event_t* event) {
  auto* e = As<xcb_motion_notify_event_t>(event);
  windowing::InputReport report;
  report.message = WM_MOUSEMOVE;
  SendPointerReport(driver, event, *e, report);
}

void OnKey(X11Driver& driver, const xcb_generic_event_t* event) {
  auto* e = As<xcb_key_press_event_t>(event);
  uint32_t key = VirtualKeyOf(driver.display(), e->detail);
  bool down = (event->response_type & 0x7F) == XCB_KEY_PRESS;
  uint32_t character = down ? CharacterOf(driver.display(), e->detail, e->state) : 0;
  // A key without a virtual-key code of ours still counts when it types something.
  if (!key && !character) return;
  windowing::InputReport report;
  report.window = e->event;
  report.message = down ? WM_KEYDOWN : WM_KEYUP;
  report.wParam = key;
  report.scanCode = e->detail > 8 ? e->detail - 8u : 0u;
  report.character = character;
  report.onScreen = POINT{e->root_x, e->root_y};
  report.time = e->time;
  report.request = NumberOf(event);
  driver.sink().Input(report);
}

void OnSelection(X11Driver& driver, const xcb_generic_event_t* event) {
  auto* e = As<xcb_xfixes_selection_notify_event_t>(event);
  if (e->selection == driver.display()->atoms.compositorSelection) {
    driver.sink().CompositionChanged();
  }
}

void OnScreen(X11Driver& driver, const xcb_generic_event_t*) { driver.sink().ScreenChanged(); }

using Table = std::array<Handler, 128>;

Table MakeTable(const Display* d) {
  Table table{};
  table[0] = OnError;
  table[XCB_CLIENT_MESSAGE] = OnClientMessage;
  table[XCB_EXPOSE] = OnExpose;
  table[XCB_CONFIGURE_NOTIFY] = OnConfigure;
  table[XCB_MAP_NOTIFY] = OnMap;
  table[XCB_UNMAP_NOTIFY] = OnUnmap;
  table[XCB_REPARENT_NOTIFY] = OnReparent;
  table[XCB_CREATE_NOTIFY] = OnCreate;
  table[XCB_DESTROY_NOTIFY] = OnDestroy;
  table[XCB_PROPERTY_NOTIFY] = OnProperty;
  table[XCB_BUTTON_PRESS] = OnButton;
  table[XCB_BUTTON_RELEASE] = OnButton;
  table[XCB_MOTION_NOTIFY] = OnMotion;
  table[XCB_KEY_PRESS] = OnKey;
  table[XCB_KEY_RELEASE] = OnKey;
  if (d->hasXfixes) table[d->xfixesFirstEvent + XCB_XFIXES_SELECTION_NOTIFY] = OnSelection;
  if (d->hasRandr) {
    table[d->randrFirstEvent + XCB_RANDR_SCREEN_CHANGE_NOTIFY] = OnScreen;
    table[d->randrFirstEvent + XCB_RANDR_NOTIFY] = OnScreen;
  }
  return table;
}

// ---- Merging ----

uint8_t TypeOf(const xcb_generic_event_t* e) { return e->response_type & 0x7F; }

// The window an event is about and the window it was reported to, for the kinds that merge.
bool MergeKey(const xcb_generic_event_t* e, uint32_t* window, uint32_t* reportedTo) {
  switch (TypeOf(e)) {
    case XCB_MOTION_NOTIFY:
      *window = *reportedTo = As<xcb_motion_notify_event_t>(e)->event;
      return true;
    case XCB_CONFIGURE_NOTIFY: {
      auto* c = As<xcb_configure_notify_event_t>(e);
      // A window manager's synthetic copy is not merged with the real one.
      if (e->response_type & 0x80) return false;
      *window = c->window;
      *reportedTo = c->event;
      return true;
    }
    default:
      return false;
  }
}

// Input that must not be reordered around motion: buttons and keys of the same window.
bool Separates(const xcb_generic_event_t* e, uint32_t window) {
  switch (TypeOf(e)) {
    case XCB_BUTTON_PRESS:
    case XCB_BUTTON_RELEASE:
      return As<xcb_button_press_event_t>(e)->event == window;
    case XCB_KEY_PRESS:
    case XCB_KEY_RELEASE:
      return As<xcb_key_press_event_t>(e)->event == window;
    default:
      return false;
  }
}

// Marks the events a later one in the batch supersedes.
std::vector<bool> Superseded(const std::vector<xcb_generic_event_t*>& batch) {
  std::vector<bool> dropped(batch.size(), false);
  for (size_t i = 0; i < batch.size(); ++i) {
    uint32_t window = 0, reportedTo = 0;
    if (!MergeKey(batch[i], &window, &reportedTo)) continue;
    for (size_t k = i + 1; k < batch.size(); ++k) {
      if (TypeOf(batch[i]) == XCB_MOTION_NOTIFY && Separates(batch[k], window)) break;
      uint32_t laterWindow = 0, laterTo = 0;
      if (TypeOf(batch[k]) == TypeOf(batch[i]) && MergeKey(batch[k], &laterWindow, &laterTo) &&
          laterWindow == window && laterTo == reportedTo) {
        dropped[i] = true;
        break;
      }
    }
  }
  return dropped;
}

}  // namespace

void RunReader(X11Driver* driver) {
  Display* d = driver->display();
  const Table table = MakeTable(d);
  std::vector<xcb_generic_event_t*> batch;
  while (xcb_generic_event_t* first = xcb_wait_for_event(d->conn)) {
    batch.push_back(first);
    while (xcb_generic_event_t* next = xcb_poll_for_queued_event(d->conn)) batch.push_back(next);
    std::vector<bool> dropped = Superseded(batch);
    for (size_t i = 0; i < batch.size(); ++i) {
      if (!dropped[i]) {
        if (Handler handler = table[TypeOf(batch[i])]) handler(*driver, batch[i]);
      }
      free(batch[i]);
    }
    batch.clear();
  }
  // The display server is gone (it ended, or the connection broke): nothing this process shows
  // or waits for can happen any more, and a loop waiting for its messages would wait forever.
  // As X programs do, the process ends.
  std::fprintf(stderr, "%s: lost the connection to the X display\n",
               std::string(BaseName(ExecutablePath())).c_str());
  _exit(1);
}

}  // namespace mv::x11
