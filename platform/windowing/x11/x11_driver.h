/*
 * Declares the X11 implementation of the window core's driver interface, which OpenDriver builds
 * once per process when a display opens. Start must come first: it records the event sink and
 * starts the reader thread, so sink() and Barrier's reader-thread check depend on it. Window calls
 * send X requests and return the server's sequence number for each, so callers can match later
 * events to their own changes. Caller threads and the reader share the members under mutex_: the
 * table of this process's windows and the barrier counters that Barrier waits on and BarrierSeen
 * advances.
 */
#pragma once

// The X11 driver: the window core's requests as X requests on the process's one xcb connection,
// and the server's events, read by one thread, as the core's reports.

#include <xcb/xcb.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "platform/windowing/core/driver.h"
#include "platform/windowing/x11/display.h"

namespace mv::x11 {

// The X11 driver when a display answers, else null.
windowing::Driver* OpenDriver();

// Final, and the only type the connection accessors recognise: they reach the driver through a
// dynamic_cast of the core's driver, and that yields null for any other driver.
class X11Driver final : public windowing::Driver {
 public:
  explicit X11Driver(Display* display);

  // The display is owned for the life of the process, as the driver is never destroyed.
  Display* display() const { return d_; }
  // The visual a window of this process was made with; 0 for other windows.
  xcb_visualid_t OwnVisual(xcb_window_t window);

  // The driver exists only after a display opened, so it always reports a connection.
  bool Connected() const override { return true; }
  windowing::WindowId Root() const override { return d_->root; }
  // Must run before any event can be delivered and before Barrier is used from the reader, which
  // identifies itself through reader_.
  void Start(windowing::EventSink* sink) override;
  void Flush() override;
  void Sync() override;
  // Returns once the server has reported back every event caused by this process's earlier
  // requests, or after a bounded wait.
  void Barrier() override;

  // Stores the new window's sequence number in made, so an error or event for the creation can be
  // matched to it.
  windowing::WindowId CreateWindow(const windowing::CreateRequest& request,
                                   windowing::RequestNumber* made) override;
  void DestroyWindow(windowing::WindowId window) override;
  // Returns 0 when the request asks for nothing, and then no request is sent.
  windowing::RequestNumber Configure(windowing::WindowId window,
                                     const windowing::ConfigureRequest& request) override;
  windowing::RequestNumber Map(windowing::WindowId window, bool shown) override;
  windowing::RequestNumber Reparent(windowing::WindowId window, windowing::WindowId parent,
                                    POINT position) override;
  void ClearArea(windowing::WindowId window, const RECT& area, bool expose) override;
  void Watch(windowing::WindowId window, windowing::WatchLevel level) override;
  bool Exists(windowing::WindowId window) override;
  windowing::WindowFacts Facts(windowing::WindowId window) override;
  std::vector<windowing::WindowDescription> Describe(
      std::span<const windowing::WindowId> windows) override;
  std::vector<windowing::WindowId> Children(windowing::WindowId parent) override;

  void SetTitle(windowing::WindowId window, std::string_view title) override;
  std::optional<std::string> Title(windowing::WindowId window) override;
  std::vector<std::string> ClassNames(std::span<const windowing::WindowId> windows) override;
  windowing::WindowId TransientFor(windowing::WindowId window) override;
  void Publish(windowing::WindowId window, const windowing::PublishedState& state) override;
  std::optional<windowing::PublishedState> Published(windowing::WindowId window) override;
  void SetClientState(windowing::WindowId window, const windowing::ClientState& state) override;
  windowing::ClientState ClientStateOf(windowing::WindowId window) override;
  void SetStrut(windowing::WindowId window, const std::optional<windowing::Strut>& strut) override;
  void SetOpacity(windowing::WindowId window, std::optional<uint8_t> alpha) override;
  std::optional<uint8_t> Opacity(windowing::WindowId window) override;
  void SetRole(windowing::WindowId window, WindowRole role) override;
  WindowRole RoleOf(windowing::WindowId window) override;
  void SetShape(windowing::WindowId window, std::span<const RECT> rectangles) override;
  std::vector<RECT> ShapeOf(windowing::WindowId window) override;
  void SetInteger(windowing::WindowId window, std::string_view name, int64_t value) override;
  std::optional<int64_t> Integer(windowing::WindowId window, std::string_view name) override;
  void RemoveInteger(windowing::WindowId window, std::string_view name) override;

  uint32_t NameId(std::string_view name, bool onlyIfKnown) override;
  std::string NameOf(uint32_t id) override;
  bool HoldName(uint32_t id) override;
  bool NameHeld(uint32_t id) override;
  void ReleaseName(uint32_t id) override;
  bool HoldNameIfFree(uint32_t id) override;

  windowing::WindowId MakeReplyWindow() override;
  bool Post(windowing::WindowId window, const windowing::WireMessage& message) override;
  void Send(windowing::WindowId window, const windowing::WireMessage& message,
            const std::function<void(windowing::RequestNumber)>& queued) override;
  void Answer(windowing::WindowId replyWindow, const windowing::WireReply& reply) override;
  bool PostPlacement(windowing::WindowId window,
                     const windowing::PlacementRequest& placement) override;
  void SetCarriedText(windowing::WindowId replyWindow, std::string_view text) override;
  std::string CarriedText(windowing::WindowId replyWindow) override;

  bool WindowManagerRuns() override;
  void AskClientState(windowing::WindowId window, bool maximized) override;
  void AskActivation(windowing::WindowId window) override;
  windowing::WindowId ActiveWindow() override;
  void SetActiveWindow(windowing::WindowId window) override;
  windowing::WindowId Focus() override;
  void SetFocus(windowing::WindowId window) override;
  windowing::WindowId WindowAt(POINT onScreen) override;
  windowing::WindowId ChildAt(windowing::WindowId parent, POINT inParent) override;
  std::optional<POINT> Pointer() override;
  void MovePointer(POINT onScreen) override;
  uint32_t ButtonsDown() override;
  bool CompositorRuns() override;
  std::optional<pid_t> ProcessOf(windowing::WindowId window) override;
  windowing::ScreenFacts Screen() override;
  std::optional<std::string> DisplayDescription() override;
  void SetDisplayDescription(const std::optional<std::string>& text) override;
  bool PublishDesktopPicture(const uint8_t* pixels, int width, int height, size_t pitch) override;
  void WithdrawDesktopPicture() override;
  uint32_t DesktopPicture() override;

  // ---- For the event reader (events.cpp) ----
  windowing::EventSink& sink() { return *sink_; }
  // Only moves the seen count forward and wakes every Barrier waiter, each of which checks whether
  // its own number has now been reached.
  void BarrierSeen(uint32_t number);
  // The sequence numbers of this process's requests, as the server numbers them.
  static windowing::RequestNumber Last(xcb_void_cookie_t cookie) { return cookie.sequence; }

 private:
  // One entry per window this process created, kept from creation to destruction, so selecting
  // events and finding a visual need no round trip.
  struct OwnWindow {
    uint32_t mask = 0;  // the events this process selected on it
    xcb_visualid_t visual = 0;
  };
  void SendWithoutWait(xcb_window_t window, xcb_atom_t type, const uint32_t data[5]);
  void ReadEvents();
  xcb_window_t HelperWindow();

  // Shared with the connection accessors, which hand its connection, screen and visual to other
  // backends.
  Display* d_;
  windowing::EventSink* sink_ = nullptr;
  // Set on the reader thread itself before it reads anything; Barrier compares against it to avoid
  // waiting on its own thread.
  std::thread::id reader_;

  std::mutex mutex_;  // guards the members below
  // Keyed by window id; entries are added before the create request is sent and removed before the
  // destroy request.
  std::unordered_map<xcb_window_t, OwnWindow> own_;
  xcb_window_t helper_ = 0;  // holds selections, receives this process's barriers
  // Both counters wrap around; they are compared through a signed 32-bit difference, never with a
  // plain less-than.
  uint32_t barrierAsked_ = 0;
  uint32_t barrierSeen_ = 0;
  // Signalled by BarrierSeen and waited on by Barrier under mutex_.
  std::condition_variable barrier_;
};

// The driver's reader: takes every event off the connection, merges motion and configure events
// that a later one in the same batch makes stale, and hands each to its handler.
void RunReader(X11Driver* driver);

}  // namespace mv::x11
