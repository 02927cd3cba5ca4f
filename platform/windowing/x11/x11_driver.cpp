// The X11 driver's windows: creation, configuration, the tree and the properties the core reads.

#include "platform/windowing/x11/x11_driver.h"

#include <unistd.h>
#include <xcb/randr.h>
#include <xcb/shape.h>
#include <xcb/xfixes.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <future>
#include <map>
#include <memory>

#include "platform/base/modules.h"
#include "platform/base/paths.h"
#include "platform/windowing/x11/connection.h"

namespace mv::x11 {

using windowing::ClientState;
using windowing::RequestNumber;

namespace {

// The events this process follows on its own windows.
constexpr uint32_t kOwnEvents =
    XCB_EVENT_MASK_EXPOSURE | XCB_EVENT_MASK_STRUCTURE_NOTIFY | XCB_EVENT_MASK_BUTTON_PRESS |
    XCB_EVENT_MASK_BUTTON_RELEASE | XCB_EVENT_MASK_POINTER_MOTION | XCB_EVENT_MASK_KEY_PRESS |
    XCB_EVENT_MASK_KEY_RELEASE | XCB_EVENT_MASK_FOCUS_CHANGE | XCB_EVENT_MASK_PROPERTY_CHANGE;
// Our own change waits at most this long to be reported back before the call returns anyway.
constexpr auto kBarrierWait = std::chrono::seconds(2);
// The longest Start waits for the reader's first read of the desktop before it returns anyway.
constexpr auto kStartWait = std::chrono::seconds(5);

// Bits of the flags word in the published state, the third of its six values.
constexpr uint32_t kZeroSize = 1;
constexpr uint32_t kGlass = 2;

// Clamps to the 16-bit signed range X uses for positions: 40000 becomes 32767 and -40000 becomes
// -32768.
int16_t Coordinate(int value) { return static_cast<int16_t>(std::clamp(value, -32768, 32767)); }
// Window and rectangle extents must be at least 1 and fit in 15 bits: a width of 0 or less becomes
// 1, 50000 becomes 32767.
uint16_t Extent(int value) { return static_cast<uint16_t>(std::clamp(value, 1, 32767)); }

// Reorders a colour stored low byte red, then green, then blue into a pixel with red high:
// 0x000000FF (red) becomes 0x00FF0000.
uint32_t PixelOf(COLORREF color) {
  uint32_t r = color & 0xFF, g = (color >> 8) & 0xFF, b = (color >> 16) & 0xFF;
  return (r << 16) | (g << 8) | b;
}

// A cursor whose one pixel is masked out. The server has no "no cursor" for a window (none means
// the parent's), so an invisible pointer is an ordinary cursor that draws nothing.
xcb_cursor_t MakeHiddenCursor(Display* d) {
  xcb_pixmap_t pixmap = xcb_generate_id(d->conn);
  // Depth 1 so the pixmap can serve as both source and mask of a cursor.
  xcb_create_pixmap(d->conn, 1, pixmap, d->root, 1, 1);
  // A new pixmap's contents are undefined: clear the mask, or the pixel might show.
  xcb_gcontext_t gc = xcb_generate_id(d->conn);
  uint32_t black = 0;
  xcb_create_gc(d->conn, gc, pixmap, XCB_GC_FOREGROUND, &black);
  xcb_rectangle_t all{0, 0, 1, 1};
  xcb_poly_fill_rectangle(d->conn, pixmap, gc, 1, &all);
  xcb_cursor_t id = xcb_generate_id(d->conn);
  // The same pixmap is source and mask; with its one mask bit cleared, no pixel of the cursor is
  // drawn.
  xcb_create_cursor(d->conn, id, pixmap, pixmap, 0, 0, 0, 0, 0, 0, 0, 0);
  // The cursor keeps what it needs of the pixmap.
  xcb_free_gc(d->conn, gc);
  xcb_free_pixmap(d->conn, pixmap);
  return id;
}

// Glyphs of the server's standard cursor font; the hidden cursor is kept under glyph -1.
int GlyphOf(Cursor cursor) {
  // Returns the source glyph's index; CursorFor uses the next index as its mask.
  switch (cursor) {
    case Cursor::Hidden:
      return -1;
    case Cursor::Arrow:
      return 68;
    case Cursor::Wait:
      return 150;
    case Cursor::Hand:
      return 60;
    case Cursor::IBeam:
      return 152;
    case Cursor::Cross:
      return 34;
    case Cursor::None:
      break;
  }
  // Only Cursor::None reaches this, and CursorFor returns before asking for its glyph.
  return 0;
}

// Makes each cursor once and keeps it for the process's life, so windows asking for the same shape
// share one server cursor. Returns XCB_NONE for Cursor::None, which leaves the window with its
// parent's cursor.
xcb_cursor_t CursorFor(Display* d, Cursor cursor) {
  if (cursor == Cursor::None) return XCB_NONE;
  int glyph = GlyphOf(cursor);
  static std::mutex mutex;
  // Allocated and never deleted, so the cache stays usable even while statics are being destroyed.
  static auto* cursors = new std::map<int, xcb_cursor_t>;
  static xcb_font_t font = 0;
  // Callers on different threads share the cache, the font id and the connection's id allocation
  // under this lock.
  std::lock_guard lock(mutex);
  auto it = cursors->find(glyph);
  if (it != cursors->end()) return it->second;
  if (glyph < 0) return (*cursors)[glyph] = MakeHiddenCursor(d);
  // The cursor font is opened on the first glyph cursor only and kept open for every later one.
  if (!font) {
    font = xcb_generate_id(d->conn);
    xcb_open_font(d->conn, font, 6, "cursor");
  }
  xcb_cursor_t id = xcb_generate_id(d->conn);
  // The foreground is black (all zero) and the background white (all 0xFFFF).
  xcb_create_glyph_cursor(d->conn, id, font, font, glyph, glyph + 1, 0, 0, 0, 0xFFFF, 0xFFFF,
                          0xFFFF);
  (*cursors)[glyph] = id;
  return id;
}

// Writes the properties a window manager reads from a new window: class, names in both encodings,
// the process id, the owner of a transient window, and for top-level windows the placement hints.
void SetIdentity(Display* d, xcb_window_t window, const windowing::CreateRequest& request) {
  std::string instance(BaseName(ExecutablePath()));
  // WM_CLASS holds the instance (the executable's base name) and the class, each followed by a
  // zero byte, as ClassNames expects when reading.
  std::string wmClass = instance + '\0' + request.className + '\0';
  SetPropertyBytes(d, window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, wmClass);
  SetPropertyBytes(d, window, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, request.title);
  SetPropertyBytes(d, window, d->atoms.netWmName, d->atoms.utf8String, request.title);
  SetProperty32(d, window, d->atoms.netWmPid, XCB_ATOM_CARDINAL, {static_cast<uint32_t>(getpid())});
  if (request.transientFor) {
    SetProperty32(d, window, XCB_ATOM_WM_TRANSIENT_FOR, XCB_ATOM_WINDOW, {request.transientFor});
  }
  if (!request.parent) {
    // Every window here is made at a place its program chose: without this a window manager
    // places it by its own policy (a dock in the middle of the screen).
    constexpr uint32_t kProgramPosition = 1u << 2, kProgramSize = 1u << 3;
    const RECT& r = request.rect;
    // WM_SIZE_HINTS holds 18 32-bit fields; only the flags and the position and size fields are
    // set. A negative left is stored as its two's complement.
    std::vector<uint32_t> hints(18, 0);
    hints[0] = kProgramPosition | kProgramSize;
    hints[1] = static_cast<uint32_t>(r.left);
    hints[2] = static_cast<uint32_t>(r.top);
    hints[3] = static_cast<uint32_t>(r.width());
    hints[4] = static_cast<uint32_t>(r.height());
    SetProperty32(d, window, XCB_ATOM_WM_NORMAL_HINTS, XCB_ATOM_WM_SIZE_HINTS, hints);
  }
}

// Gives one of the layer's own hidden windows (reply and helper windows) a class, so that lists
// of windows show what it is.
void NameInternalWindow(Display* d, xcb_window_t window) {
  // sizeof includes the final zero byte, so both strings end in one.
  static constexpr char kClass[] = "muravel\0MvLayerWindow";
  SetPropertyBytes(d, window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING,
                   std::string_view(kClass, sizeof kClass));
}

xcb_window_t MakeHiddenWindow(Display* d) {
  xcb_window_t window = xcb_generate_id(d->conn);
  // An input-only window must have depth 0 and copy its parent's visual; it has no attributes set
  // and is not mapped here.
  xcb_create_window(d->conn, 0, window, d->root, -1, -1, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                    XCB_COPY_FROM_PARENT, 0, nullptr);
  NameInternalWindow(d, window);
  return window;
}

// Integer properties travel as one 32-bit value, or two when they do not fit.
std::vector<uint32_t> EncodeInteger(int64_t value) {
  // Example: 5 becomes {5}, -1 becomes {0xFFFFFFFF}, and 2^32 becomes {0, 1}, low word first.
  if (value >= INT32_MIN && value <= INT32_MAX) return {static_cast<uint32_t>(value)};
  auto bits = static_cast<uint64_t>(value);
  return {static_cast<uint32_t>(bits), static_cast<uint32_t>(bits >> 32)};
}

// Expects at least one value; a single value is sign-extended, so 0xFFFFFFFF reads back as -1.
int64_t DecodeInteger(const std::vector<uint32_t>& values) {
  if (values.size() == 1) return static_cast<int32_t>(values[0]);
  uint64_t bits = values[0] | (static_cast<uint64_t>(values[1]) << 32);
  return static_cast<int64_t>(bits);
}

// A property reply read once for many windows.
struct PropertyReply {
  // Owned: freed by the destructor even when its values are never read.
  xcb_get_property_reply_t* reply = nullptr;
  ~PropertyReply() { free(reply); }
  std::vector<uint32_t> Values32() const {
    // An absent property has type XCB_NONE; values in 8- or 16-bit format are treated as absent
    // too.
    if (!reply || reply->type == XCB_NONE || reply->format != 32) return {};
    auto* data = static_cast<const uint32_t*>(xcb_get_property_value(reply));
    return std::vector<uint32_t>(data, data + xcb_get_property_value_length(reply) / 4);
  }
  bool Present() const { return reply && reply->type != XCB_NONE; }
};

// Maximized is set only when both the vertical and horizontal atoms are present; either alone
// counts as not maximized.
ClientState StateOf(const Atoms& atoms, const std::vector<uint32_t>& values) {
  auto has = [&](xcb_atom_t atom) { return std::count(values.begin(), values.end(), atom) > 0; };
  ClientState state;
  state.maximized = has(atoms.netWmStateMaxVert) && has(atoms.netWmStateMaxHorz);
  state.fullScreen = has(atoms.netWmStateFullscreen);
  state.minimized = has(atoms.netWmStateHidden);
  return state;
}

std::optional<windowing::Strut> StrutOf(const std::vector<uint32_t>& partial,
                                        const std::vector<uint32_t>& plain) {
  // The partial strut is used only when all 12 values came back; otherwise the plain strut's four
  // edges stand alone, with partial left unset.
  const std::vector<uint32_t>& v = partial.size() >= 12 ? partial : plain;
  if (v.size() < 4) return std::nullopt;
  // Caps each edge so a huge CARDINAL does not turn negative as an int.
  auto at = [&](size_t i) { return static_cast<int>(std::min<uint32_t>(v[i], 32767)); };
  windowing::Strut strut{at(0), at(1), at(2), at(3)};
  if (v.size() >= 12) {
    strut.partial = true;
    strut.leftStart = at(4), strut.leftEnd = at(5), strut.rightStart = at(6);
    strut.rightEnd = at(7), strut.topStart = at(8), strut.topEnd = at(9);
    strut.bottomStart = at(10), strut.bottomEnd = at(11);
  }
  return strut;
}

}  // namespace

// Returns null when no display opens; the core then has no X11 driver.
windowing::Driver* OpenDriver() {
  Display* display = OpenDisplay();
  // Never destroyed: the reader thread runs until the process ends.
  return display ? new X11Driver(display) : nullptr;
}

// The helper window exists before Start, as Barrier sends its marks to it.
X11Driver::X11Driver(Display* display) : d_(display) { helper_ = MakeHiddenWindow(d_); }

// Answers from the table alone, with no server request.
xcb_visualid_t X11Driver::OwnVisual(xcb_window_t window) {
  std::lock_guard lock(mutex_);
  auto it = own_.find(window);
  return it == own_.end() ? 0 : it->second.visual;
}

// Asks for the root's structure, child structure and property events, then compositor selection
// changes and screen layout changes when those extensions are present.
void X11Driver::Start(windowing::EventSink* sink) {
  sink_ = sink;
  uint32_t rootEvents = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_STRUCTURE_NOTIFY |
                        XCB_EVENT_MASK_PROPERTY_CHANGE;
  xcb_change_window_attributes(d_->conn, d_->root, XCB_CW_EVENT_MASK, &rootEvents);
  if (d_->hasXfixes) {
    xcb_xfixes_select_selection_input(d_->conn, d_->root, d_->atoms.compositorSelection,
                                      XCB_XFIXES_SELECTION_EVENT_MASK_SET_SELECTION_OWNER |
                                          XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_WINDOW_DESTROY |
                                          XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_CLIENT_CLOSE);
  }
  if (d_->hasRandr) {
    xcb_randr_select_input(d_->conn, d_->root,
                           XCB_RANDR_NOTIFY_MASK_SCREEN_CHANGE |
                               XCB_RANDR_NOTIFY_MASK_OUTPUT_CHANGE |
                               XCB_RANDR_NOTIFY_MASK_CRTC_CHANGE);
  }
  // The selections are sent before the reader starts, so no change after this point is missed.
  xcb_flush(d_->conn);
  auto started = std::make_shared<std::promise<void>>();
  std::future<void> ready = started->get_future();
  // The thread is detached; the driver it captures is never destroyed, so the pointer stays valid.
  std::thread([this, started] {
    reader_ = std::this_thread::get_id();
    // Read once before any event: events that arrive meanwhile wait on the connection.
    sink_->Started();
    started->set_value();
    RunReader(this);
  }).detach();
  // The process goes on once the desktop was read, so a change made after that reaches it as
  // a change; bounded, as a server that stops answering must not hang every process.
  ready.wait_for(kStartWait);
}

void X11Driver::Flush() { xcb_flush(d_->conn); }

void X11Driver::Sync() { x11::Sync(d_); }

// Sends a numbered mark to the helper window through the server and waits until the reader reports
// it. Because the server answers in order, every event caused by earlier requests has then been
// read.
void X11Driver::Barrier() {
  // The reader cannot wait for a mark only it would read; a round trip to the server stands in.
  if (std::this_thread::get_id() == reader_) {
    Sync();
    return;
  }
  uint32_t number;
  {
    std::lock_guard lock(mutex_);
    // Numbers start at 1 and grow by one per call, under the lock, so concurrent callers get
    // distinct marks.
    number = ++barrierAsked_;
  }
  // The server answers in order: when our mark comes back, every event it made before has
  // reached the reader ahead of it.
  uint32_t data[5] = {number, 0, 0, 0, 0};
  SendClientMessage(d_, helper_, d_->atoms.barrier, data, false);
  xcb_flush(d_->conn);
  std::unique_lock lock(mutex_);
  // The signed difference survives wraparound: seen 0xFFFFFFFF and number 1 give -2, so the caller
  // keeps waiting; seen 1 gives 0 and ends the wait. After kBarrierWait it returns anyway.
  barrier_.wait_for(lock, kBarrierWait,
                    [&] { return static_cast<int32_t>(barrierSeen_ - number) >= 0; });
}

void X11Driver::BarrierSeen(uint32_t number) {
  {
    std::lock_guard lock(mutex_);
    // Keeps the highest number seen, so a mark reported late or twice cannot move the count
    // backward.
    if (static_cast<int32_t>(number - barrierSeen_) > 0) barrierSeen_ = number;
  }
  barrier_.notify_all();
}

// ---- Windows ----

windowing::WindowId X11Driver::CreateWindow(const windowing::CreateRequest& request,
                                            RequestNumber* made) {
  xcb_window_t id = xcb_generate_id(d_->conn);
  // A glass window needs the 32-bit visual; when the server has none it gets the ordinary root
  // visual.
  bool glass = request.glass && d_->argbVisual;
  uint8_t depth = glass ? 32 : d_->screen->root_depth;
  xcb_visualid_t visual = glass ? d_->argbVisual : d_->screen->root_visual;
  uint32_t mask = 0;
  // Values must follow the order of their mask bits: background, border, override-redirect, event
  // mask, colormap, cursor. At most six are used.
  uint32_t values[7];
  int n = 0;
  if (glass) {
    mask |= XCB_CW_BACK_PIXEL;
    values[n++] = 0;  // fully transparent
  } else if (request.background) {
    mask |= XCB_CW_BACK_PIXEL;
    values[n++] = PixelOf(*request.background);
  } else {
    mask |= XCB_CW_BACK_PIXMAP;
    // No background: the server leaves the contents as they are when the window is exposed, rather
    // than clearing them.
    values[n++] = XCB_BACK_PIXMAP_NONE;
  }
  mask |= XCB_CW_BORDER_PIXEL;
  // An explicit border pixel and colormap are required for a 32-bit window, whose visual differs
  // from the root's; they are set for every window alike.
  values[n++] = 0;
  if (request.unmanaged) {
    mask |= XCB_CW_OVERRIDE_REDIRECT;
    // Override-redirect windows are placed and mapped without the window manager.
    values[n++] = 1;
  }
  mask |= XCB_CW_EVENT_MASK;
  values[n++] = kOwnEvents;
  mask |= XCB_CW_COLORMAP;
  values[n++] = glass ? d_->argbColormap : d_->screen->default_colormap;
  if (xcb_cursor_t cursor = CursorFor(d_, request.cursor)) {
    mask |= XCB_CW_CURSOR;
    values[n++] = cursor;
  }
  {
    // Recorded before the create request, so the window is known as this process's own before any
    // event for it can be read.
    std::lock_guard lock(mutex_);
    own_[id] = OwnWindow{kOwnEvents, visual};
  }
  const RECT& r = request.rect;
  xcb_void_cookie_t cookie =
      xcb_create_window(d_->conn, depth, id, request.parent ? request.parent : d_->root,
                        Coordinate(r.left), Coordinate(r.top), Extent(r.width()),
                        Extent(r.height()), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, visual, mask, values);
  *made = Last(cookie);
  // The properties are written after the create request on the same connection, so the server has
  // the window by then.
  SetIdentity(d_, id, request);
  return id;
}

void X11Driver::DestroyWindow(windowing::WindowId window) {
  {
    std::lock_guard lock(mutex_);
    own_.erase(window);
  }
  // The table entry is removed first, so Watch may again select events on a reused id.
  xcb_destroy_window(d_->conn, window);
}

RequestNumber X11Driver::Configure(windowing::WindowId window,
                                   const windowing::ConfigureRequest& request) {
  uint32_t mask = 0;
  // Values go in mask-bit order: x, y, width, height, sibling, stack mode.
  uint32_t values[7];
  int n = 0;
  if (request.position) {
    mask |= XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y;
    // Converting through a signed 32-bit value sign-extends negative positions into the 32-bit
    // word.
    values[n++] = static_cast<uint32_t>(static_cast<int32_t>(Coordinate(request.position->x)));
    values[n++] = static_cast<uint32_t>(static_cast<int32_t>(Coordinate(request.position->y)));
  }
  if (request.size) {
    mask |= XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT;
    values[n++] = Extent(request.size->cx);
    values[n++] = Extent(request.size->cy);
  }
  if (request.stacking) {
    const windowing::Stacking& s = *request.stacking;
    bool relative = s.mode == windowing::StackMode::kAboveSibling ||
                    s.mode == windowing::StackMode::kBelowSibling;
    // Top and bottom name no sibling, so the window goes above or below all its siblings.
    if (relative) {
      mask |= XCB_CONFIG_WINDOW_SIBLING;
      values[n++] = s.sibling;
    }
    mask |= XCB_CONFIG_WINDOW_STACK_MODE;
    bool above =
        s.mode == windowing::StackMode::kTop || s.mode == windowing::StackMode::kAboveSibling;
    values[n++] = above ? XCB_STACK_MODE_ABOVE : XCB_STACK_MODE_BELOW;
  }
  // Nothing to change: no request is sent, and 0 stands for no request.
  if (!mask) return 0;
  return Last(xcb_configure_window(d_->conn, window, static_cast<uint16_t>(mask), values));
}

RequestNumber X11Driver::Map(windowing::WindowId window, bool shown) {
  // The number is that of the map or unmap request actually sent.
  return Last(shown ? xcb_map_window(d_->conn, window) : xcb_unmap_window(d_->conn, window));
}

RequestNumber X11Driver::Reparent(windowing::WindowId window, windowing::WindowId parent,
                                  POINT position) {
  // A parent of 0 means the root.
  return Last(xcb_reparent_window(d_->conn, window, parent ? parent : d_->root,
                                  Coordinate(position.x), Coordinate(position.y)));
}

void X11Driver::ClearArea(windowing::WindowId window, const RECT& area, bool expose) {
  // An empty area is the whole window, as the server reads zero extents.
  xcb_clear_area(d_->conn, expose, window, Coordinate(area.left), Coordinate(area.top),
                 static_cast<uint16_t>(std::clamp(area.width(), 0, 32767)),
                 static_cast<uint16_t>(std::clamp(area.height(), 0, 32767)));
}

// A top-level window also reports changes among its children; any other window reports only
// property changes.
void X11Driver::Watch(windowing::WindowId window, windowing::WatchLevel level) {
  uint32_t wanted = level == windowing::WatchLevel::kTopLevel
                        ? XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_PROPERTY_CHANGE
                        : XCB_EVENT_MASK_PROPERTY_CHANGE;
  {
    std::lock_guard lock(mutex_);
    // Our own windows are followed from their creation; selecting again would replace that.
    if (own_.count(window)) return;
  }
  // Replaces this process's whole event selection on a window it does not own.
  xcb_change_window_attributes(d_->conn, window, XCB_CW_EVENT_MASK, &wanted);
}

bool X11Driver::Exists(windowing::WindowId window) {
  // Any error, such as a window that no longer exists, gives no reply and so false; this waits for
  // one round trip.
  auto reply = xcb_get_window_attributes_reply(
      d_->conn, xcb_get_window_attributes(d_->conn, window), nullptr);
  bool exists = reply != nullptr;
  free(reply);
  return exists;
}

windowing::WindowFacts X11Driver::Facts(windowing::WindowId window) {
  windowing::WindowFacts facts;
  facts.window = window;
  // All four requests are sent before any reply is read, so the whole call costs one round trip.
  auto geometry = xcb_get_geometry(d_->conn, window);
  auto attributes = xcb_get_window_attributes(d_->conn, window);
  auto tree = xcb_query_tree(d_->conn, window);
  auto origin = xcb_translate_coordinates(d_->conn, window, d_->root, 0, 0);
  auto* g = xcb_get_geometry_reply(d_->conn, geometry, nullptr);
  auto* a = xcb_get_window_attributes_reply(d_->conn, attributes, nullptr);
  auto* t = xcb_query_tree_reply(d_->conn, tree, nullptr);
  auto* o = xcb_translate_coordinates_reply(d_->conn, origin, nullptr);
  // Facts are filled only when all four answered; otherwise they keep their defaults, with exists
  // left false.
  if (g && a && t && o) {
    facts.exists = true;
    facts.parent = t->parent;
    facts.inParent = RECT{g->x, g->y, g->x + g->width, g->y + g->height};
    facts.onScreen = POINT{o->dst_x, o->dst_y};
    // Mapped covers both viewable and unviewable (mapped under an unmapped ancestor); viewable is
    // the first alone.
    facts.mapped = a->map_state != XCB_MAP_STATE_UNMAPPED;
    facts.viewable = a->map_state == XCB_MAP_STATE_VIEWABLE;
    facts.overrideRedirect = a->override_redirect;
  }
  free(g);
  free(a);
  free(t);
  free(o);
  return facts;
}

std::vector<windowing::WindowDescription> X11Driver::Describe(
    std::span<const windowing::WindowId> windows) {
  const Atoms& atoms = d_->atoms;
  struct Asked {
    xcb_get_geometry_cookie_t geometry;
    xcb_get_window_attributes_cookie_t attributes;
    // The lengths asked are in 32-bit units: 2 for the mark, 8 for the published state (which uses
    // 6), 32 state atoms, 12 and 4 strut edges.
    xcb_get_property_cookie_t mark, published, state, partial, strut;
  };
  std::vector<Asked> asked;
  asked.reserve(windows.size());
  for (windowing::WindowId w : windows) {
    // Every question at once, then the answers: one wait for the lot.
    asked.push_back(
        Asked{xcb_get_geometry(d_->conn, w), xcb_get_window_attributes(d_->conn, w),
              xcb_get_property(d_->conn, 0, w, atoms.wmState, XCB_GET_PROPERTY_TYPE_ANY, 0, 2),
              xcb_get_property(d_->conn, 0, w, atoms.windowState, XCB_ATOM_CARDINAL, 0, 8),
              xcb_get_property(d_->conn, 0, w, atoms.netWmState, XCB_ATOM_ATOM, 0, 32),
              xcb_get_property(d_->conn, 0, w, atoms.netWmStrutPartial, XCB_ATOM_CARDINAL, 0, 12),
              xcb_get_property(d_->conn, 0, w, atoms.netWmStrut, XCB_ATOM_CARDINAL, 0, 4)});
  }
  // The result has one entry per window, in the order asked, even for windows that no longer
  // exist.
  std::vector<windowing::WindowDescription> result(windows.size());
  for (size_t i = 0; i < windows.size(); ++i) {
    windowing::WindowDescription& d = result[i];
    d.facts.window = windows[i];
    auto* g = xcb_get_geometry_reply(d_->conn, asked[i].geometry, nullptr);
    auto* a = xcb_get_window_attributes_reply(d_->conn, asked[i].attributes, nullptr);
    // Every reply is collected, even for a window whose geometry failed, so no cookie is left
    // unanswered on the connection.
    PropertyReply mark{xcb_get_property_reply(d_->conn, asked[i].mark, nullptr)};
    PropertyReply published{xcb_get_property_reply(d_->conn, asked[i].published, nullptr)};
    PropertyReply state{xcb_get_property_reply(d_->conn, asked[i].state, nullptr)};
    PropertyReply partial{xcb_get_property_reply(d_->conn, asked[i].partial, nullptr)};
    PropertyReply strut{xcb_get_property_reply(d_->conn, asked[i].strut, nullptr)};
    // Properties count only when the window answered geometry and attributes; otherwise the entry
    // keeps its defaults.
    if (g && a) {
      d.facts.exists = true;
      d.facts.inParent = RECT{g->x, g->y, g->x + g->width, g->y + g->height};
      d.facts.onScreen = POINT{g->x, g->y};
      d.facts.mapped = a->map_state != XCB_MAP_STATE_UNMAPPED;
      d.facts.viewable = a->map_state == XCB_MAP_STATE_VIEWABLE;
      d.facts.overrideRedirect = a->override_redirect;
      // Only the presence of the mark counts, not its contents.
      d.clientMark = mark.Present();
      d.published = published.Present();
      d.state = StateOf(atoms, state.Values32());
      d.strut = StrutOf(partial.Values32(), strut.Values32());
    }
    free(g);
    free(a);
  }
  return result;
}

std::vector<windowing::WindowId> X11Driver::Children(windowing::WindowId parent) {
  auto reply =
      xcb_query_tree_reply(d_->conn, xcb_query_tree(d_->conn, parent ? parent : d_->root), nullptr);
  if (!reply) return {};
  xcb_window_t* children = xcb_query_tree_children(reply);
  std::vector<windowing::WindowId> result(children,
                                          children + xcb_query_tree_children_length(reply));
  free(reply);
  // After reversal the topmost child comes first.
  std::reverse(result.begin(), result.end());  // the server lists from the bottom
  return result;
}

// ---- What windows say about themselves ----

void X11Driver::SetTitle(windowing::WindowId window, std::string_view title) {
  // Both the plain and the UTF-8 name are written, so readers of either find the same title.
  SetPropertyBytes(d_, window, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, title);
  SetPropertyBytes(d_, window, d_->atoms.netWmName, d_->atoms.utf8String, title);
}

std::optional<std::string> X11Driver::Title(windowing::WindowId window) {
  bool exists = false;
  std::vector<uint8_t> bytes =
      GetPropertyBytes(d_, window, d_->atoms.netWmName, d_->atoms.utf8String, nullptr, &exists);
  // The plain name is read only when the UTF-8 name is absent; an empty UTF-8 name is returned as
  // it is.
  if (!exists) bytes = GetPropertyBytes(d_, window, XCB_ATOM_WM_NAME, XCB_ATOM_STRING);
  return std::string(bytes.begin(), bytes.end());
}

std::vector<std::string> X11Driver::ClassNames(std::span<const windowing::WindowId> windows) {
  std::vector<xcb_get_property_cookie_t> cookies;
  for (windowing::WindowId w : windows) {
    // All requests go out before any reply is read; 256 units allow up to 1024 bytes of class.
    cookies.push_back(xcb_get_property(d_->conn, 0, w, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 0, 256));
  }
  std::vector<std::string> names(windows.size());
  for (size_t i = 0; i < windows.size(); ++i) {
    auto reply = xcb_get_property_reply(d_->conn, cookies[i], nullptr);
    if (!reply) continue;
    const char* data = static_cast<const char*>(xcb_get_property_value(reply));
    std::string value(data, data + xcb_get_property_value_length(reply));
    free(reply);
    // WM_CLASS is the instance, a zero byte, the class.
    size_t split = value.find('\0');
    if (split == std::string::npos) continue;
    std::string cls = value.substr(split + 1);
    if (size_t end = cls.find('\0'); end != std::string::npos) cls.resize(end);
    names[i] = cls;
  }
  return names;
}

windowing::WindowId X11Driver::TransientFor(windowing::WindowId window) {
  auto values = GetProperty32(d_, window, XCB_ATOM_WM_TRANSIENT_FOR, XCB_ATOM_WINDOW);
  // 0 when the window names no owner.
  return values.empty() ? 0 : values[0];
}

void X11Driver::Publish(windowing::WindowId window, const windowing::PublishedState& s) {
  // Six CARDINALs in fixed order: style, extended style, flags, width, height, thread; Published
  // reads them back in the same order.
  uint32_t flags = (s.zeroSize ? kZeroSize : 0) | (s.glass ? kGlass : 0);
  SetProperty32(d_, window, d_->atoms.windowState, XCB_ATOM_CARDINAL,
                {s.style, s.exStyle, flags, s.width, s.height, s.thread});
}

std::optional<windowing::PublishedState> X11Driver::Published(windowing::WindowId window) {
  auto values = GetProperty32(d_, window, d_->atoms.windowState, XCB_ATOM_CARDINAL);
  // Fewer than six values, or no property, means nothing was published.
  if (values.size() < 6) return std::nullopt;
  windowing::PublishedState s;
  s.style = values[0];
  s.exStyle = values[1];
  s.zeroSize = values[2] & kZeroSize;
  s.glass = values[2] & kGlass;
  s.width = values[3];
  s.height = values[4];
  s.thread = values[5];
  return s;
}

void X11Driver::SetClientState(windowing::WindowId window, const ClientState& state) {
  const Atoms& a = d_->atoms;
  // A read-modify-write: atoms other than the four below are kept as they were.
  std::vector<uint32_t> states = GetProperty32(d_, window, a.netWmState, XCB_ATOM_ATOM);
  std::erase_if(states, [&](uint32_t atom) {
    return atom == a.netWmStateMaxVert || atom == a.netWmStateMaxHorz ||
           atom == a.netWmStateFullscreen || atom == a.netWmStateHidden;
  });
  // Maximized is written as both the vertical and horizontal atoms, the pair StateOf needs.
  if (state.maximized) states.insert(states.end(), {a.netWmStateMaxVert, a.netWmStateMaxHorz});
  if (state.fullScreen) states.push_back(a.netWmStateFullscreen);
  if (state.minimized) states.push_back(a.netWmStateHidden);
  SetProperty32(d_, window, a.netWmState, XCB_ATOM_ATOM, states);
}

ClientState X11Driver::ClientStateOf(windowing::WindowId window) {
  return StateOf(d_->atoms, GetProperty32(d_, window, d_->atoms.netWmState, XCB_ATOM_ATOM));
}

void X11Driver::SetStrut(windowing::WindowId window, const std::optional<windowing::Strut>& strut) {
  const Atoms& a = d_->atoms;
  if (!strut) {
    // No strut deletes both forms, so no window manager keeps reserving space.
    DeleteProperty(d_, window, a.netWmStrutPartial);
    DeleteProperty(d_, window, a.netWmStrut);
    return;
  }
  const windowing::Strut& s = *strut;
  // Negative edges become 0, since the properties are unsigned.
  auto edge = [](int value) { return static_cast<uint32_t>(std::max(value, 0)); };
  SetProperty32(d_, window, a.netWmStrutPartial, XCB_ATOM_CARDINAL,
                {edge(s.left), edge(s.right), edge(s.top), edge(s.bottom), edge(s.leftStart),
                 edge(s.leftEnd), edge(s.rightStart), edge(s.rightEnd), edge(s.topStart),
                 edge(s.topEnd), edge(s.bottomStart), edge(s.bottomEnd)});
  // Both forms are written with the same edges, so a reader of either sees the same reservation.
  SetProperty32(d_, window, a.netWmStrut, XCB_ATOM_CARDINAL,
                {edge(s.left), edge(s.right), edge(s.top), edge(s.bottom)});
}

void X11Driver::SetOpacity(windowing::WindowId window, std::optional<uint8_t> alpha) {
  if (!alpha) {
    DeleteProperty(d_, window, d_->atoms.netWmWindowOpacity);
    return;
  }
  // The compositor reads the opacity as a fraction of 0xFFFFFFFF.
  SetProperty32(d_, window, d_->atoms.netWmWindowOpacity, XCB_ATOM_CARDINAL,
                {static_cast<uint32_t>(*alpha) * 0x01010101u});
}

std::optional<uint8_t> X11Driver::Opacity(windowing::WindowId window) {
  bool exists = false;
  auto values = GetProperty32(d_, window, d_->atoms.netWmWindowOpacity, XCB_ATOM_CARDINAL, &exists);
  if (!exists || values.empty()) return std::nullopt;
  // The top byte undoes the write: 0x80808080 reads back as 0x80. Absent means no opacity was set.
  return static_cast<uint8_t>(values[0] >> 24);
}

namespace {

// Normal, and any other role, maps to the normal type.
const char* RoleAtomName(WindowRole role) {
  switch (role) {
    case WindowRole::kDesktop:
      return "_NET_WM_WINDOW_TYPE_DESKTOP";
    case WindowRole::kDock:
      return "_NET_WM_WINDOW_TYPE_DOCK";
    case WindowRole::kNormal:
      break;
  }
  return "_NET_WM_WINDOW_TYPE_NORMAL";
}

}  // namespace

void X11Driver::SetRole(windowing::WindowId window, WindowRole role) {
  // The type is replaced by this single atom.
  SetProperty32(d_, window, InternAtom(d_, "_NET_WM_WINDOW_TYPE"), XCB_ATOM_ATOM,
                {InternAtom(d_, RoleAtomName(role))});
}

WindowRole X11Driver::RoleOf(windowing::WindowId window) {
  auto types = GetProperty32(d_, window, InternAtom(d_, "_NET_WM_WINDOW_TYPE"), XCB_ATOM_ATOM);
  // The first type the window names that we know decides, as a window manager reads it.
  for (uint32_t type : types) {
    for (WindowRole role : {WindowRole::kDesktop, WindowRole::kDock, WindowRole::kNormal}) {
      // Each window type is compared against all three role atoms; a type matching none is
      // skipped.
      if (type == InternAtom(d_, RoleAtomName(role))) return role;
    }
  }
  // No type, or none known, reads as normal.
  return WindowRole::kNormal;
}

void X11Driver::SetShape(windowing::WindowId window, std::span<const RECT> rectangles) {
  // Without the shape extension, shaping requests are ignored.
  if (!d_->hasShape) return;
  if (rectangles.empty()) {
    // No mask at all is the window's own rectangle again (an empty list would hide it).
    for (auto kind : {XCB_SHAPE_SK_BOUNDING, XCB_SHAPE_SK_INPUT}) {
      // Both the drawn and the input shape are reset, so clicks reach the whole window again.
      xcb_shape_mask(d_->conn, XCB_SHAPE_SO_SET, kind, window, 0, 0, XCB_NONE);
    }
    return;
  }
  std::vector<xcb_rectangle_t> list;
  list.reserve(rectangles.size());
  for (const RECT& r : rectangles) {
    // Empty rectangles are dropped; if every one was empty, the window is shaped to nothing.
    if (r.empty()) continue;
    list.push_back(xcb_rectangle_t{Coordinate(r.left), Coordinate(r.top), Extent(r.width()),
                                   Extent(r.height())});
  }
  for (auto kind : {XCB_SHAPE_SK_BOUNDING, XCB_SHAPE_SK_INPUT}) {
    // Drawn and input shapes are set alike, so clicks land only where the window shows.
    xcb_shape_rectangles(d_->conn, XCB_SHAPE_SO_SET, kind, XCB_CLIP_ORDERING_UNSORTED, window, 0, 0,
                         static_cast<uint32_t>(list.size()), list.data());
  }
}

std::vector<RECT> X11Driver::ShapeOf(windowing::WindowId window) {
  if (!d_->hasShape) return {};
  auto extents =
      xcb_shape_query_extents_reply(d_->conn, xcb_shape_query_extents(d_->conn, window), nullptr);
  bool shaped = extents && extents->bounding_shaped;
  free(extents);
  // An unshaped window, or a failed query, gives an empty list.
  if (!shaped) return {};
  auto reply = xcb_shape_get_rectangles_reply(
      d_->conn, xcb_shape_get_rectangles(d_->conn, window, XCB_SHAPE_SK_BOUNDING), nullptr);
  if (!reply) return {};
  std::vector<RECT> result;
  xcb_rectangle_t* list = xcb_shape_get_rectangles_rectangles(reply);
  for (int i = 0; i < xcb_shape_get_rectangles_rectangles_length(reply); ++i) {
    result.push_back(
        RECT{list[i].x, list[i].y, list[i].x + list[i].width, list[i].y + list[i].height});
  }
  free(reply);
  // Shaped to nothing is not whole: it reads back as the setter takes it.
  if (result.empty()) result.push_back(RECT{});
  return result;
}

void X11Driver::SetInteger(windowing::WindowId window, std::string_view name, int64_t value) {
  // Interns the name, creating the atom if it is new.
  SetProperty32(d_, window, InternAtom(d_, name), XCB_ATOM_INTEGER, EncodeInteger(value));
}

std::optional<int64_t> X11Driver::Integer(windowing::WindowId window, std::string_view name) {
  // An atom never interned on the server cannot name any property, so nothing is read and no atom
  // is created.
  xcb_atom_t atom = InternAtom(d_, name, true);
  if (!atom) return std::nullopt;
  bool exists = false;
  auto values = GetProperty32(d_, window, atom, XCB_ATOM_INTEGER, &exists);
  if (!exists || values.empty()) return std::nullopt;
  return DecodeInteger(values);
}

void X11Driver::RemoveInteger(windowing::WindowId window, std::string_view name) {
  // Nothing to delete when the name was never interned.
  if (xcb_atom_t atom = InternAtom(d_, name, true)) DeleteProperty(d_, window, atom);
}

xcb_window_t X11Driver::HelperWindow() { return helper_; }

// ---- The accessors other backends use (connection.h) ----

namespace {

// Null when the core's driver is not the X11 driver, and each accessor then returns 0 or null.
X11Driver* Active() { return dynamic_cast<X11Driver*>(&windowing::TheDriver()); }

}  // namespace

xcb_connection_t* Connection() {
  X11Driver* driver = Active();
  return driver ? driver->display()->conn : nullptr;
}

int ScreenNumber() {
  X11Driver* driver = Active();
  return driver ? driver->display()->screenNumber : 0;
}

xcb_screen_t* Screen() {
  X11Driver* driver = Active();
  return driver ? driver->display()->screen : nullptr;
}

xcb_visualid_t ArgbVisual() {
  X11Driver* driver = Active();
  return driver ? driver->display()->argbVisual : 0;
}

xcb_visualid_t VisualOf(HWND hwnd) {
  X11Driver* driver = Active();
  if (!driver) return 0;
  // Own windows answer from the table without a round trip; other windows are asked, and 0 means
  // the query failed.
  if (xcb_visualid_t own = driver->OwnVisual(hwnd.id)) return own;
  xcb_connection_t* c = driver->display()->conn;
  auto reply = xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, hwnd.id), nullptr);
  if (!reply) return 0;
  xcb_visualid_t visual = reply->visual;
  free(reply);
  return visual;
}

}  // namespace mv::x11
