/*
 * Turns the window's size, scale and panel state into rectangles, and the stored geometry and
 * monitor list into a first placement, without touching a widget. LayOut clamps the pane width
 * through ClampPaneWidth, then shifts the preview and gallery left by the side panel's slide
 * offset. SlideFraction and SlideStepDue pace the slide that gives LayOut its slide value, and
 * ChooseOptionPage maps a bottom-bar item to an action.
 */
#include "config/app/layout.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "config/core/entry.h"
#include "config/pages/option_page.h"

namespace mv::config {
namespace {

int Scaled(double value, double scale) { return static_cast<int>(std::lround(value * scale)); }

// Screens at most this tall get a maximised window; taller than kRoomyHeight a centred one.
constexpr int kCrampedHeight = 750;
// A work area from 750 to 800 tall, or a taller one narrower than the first-start width, gets
// neither case in PlaceWindow, so the system places the window.
constexpr int kRoomyHeight = 800;
constexpr int kNoneStored = 30000;

// The monitor flagged primary, else the first one listed, else null for an empty list.
const MonitorArea* Primary(const std::vector<MonitorArea>& monitors) {
  for (const MonitorArea& monitor : monitors) {
    if (monitor.primary) return &monitor;
  }
  return monitors.empty() ? nullptr : &monitors.front();
}

}  // namespace

// Works in unscaled units: the reserve comes off the scaled width and the rest is divided back. At
// scale 1 and width 900 the room is 420, so a stored 428 becomes 420; at width 700 the room is 220
// and the minimum 340 wins.
int ClampPaneWidth(int stored, int width, double scale) {
  int roomy = static_cast<int>((width - kGalleryReserve * scale) / scale);
  return std::max(std::min(stored, roomy), kMinimumPaneWidth);
}

WindowLayout LayOut(const LayoutInput& in, QSize combinedButton) {
  const double s = in.scale;
  const int W = in.width;
  const int H = in.height;
  WindowLayout out;
  out.paneWidth = ClampPaneWidth(in.storedPaneWidth, W, s);
  const int p = Scaled(out.paneWidth, s);
  const bool side = in.panel != SidePanel::kNone;
  // E, the slide offset: at slide 0.5 and scale 1 it is 235, so preview and gallery move 235 left;
  // zero when no panel shows.
  const int E = side ? Scaled(470 * in.slide, s) : 0;

  out.arrangeBar = QRect(Scaled(20, s), Scaled(11, s), W - Scaled(20, s), Scaled(30, s));
  out.preview = QRect(W - p - E, Scaled(41, s), p, H - Scaled(41, s));
  out.gallery = QRect(Scaled(7, s) - E, Scaled(43, s), W - p - Scaled(7, s), H - Scaled(58, s));
  if (in.panel == SidePanel::kEffects) {
    out.effectsPanel = QRect(W - E, Scaled(41, s), Scaled(455, s), H - Scaled(98, s));
    // The button's right edge sits 20 in from the right of the 470-wide slot that starts at W - E.
    int right = W - E + Scaled(470, s) - Scaled(20, s);
    out.combinedEffects = QRect(right - combinedButton.width(), H - Scaled(52, s),
                                combinedButton.width(), combinedButton.height());
  } else if (in.panel == SidePanel::kFrame) {
    out.sideFrame = QRect(W - E, Scaled(41, s), Scaled(470, s), H - Scaled(41, s));
  }
  return out;
}

// At 125 ms cos(pi/2) is 0 and the fraction 0.5; at or past 250 ms it is exactly 1, at or before 0
// exactly 0.
double SlideFraction(qint64 elapsedMs, bool in) {
  double f = 1.0;
  if (elapsedMs <= 0) {
    f = 0.0;
  } else if (elapsedMs < kSlideMs) {
    f = (1.0 - std::cos(std::numbers::pi * static_cast<double>(elapsedMs) / kSlideMs)) / 2.0;
  }
  return in ? f : 1.0 - f;
}

bool SlideStepDue(qint64 elapsedMs, qint64 lastStepMs) {
  return elapsedMs - lastStepMs >= kSlideStepMs;
}

bool StoredGeometry::hasRect() const {
  return left != kNoneStored && top != kNoneStored && width != kNoneStored &&
         height != kNoneStored && width > 0 && height > 0;
}

// A stored rectangle no monitor touches keeps its size and moves to the primary's top-left.
// Without one, a 1920 by 1040 work area at (0, 0) centres the 1116 by 635 window at (402, 202).
Placement PlaceWindow(const StoredGeometry& stored, const std::vector<MonitorArea>& monitors,
                      double scale) {
  Placement placement;
  placement.maximized = stored.maximized;
  const MonitorArea* primary = Primary(monitors);
  if (stored.hasRect()) {
    QRect rect(stored.left, stored.top, stored.width, stored.height);
    bool shown = std::any_of(monitors.begin(), monitors.end(),
                             [&](const MonitorArea& m) { return m.rect.intersects(rect); });
    if (!shown) rect.moveTopLeft(primary ? primary->rect.topLeft() : QPoint(0, 0));
    placement.rect = rect;
    return placement;
  }
  if (!primary) return placement;
  const QRect work = primary->workArea;
  const QSize size(Scaled(kFirstStartSize.width(), scale), Scaled(kFirstStartSize.height(), scale));
  if (work.height() < kCrampedHeight) {
    placement.maximized = true;
  } else if (work.height() > kRoomyHeight && size.width() <= work.width()) {
    placement.rect = QRect(QPoint(work.left() + (work.width() - size.width()) / 2,
                                  work.top() + (work.height() - size.height()) / 2),
                           size);
  }
  return placement;
}

// The size is cut to the screen first, so no clamp range is inverted: a 400-wide window at x 1800
// on a 1920-wide screen moves to x 1520.
QRect KeepOnScreen(const QRect& window, QSize screen) {
  QSize size = window.size().boundedTo(screen);
  int x = std::clamp(window.x(), 0, screen.width() - size.width());
  int y = std::clamp(window.y(), 0, screen.height() - size.height());
  return QRect(QPoint(x, y), size);
}

// Items 0 and -1 go back whatever is selected. For kRandom item 1 maps to page 4; for other kinds
// item 3 maps to page 2, or the colour page for a still image. Selection 0 reaches only the back,
// kind-based and effects choices.
OptionChoice ChooseOptionPage(int item, int kind, int selection) {
  if (item == 0 || item == -1) return {OptionAction::kBack, -1};
  if (selection < 0) return {};
  if (kind == kind::kLayered) return {OptionAction::kShowPage, page::kParts};
  if (kind == kind::kPluginPackage) return {OptionAction::kConfigPlugin, -1};
  if (item == 2) return {OptionAction::kShowPage, page::kEffects};
  if (selection < 1) return {};
  int index = item - 1;
  if (kind == kind::kRandom) {
    index = item + 3;
  } else if (kind == kind::kStillImage && item == 3) {
    index = page::kColour;
  }
  // An item the bar does not have must not pick a page the frame does not hold.
  if (index < 0 || index >= page::kCount) return {};
  return {OptionAction::kShowPage, index};
}

}  // namespace mv::config
