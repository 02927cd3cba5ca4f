// Our windows as others change them: what the window system reports about moves, sizes,
// showing, hiding, new parents and destruction of this process's windows keeps their records
// true, and the owner thread hears of each change through WM_WINDOWPOSCHANGED (and WM_MOVE and
// WM_SIZE after it), whichever process made it.
//
// A report made before one of our own later requests for the same window says nothing the
// request did not already change: the record keeps the request's values. A report made before
// the window was created is about an earlier window that had the same id.

#include <algorithm>

#include "platform/base/ticks.h"
#include "platform/windowing/core/events.h"
#include "platform/windowing/core/state.h"
#include "platform/windowing/windowing.h"

namespace mv::windowing {
namespace {

constexpr uint32_t kDoubleClickMs = 500;
constexpr UINT kPlacementFlags = SWP_NOSIZE | SWP_NOMOVE | SWP_NOZORDER | SWP_NOREDRAW |
                                 SWP_NOACTIVATE | SWP_SHOWWINDOW | SWP_HIDEWINDOW |
                                 SWP_NOOWNERZORDER | SWP_NOSENDCHANGING;

// The window's current record when the report is about it, not about an earlier holder of its id.
std::shared_ptr<WindowRecord> RecordFor(WindowId window, RequestNumber request) {
  auto record = FindRecord(HWND(window));
  if (!record || Before(request, record->created)) return nullptr;
  return record;
}

bool Stale(const WindowRecord& r, RequestNumber request, RequestNumber pending) {
  return r.pending.inFlight > 0 || Before(request, pending);
}

}  // namespace

void QueuePositionNoticeLocked(WindowRecord& record) {
  if (record.noticeQueued) return;
  SentItem item;
  item.kind = SentItem::Kind::kPositionNotice;
  item.hwnd = record.hwnd;
  record.noticeQueued = QueueSent(record.owner, std::move(item));
}

void OnConfigured(const ConfigureReport& report) {
  // A window manager's copy of the event carries root coordinates; the real one follows.
  if (report.reportedTo != report.window || report.synthetic) return;
  auto record = RecordFor(report.window, report.request);
  if (!record) return;
  WithRecord(*record, [&](WindowRecord& r) {
    r.reported.rect = report.inParent;
    if (Stale(r, report.request, r.pending.configure)) return false;
    RECT target = report.inParent;
    // The 1x1 stand-in of a window without a size says nothing about its logical size.
    if (r.zeroSize() && target.width() == 1 && target.height() == 1) {
      target.right = target.left + r.desired.rect.width();
      target.bottom = target.top + r.desired.rect.height();
    }
    if (target == r.desired.rect) return false;
    r.desired.rect = target;
    QueuePositionNoticeLocked(r);
    return true;
  });
}

void OnMapChanged(const MapReport& report) {
  if (report.reportedTo != report.window) return;
  auto record = RecordFor(report.window, report.request);
  if (!record) return;
  bool changed = WithRecord(*record, [&](WindowRecord& r) {
    r.reported.mapped = report.mapped;
    if (Stale(r, report.request, r.pending.map) || report.mapped == r.wantMapped()) return false;
    // Shown or hidden by someone else (a window manager iconifying it, another process).
    r.desired.style =
        report.mapped ? (r.desired.style | WS_VISIBLE) : (r.desired.style & ~WS_VISIBLE);
    QueuePositionNoticeLocked(r);
    return true;
  });
  if (changed) PublishWindowState(record);
}

void OnReparented(const ReparentReport& report) {
  if (report.reportedTo != report.window) return;
  auto record = RecordFor(report.window, report.request);
  if (!record) return;
  WithRecord(*record, [&](WindowRecord& r) {
    r.reported.parent = report.parent;
    if (Stale(r, report.request, r.pending.reparent)) return false;
    RECT moved{report.position.x, report.position.y, report.position.x + r.desired.rect.width(),
               report.position.y + r.desired.rect.height()};
    if (report.parent == r.desired.parent && moved == r.desired.rect) return false;
    r.desired.parent = report.parent;
    r.desired.rect = moved;
    QueuePositionNoticeLocked(r);
    return true;
  });
}

void OnDestroyed(const DestroyReport& report) {
  if (report.reportedTo != report.window) return;
  auto record = FindRecord(HWND(report.window));
  // A window made since has only taken over the id: the notice is not about it.
  if (record && Before(report.request, record->created)) return;
  // Also after our own DestroyWindow, which told the hooks the window was going.
  NotifyWindowDestroyed(HWND(report.window), WindowEnd::kGone);
  if (record) ForgetWindow(record);  // destroyed by someone else
}

void OnPlacementRequested(WindowId window, const PlacementRequest& placement,
                          RequestNumber request) {
  auto record = RecordFor(window, request);
  if (!record) return;
  // From another process: only the flags a placement knows, sizes that make sense.
  UINT flags = placement.flags & kPlacementFlags;
  int cx = std::clamp(placement.cx, 0, 32767), cy = std::clamp(placement.cy, 0, 32767);
  HWND hwnd(window), insertAfter(placement.insertAfter);
  int x = placement.x, y = placement.y;
  SentItem item;
  item.kind = SentItem::Kind::kCall;
  item.hwnd = hwnd;
  item.call = [=]() -> LRESULT {
    return IsWindow(hwnd) ? SetWindowPos(hwnd, insertAfter, x, y, cx, cy, flags) : 0;
  };
  QueueSent(record->owner, std::move(item));
}

void DeliverPositionNotice(HWND hwnd) {
  auto record = FindRecord(hwnd);
  if (!record) return;
  std::optional<RECT> onScreen = record->child() ? std::nullopt : ScreenRectOf(hwnd);
  WINDOWPOS pos;
  pos.hwnd = hwnd;
  bool changed = WithRecord(*record, [&](WindowRecord& r) {
    r.noticeQueued = false;
    RECT now = onScreen ? *onScreen : r.desired.rect;
    bool visible = r.desired.style & WS_VISIBLE;
    pos.x = now.left, pos.y = now.top;
    pos.cx = now.width(), pos.cy = now.height();
    pos.flags = SWP_NOZORDER | SWP_NOACTIVATE;
    if (now.left == r.notified.rect.left && now.top == r.notified.rect.top) pos.flags |= SWP_NOMOVE;
    if (now.width() == r.notified.rect.width() && now.height() == r.notified.rect.height()) {
      pos.flags |= SWP_NOSIZE;
    }
    if (visible != r.notified.visible) pos.flags |= visible ? SWP_SHOWWINDOW : SWP_HIDEWINDOW;
    r.notified.rect = now;
    r.notified.visible = visible;
    return (pos.flags & (SWP_NOMOVE | SWP_NOSIZE)) != (SWP_NOMOVE | SWP_NOSIZE) ||
           (pos.flags & (SWP_SHOWWINDOW | SWP_HIDEWINDOW));
  });
  if (changed) CallProcedure(record, WM_WINDOWPOSCHANGED, 0, reinterpret_cast<LPARAM>(&pos));
}

void OnInput(const InputReport& report) {
  auto record = RecordFor(report.window, report.request);
  if (!record) return;
  UINT message = report.message;
  if (message == WM_LBUTTONDOWN || message == WM_RBUTTONDOWN || message == WM_MBUTTONDOWN) {
    WithRecord(*record, [&](WindowRecord& r) {
      bool doubleClicks = r.windowClass && (r.windowClass->cls.style & CS_DBLCLKS);
      auto button = static_cast<uint8_t>(message);
      if (doubleClicks && r.lastClickButton == button &&
          report.time - r.lastClickTime <= kDoubleClickMs) {
        message += 2;  // the DBLCLK message follows each button's down and up
        r.lastClickButton = 0;
      } else {
        r.lastClickButton = button;
        r.lastClickTime = report.time;
      }
      return true;
    });
  }
  MSG msg;
  msg.hwnd = HWND(report.window);
  msg.message = message;
  msg.wParam = report.wParam;
  if (message != WM_KEYDOWN && message != WM_KEYUP) {
    POINT p = report.inWindow;
    if (message == WM_MOUSEWHEEL || message == WM_MOUSEHWHEEL) p = report.onScreen;
    msg.lParam = static_cast<LPARAM>((static_cast<uint32_t>(p.y & 0xFFFF) << 16) |
                                     static_cast<uint32_t>(p.x & 0xFFFF));
  } else {
    // Repeat count 1 and the scan code; a release also has the previous-state and transition
    // bits, as on Windows.
    uint32_t bits = 1u | ((report.scanCode & 0xFF) << 16);
    if (message == WM_KEYUP) bits |= 0xC0000000u;
    msg.lParam = static_cast<LPARAM>(static_cast<int32_t>(bits));
  }
  msg.time = TickCount();
  msg.pt = report.onScreen;
  QueueMessage(record->owner, msg);
  if (message == WM_KEYDOWN && report.character) {
    msg.message = WM_CHAR;
    msg.wParam = report.character;
    QueueMessage(record->owner, msg);
  }
}

}  // namespace mv::windowing
