// Classes, window creation and destruction, procedures, finding and walking windows.

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <shared_mutex>

#include "platform/base/modules.h"
#include "platform/base/paths.h"
#include "platform/base/text.h"
#include "platform/windowing/windowing.h"
#include "platform/windowing/x11/display.h"
#include "platform/windowing/x11/state.h"
#include "platform/windowing/x11/window_state.h"

namespace mv {
namespace x11 {
namespace {

// The class name Windows uses for dialog boxes; ClassForCreation registers a plain class under it
// on first request.
constexpr const char* kDialogClass = "#32770";

// COLORREF keeps red in the low byte, while a server pixel is 0xAARRGGBB: 0x00123456 gives r=0x56,
// g=0x34, b=0x12, so 0x563412, or 0xFF563412 with alpha.
uint32_t PixelOf(COLORREF color, bool withAlpha) {
  uint32_t r = color & 0xFF, g = (color >> 8) & 0xFF, b = (color >> 16) & 0xFF;
  return (withAlpha ? 0xFF000000u : 0u) | (r << 16) | (g << 8) | b;
}

// A cursor whose one pixel is masked out. The server has no "no cursor" for a window (none means
// the parent's), so an invisible pointer is an ordinary cursor that draws nothing.
xcb_cursor_t MakeHiddenCursor(Display* d) {
  xcb_pixmap_t pixmap = xcb_generate_id(d->conn);
  // Depth 1, because a cursor's source and mask are both bitmaps.
  xcb_create_pixmap(d->conn, 1, pixmap, d->root, 1, 1);
  // A new pixmap's contents are undefined: clear the mask, or the pixel might show.
  xcb_gcontext_t gc = xcb_generate_id(d->conn);
  uint32_t black = 0;
  xcb_create_gc(d->conn, gc, pixmap, XCB_GC_FOREGROUND, &black);
  xcb_rectangle_t all{0, 0, 1, 1};
  xcb_poly_fill_rectangle(d->conn, pixmap, gc, 1, &all);
  xcb_cursor_t id = xcb_generate_id(d->conn);
  // The same cleared pixmap is both source and mask, so the mask is zero everywhere and neither of
  // the all-zero colours is ever drawn.
  xcb_create_cursor(d->conn, id, pixmap, pixmap, 0, 0, 0, 0, 0, 0, 0, 0);
  // The cursor keeps what it needs of the pixmap.
  xcb_free_gc(d->conn, gc);
  xcb_free_pixmap(d->conn, pixmap);
  return id;
}

// Returns a cursor id for the window attribute, or XCB_NONE so that CreateServerWindow leaves the
// cursor unset and the window shows its parent's.
xcb_cursor_t CursorFor(Display* d, Cursor cursor) {
  // Glyphs of the server's standard cursor font; the hidden cursor is kept under glyph -1.
  int glyph = 0;
  switch (cursor) {
    case Cursor::None:
      return XCB_NONE;
    case Cursor::Hidden:
      glyph = -1;
      break;
    case Cursor::Arrow:
      glyph = 68;
      break;
    case Cursor::Wait:
      glyph = 150;
      break;
    case Cursor::Hand:
      glyph = 60;
      break;
    case Cursor::IBeam:
      glyph = 152;
      break;
    case Cursor::Cross:
      glyph = 34;
      break;
  }
  // Cursors are cached by glyph alone, so every later call returns the id made on the first call's
  // connection. The map and font are never freed.
  static std::mutex mutex;
  static std::map<int, xcb_cursor_t>* cursors = new std::map<int, xcb_cursor_t>;
  static xcb_font_t font = 0;
  std::lock_guard lock(mutex);
  auto it = cursors->find(glyph);
  if (it != cursors->end()) return it->second;
  if (glyph < 0) return (*cursors)[glyph] = MakeHiddenCursor(d);
  // The cursor font is opened lazily, once, on the first glyph cursor requested.
  if (!font) {
    font = xcb_generate_id(d->conn);
    xcb_open_font(d->conn, font, 6, "cursor");
  }
  xcb_cursor_t id = xcb_generate_id(d->conn);
  // In the cursor font the glyph after each shape is that shape's mask. Foreground is black and
  // background is white.
  xcb_create_glyph_cursor(d->conn, id, font, font, glyph, glyph + 1, 0, 0, 0, 0xFFFF, 0xFFFF,
                          0xFFFF);
  (*cursors)[glyph] = id;
  return id;
}

// Names are folded to one case, so "Button" and "BUTTON" find the same record. The shared_ptr
// returned keeps the record alive after UnregisterClass removes it.
std::shared_ptr<ClassRecord> FindClass(std::string_view name) {
  State& state = GetState();
  std::lock_guard lock(state.mutex);
  auto it = state.classes.find(FoldCase(name));
  return it == state.classes.end() ? nullptr : it->second;
}

std::shared_ptr<ClassRecord> ClassForCreation(std::string_view name) {
  if (auto cls = FindClass(name)) return cls;
  // The dialog class exists in every process on Windows; programs that only need a findable
  // window of that class (the configuration application's stand-in) get a plain one.
  if (EqualNoCase(name, kDialogClass)) {
    // Only className and procedure are set here; RegisterClass copies the whole struct into the
    // new class record.
    WNDCLASS dialog;
    dialog.className = kDialogClass;
    dialog.procedure = DefWindowProc;
    // A concurrent registration makes this return 0, but the lookup below finds whichever record
    // won.
    RegisterClass(dialog);
    return FindClass(name);
  }
  return nullptr;
}

// Clamps to the server's 16-bit fields: Coordinate(40000) is 32767 and Coordinate(-40000) is
// -32768.
int16_t Coordinate(int value) { return static_cast<int16_t>(std::clamp(value, -32768, 32767)); }
// The server has no zero-sized windows, so Extent(0) and Extent(-3) give 1. CreateWindowEx keeps
// the real emptiness in record->zeroSize.
uint16_t Extent(int value) { return static_cast<uint16_t>(std::clamp(value, 1, 32767)); }

void SetIdentity(Display* d, xcb_window_t window, std::string_view className,
                 std::string_view title) {
  std::string instance(BaseName(ExecutablePath()));
  // WM_CLASS is two NUL-terminated strings, instance then class, e.g. "app\0Button\0".
  // ClassNamesOf reads back the second.
  std::string wmClass = instance + '\0' + std::string(className) + '\0';
  SetPropertyBytes(window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, wmClass);
  SetPropertyBytes(window, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, title);
  // Both the Latin-1 WM_NAME and the UTF-8 _NET_WM_NAME are set; GetWindowText prefers the latter.
  SetPropertyBytes(window, d->atoms.netWmName, d->atoms.utf8String, title);
  SetProperty32(window, d->atoms.netWmPid, XCB_ATOM_CARDINAL, {static_cast<uint32_t>(getpid())});
}

uint32_t CreateServerWindow(Display* d, const WindowRecord& record, HWND parent, int x, int y,
                            int width, int height) {
  uint32_t id = xcb_generate_id(d->conn);
  bool glass = record.glass;
  // A glass window gets a 32-bit ARGB visual and that visual's colormap. The root's depth, visual
  // and colormap are used otherwise.
  uint8_t depth = glass ? 32 : d->screen->root_depth;
  xcb_visualid_t visual = glass ? d->argbVisual : d->screen->root_visual;
  xcb_colormap_t colormap = glass ? d->argbColormap : d->screen->default_colormap;
  const auto& background = record.windowClass->cls.background;

  // The server takes values in ascending order of their mask bits, so the order of the blocks
  // below must stay as it is. At most six values are filled.
  uint32_t mask = 0;
  uint32_t values[7];
  int n = 0;
  if (glass) {
    mask |= XCB_CW_BACK_PIXEL;
    values[n++] = 0;  // fully transparent
  } else if (background) {
    mask |= XCB_CW_BACK_PIXEL;
    values[n++] = PixelOf(*background, false);
  } else {
    mask |= XCB_CW_BACK_PIXMAP;
    values[n++] = XCB_BACK_PIXMAP_NONE;
  }
  // The border pixel and colormap are always given. A window whose visual differs from its
  // parent's, as a glass one does, fails to be created without them.
  mask |= XCB_CW_BORDER_PIXEL;
  values[n++] = 0;
  // Only top-level windows can bypass the window manager; for a child the attribute is not set.
  if ((record.exStyle & WS_EX_UNMANAGED) && !parent) {
    mask |= XCB_CW_OVERRIDE_REDIRECT;
    values[n++] = 1;
  }
  mask |= XCB_CW_EVENT_MASK;
  values[n++] = XCB_EVENT_MASK_EXPOSURE | XCB_EVENT_MASK_STRUCTURE_NOTIFY |
                XCB_EVENT_MASK_BUTTON_PRESS | XCB_EVENT_MASK_BUTTON_RELEASE |
                XCB_EVENT_MASK_POINTER_MOTION | XCB_EVENT_MASK_KEY_PRESS |
                XCB_EVENT_MASK_KEY_RELEASE | XCB_EVENT_MASK_FOCUS_CHANGE;
  mask |= XCB_CW_COLORMAP;
  values[n++] = colormap;
  if (xcb_cursor_t cursor = CursorFor(d, record.windowClass->cls.cursor)) {
    mask |= XCB_CW_CURSOR;
    values[n++] = cursor;
  }
  // A null parent means the window goes on the root as a top-level window.
  xcb_window_t xparent = parent ? parent.id : d->root;
  xcb_create_window(d->conn, depth, id, xparent, Coordinate(x), Coordinate(y), Extent(width),
                    Extent(height), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, visual, mask, values);
  return id;
}

// Every window inside hwnd; the records among them are this process's.
void CollectDescendants(HWND hwnd, std::vector<std::shared_ptr<WindowRecord>>* records,
                        std::vector<HWND>* all) {
  // children aliases the caller's vector, so the walk fills *all directly. In both branches each
  // window comes after its parent.
  std::vector<HWND>& children = *all;
  if (GetDisplay()) {
    // On the server the walk also reaches windows of other clients that were reparented into hwnd.
    children = EnumChildWindows(hwnd);
  } else {
    State& state = GetState();
    std::lock_guard lock(state.mutex);
    // Without a display, a stack-driven walk follows record->parent links. Each popped window
    // rescans every record.
    std::vector<HWND> frontier{hwnd};
    while (!frontier.empty()) {
      HWND current = frontier.back();
      frontier.pop_back();
      for (auto& [id, record] : state.windows) {
        if (record->parent == current) {
          children.push_back(record->hwnd);
          frontier.push_back(record->hwnd);
        }
      }
    }
  }
  for (HWND child : children) {
    // Only windows with a record in this process are added, so records is a subset of *all.
    if (auto record = FindRecord(child)) records->push_back(record);
  }
}

struct DestroyHooks {
  // Removal takes the lock exclusively, so once RemoveWindowDestroyedHook returns, no call to the
  // removed hook is still running.
  std::shared_mutex mutex;  // held shared while hooks run, so removal waits for them
  std::vector<WindowDestroyedHook> hooks;
};
DestroyHooks& Hooks() {
  // Never destroyed: threads may still end, and report their windows, while the process exits.
  static DestroyHooks* hooks = new DestroyHooks;
  return *hooks;
}

// Removes the record from the process map, then under its owner queue's own lock drops the
// window's timers and pending paint. The two locks are never held together.
void ForgetWindow(const std::shared_ptr<WindowRecord>& record) {
  {
    State& state = GetState();
    std::lock_guard lock(state.mutex);
    state.windows.erase(record->hwnd.id);
  }
  std::lock_guard lock(record->owner->mutex);
  auto& timers = record->owner->timers;
  timers.erase(std::remove_if(timers.begin(), timers.end(),
                              [&](const Timer& t) { return t.hwnd == record->hwnd; }),
               timers.end());
  record->owner->paintPending.erase(record->hwnd.id);
  // The owner's timer is re-armed, since the earliest deadline may have belonged to a timer just
  // removed.
  record->owner->ArmTimerLocked();
}

// Top-level windows or children of parent, from the top of the window order down.
std::vector<HWND> Siblings(HWND parent) {
  std::vector<HWND> result;
  if (Display* d = GetDisplay()) {
    // The server lists children bottom-most first, so reversing gives the top-first order callers
    // expect.
    auto children = QueryChildren(parent ? parent.id : d->root);
    for (auto it = children.rbegin(); it != children.rend(); ++it) result.push_back(HWND(*it));
    return result;
  }
  std::vector<std::shared_ptr<WindowRecord>> records;
  {
    State& state = GetState();
    std::lock_guard lock(state.mutex);
    for (auto& [id, record] : state.windows) {
      if (record->parent == parent) records.push_back(record);
    }
  }
  // Locally, newer windows count as higher: serials 3, 7 and 5 come out as 7, 5, 3.
  std::sort(records.begin(), records.end(),
            [](const auto& a, const auto& b) { return a->serial > b->serial; });
  for (auto& record : records) result.push_back(record->hwnd);
  return result;
}

// Class names of many windows in one batch of requests.
std::vector<std::string> ClassNamesOf(const std::vector<HWND>& windows) {
  std::vector<std::string> names(windows.size());
  Display* d = GetDisplay();
  if (!d) {
    for (size_t i = 0; i < windows.size(); ++i) names[i] = GetClassName(windows[i]);
    return names;
  }
  // Every request is sent before any reply is read, so N windows cost about one round trip instead
  // of N. The length 256 counts 32-bit units, so 1024 bytes.
  std::vector<xcb_get_property_cookie_t> cookies;
  for (HWND hwnd : windows) {
    cookies.push_back(
        xcb_get_property(d->conn, 0, hwnd.id, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 0, 256));
  }
  for (size_t i = 0; i < windows.size(); ++i) {
    auto reply = xcb_get_property_reply(d->conn, cookies[i], nullptr);
    if (!reply) continue;
    const char* data = static_cast<const char*>(xcb_get_property_value(reply));
    int length = xcb_get_property_value_length(reply);
    std::string value(data, data + length);
    free(reply);
    // "app\0Button\0" splits after "app", leaving "Button\0", which is cut at its NUL to "Button".
    // A missing property or a value without a NUL leaves the name empty.
    size_t split = value.find('\0');
    if (split == std::string::npos) continue;
    std::string cls = value.substr(split + 1);
    if (size_t end = cls.find('\0'); end != std::string::npos) cls.resize(end);
    names[i] = cls;
  }
  return names;
}

}  // namespace

void NotifyWindowDestroyed(HWND hwnd, WindowEnd end) {
  DestroyHooks& hooks = Hooks();
  // The lock is shared, so threads can report destroyed windows at the same time while hooks are
  // never removed mid-call.
  std::shared_lock lock(hooks.mutex);
  for (WindowDestroyedHook hook : hooks.hooks) hook(hwnd, end);
}

void PublishWindowState(const WindowRecord& record) {
  Display* d = GetDisplay();
  if (!d) return;
  WindowStateProperty state;
  {
    // Other threads move and show windows too; publish one consistent picture.
    std::lock_guard lock(GetState().mutex);
    state.style = record.style;
    state.exStyle = record.exStyle;
    state.zeroSize = record.zeroSize;
    state.glass = record.glass;
    // A rectangle whose right edge lies left of its left edge publishes 0, not a wrapped unsigned
    // value.
    state.width = static_cast<uint32_t>(std::max(record.rect.width(), 0));
    state.height = static_cast<uint32_t>(std::max(record.rect.height(), 0));
    state.thread = static_cast<uint32_t>(record.owner ? record.owner->tid : 0);
  }
  // The property is written after the state lock is released, so the server request does not hold
  // up other threads.
  WriteWindowState(HWND(record.hwnd.id), state);
}

}  // namespace x11

using x11::Display;
using x11::FindRecord;
using x11::GetDisplay;

// ---- Classes ----

ATOM RegisterClass(const WNDCLASS& windowClass) {
  // An empty name, or one already registered under any case, returns 0. Otherwise the new class
  // gets the next atom in sequence.
  if (windowClass.className.empty()) return 0;
  x11::State& state = x11::GetState();
  std::lock_guard lock(state.mutex);
  std::string key = FoldCase(windowClass.className);
  if (state.classes.count(key)) return 0;
  auto record = std::make_shared<x11::ClassRecord>();
  record->cls = windowClass;
  record->atom = state.nextClassAtom++;
  state.classes[key] = record;
  return record->atom;
}

bool UnregisterClass(std::string_view className) {
  x11::State& state = x11::GetState();
  std::lock_guard lock(state.mutex);
  // Windows already created keep their class through their own shared_ptr.
  return state.classes.erase(FoldCase(className)) > 0;
}

bool GetClassInfo(std::string_view className, WNDCLASS* windowClass) {
  auto cls = x11::FindClass(className);
  if (!cls) return false;
  // A null windowClass just tests whether the class exists.
  if (windowClass) *windowClass = cls->cls;
  return true;
}

// ---- Creation and destruction ----

HWND CreateWindowEx(uint32_t exStyle, std::string_view className, std::string_view title,
                    uint32_t style, int x, int y, int width, int height, HWND parent,
                    void* createParams) {
  auto cls = x11::ClassForCreation(className);
  if (!cls) return nullptr;
  bool child = style & WS_CHILD;
  if (child && !parent) return nullptr;
  width = std::max(width, 0);
  height = std::max(height, 0);

  auto record = std::make_shared<x11::WindowRecord>();
  record->owner = x11::CurrentQueue();
  record->windowClass = cls;
  record->procedure = cls->cls.procedure;
  // The window starts hidden whatever the style says; ShowWindow sets WS_VISIBLE at the end, after
  // WM_CREATE succeeds.
  record->style = style & ~WS_VISIBLE;
  record->exStyle = exStyle;
  record->rect = RECT{x, y, x + width, y + height};
  record->parent = child ? parent : HWND();
  record->ownerWindow = child ? HWND() : parent;
  record->text = std::string(title);
  record->zeroSize = width == 0 || height == 0;

  Display* d = GetDisplay();
  x11::State& state = x11::GetState();
  if (d) {
    // WS_EX_GLASS is honoured only when the server offers an ARGB visual; otherwise the window is
    // opaque.
    record->glass = (exStyle & WS_EX_GLASS) && d->argbVisual;
    record->visual = record->glass ? d->argbVisual : d->screen->root_visual;
    record->hwnd = HWND(x11::CreateServerWindow(d, *record, record->parent, x, y, width, height));
    x11::SetIdentity(d, record->hwnd.id, cls->cls.className, title);
    if (record->ownerWindow) {
      x11::SetProperty32(record->hwnd.id, XCB_ATOM_WM_TRANSIENT_FOR, XCB_ATOM_WINDOW,
                         {record->ownerWindow.id});
    }
  } else {
    std::lock_guard lock(state.mutex);
    // Without a display, ids come from a process-local counter.
    record->hwnd = HWND(state.nextLocalId++);
  }
  {
    std::lock_guard lock(state.mutex);
    // The serial orders local siblings in Siblings; it is taken under the same lock that makes the
    // window findable.
    record->serial = state.nextSerial++;
    state.windows[record->hwnd.id] = record;
  }
  x11::PublishWindowState(*record);
  // Another process may find this window and send to it the moment it is known; the server
  // must have made it by then, or the message would be lost on a window that is not there yet.
  x11::Sync();

  // The CREATESTRUCT points into these local copies, which stay alive until both creation messages
  // return.
  std::string name(title), classCopy(cls->cls.className);
  CREATESTRUCT create{createParams,      parent, height, width, y, x, style, name.c_str(),
                      classCopy.c_str(), exStyle};
  auto createParam = reinterpret_cast<LPARAM>(&create);
  // WM_NCCREATE returning 0, or WM_CREATE returning -1, cancels creation. The half-made window is
  // destroyed, with its destruction messages, and null is returned.
  if (!x11::CallProcedure(record, WM_NCCREATE, 0, createParam) ||
      x11::CallProcedure(record, WM_CREATE, 0, createParam) == -1) {
    DestroyWindow(record->hwnd);
    return nullptr;
  }
  if (style & WS_VISIBLE) ShowWindow(record->hwnd, SW_SHOW);
  return record->hwnd;
}

// Returns false for windows without a record in this process; another process's window is never
// destroyed from here.
bool DestroyWindow(HWND hwnd) {
  auto record = FindRecord(hwnd);
  if (!record) return false;
  std::vector<std::shared_ptr<x11::WindowRecord>> family{record};
  std::vector<HWND> inside;
  x11::CollectDescendants(hwnd, &family, &inside);
  // WM_DESTROY goes to the window first, then to its descendants, parents before children.
  for (auto& member : family) x11::CallProcedure(member, WM_DESTROY, 0, 0);
  // WM_NCDESTROY runs in reverse, children before parents. Each record is forgotten right after
  // its message, so a procedure cannot find a descendant already torn down.
  for (auto it = family.rbegin(); it != family.rend(); ++it) {
    x11::CallProcedure(*it, WM_NCDESTROY, 0, 0);
    x11::ForgetWindow(*it);
  }
  // While the windows still exist on the server: whatever draws into them stops first.
  for (auto it = inside.rbegin(); it != inside.rend(); ++it) {
    // Deepest windows are reported first and hwnd itself last, all while the server still has
    // them.
    x11::NotifyWindowDestroyed(*it, WindowEnd::kGoing);
  }
  x11::NotifyWindowDestroyed(hwnd, WindowEnd::kGoing);
  if (Display* d = GetDisplay()) {
    // Destroying hwnd on the server also destroys every subwindow, including those of other
    // clients. Only a flush follows, not a round trip.
    xcb_destroy_window(d->conn, hwnd.id);
    xcb_flush(d->conn);
  }
  return true;
}

bool IsWindow(HWND hwnd) {
  if (!hwnd) return false;
  // This process's records answer without a round trip; any other window costs one server query.
  if (FindRecord(hwnd)) return true;
  return GetDisplay() && x11::WindowExists(hwnd);
}

// ---- Procedures ----

LRESULT CallWindowProc(WNDPROC procedure, HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  // A null procedure gets the default behaviour instead of a call through null.
  if (!procedure) return DefWindowProc(hwnd, message, wParam, lParam);
  return procedure(hwnd, message, wParam, lParam);
}

LRESULT DefWindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  auto record = FindRecord(hwnd);
  switch (message) {
    case WM_NCCREATE:
    case WM_QUERYENDSESSION:
    case WM_ERASEBKGND:
      // Returning 1 for WM_NCCREATE lets CreateWindowEx go on to WM_CREATE.
      return 1;
    case WM_NCHITTEST:
      return 1;  // HTCLIENT
    case WM_MOUSEACTIVATE:
      return 1;  // MA_ACTIVATE
    case WM_SETTEXT: {
      if (!record) return 0;
      std::string text = lParam ? reinterpret_cast<const char*>(lParam) : "";
      {
        std::lock_guard lock(x11::GetState().mutex);
        record->text = text;
      }
      if (Display* d = GetDisplay()) {
        x11::SetPropertyBytes(hwnd.id, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, text);
        x11::SetPropertyBytes(hwnd.id, d->atoms.netWmName, d->atoms.utf8String, text);
        xcb_flush(d->conn);
      }
      return 1;
    }
    case WM_GETTEXTLENGTH: {
      if (!record) return 0;
      std::lock_guard lock(x11::GetState().mutex);
      return static_cast<LRESULT>(record->text.size());
    }
    case WM_GETTEXT: {
      if (!record || wParam == 0 || !lParam) return 0;
      std::lock_guard lock(x11::GetState().mutex);
      // wParam is the buffer size including the terminator: text "Hello" with wParam 4 copies
      // "Hel", writes the NUL and returns 3.
      size_t count = std::min<size_t>(record->text.size(), wParam - 1);
      auto* buffer = reinterpret_cast<char*>(lParam);
      std::memcpy(buffer, record->text.data(), count);
      buffer[count] = '\0';
      return static_cast<LRESULT>(count);
    }
    case WM_CLOSE:
      // Closing by default means destroying, with the whole family of messages from DestroyWindow.
      DestroyWindow(hwnd);
      return 0;
    case WM_WINDOWPOSCHANGED: {
      auto* pos = reinterpret_cast<const WINDOWPOS*>(lParam);
      if (!pos) return 0;
      if (!(pos->flags & SWP_NOMOVE)) {
        // Packs x into the low word and y into the high word: x=-5, y=10 gives 0x000AFFFB. WM_SIZE
        // packs cx and cy the same way.
        SendMessage(hwnd, WM_MOVE, 0,
                    static_cast<LPARAM>((static_cast<uint32_t>(pos->y & 0xFFFF) << 16) |
                                        static_cast<uint32_t>(pos->x & 0xFFFF)));
      }
      if (!(pos->flags & SWP_NOSIZE)) {
        SendMessage(hwnd, WM_SIZE, 0,
                    static_cast<LPARAM>((static_cast<uint32_t>(pos->cy & 0xFFFF) << 16) |
                                        static_cast<uint32_t>(pos->cx & 0xFFFF)));
      }
      return 0;
    }
    default:
      return 0;
  }
}

intptr_t GetWindowLongPtr(HWND hwnd, int index) {
  auto record = FindRecord(hwnd);
  if (record) {
    std::lock_guard lock(x11::GetState().mutex);
    // GWL_STYLE leaves the switch so its WS_VISIBLE bit is taken from the server below rather than
    // from the stored style.
    switch (index) {
      case GWLP_WNDPROC:
        return reinterpret_cast<intptr_t>(record->procedure);
      case GWLP_USERDATA:
        return record->userData;
      case GWLP_ID:
        return record->id;
      case GWL_EXSTYLE:
        return record->exStyle;
      case GWL_STYLE:
        break;
      default:
        return 0;
    }
  }
  if (index == GWL_STYLE) {
    // For another process's window the published style is used; a window that publishes nothing
    // reads as style 0 plus its visible bit.
    uint32_t style = record ? record->style : x11::ReadWindowState(hwnd).style;
    style &= ~WS_VISIBLE;
    if (x11::HasVisibleBit(hwnd)) style |= WS_VISIBLE;
    return static_cast<intptr_t>(style);
  }
  if (index == GWL_EXSTYLE) return x11::ReadWindowState(hwnd).exStyle;
  return 0;
}

intptr_t SetWindowLongPtr(HWND hwnd, int index, intptr_t value) {
  auto record = FindRecord(hwnd);
  // For a window without published state, nothing is changed and 0 is returned.
  if (!record) {
    // Another process's window: only its published styles can change from here.
    if (index != GWL_STYLE && index != GWL_EXSTYLE) return 0;
    x11::WindowStateProperty state = x11::ReadWindowState(hwnd);
    if (!state.present) return 0;
    uint32_t& field = index == GWL_STYLE ? state.style : state.exStyle;
    intptr_t previous = field;
    field = static_cast<uint32_t>(value);
    x11::WriteWindowState(hwnd, state);
    // Turning WS_EX_LAYERED off also drops the opacity the window had on the server.
    if (index == GWL_EXSTYLE && !(value & WS_EX_LAYERED)) x11::ClearOpacity(hwnd);
    x11::Flush();
    return previous;
  }
  intptr_t previous = 0;
  bool republish = false;
  bool layeredOff = false;
  {
    std::lock_guard lock(x11::GetState().mutex);
    switch (index) {
      case GWLP_WNDPROC:
        previous = reinterpret_cast<intptr_t>(record->procedure);
        record->procedure = reinterpret_cast<WNDPROC>(value);
        break;
      case GWLP_USERDATA:
        previous = record->userData;
        record->userData = value;
        break;
      case GWLP_ID:
        previous = record->id;
        record->id = value;
        break;
      case GWL_STYLE:
        previous = record->style;
        // Visibility changes only through ShowWindow, as the display server must follow it.
        record->style = (static_cast<uint32_t>(value) & ~WS_VISIBLE) | (record->style & WS_VISIBLE);
        republish = true;
        break;
      case GWL_EXSTYLE:
        previous = record->exStyle;
        // Only a change from layered to not layered counts; alpha is reset to fully opaque and the
        // server opacity is cleared after the lock is released.
        layeredOff = (record->exStyle & WS_EX_LAYERED) && !(value & WS_EX_LAYERED);
        record->exStyle = static_cast<uint32_t>(value);
        if (layeredOff) record->alpha = 255;
        republish = true;
        break;
      default:
        return 0;
    }
  }
  // Republishing runs outside the lock, since PublishWindowState takes the state lock itself.
  if (republish) x11::PublishWindowState(*record);
  if (layeredOff) x11::ClearOpacity(hwnd);
  x11::Flush();
  return previous;
}

// ---- Finding and walking ----

HWND FindWindow(const char* className, const char* title) {
  return FindWindowEx(nullptr, nullptr, className, title);
}

HWND FindWindowEx(HWND parent, HWND childAfter, const char* className, const char* title) {
  std::vector<HWND> candidates = x11::Siblings(parent);
  // A childAfter not among the siblings gives null. Otherwise the search starts just below it in
  // the window order.
  if (childAfter) {
    auto it = std::find(candidates.begin(), candidates.end(), childAfter);
    if (it == candidates.end()) return nullptr;
    candidates.erase(candidates.begin(), it + 1);
  }
  if (className) {
    // Class names are fetched in one batch and compared without regard to case. The title check
    // below may send WM_GETTEXTLENGTH and WM_GETTEXT to this process's windows.
    std::vector<std::string> names = x11::ClassNamesOf(candidates);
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

// Top-level windows, topmost first.
std::vector<HWND> EnumWindows() { return x11::Siblings(nullptr); }

std::vector<HWND> GetChildWindows(HWND parent) {
  // A null parent gives nothing here, while Siblings(nullptr) would give the top-level windows.
  if (!parent) return {};
  return x11::Siblings(parent);
}

std::vector<HWND> EnumChildWindows(HWND parent) {
  std::vector<HWND> result;
  for (HWND child : GetChildWindows(parent)) {
    result.push_back(child);
    // Pre-order: each child is followed by all its descendants before the next child, at one query
    // per window.
    std::vector<HWND> below = EnumChildWindows(child);
    result.insert(result.end(), below.begin(), below.end());
  }
  return result;
}

HWND GetWindow(HWND hwnd, UINT relation) {
  if (!hwnd) return nullptr;
  if (relation == GW_OWNER) {
    if (auto record = FindRecord(hwnd)) return record->ownerWindow;
    auto values = x11::GetProperty32(hwnd.id, XCB_ATOM_WM_TRANSIENT_FOR, XCB_ATOM_WINDOW);
    // For a window of another process, the owner is whatever WM_TRANSIENT_FOR holds, or null if it
    // is unset.
    return values.empty() ? HWND() : HWND(values[0]);
  }
  if (relation == GW_CHILD) {
    auto children = GetChildWindows(hwnd);
    // The topmost child.
    return children.empty() ? HWND() : children.front();
  }
  HWND parent = GetAncestor(hwnd, GA_PARENT);
  // A top-level window's parent is the root; mapping it to null makes Siblings list top-level
  // windows.
  if (parent == GetDesktopWindow()) parent = nullptr;
  std::vector<HWND> siblings = x11::Siblings(parent);
  auto it = std::find(siblings.begin(), siblings.end(), hwnd);
  if (it == siblings.end()) return nullptr;
  switch (relation) {
    case GW_HWNDFIRST:
      return siblings.front();
    case GW_HWNDLAST:
      return siblings.back();
    case GW_HWNDNEXT:
      // The list runs from top down, so NEXT is the window just below and PREV the one just above.
      return it + 1 == siblings.end() ? HWND() : *(it + 1);
    case GW_HWNDPREV:
      return it == siblings.begin() ? HWND() : *(it - 1);
    default:
      return nullptr;
  }
}

HWND GetParent(HWND hwnd) {
  HWND parent = GetAncestor(hwnd, GA_PARENT);
  // Child windows report their parent; top-level windows report their owner, or null.
  if (parent && parent != GetDesktopWindow()) return parent;
  return GetWindow(hwnd, GW_OWNER);
}

HWND GetAncestor(HWND hwnd, UINT flags) {
  if (!hwnd) return nullptr;
  Display* d = GetDisplay();
  auto parentOf = [d](HWND window) -> HWND {
    if (!d) {
      auto record = FindRecord(window);
      if (!record) return HWND();
      std::lock_guard lock(x11::GetState().mutex);
      return record->parent;
    }
    xcb_window_t parent = 0;
    x11::QueryChildren(window.id, &parent);
    return HWND(parent);
  };
  // GA_PARENT gives the immediate parent, which is the root for a top-level window when there is a
  // display.
  if (flags == GA_PARENT) return parentOf(hwnd);
  HWND desktop = GetDesktopWindow();
  HWND current = hwnd;
  // Other flags climb until the parent is null or the root, stopping after 256 steps. A client
  // reparented into a window manager's frame on the root yields the frame.
  for (int depth = 0; depth < 256; ++depth) {
    HWND parent = parentOf(current);
    if (!parent || parent == desktop) return current;
    current = parent;
  }
  return current;
}

HWND SetParent(HWND hwnd, HWND newParent) {
  if (!IsWindow(hwnd)) return nullptr;
  HWND previous = GetAncestor(hwnd, GA_PARENT);
  // Null means the window was top-level.
  if (previous == GetDesktopWindow()) previous = nullptr;
  if (auto record = FindRecord(hwnd)) {
    std::lock_guard lock(x11::GetState().mutex);
    record->parent = newParent;
  }
  if (Display* d = GetDisplay()) {
    auto geometry = xcb_get_geometry_reply(d->conn, xcb_get_geometry(d->conn, hwnd.id), nullptr);
    // The window keeps its current offset, now measured within the new parent; if geometry fails
    // it lands at 0,0.
    int16_t x = geometry ? geometry->x : 0, y = geometry ? geometry->y : 0;
    free(geometry);
    xcb_reparent_window(d->conn, hwnd.id, newParent ? newParent.id : d->root, x, y);
    // Other processes ask the server right after; make sure it has carried the change out.
    x11::Sync();
  }
  return previous;
}

HWND GetDesktopWindow() {
  Display* d = GetDisplay();
  // Without a display there is no desktop window, and null is returned.
  return d ? HWND(d->root) : HWND();
}

std::string GetClassName(HWND hwnd) {
  if (auto record = FindRecord(hwnd)) return record->windowClass->cls.className;
  if (!GetDisplay()) return {};
  // For another client's window the class comes from the second string of WM_CLASS; an unset
  // property gives an empty name.
  return x11::ClassNamesOf({hwnd}).front();
}

std::string GetWindowText(HWND hwnd) {
  if (auto record = FindRecord(hwnd)) {
    LRESULT length = 0;
    // Text is fetched through the procedure with a five-second limit, so a hung owner thread
    // yields an empty string instead of blocking.
    if (!SendMessageTimeout(hwnd, WM_GETTEXTLENGTH, 0, 0, SMTO_ABORTIFHUNG, 5000, &length) ||
        length <= 0) {
      return {};
    }
    std::string buffer(static_cast<size_t>(length) + 1, '\0');
    LRESULT copied = 0;
    SendMessageTimeout(hwnd, WM_GETTEXT, buffer.size(), reinterpret_cast<LPARAM>(buffer.data()),
                       SMTO_ABORTIFHUNG, 5000, &copied);
    // The count the procedure returns is clamped into [0, length], so a procedure reporting more
    // than it was asked for cannot grow the string.
    buffer.resize(static_cast<size_t>(std::clamp<LRESULT>(copied, 0, length)));
    return buffer;
  }
  Display* d = GetDisplay();
  if (!d) return {};
  bool exists = false;
  std::vector<uint8_t> bytes =
      x11::GetPropertyBytes(hwnd.id, d->atoms.netWmName, d->atoms.utf8String, nullptr, &exists);
  // WM_NAME is read only when _NET_WM_NAME is absent; an existing but empty _NET_WM_NAME gives an
  // empty title.
  if (!exists) bytes = x11::GetPropertyBytes(hwnd.id, XCB_ATOM_WM_NAME, XCB_ATOM_STRING);
  return std::string(bytes.begin(), bytes.end());
}

bool SetWindowText(HWND hwnd, std::string_view text) {
  std::string copy(text);
  if (FindRecord(hwnd)) {
    LRESULT result = 0;
    SendMessageTimeout(hwnd, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(copy.c_str()),
                       SMTO_ABORTIFHUNG, 5000, &result);
    return result != 0;
  }
  Display* d = GetDisplay();
  if (!d || !x11::WindowExists(hwnd)) return false;
  // A window that publishes state belongs to the system in another process and changes its text
  // only through its own procedure.
  if (x11::ReadWindowState(hwnd).present) {
    // One of the system's windows in another process: its procedure decides.
    LRESULT result = 0;
    return x11::SendTextToProcess(hwnd, copy, &result) && result != 0;
  }
  // Any other client's window just gets its title properties overwritten.
  x11::SetPropertyBytes(hwnd.id, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, copy);
  x11::SetPropertyBytes(hwnd.id, d->atoms.netWmName, d->atoms.utf8String, copy);
  x11::Flush();
  return true;
}

pid_t GetWindowThreadProcessId(HWND hwnd, pid_t* processId) {
  if (processId) *processId = 0;
  if (auto record = FindRecord(hwnd)) {
    if (processId) *processId = getpid();
    // For this process's windows the thread is the owner queue's tid and the process is this one.
    return record->owner->tid;
  }
  auto owner = GetWindowOwner(hwnd);
  if (!owner) return 0;
  // The window's published thread is read only once the owner process is known; a window with no
  // published state gives thread 0.
  if (processId) *processId = owner->pid;
  // The owner thread is what the window published about itself; only the system's windows
  // publish it.
  return static_cast<pid_t>(x11::ReadWindowState(hwnd).thread);
}

bool HasDisplay() { return GetDisplay() != nullptr; }

void AddWindowDestroyedHook(WindowDestroyedHook hook) {
  if (!hook) return;
  x11::DestroyHooks& hooks = x11::Hooks();
  std::unique_lock lock(hooks.mutex);
  // A null hook or one already added is ignored, so each hook runs at most once per destroyed
  // window.
  if (std::find(hooks.hooks.begin(), hooks.hooks.end(), hook) == hooks.hooks.end()) {
    hooks.hooks.push_back(hook);
  }
}

void RemoveWindowDestroyedHook(WindowDestroyedHook hook) {
  x11::DestroyHooks& hooks = x11::Hooks();
  // The exclusive lock waits for any notification in progress before the hook is removed.
  std::unique_lock lock(hooks.mutex);
  hooks.hooks.erase(std::remove(hooks.hooks.begin(), hooks.hooks.end(), hook), hooks.hooks.end());
}

}  // namespace mv
