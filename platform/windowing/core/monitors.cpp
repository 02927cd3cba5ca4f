// Monitors, work areas and system metrics, answered from the desktop model.

#include <algorithm>
#include <climits>

#include "platform/base/platform_profile.h"
#include "platform/windowing/core/desktop_model.h"
#include "platform/windowing/core/state.h"
#include "platform/windowing/displays.h"
#include "platform/windowing/windowing.h"

namespace mv {
namespace windowing {
namespace {

// Each query below reads the model's monitor set at call time, so a change in the model shows at
// the next call.
const MonitorSet& Current() { return DesktopModel::Get().Monitors(); }

// Overlap area of two rectangles with exclusive right and bottom edges, zero when they only touch
// or are apart; for example {0,0,100,100} and {50,50,200,200} give 50 * 50 = 2500.
int64_t Intersection(const RECT& a, const RECT& b) {
  int64_t w = std::min(a.right, b.right) - std::max(a.left, b.left);
  int64_t h = std::min(a.bottom, b.bottom) - std::max(a.top, b.top);
  return w > 0 && h > 0 ? w * h : 0;
}

// Squared distance from p to the nearest pixel inside r; the +1 accounts for the exclusive edge.
// For r {0,0,100,100} and p (103,50), dx is 4 (pixel 99 to 103) and the result is 16.
int64_t DistanceSquared(const RECT& r, POINT p) {
  int64_t dx = p.x < r.left ? r.left - p.x : (p.x >= r.right ? p.x - r.right + 1 : 0);
  int64_t dy = p.y < r.top ? r.top - p.y : (p.y >= r.bottom ? p.y - r.bottom + 1 : 0);
  return dx * dx + dy * dy;
}

// Used when nothing was hit. It needs a non-empty monitor list, since front() is read first. Flags
// other than the two named give 0.
HMONITOR Fallback(const MonitorSet& set, POINT near, uint32_t flags) {
  if (flags == MONITOR_DEFAULTTOPRIMARY) return set.monitors.front().handle;
  if (flags != MONITOR_DEFAULTTONEAREST) return 0;
  HMONITOR best = set.monitors.front().handle;
  int64_t bestDistance = INT64_MAX;
  for (const MonitorDescription& m : set.monitors) {
    int64_t distance = DistanceSquared(m.rect, near);
    // Strict less-than keeps the earlier monitor when two are equally near.
    if (distance < bestDistance) bestDistance = distance, best = m.handle;
  }
  return best;
}

// The largest overlap wins, with ties going to the earlier monitor. A rectangle on no monitor
// falls back from its centre; for example {-10,0,10,10} uses (0,5).
HMONITOR FromRect(const MonitorSet& set, const RECT& rect, uint32_t flags) {
  HMONITOR best = 0;
  int64_t bestArea = 0;
  for (const MonitorDescription& m : set.monitors) {
    int64_t area = Intersection(m.rect, rect);
    if (area > bestArea) bestArea = area, best = m.handle;
  }
  if (best) return best;
  POINT centre{rect.left + rect.width() / 2, rect.top + rect.height() / 2};
  return Fallback(set, centre, flags);
}

// The first monitor in list order that contains the point wins.
HMONITOR FromPoint(const MonitorSet& set, POINT point, uint32_t flags) {
  for (const MonitorDescription& m : set.monitors) {
    if (m.rect.contains(point)) return m.handle;
  }
  return Fallback(set, point, flags);
}

}  // namespace
}  // namespace windowing

std::vector<MonitorDescription> DescribeDisplays() { return windowing::Current().monitors; }

RECT VirtualScreenRect() { return windowing::Current().virtualScreen; }

HMONITOR MonitorFromRect(const RECT& rect, uint32_t flags) {
  return windowing::FromRect(windowing::Current(), rect, flags);
}

HMONITOR MonitorFromPoint(POINT point, uint32_t flags) {
  return windowing::FromPoint(windowing::Current(), point, flags);
}

// A window whose rectangle cannot be read gets the first monitor for any flag but
// MONITOR_DEFAULTTONULL, even for nearest.
HMONITOR MonitorFromWindow(HWND hwnd, uint32_t flags) {
  const windowing::MonitorSet& set = windowing::Current();
  RECT rect;
  if (!GetWindowRect(hwnd, &rect)) {
    return flags == MONITOR_DEFAULTTONULL ? 0 : set.monitors.front().handle;
  }
  // An empty rectangle overlaps nothing, so its top-left corner is looked up as a point instead.
  if (rect.empty()) return windowing::FromPoint(set, POINT{rect.left, rect.top}, flags);
  return windowing::FromRect(set, rect, flags);
}

// On a null info or an unknown handle it returns false and leaves info untouched.
bool GetMonitorInfo(HMONITOR monitor, MONITORINFO* info) {
  if (!info) return false;
  const windowing::MonitorSet& set = windowing::Current();
  for (const MonitorDescription& m : set.monitors) {
    if (m.handle != monitor) continue;
    info->rcMonitor = m.rect;
    info->rcWork = m.workArea;
    info->primary = m.primary;
    info->refreshHz = m.refreshHz;
    return true;
  }
  return false;
}

std::vector<HMONITOR> EnumDisplayMonitors() {
  std::vector<HMONITOR> handles;
  for (const MonitorDescription& m : windowing::Current().monitors) handles.push_back(m.handle);
  return handles;
}

int GetSystemMetrics(int index) {
  // Answered from the platform profile, before the monitor set is read.
  if (index == SM_CLEANBOOT) return CurrentPlatformProfile().safeMode ? 1 : 0;
  const windowing::MonitorSet& set = windowing::Current();
  switch (index) {
    // Screen size is the first monitor's size. The virtual screen cases read the model's bounding
    // rectangle, and unknown indices give 0.
    case SM_CXSCREEN:
      return set.monitors.front().rect.width();
    case SM_CYSCREEN:
      return set.monitors.front().rect.height();
    case SM_XVIRTUALSCREEN:
      return set.virtualScreen.left;
    case SM_YVIRTUALSCREEN:
      return set.virtualScreen.top;
    case SM_CXVIRTUALSCREEN:
      return set.virtualScreen.width();
    case SM_CYVIRTUALSCREEN:
      return set.virtualScreen.height();
    case SM_CMONITORS:
      return static_cast<int>(set.monitors.size());
    default:
      return 0;
  }
}

RECT PrimaryWorkArea() { return windowing::Current().monitors.front().workArea; }

bool SetDisplayDescription(const std::optional<std::string>& text) {
  // Text that does not parse is rejected before the driver is touched; an empty optional skips
  // parsing.
  if (text && !ParseDisplayDescription(*text)) return false;
  windowing::Driver& driver = windowing::TheDriver();
  driver.SetDisplayDescription(text);
  // Our own change is in the model before this returns, as the server's report of it.
  driver.Barrier();
  return true;
}

bool PublishDesktopPicture(const uint8_t* pixels, int width, int height, size_t pitch) {
  // Each row needs at least four bytes per pixel, so a width of 640 needs a pitch of 2560 or more.
  if (!pixels || width < 1 || height < 1 || pitch < static_cast<size_t>(width) * 4) return false;
  return windowing::TheDriver().PublishDesktopPicture(pixels, width, height, pitch);
}

void WithdrawDesktopPicture() { windowing::TheDriver().WithdrawDesktopPicture(); }

uint32_t PublishedDesktopPicture() { return windowing::TheDriver().DesktopPicture(); }

}  // namespace mv
