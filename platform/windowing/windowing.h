#pragma once

// The window API, with the meaning these calls have on Windows, for every process of the system.
//
// One shared library per process holds the window table, the classes, the message queues and
// the one connection to the display server. Every window is a window of the display server, so
// other processes find it, send to it, read its properties and reparent it. Threads own the
// windows they create; each thread that owns windows has its own message queue.
//
// Across processes a message carries 32 bits of wParam and 32 bits of lParam, each sign-extended
// on arrival (window handles, codes and small values all fit). Within a process messages are
// direct calls (same thread) or travel through the owner thread's queue, with full width.
//
// Without a display (no DISPLAY, the server refuses us, or MURAVEL_WINDOWING_DRIVER=null) the
// layer runs on a stand-in window system inside the process: windows, classes, messages,
// timers, properties, the window order and monitors behave, and everything that would need
// another process quietly finds nothing.
//
// A window's record follows whatever happens to it, whoever does it: when another process or a
// window manager moves, sizes, shows, hides or reparents it, the record changes as soon as the
// display server reports it, and the owner thread gets WM_WINDOWPOSCHANGED (and from there
// WM_MOVE and WM_SIZE) with the new values.

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/expected.h"
#include "platform/base/export.h"
#include "platform/windowing/displays.h"
#include "platform/windowing/types.h"

namespace mv {

// ---- Classes and windows ------------------------------------------------------------------

// Registers a class for this process. Fails (0) when the name is taken in this process.
MV_EXPORT ATOM RegisterClass(const WNDCLASS& windowClass);
MV_EXPORT bool UnregisterClass(std::string_view className);
MV_EXPORT bool GetClassInfo(std::string_view className, WNDCLASS* windowClass);

// For a WS_CHILD window, parent is its parent; for any other window it is the owner (and the
// window is top-level). A width or height of 0 is kept as the window's logical size; the
// display server, which refuses empty windows, gets an unmapped 1x1 stand-in. Sends
// WM_NCCREATE, WM_CREATE (lParam: CREATESTRUCT*), and shows the window when WS_VISIBLE is set.
MV_EXPORT HWND CreateWindowEx(uint32_t exStyle, std::string_view className, std::string_view title,
                              uint32_t style, int x, int y, int width, int height, HWND parent,
                              void* createParams = nullptr);
// Must run on the owner thread. Sends WM_DESTROY and WM_NCDESTROY to the window and its
// children of this process, kills their timers and drops their in-process properties.
MV_EXPORT bool DestroyWindow(HWND hwnd);
// A thread's windows are destroyed when it ends, except the main thread's: it ends in exit(),
// while other threads may still draw into them, and they go with the process (or with the
// explicit shutdown a library does before it is unloaded).
// Whether the window exists, in any process.
MV_EXPORT bool IsWindow(HWND hwnd);

// The procedure of a window of this process; SetWindowLongPtr(GWLP_WNDPROC) subclasses it.
MV_EXPORT LRESULT CallWindowProc(WNDPROC procedure, HWND hwnd, UINT message, WPARAM wParam,
                                 LPARAM lParam);
MV_EXPORT LRESULT DefWindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
// GWLP_WNDPROC (this process's windows), GWL_STYLE, GWL_EXSTYLE (any window of the system),
// GWLP_USERDATA, GWLP_ID. The set form returns the previous value.
MV_EXPORT intptr_t GetWindowLongPtr(HWND hwnd, int index);
MV_EXPORT intptr_t SetWindowLongPtr(HWND hwnd, int index, intptr_t value);
inline WNDPROC SubclassWindow(HWND hwnd, WNDPROC procedure) {
  return reinterpret_cast<WNDPROC>(
      SetWindowLongPtr(hwnd, GWLP_WNDPROC, reinterpret_cast<intptr_t>(procedure)));
}

// ---- Finding and walking ------------------------------------------------------------------

// className / title: nullptr matches anything; both compare without regard to case. FindWindow
// looks among top-level windows from the top of the window order; FindWindowEx among the
// children of parent (null: top-level windows) after childAfter.
MV_EXPORT HWND FindWindow(const char* className, const char* title);
MV_EXPORT HWND FindWindowEx(HWND parent, HWND childAfter, const char* className, const char* title);
// Top-level windows from the top of the window order to the bottom.
MV_EXPORT std::vector<HWND> EnumWindows();
// Direct children from the top to the bottom; EnumChildWindows adds all descendants, depth first.
MV_EXPORT std::vector<HWND> GetChildWindows(HWND parent);
MV_EXPORT std::vector<HWND> EnumChildWindows(HWND parent);
MV_EXPORT HWND GetWindow(HWND hwnd, UINT relation);
// The parent of a child window; for a top-level window its owner (null when it has none).
MV_EXPORT HWND GetParent(HWND hwnd);
MV_EXPORT HWND GetAncestor(HWND hwnd, UINT flags);
// Moves the window into newParent (null: top level), keeping its position relative to the
// parent's client area. Works on any process's window. Returns the previous parent.
MV_EXPORT HWND SetParent(HWND hwnd, HWND newParent);
MV_EXPORT HWND GetDesktopWindow();  // the root window
MV_EXPORT std::string GetClassName(HWND hwnd);
// Window text: through the procedure for a window of this process (WM_GETTEXT / WM_SETTEXT, so
// a subclass can refuse a change); from the display server for other processes' windows.
MV_EXPORT std::string GetWindowText(HWND hwnd);
MV_EXPORT bool SetWindowText(HWND hwnd, std::string_view text);

// ---- Geometry and state -------------------------------------------------------------------

MV_EXPORT bool ShowWindow(HWND hwnd, int command);
MV_EXPORT bool ShowWindowAsync(HWND hwnd, int command);
// insertAfter: HWND_TOP, HWND_BOTTOM, HWND_TOPMOST, HWND_NOTOPMOST or a sibling under which the
// window is placed. A top-level window sent to HWND_BOTTOM lands just above the highest of the
// desktop shell's "Progman" and "WorkerW" windows and of its owner, as the desktop stays below
// everything else; those windows themselves go to the very bottom. A window manager stacks only
// by role, under or over all windows of one: there a window of the same role as that floor
// stays where it is when above it, and is raised when under it. Coordinates are relative to the
// parent's client area. The owner thread
// carries it out, so its procedure sees WM_WINDOWPOSCHANGING first: from another thread of this
// process the call waits for it (at most 5 seconds; SWP_ASYNCWINDOWPOS: not at all); for a
// window of the system in another process it is posted there and returns at once, so two
// processes moving each other's windows never wait on each other. Other programs' windows are
// moved at the display server.
MV_EXPORT bool SetWindowPos(HWND hwnd, HWND insertAfter, int x, int y, int width, int height,
                            UINT flags);
MV_EXPORT bool MoveWindow(HWND hwnd, int x, int y, int width, int height, bool repaint);
MV_EXPORT bool GetWindowRect(HWND hwnd, RECT* rect);  // screen coordinates
MV_EXPORT bool GetClientRect(HWND hwnd, RECT* rect);  // (0, 0, width, height)
MV_EXPORT bool ScreenToClient(HWND hwnd, POINT* point);
MV_EXPORT bool ClientToScreen(HWND hwnd, POINT* point);
// Visible: WS_VISIBLE on the window and every ancestor.
MV_EXPORT bool IsWindowVisible(HWND hwnd);
MV_EXPORT bool IsWindowEnabled(HWND hwnd);
MV_EXPORT bool EnableWindow(HWND hwnd, bool enable);
MV_EXPORT bool IsZoomed(HWND hwnd);
MV_EXPORT bool IsIconic(HWND hwnd);
// Reserves room at the edges of the screen for a docked window (the taskbar): while the window
// is shown, work areas leave out that many pixels from the screen's left, right, top and bottom
// edge. All zero gives the room back.
MV_EXPORT bool SetWindowStrut(HWND hwnd, int left, int right, int top, int bottom);

// The role (types.h) a window manager reads from a top-level window. Set it before the window is
// first shown: a window manager decides how to treat a window when it first maps it. Without a
// window manager the role changes nothing. Works on any process's window.
MV_EXPORT bool SetWindowRole(HWND hwnd, WindowRole role);
MV_EXPORT WindowRole GetWindowRole(HWND hwnd);
// The window's shape: only these rectangles (client coordinates) show and take input; the rest
// of the window lets what lies below it show through and receive the pointer. An empty list
// gives the window its whole rectangle back; a list of empty rectangles leaves nothing. A
// window's shape also cuts its children. Works on any process's window.
MV_EXPORT bool SetWindowShape(HWND hwnd, const std::vector<RECT>& rectangles);
// The window's shape, empty when the window is whole (one empty rectangle when it shows
// nothing): the area that was set, which the window system may hand back split into other
// rectangles.
MV_EXPORT std::vector<RECT> GetWindowShape(HWND hwnd);

// ---- Painting -------------------------------------------------------------------------------

// Each window of this process keeps an invalid area: what InvalidateRect and the display
// server's exposures add, in the window's client coordinates. While it is not empty the owner
// thread gets WM_PAINT (after posted messages, before timers). BeginPaint hands the area out
// (rcPaint: the smallest rectangle holding everything invalidated since the last paint) and
// validates it; EndPaint ends the painting. A procedure that answers WM_PAINT without painting
// gives the area up, where Windows would send WM_PAINT again at once. For another process's
// window InvalidateRect asks the display server to expose the area, so its owner paints it.
// erase: the area is cleared to the class background now, and BeginPaint reports fErase.
struct PAINTSTRUCT {
  bool fErase = false;
  RECT rcPaint;
};
MV_EXPORT bool InvalidateRect(HWND hwnd, const RECT* rect, bool erase);
MV_EXPORT bool ValidateRect(HWND hwnd, const RECT* rect);
// The invalid area's bounding rectangle (empty when nothing waits); true when something waits.
MV_EXPORT bool GetUpdateRect(HWND hwnd, RECT* rect);
MV_EXPORT bool BeginPaint(HWND hwnd, PAINTSTRUCT* paint);
MV_EXPORT bool EndPaint(HWND hwnd, const PAINTSTRUCT* paint);
// Sends WM_PAINT now when the window has an invalid area (on its owner thread).
MV_EXPORT bool UpdateWindow(HWND hwnd);
MV_EXPORT bool RedrawWindow(HWND hwnd);

// ---- Focus, foreground, pointer ----------------------------------------------------------

MV_EXPORT HWND GetForegroundWindow();
MV_EXPORT bool SetForegroundWindow(HWND hwnd);
MV_EXPORT HWND GetFocus();
MV_EXPORT HWND SetFocus(HWND hwnd);
MV_EXPORT HWND GetActiveWindow();
MV_EXPORT HWND WindowFromPoint(POINT point);
// The shown child of parent under a point in parent's client coordinates; parent itself when
// no child is there.
MV_EXPORT HWND ChildWindowFromPoint(HWND parent, POINT point);
MV_EXPORT bool GetCursorPos(POINT* point);
MV_EXPORT bool SetCursorPos(int x, int y);
// VK_LBUTTON, VK_RBUTTON, VK_MBUTTON: the top bit (0x8000) is set while the button is down.
MV_EXPORT int16_t GetAsyncKeyState(int virtualKey);

// ---- Properties and atoms -----------------------------------------------------------------

// Integer properties are stored on the display server under the property's name, so every
// process reads them ("MV_IND", "WALLSET"). Pointer properties stay in this process. GetProp
// looks at this process's pointers first, then the server's integers; 0 when absent.
MV_EXPORT bool SetProp(HWND hwnd, std::string_view name, intptr_t value);
MV_EXPORT bool SetPropPtr(HWND hwnd, std::string_view name, void* value);
MV_EXPORT intptr_t GetProp(HWND hwnd, std::string_view name);
MV_EXPORT void* GetPropPtr(HWND hwnd, std::string_view name);
MV_EXPORT bool HasProp(HWND hwnd, std::string_view name);
// Returns the value it removed.
MV_EXPORT intptr_t RemoveProp(HWND hwnd, std::string_view name);

// Global atoms live exactly as long as a process holds them: the holder owns a display-server
// selection of that name, which the server releases when the holder ends, so an atom cannot
// outlive a crash. Adding an atom another process holds takes it over; deleting releases only
// this process's hold. Results are 0xC000..0xFFFF, 0 on failure.
MV_EXPORT ATOM GlobalAddAtom(std::string_view name);
MV_EXPORT ATOM GlobalFindAtom(std::string_view name);
MV_EXPORT ATOM GlobalDeleteAtom(ATOM atom);  // 0 on success, as on Windows

// A lock for the whole display, by name: the first process to ask holds it until it releases it
// or ends (the display server lets it go then, so a crash leaves no stale lock); everyone else
// is refused meanwhile. Unlike GlobalAddAtom it never takes over another process's hold.
MV_EXPORT bool AcquireDisplayLock(std::string_view name);
MV_EXPORT void ReleaseDisplayLock(std::string_view name);

// Registered messages: the same name gives the same number within a process (0xC000..0xFFFF).
// Numbers differ between processes; the message travels by name, so the receiver always sees
// its own number for it. Names compare with their case.
MV_EXPORT UINT RegisterWindowMessage(std::string_view name);
// The name of a registered message number of this process; empty when it is not one.
MV_EXPORT std::string RegisteredMessageName(UINT message);
// A message's name for people: "WM_SIZE" for the system's messages, the registered name for a
// registered one, otherwise the number in decimal.
MV_EXPORT std::string MessageName(UINT message);

// ---- Messages -----------------------------------------------------------------------------

// A post to another process's window waits for the server to confirm that the window exists
// (one round trip), so that a post to a window that is gone reports failure.
MV_EXPORT bool PostMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
MV_EXPORT bool PostThreadMessage(pid_t threadId, UINT message, WPARAM wParam, LPARAM lParam);
MV_EXPORT void PostQuitMessage(int exitCode);
// Waits without a limit for the answer (while it waits, messages sent to this thread are
// handled, so two senders never deadlock). 0 when the window is gone or disappears meanwhile.
// To HWND_BROADCAST it waits at most 5 seconds for each window (SendMessageTimeout: at most its
// timeout, and never more than those 5 seconds).
// From another process only messages whose parameters are plain values arrive: system
// messages that carry pointers (WM_GETTEXT, WM_WINDOWPOSCHANGING, WM_TIMER, ...) are refused
// there and answered with 0; WM_SETTEXT travels with its text and WM_COPYDATA with its block (at
// most 64 KiB, and only sent: a posted one is refused like any pointer).
MV_EXPORT LRESULT SendMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
// Returns true with *result set when the receiver answered within timeoutMs. SMTO_BLOCK: this
// thread handles nothing else while it waits. A window that never answers fails the call after
// the timeout; a window that does not exist fails it at once.
MV_EXPORT bool SendMessageTimeout(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam, UINT flags,
                                  UINT timeoutMs, LRESULT* result);

// GetMessage returns 0 for WM_QUIT, else 1. A null hwnd and filter range 0..0 take every
// message; a filter limits which posted messages are taken. Messages sent to this thread are
// handled inside these calls, before posted ones are returned.
MV_EXPORT int GetMessage(MSG* msg, HWND hwnd, UINT filterMin, UINT filterMax);
MV_EXPORT bool PeekMessage(MSG* msg, HWND hwnd, UINT filterMin, UINT filterMax, UINT remove);
MV_EXPORT LRESULT DispatchMessage(const MSG* msg);
MV_EXPORT bool TranslateMessage(const MSG* msg);
// Waits until this thread has something to do, at most timeoutMs (negative: no limit). True
// when something is waiting.
MV_EXPORT bool WaitMessage(int timeoutMs = -1);

// For a foreign event loop (Qt): a descriptor that becomes readable whenever this thread has
// messages, sent messages or due timers; and a pump that handles without blocking what waited
// when it was called (what is posted meanwhile wakes the descriptor again, so a procedure that
// posts to itself cannot keep the loop from its own work) and returns false once WM_QUIT was
// taken. Such a program makes itself findable and reachable
// by creating a hidden top-level window with the class and title others look for (the dialog
// class "#32770" exists in every process, as on Windows); its procedure receives the messages
// whatever toolkit draws the real windows.
MV_EXPORT int MessageQueueFd();
MV_EXPORT bool PumpMessages();

// Window timers deliver WM_TIMER (wParam = id, lParam = procedure) to the window's owner thread,
// at the lowest priority, as on Windows. A period below 10 ms counts as 10 ms. Setting an id
// again restarts it. Returns the id, 0 on failure.
MV_EXPORT uintptr_t SetTimer(HWND hwnd, uintptr_t id, UINT periodMs, TIMERPROC procedure = nullptr);
MV_EXPORT bool KillTimer(HWND hwnd, uintptr_t id);

// Whether the window is one of the system's own: a window of this process, or one another
// process of the system made (the only kind a broadcast reaches, and the only kind that answers
// a sent message).
MV_EXPORT bool IsSystemWindow(HWND hwnd);

MV_EXPORT pid_t GetCurrentThreadId();
// The thread and process that own the window. For another process's window the thread is the
// one the window published (0 for windows of programs outside the system).
MV_EXPORT pid_t GetWindowThreadProcessId(HWND hwnd, pid_t* processId);

// ---- Composition, glass, layering, maximised state ----------------------------------------

// On while a compositing manager runs. Each change reaches every top-level window of the process
// as WM_DWMCOMPOSITIONCHANGED.
MV_EXPORT bool DwmIsCompositionEnabled();
// Records the glass margins; a WS_EX_GLASS window is cleared to transparent where it is glass.
MV_EXPORT bool DwmExtendFrameIntoClientArea(HWND hwnd, const MARGINS& margins);
// LWA_ALPHA on a WS_EX_LAYERED window: the compositor draws it with that constant alpha.
MV_EXPORT bool SetLayeredWindowAttributes(HWND hwnd, COLORREF key, uint8_t alpha, uint32_t flags);
MV_EXPORT bool GetLayeredWindowAttributes(HWND hwnd, COLORREF* key, uint8_t* alpha,
                                          uint32_t* flags);

// ---- Window owner -------------------------------------------------------------------------

struct WindowOwner {
  pid_t pid = 0;
  uid_t uid = 0;
  std::string executable;  // absolute path
};
// The process that owns a window, as the display server knows it: a window's creator cannot
// fake this the way it could fake a property.
MV_EXPORT Expected<WindowOwner> GetWindowOwner(HWND hwnd);

// ---- Watching windows go -------------------------------------------------------------------

// Layers that keep something per window (the graphics layer's presentation surfaces) learn
// here that a window is going. A hook is called with the window and
// - kGoing while DestroyWindow runs, for the window and every window inside it, and when a
//   thread ends, for the windows it owned: the window still exists and is destroyed once the
//   hooks return, so whatever draws into it stops here and makes nothing new for it;
// - kGone when the display server reports one of this process's windows destroyed (also when
//   another process destroyed it), on the layer's event thread.
// A window of this process is mostly reported both ways. Hooks run without the layer's locks
// held; they must return soon, must not wait for messages or for another thread that handles
// them, and must not destroy windows or add or remove hooks. Removing a hook waits for its
// calls that are under way, so a library that is unloaded removes its hook first.
enum class WindowEnd { kGoing, kGone };
using WindowDestroyedHook = void (*)(HWND hwnd, WindowEnd end);
MV_EXPORT void AddWindowDestroyedHook(WindowDestroyedHook hook);
MV_EXPORT void RemoveWindowDestroyedHook(WindowDestroyedHook hook);

// ---- The desktop ----------------------------------------------------------------------------

// A top-level window of any program as the desktop shows it. A window manager's frame resolves
// to the client inside it (the window that carries the window manager's state).
struct TopLevelWindow {
  HWND frame;   // the root's child
  HWND client;  // the program's window: the frame itself when nothing frames it
  RECT rect;    // the frame's rectangle on the screen
  bool visible = false;
  bool maximized = false;
  bool fullScreen = false;
  bool minimized = false;
};
// From the top of the window order down. Kept by what the display server reports, so asking
// costs no round trip; a change made by another process shows here within milliseconds.
MV_EXPORT std::vector<TopLevelWindow> TopLevelWindows();
// Whether a shown full-screen window covers all of area.
MV_EXPORT bool FullScreenWindowCovers(const RECT& area);

// ---- Layer ----------------------------------------------------------------------------------

// Whether the layer talks to a display server in this process.
MV_EXPORT bool HasDisplay();

}  // namespace mv
