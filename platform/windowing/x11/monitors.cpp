// Monitors: RandR 1.5 monitors of the server, or the display description, minus the struts
// that docked windows reserve.

#include <xcb/randr.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "platform/base/platform_profile.h"
#include "platform/windowing/displays.h"
#include "platform/windowing/windowing.h"
#include "platform/windowing/x11/display.h"

namespace mv {
namespace x11 {
namespace {

// Refresh rate of the mode shown by the output's CRTC, rounded to whole hertz. It gives 0 when a
// reply fails, the output drives no CRTC, or the mode is not in the resources. Example: dot_clock
// 148500000 with htotal 2200 and vtotal 1125 gives 148500000 / 2475000 = 60.
int RefreshOfOutput(Display* d, xcb_randr_output_t output,
                    xcb_randr_get_screen_resources_current_reply_t* resources) {
  auto info = xcb_randr_get_output_info_reply(
      d->conn, xcb_randr_get_output_info(d->conn, output, resources->config_timestamp), nullptr);
  if (!info) return 0;
  // The CRTC id is copied out before the reply is freed. An id of 0 means the output is not
  // driving any CRTC.
  xcb_randr_crtc_t crtc = info->crtc;
  free(info);
  if (!crtc) return 0;
  auto crtcInfo = xcb_randr_get_crtc_info_reply(
      d->conn, xcb_randr_get_crtc_info(d->conn, crtc, resources->config_timestamp), nullptr);
  if (!crtcInfo) return 0;
  xcb_randr_mode_t mode = crtcInfo->mode;
  free(crtcInfo);
  // Modes come from the resources reply passed in, so the caller must keep it alive for this call.
  xcb_randr_mode_info_t* modes = xcb_randr_get_screen_resources_current_modes(resources);
  int count = xcb_randr_get_screen_resources_current_modes_length(resources);
  for (int i = 0; i < count; ++i) {
    if (modes[i].id != mode) continue;
    double dots = static_cast<double>(modes[i].htotal) * modes[i].vtotal;
    // Guards against an htotal or vtotal of 0, which would divide by zero.
    if (dots <= 0) return 0;
    return static_cast<int>(std::lround(modes[i].dot_clock / dots));
  }
  return 0;
}

std::vector<MonitorDescription> ServerMonitors(Display* d) {
  std::vector<MonitorDescription> monitors;
  // Without RandR, or when the server reports no monitors, the whole root screen becomes one
  // primary monitor named "screen".
  if (d->hasRandr) {
    auto resources = xcb_randr_get_screen_resources_current_reply(
        d->conn, xcb_randr_get_screen_resources_current(d->conn, d->root), nullptr);
    // The 1 asks the server for active monitors only.
    auto reply =
        xcb_randr_get_monitors_reply(d->conn, xcb_randr_get_monitors(d->conn, d->root, 1), nullptr);
    if (reply) {
      for (auto it = xcb_randr_get_monitors_monitors_iterator(reply); it.rem;
           xcb_randr_monitor_info_next(&it)) {
        const xcb_randr_monitor_info_t* info = it.data;
        MonitorDescription monitor;
        monitor.rect = RECT{info->x, info->y, info->x + info->width, info->y + info->height};
        monitor.primary = info->primary;
        monitor.name = AtomName(info->name);
        // Refresh comes from the first output only. A monitor with no outputs, or a failed
        // resources reply, keeps the default refreshHz.
        if (resources && xcb_randr_monitor_info_outputs_length(info) > 0) {
          monitor.refreshHz =
              RefreshOfOutput(d, xcb_randr_monitor_info_outputs(info)[0], resources);
        }
        monitors.push_back(monitor);
      }
      free(reply);
    }
    // resources may be null here; free of a null pointer does nothing.
    free(resources);
  }
  if (monitors.empty()) {
    MonitorDescription whole;
    whole.rect = RECT{0, 0, d->screen->width_in_pixels, d->screen->height_in_pixels};
    whole.primary = true;
    whole.name = "screen";
    monitors.push_back(whole);
  }
  // Primary monitors move to the front while the rest keep server order, so index 0 (handle 1) is
  // primary. If the server flagged none, the first monitor is promoted on the next line.
  std::stable_partition(monitors.begin(), monitors.end(),
                        [](const MonitorDescription& m) { return m.primary; });
  if (!monitors.front().primary) monitors.front().primary = true;
  // Adapter numbers follow this order: entry i is adapter i and later handle i + 1. The work area
  // starts as the full rect and is only narrowed by struts.
  for (size_t i = 0; i < monitors.size(); ++i) {
    monitors[i].adapter = static_cast<int>(i);
    monitors[i].workArea = monitors[i].rect;
  }
  return monitors;
}

// Ranges are half-open: [0,10) and [10,20) do not overlap.
bool Overlaps(int aStart, int aEnd, int bStart, int bEnd) { return aStart < bEnd && bStart < aEnd; }

// Struts are distances from the edges of the root window (left, right, top, bottom, then the
// ranges along each edge that they cover).
void ApplyStrut(const std::vector<uint32_t>& strut, int rootWidth, int rootHeight,
                std::vector<MonitorDescription>* monitors) {
  // Twelve values come from _NET_WM_STRUT_PARTIAL and carry start/end ranges. With only four, each
  // strut covers its whole edge.
  bool partial = strut.size() >= 12;
  for (MonitorDescription& m : *monitors) {
    RECT& work = m.workArea;
    int left = static_cast<int>(strut[0]), right = static_cast<int>(strut[1]);
    int top = static_cast<int>(strut[2]), bottom = static_cast<int>(strut[3]);
    // Partial end values are inclusive, hence the +1 before the half-open test: a range 0..1079
    // becomes [0,1080).
    auto covers = [&](int startIndex, int start, int end) {
      if (!partial) return true;
      return Overlaps(static_cast<int>(strut[startIndex]),
                      static_cast<int>(strut[startIndex + 1]) + 1, start, end);
    };
    // A strut applies only to monitors that reach into the reserved band at that edge. Example: a
    // left strut of 48 moves the work left of a monitor at x 0 to 48, but leaves a monitor
    // starting at x 1920 unchanged.
    if (left > 0 && m.rect.left < left && covers(4, m.rect.top, m.rect.bottom)) {
      work.left = std::max(work.left, left);
    }
    // Right and bottom struts are measured from the far edge of the root. With root width 3840 and
    // a right strut of 30, the limit is 3810.
    if (right > 0 && m.rect.right > rootWidth - right && covers(6, m.rect.top, m.rect.bottom)) {
      work.right = std::min(work.right, rootWidth - right);
    }
    if (top > 0 && m.rect.top < top && covers(8, m.rect.left, m.rect.right)) {
      work.top = std::max(work.top, top);
    }
    if (bottom > 0 && m.rect.bottom > rootHeight - bottom &&
        covers(10, m.rect.left, m.rect.right)) {
      work.bottom = std::min(work.bottom, rootHeight - bottom);
    }
    // When struts exceed the monitor, the work area collapses to zero width or height instead of
    // inverting.
    if (work.right < work.left) work.right = work.left;
    if (work.bottom < work.top) work.bottom = work.top;
  }
}

// Only viewable children of the root that carry a strut property reserve space. Struts from
// several windows combine, because each one can only narrow the work area.
void ApplyStruts(Display* d, std::vector<MonitorDescription>* monitors) {
  int rootWidth = d->screen->width_in_pixels, rootHeight = d->screen->height_in_pixels;
  for (xcb_window_t window : QueryChildren(d->root)) {
    auto strut = GetProperty32(window, d->atoms.netWmStrutPartial, XCB_ATOM_CARDINAL);
    // Falls back to the four-value property when the partial one is absent or short.
    if (strut.size() < 12) strut = GetProperty32(window, d->atoms.netWmStrut, XCB_ATOM_CARDINAL);
    if (strut.size() < 4) continue;
    auto attributes = xcb_get_window_attributes_reply(
        d->conn, xcb_get_window_attributes(d->conn, window), nullptr);
    // A failed attributes reply counts as not viewable.
    bool viewable = attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE;
    free(attributes);
    if (viewable) ApplyStrut(strut, rootWidth, rootHeight, monitors);
  }
}

// Overlap area with the product taken in 64 bits. It is 0 when the rects only touch or lie apart.
int64_t Intersection(const RECT& a, const RECT& b) {
  int64_t w = std::min(a.right, b.right) - std::max(a.left, b.left);
  int64_t h = std::min(a.bottom, b.bottom) - std::max(a.top, b.top);
  return w > 0 && h > 0 ? w * h : 0;
}

int64_t DistanceSquared(const RECT& r, POINT p) {
  // Distance to the nearest pixel inside the half-open rect. For a rect spanning [0,100), x 105 is
  // 6 from the last column, 99.
  int64_t dx = p.x < r.left ? r.left - p.x : (p.x >= r.right ? p.x - r.right + 1 : 0);
  int64_t dy = p.y < r.top ? r.top - p.y : (p.y >= r.bottom ? p.y - r.bottom + 1 : 0);
  return dx * dx + dy * dy;
}

// Chooses a handle when no monitor matched. MONITOR_DEFAULTTOPRIMARY gives handle 1, the first
// monitor. Nearest picks the lowest index among equal distances, because only a strictly smaller
// distance replaces the best. Any other flag value gives 0.
HMONITOR Fallback(const std::vector<MonitorDescription>& monitors, POINT near, uint32_t flags) {
  if (flags == MONITOR_DEFAULTTOPRIMARY) return 1;
  if (flags != MONITOR_DEFAULTTONEAREST) return 0;
  // The default of 1 survives only if the list is empty.
  HMONITOR best = 1;
  int64_t bestDistance = INT64_MAX;
  for (size_t i = 0; i < monitors.size(); ++i) {
    int64_t distance = DistanceSquared(monitors[i].rect, near);
    if (distance < bestDistance) bestDistance = distance, best = static_cast<HMONITOR>(i + 1);
  }
  return best;
}

}  // namespace
}  // namespace x11

// A non-empty MURAVEL_DISPLAYS that parses to monitors wins; otherwise the server's monitors are
// used. With no connection there is one 1920x1080 primary. Struts apply to any result, but only
// while connected. Every query rebuilds this list, so handles describe the layout at that moment.
std::vector<MonitorDescription> DescribeDisplays() {
  x11::Display* d = x11::GetDisplay();
  std::vector<MonitorDescription> monitors;
  const char* description = getenv("MURAVEL_DISPLAYS");
  if (description && *description) {
    // A parse failure or an empty parse falls through to the server path.
    if (auto parsed = ParseDisplayDescription(description)) monitors = *parsed;
  }
  if (monitors.empty()) {
    if (d) {
      monitors = x11::ServerMonitors(d);
    } else {
      MonitorDescription fallback;
      fallback.rect = fallback.workArea = RECT{0, 0, 1920, 1080};
      fallback.primary = true;
      fallback.name = "DISPLAY1";
      monitors.push_back(fallback);
    }
  }
  if (d) x11::ApplyStruts(d, &monitors);
  return monitors;
}

RECT VirtualScreenRect() {
  std::vector<MonitorDescription> monitors = DescribeDisplays();
  // Starts from the first rect, so the union stays correct even when every monitor lies at
  // negative coordinates.
  RECT r = monitors.front().rect;
  for (const MonitorDescription& m : monitors) {
    r.left = std::min(r.left, m.rect.left);
    r.top = std::min(r.top, m.rect.top);
    r.right = std::max(r.right, m.rect.right);
    r.bottom = std::max(r.bottom, m.rect.bottom);
  }
  return r;
}

// Picks the monitor with the largest overlap, and the lower handle on ties. A rect that overlaps
// nothing is resolved from its centre through Fallback.
HMONITOR MonitorFromRect(const RECT& rect, uint32_t flags) {
  std::vector<MonitorDescription> monitors = DescribeDisplays();
  HMONITOR best = 0;
  int64_t bestArea = 0;
  for (size_t i = 0; i < monitors.size(); ++i) {
    int64_t area = x11::Intersection(monitors[i].rect, rect);
    if (area > bestArea) bestArea = area, best = static_cast<HMONITOR>(i + 1);
  }
  if (best) return best;
  // Example: a rect spanning 100..300 across gives a centre x of 100 + 200 / 2 = 200.
  POINT centre{rect.left + rect.width() / 2, rect.top + rect.height() / 2};
  return x11::Fallback(monitors, centre, flags);
}

HMONITOR MonitorFromPoint(POINT point, uint32_t flags) {
  std::vector<MonitorDescription> monitors = DescribeDisplays();
  for (size_t i = 0; i < monitors.size(); ++i) {
    // Handles are 1-based, so 0 is free to mean no monitor.
    if (monitors[i].rect.contains(point)) return static_cast<HMONITOR>(i + 1);
  }
  return x11::Fallback(monitors, point, flags);
}

HMONITOR MonitorFromWindow(HWND hwnd, uint32_t flags) {
  RECT rect;
  // A window whose rect cannot be read maps to handle 1, unless the caller asked for null.
  if (!GetWindowRect(hwnd, &rect)) {
    return flags == MONITOR_DEFAULTTONULL ? 0 : 1;
  }
  // An empty rect overlaps nothing, so its top-left corner is used as a point instead.
  if (rect.empty()) return MonitorFromPoint(POINT{rect.left, rect.top}, flags);
  return MonitorFromRect(rect, flags);
}

bool GetMonitorInfo(HMONITOR monitor, MONITORINFO* info) {
  std::vector<MonitorDescription> monitors = DescribeDisplays();
  // A null info pointer fails, as does any handle outside 1..count, including 0.
  if (!info || monitor < 1 || static_cast<size_t>(monitor) > monitors.size()) return false;
  const MonitorDescription& m = monitors[static_cast<size_t>(monitor - 1)];
  info->rcMonitor = m.rect;
  info->rcWork = m.workArea;
  info->primary = m.primary;
  info->refreshHz = m.refreshHz;
  return true;
}

std::vector<HMONITOR> EnumDisplayMonitors() {
  std::vector<HMONITOR> handles;
  size_t count = DescribeDisplays().size();
  for (size_t i = 0; i < count; ++i) handles.push_back(static_cast<HMONITOR>(i + 1));
  return handles;
}

// Screen size is the first monitor's full rect, not its work area. Indexes not listed return 0.
int GetSystemMetrics(int index) {
  switch (index) {
    case SM_CXSCREEN:
      return DescribeDisplays().front().rect.width();
    case SM_CYSCREEN:
      return DescribeDisplays().front().rect.height();
    case SM_XVIRTUALSCREEN:
      return VirtualScreenRect().left;
    case SM_YVIRTUALSCREEN:
      return VirtualScreenRect().top;
    case SM_CXVIRTUALSCREEN:
      return VirtualScreenRect().width();
    case SM_CYVIRTUALSCREEN:
      return VirtualScreenRect().height();
    case SM_CMONITORS:
      return static_cast<int>(DescribeDisplays().size());
    case SM_CLEANBOOT:
      return CurrentPlatformProfile().safeMode ? 1 : 0;
    default:
      return 0;
  }
}

// Work area of the first monitor, after struts.
RECT PrimaryWorkArea() { return DescribeDisplays().front().workArea; }

}  // namespace mv
