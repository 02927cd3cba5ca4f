// The invalid area of each window and WM_PAINT.

#include <algorithm>

#include "platform/windowing/core/events.h"
#include "platform/windowing/core/state.h"
#include "platform/windowing/windowing.h"

namespace mv {
namespace windowing {
namespace {

RECT Union(const std::optional<RECT>& a, const RECT& b) {
  if (!a || a->empty()) return b;
  if (b.empty()) return *a;
  return RECT{std::min(a->left, b.left), std::min(a->top, b.top), std::max(a->right, b.right),
              std::max(a->bottom, b.bottom)};
}

RECT Clip(const RECT& area, const RECT& client) {
  RECT r{std::max(area.left, client.left), std::max(area.top, client.top),
         std::min(area.right, client.right), std::min(area.bottom, client.bottom)};
  return r.empty() ? RECT{} : r;
}

// Adds area (client coordinates; none: everything) to the window's invalid area and makes sure
// its owner thread will paint it. Returns the area added, empty when nothing was.
RECT AddInvalid(const std::shared_ptr<WindowRecord>& record, const RECT* area, bool erase) {
  RECT added = WithRecord(*record, [&](WindowRecord& r) {
    RECT client{0, 0, r.desired.rect.width(), r.desired.rect.height()};
    RECT part = area ? Clip(*area, client) : client;
    if (part.empty()) return RECT{};
    r.invalid = Union(r.invalid, part);
    r.erase = r.erase || erase;
    return part;
  });
  if (added.empty()) return added;
  ThreadQueue& owner = *record->owner;
  {
    std::lock_guard lock(owner.mutex);
    auto& pending = owner.paintPending;
    if (std::find(pending.begin(), pending.end(), record->hwnd.id) == pending.end()) {
      pending.push_back(record->hwnd.id);
    }
  }
  owner.Wake();
  return added;
}

}  // namespace

void OnExposed(const ExposeReport& report) {
  auto record = FindRecord(HWND(report.window));
  if (!record || Before(report.request, record->created)) return;
  AddInvalid(record, &report.area, false);
}

}  // namespace windowing

using windowing::FindRecord;
using windowing::WindowRecord;
using windowing::WithRecord;

bool InvalidateRect(HWND hwnd, const RECT* rect, bool erase) {
  auto record = FindRecord(hwnd);
  windowing::Driver& driver = windowing::TheDriver();
  if (!record) {
    // Another process's window: the display server exposes the area, so its owner paints it.
    if (!driver.Exists(hwnd.id)) return false;
    RECT area = rect ? *rect : RECT{0, 0, 0, 0};
    driver.ClearArea(hwnd.id, area, true);
    driver.Flush();
    return true;
  }
  RECT added = windowing::AddInvalid(record, rect, erase);
  if (erase && !added.empty()) {
    driver.ClearArea(hwnd.id, added, false);
    driver.Flush();
  }
  return true;
}

bool ValidateRect(HWND hwnd, const RECT* rect) {
  auto record = FindRecord(hwnd);
  if (!record) return false;
  bool empty = WithRecord(*record, [&](WindowRecord& r) {
    // A part taken out of the middle leaves the whole bounding rectangle invalid: what is kept
    // is a rectangle, and painting a little more is harmless.
    if (!rect || (r.invalid && rect->left <= r.invalid->left && rect->top <= r.invalid->top &&
                  rect->right >= r.invalid->right && rect->bottom >= r.invalid->bottom)) {
      r.invalid.reset();
      r.erase = false;
    }
    return !r.invalid;
  });
  if (empty) {
    std::lock_guard lock(record->owner->mutex);
    std::erase(record->owner->paintPending, hwnd.id);
  }
  return true;
}

bool GetUpdateRect(HWND hwnd, RECT* rect) {
  auto invalid = windowing::WithWindow(hwnd, [](WindowRecord& r) { return r.invalid; });
  RECT area = invalid && *invalid ? **invalid : RECT{};
  if (rect) *rect = area;
  return !area.empty();
}

bool BeginPaint(HWND hwnd, PAINTSTRUCT* paint) {
  if (!paint) return false;
  auto taken = windowing::WithWindow(hwnd, [](WindowRecord& r) {
    PAINTSTRUCT p;
    p.rcPaint = r.invalid.value_or(RECT{});
    p.fErase = r.erase;
    r.invalid.reset();
    r.erase = false;
    return p;
  });
  if (!taken) return false;
  *paint = *taken;
  ValidateRect(hwnd, nullptr);
  return true;
}

bool EndPaint(HWND hwnd, const PAINTSTRUCT* paint) {
  // Painting through the window system is done when the painter flushes; nothing waits here.
  return paint && FindRecord(hwnd) != nullptr;
}

bool UpdateWindow(HWND hwnd) {
  auto record = FindRecord(hwnd);
  if (!record || record->owner != windowing::CurrentQueue()) return record != nullptr;
  if (!GetUpdateRect(hwnd, nullptr)) return true;
  {
    std::lock_guard lock(record->owner->mutex);
    std::erase(record->owner->paintPending, hwnd.id);
  }
  windowing::CallProcedure(record, WM_PAINT, 0, 0);
  ValidateRect(hwnd, nullptr);
  return true;
}

bool RedrawWindow(HWND hwnd) { return InvalidateRect(hwnd, nullptr, true); }

}  // namespace mv
