#pragma once

// The seam between the window core and a window system.
//
// The core keeps everything shaped like Windows: the window table, classes, queues, timers,
// dispatch and the sends within a process. A driver keeps what only the window system knows:
// windows that other processes see, their tree, geometry and properties, messages that cross
// processes, the pointer and the desktop around the windows. The core calls the driver; the
// driver tells the core what the window system reports through an EventSink.
//
// Nothing here names a window system's types. Window ids are the window system's own numbers,
// the same in every process, 0 being none. Every call may come from any thread, and the core
// never holds one of its locks while it calls a driver, so a driver may report events from
// inside a call.
//
// Drivers: x11/ (the display server) and null/ (an in-process stand-in for logic tests and for
// processes without a display). A new window system is a new folder with a new Driver.

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/windowing/displays.h"
#include "platform/windowing/types.h"

namespace mv::windowing {

using WindowId = uint32_t;

// The number of a request a driver carried out for this process. Every report carries the number
// of the last request of this process the window system had carried out when it made the report,
// so the core tells a report made before one of its own later requests from one made after.
// Numbers wrap; compare them with Before().
using RequestNumber = uint32_t;
inline bool Before(RequestNumber a, RequestNumber b) { return static_cast<int32_t>(a - b) < 0; }

// ---- Requests -------------------------------------------------------------------------------

struct CreateRequest {
  WindowId parent = 0;  // 0: the root (a top-level window)
  RECT rect;            // in the parent; extents of at least 1
  bool glass = false;   // 32-bit visual with transparent pixels
  bool unmanaged = false;
  std::optional<COLORREF> background;  // none: never cleared
  Cursor cursor = Cursor::Arrow;
  std::string className;
  std::string title;
  WindowId transientFor = 0;  // the owner of a top-level window
  pid_t thread = 0;           // published with the window's state
};

enum class StackMode { kTop, kBottom, kAboveSibling, kBelowSibling };
struct Stacking {
  StackMode mode = StackMode::kTop;
  WindowId sibling = 0;
};

struct ConfigureRequest {
  std::optional<POINT> position;  // in the parent
  std::optional<SIZE> size;       // at least 1x1
  std::optional<Stacking> stacking;
};

// What another process reads about one of the system's windows. Its presence marks the window as
// one of the system's own, the only kind a broadcast reaches.
struct PublishedState {
  uint32_t style = 0;
  uint32_t exStyle = 0;
  bool zeroSize = false;  // the window system holds a 1x1 stand-in
  bool glass = false;
  uint32_t width = 0;  // the logical size of a zero-size window
  uint32_t height = 0;
  uint32_t thread = 0;  // the owner thread
};

// The state a window manager keeps for a top-level client.
struct ClientState {
  bool maximized = false;
  bool fullScreen = false;
  bool minimized = false;
  friend bool operator==(const ClientState&, const ClientState&) = default;
};

// Room a docked window reserves at the edges of the root window.
struct Strut {
  int left = 0, right = 0, top = 0, bottom = 0;
  bool partial = false;  // the ranges below are meaningful
  int leftStart = 0, leftEnd = 0, rightStart = 0, rightEnd = 0;
  int topStart = 0, topEnd = 0, bottomStart = 0, bottomEnd = 0;
  friend bool operator==(const Strut&, const Strut&) = default;
};

// One round trip's worth of what the window system knows about a window.
struct WindowFacts {
  WindowId window = 0;
  bool exists = false;
  WindowId parent = 0;
  RECT inParent;
  POINT onScreen;  // the window's origin on the root
  bool mapped = false;
  bool viewable = false;  // mapped with every ancestor
  bool overrideRedirect = false;
};

// What the desktop model needs of a window: its facts and the properties it watches.
struct WindowDescription {
  WindowFacts facts;
  bool clientMark = false;  // a window manager's client (it carries its window-manager state)
  bool published = false;   // one of the system's windows
  ClientState state;
  std::optional<Strut> strut;
};

struct ScreenFacts {
  int width = 0;  // of the root window
  int height = 0;
  int bitsPerPixel = 32;
  std::vector<MonitorDescription> monitors;  // the window system's, primary first; may be empty
};

// A message between processes. Registered messages travel by their name's id, so each process
// maps them to its own number.
struct WireMessage {
  uint32_t message = 0;  // the message, or the id of its name when registered
  bool registered = false;
  uint32_t wParam = 0;
  uint32_t lParam = 0;
  bool send = false;     // the sender waits for an answer
  bool hasText = false;  // WM_SETTEXT: the text waits on the reply window
  uint32_t sequence = 0;
  WindowId replyWindow = 0;
};

struct WireReply {
  uint32_t sequence = 0;
  uint32_t result = 0;
  bool answered = false;  // false: the window does not exist there
};

// SetWindowPos for a window of another process, carried out by the owner thread.
struct PlacementRequest {
  int32_t x = 0, y = 0;
  int32_t cx = 0, cy = 0;
  uint32_t flags = 0;
  WindowId insertAfter = 0;
};

// How closely the core follows a window it does not own.
enum class WatchLevel {
  kTopLevel,  // a child of the root: its properties and its children (a window manager's frame)
  kClient,    // a window inside such a frame: its properties
};

// ---- Reports --------------------------------------------------------------------------------

// A window system reports a change once to everyone who follows the window itself and once to
// whoever follows its parent; reportedTo tells which (the window itself, or its parent).
struct ConfigureReport {
  WindowId window = 0;
  WindowId reportedTo = 0;
  RECT inParent;
  WindowId above = 0;  // the sibling directly below it, 0 at the bottom
  bool overrideRedirect = false;
  bool synthetic = false;  // sent by a window manager: inParent is on the root
  RequestNumber request = 0;
};

struct MapReport {
  WindowId window = 0;
  WindowId reportedTo = 0;
  bool mapped = false;
  RequestNumber request = 0;
};

struct ReparentReport {
  WindowId window = 0;
  WindowId reportedTo = 0;
  WindowId parent = 0;
  POINT position;
  bool overrideRedirect = false;
  RequestNumber request = 0;
};

struct CreateReport {
  WindowId window = 0;
  WindowId parent = 0;  // always the window it was reported to
  RECT inParent;
  bool overrideRedirect = false;
  RequestNumber request = 0;
};

struct DestroyReport {
  WindowId window = 0;
  WindowId reportedTo = 0;
  RequestNumber request = 0;
};

enum class PropertyKind {
  kClientState,         // the window manager's state of a client (maximised, full screen)
  kClientMark,          // a window manager took the window as its client
  kStrut,               // reserved room at the screen's edges
  kPublished,           // the system's own window state
  kDisplayDescription,  // the run-time display description on the root
};

struct PropertyReport {
  WindowId window = 0;
  PropertyKind kind = PropertyKind::kClientState;
  RequestNumber request = 0;
};

struct ExposeReport {
  WindowId window = 0;
  RECT area;
  RequestNumber request = 0;
};

struct InputReport {
  WindowId window = 0;
  UINT message = 0;  // WM_MOUSEMOVE, button, wheel and key messages
  WPARAM wParam = 0;
  POINT inWindow;
  POINT onScreen;
  uint32_t scanCode = 0;   // keys
  uint32_t character = 0;  // a key-down's printable character (a code point), 0 for none
  uint32_t time = 0;       // the window system's milliseconds
  RequestNumber request = 0;
};

class EventSink {
 public:
  // The driver follows the desktop from now on: the core reads it once here, before any report.
  virtual void Started() = 0;
  virtual void MessageArrived(WindowId window, const WireMessage& message,
                              RequestNumber request) = 0;
  virtual void ReplyArrived(WindowId replyWindow, const WireReply& reply) = 0;
  virtual void PlacementRequested(WindowId window, const PlacementRequest& placement,
                                  RequestNumber request) = 0;
  // A request the core made without waiting (a send to a window that has gone) failed.
  virtual void RequestFailed(RequestNumber request) = 0;
  virtual void Exposed(const ExposeReport& report) = 0;
  virtual void Input(const InputReport& report) = 0;
  virtual void Configured(const ConfigureReport& report) = 0;
  virtual void MapChanged(const MapReport& report) = 0;
  virtual void Reparented(const ReparentReport& report) = 0;
  virtual void Created(const CreateReport& report) = 0;
  virtual void Destroyed(const DestroyReport& report) = 0;
  virtual void PropertyChanged(const PropertyReport& report) = 0;
  virtual void CompositionChanged() = 0;
  // Monitors or the root window's size changed.
  virtual void ScreenChanged() = 0;

 protected:
  ~EventSink() = default;
};

// ---- The driver -----------------------------------------------------------------------------

class Driver {
 public:
  virtual ~Driver() = default;

  // Whether a display server of other processes stands behind this driver.
  virtual bool Connected() const = 0;
  virtual WindowId Root() const = 0;
  // Starts reporting to sink: the root's children and properties, the screen, the composition.
  virtual void Start(EventSink* sink) = 0;
  // Sends what is buffered; Sync also waits until the window system carried it out; Barrier
  // also waits until every report the window system made until then reached the sink.
  virtual void Flush() = 0;
  virtual void Sync() = 0;
  virtual void Barrier() = 0;

  // -- Windows
  virtual WindowId CreateWindow(const CreateRequest& request, RequestNumber* made) = 0;
  virtual void DestroyWindow(WindowId window) = 0;
  virtual RequestNumber Configure(WindowId window, const ConfigureRequest& request) = 0;
  virtual RequestNumber Map(WindowId window, bool shown) = 0;
  virtual RequestNumber Reparent(WindowId window, WindowId parent, POINT position) = 0;
  // Clears an area to the window's background; with expose, the owner is told to repaint it.
  virtual void ClearArea(WindowId window, const RECT& area, bool expose) = 0;
  virtual void Watch(WindowId window, WatchLevel level) = 0;

  virtual bool Exists(WindowId window) = 0;
  virtual WindowFacts Facts(WindowId window) = 0;
  virtual std::vector<WindowDescription> Describe(std::span<const WindowId> windows) = 0;
  // Children from the top of the window order down; parent 0 is the root.
  virtual std::vector<WindowId> Children(WindowId parent) = 0;

  // -- What windows say about themselves
  virtual void SetTitle(WindowId window, std::string_view title) = 0;
  virtual std::optional<std::string> Title(WindowId window) = 0;
  virtual std::vector<std::string> ClassNames(std::span<const WindowId> windows) = 0;
  virtual WindowId TransientFor(WindowId window) = 0;
  virtual void Publish(WindowId window, const PublishedState& state) = 0;
  virtual std::optional<PublishedState> Published(WindowId window) = 0;
  virtual void SetClientState(WindowId window, const ClientState& state) = 0;
  virtual ClientState ClientStateOf(WindowId window) = 0;
  virtual void SetStrut(WindowId window, const std::optional<Strut>& strut) = 0;
  virtual void SetOpacity(WindowId window, std::optional<uint8_t> alpha) = 0;
  virtual std::optional<uint8_t> Opacity(WindowId window) = 0;
  // The type a window manager reads from a top-level window.
  virtual void SetRole(WindowId window, WindowRole role) = 0;
  virtual WindowRole RoleOf(WindowId window) = 0;
  // The part of the window that shows and takes input, in its own coordinates; empty: all of it.
  virtual void SetShape(WindowId window, std::span<const RECT> rectangles) = 0;
  virtual std::vector<RECT> ShapeOf(WindowId window) = 0;

  // Integer properties under a name, read by every process.
  virtual void SetInteger(WindowId window, std::string_view name, int64_t value) = 0;
  virtual std::optional<int64_t> Integer(WindowId window, std::string_view name) = 0;
  virtual void RemoveInteger(WindowId window, std::string_view name) = 0;

  // -- Names: the window system's id for a name (registered messages, global atoms)
  virtual uint32_t NameId(std::string_view name, bool onlyIfKnown) = 0;
  virtual std::string NameOf(uint32_t id) = 0;
  // Global atoms: held by this process until released or until it ends.
  virtual bool HoldName(uint32_t id) = 0;
  virtual bool NameHeld(uint32_t id) = 0;
  virtual void ReleaseName(uint32_t id) = 0;
  // Holds the name only when no process holds it, in one step for the whole window system; true
  // also when this process holds it already.
  virtual bool HoldNameIfFree(uint32_t id) = 0;

  // -- Messages between processes
  virtual WindowId MakeReplyWindow() = 0;
  // Waits until the window system confirms that the window exists.
  virtual bool Post(WindowId window, const WireMessage& message) = 0;
  // Returns at once; queued learns the request's number before it can fail.
  virtual void Send(WindowId window, const WireMessage& message,
                    const std::function<void(RequestNumber)>& queued) = 0;
  virtual void Answer(WindowId replyWindow, const WireReply& reply) = 0;
  virtual bool PostPlacement(WindowId window, const PlacementRequest& placement) = 0;
  virtual void SetCarriedText(WindowId replyWindow, std::string_view text) = 0;
  virtual std::string CarriedText(WindowId replyWindow) = 0;

  // -- The desktop
  virtual bool WindowManagerRuns() = 0;
  // Asks the window manager to change a client's state or to activate it.
  virtual void AskClientState(WindowId window, bool maximized) = 0;
  virtual void AskActivation(WindowId window) = 0;
  virtual WindowId ActiveWindow() = 0;
  // Without a window manager: records the active window, raises it and gives it the focus.
  virtual void SetActiveWindow(WindowId window) = 0;
  virtual WindowId Focus() = 0;
  virtual void SetFocus(WindowId window) = 0;
  virtual WindowId WindowAt(POINT onScreen) = 0;
  virtual WindowId ChildAt(WindowId parent, POINT inParent) = 0;
  virtual std::optional<POINT> Pointer() = 0;
  virtual void MovePointer(POINT onScreen) = 0;
  virtual uint32_t ButtonsDown() = 0;  // MK_LBUTTON, MK_RBUTTON, MK_MBUTTON
  virtual bool CompositorRuns() = 0;
  virtual std::optional<pid_t> ProcessOf(WindowId window) = 0;
  virtual ScreenFacts Screen() = 0;
  // The run-time display description on the root, shared by every process of the display.
  virtual std::optional<std::string> DisplayDescription() = 0;
  virtual void SetDisplayDescription(const std::optional<std::string>& text) = 0;
  // The bare desktop's picture on the root (opaque BGRA rows); the one it replaces is freed.
  virtual bool PublishDesktopPicture(const uint8_t* pixels, int width, int height,
                                     size_t pitch) = 0;
  // Removes the root's names for this process's picture and frees it.
  virtual void WithdrawDesktopPicture() = 0;
  // The picture's id now on the root, from whichever process published it; 0 for none.
  virtual uint32_t DesktopPicture() = 0;
};

// The driver of this process, opened and started on first use.
Driver& TheDriver();
// Opens the driver this process uses (drivers.cpp, outside the core: the core knows no driver).
Driver* OpenDriver();

}  // namespace mv::windowing
