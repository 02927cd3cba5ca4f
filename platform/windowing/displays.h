#pragma once

// Monitors as the system sees them: their rectangles on the virtual screen, work areas, refresh
// rates and the graphics adapter head that drives each. The window layer and the graphics layer
// both take their monitors from DescribeDisplays(), so the two never disagree.
//
// The display description. The environment variable MURAVEL_DISPLAYS, when set and valid,
// replaces what the display server reports (a virtual frame buffer shows one monitor at 0 Hz):
//
//   MURAVEL_DISPLAYS = MONITOR [ "," MONITOR ]...
//   MONITOR          = WIDTH "x" HEIGHT "+" X "+" Y [ "@" REFRESH ] [ "#" ADAPTER [ "." HEAD ] ]
//                      [ ":" NAME ]
//
//   WIDTH, HEIGHT  positive pixels; X, Y may be negative ("+-1280")
//   REFRESH        whole hertz, 0 = unknown (default 0)
//   ADAPTER        adapter number, default: the monitor's index (one adapter per monitor)
//   HEAD           head of that adapter, default 0
//   NAME           the output's name (letters, digits, "-", "_"), default "DISPLAYn" for the
//                  n-th monitor
//
// The first monitor is the primary one. Example: "1920x1080+0+0@60,1280x1024+1920+0@0" is two
// monitors side by side on two adapters; "1920x1080+0+0@60#0.0,1920x1080+1920+0@60#0.1" is one
// adapter with two heads. A description that does not parse is ignored as a whole (the server's
// monitors are used), so a typo can never leave the system with no monitor. Up to 64 monitors
// may be described: more than the engine uses (16), so tests can show that it stops there.
//
// Work areas are the monitor rectangles minus the struts that docked windows (the taskbar)
// reserve; they are computed on both paths.
//
// The same description can also be set at run time for the whole display
// (SetDisplayDescription, a property of the root window); it then comes before the variable in
// every process of the display, and its changes reach them as a display change
// (WM_DISPLAYCHANGE), as plugging a monitor would. The variable stays each process's default.
//
// Everything here is answered from what the display server reported (monitor changes, the root
// window's size, struts), never by asking it: the thousandth question costs what the first does.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/export.h"
#include "platform/windowing/types.h"

namespace mv {

// A monitor handle stands for one output by its name for the life of the process: a monitor
// that moves, or whose place in the list changes, keeps its handle; one that goes away leaves
// its handle naming nothing. The n-th monitor of a description without names ("DISPLAYn") has
// handle n. 0 is none.
using HMONITOR = int;

struct MonitorDescription {
  HMONITOR handle = 0;
  RECT rect;          // on the virtual screen
  RECT workArea;      // rect minus struts
  int refreshHz = 0;  // 0: unknown
  int adapter = 0;    // graphics adapter that drives it
  int head = 0;       // head of that adapter
  bool primary = false;
  std::string name;  // the server's output name, or "DISPLAYn" from the description
};

// Parses a display description (the grammar above). Work areas equal the rectangles; handles
// are left 0.
MV_EXPORT std::optional<std::vector<MonitorDescription>> ParseDisplayDescription(
    std::string_view text);

// Sets the run-time description of the display (nothing: removes it). Fails for a text that
// does not parse. Every process of the display follows it within milliseconds; this one before
// the call returns. Tests that use it change the whole display, so they run alone.
MV_EXPORT bool SetDisplayDescription(const std::optional<std::string>& text);

// The bare desktop's picture, published on the root window for programs that draw the desktop
// under themselves (panels, terminals that look see-through): a pixmap named by the root's
// _XROOTPMAP_ID and ESETROOT_PMAP_ID, also the root's own background. pixels are opaque BGRA
// rows covering the virtual screen. The desktop shell publishes it after each repaint; the one it
// replaces is freed. False without a display or on a root whose depth cannot take the pixels.
MV_EXPORT bool PublishDesktopPicture(const uint8_t* pixels, int width, int height, size_t pitch);
// Takes back what this process published, before it ends: its pixmap goes with it, and a
// property naming a freed pixmap would send readers after nothing.
MV_EXPORT void WithdrawDesktopPicture();
// The pixmap _XROOTPMAP_ID names now (0: none).
MV_EXPORT uint32_t PublishedDesktopPicture();

// The monitors of the system, primary first. Never empty while a display is open; without one
// it is one 1920x1080 monitor, or the description when set.
MV_EXPORT std::vector<MonitorDescription> DescribeDisplays();

// The union of all monitor rectangles.
MV_EXPORT RECT VirtualScreenRect();

struct MONITORINFO {
  RECT rcMonitor;
  RECT rcWork;
  bool primary = false;
  int refreshHz = 0;
};

MV_EXPORT HMONITOR MonitorFromPoint(POINT point, uint32_t flags);
MV_EXPORT HMONITOR MonitorFromRect(const RECT& rect, uint32_t flags);
MV_EXPORT HMONITOR MonitorFromWindow(HWND hwnd, uint32_t flags);
MV_EXPORT bool GetMonitorInfo(HMONITOR monitor, MONITORINFO* info);
// The monitors in the order of DescribeDisplays().
MV_EXPORT std::vector<HMONITOR> EnumDisplayMonitors();

// SM_CXSCREEN, SM_CYSCREEN (primary), SM_*VIRTUALSCREEN, SM_CMONITORS; SM_CLEANBOOT is 1 in a
// safe-mode platform profile.
MV_EXPORT int GetSystemMetrics(int index);

// The work area of the primary monitor (SystemParametersInfo SPI_GETWORKAREA).
MV_EXPORT RECT PrimaryWorkArea();

}  // namespace mv
