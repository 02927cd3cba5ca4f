/*
 * Implements the pane geometry as pure arithmetic on 96-dpi units scaled to pixels, rounding each
 * scaled length on its own.
 */
#include "config/preview/preview_layout.h"

#include <algorithm>
#include <cmath>

namespace mv::config {

int PaneWidthFromSetting(std::optional<int> stored) {
  return std::max(stored.value_or(kDefaultPaneWidth), kMinimumPaneWidth);
}

// Example: pane 428, scale 1, screen 1920x1080, paneHeight 600: outer 428, width 346, height 195,
// left 41, giving {41, 24, 387, 219}. With paneHeight 400, 400 - 195 < 300, so height becomes 100,
// width 178 and left 125.
PaneRect PreviewRect(int paneWidth, int paneHeight, double scale, int screenWidth,
                     int screenHeight) {
  if (screenWidth <= 0 || screenHeight <= 0) return {};
  const double aspect = double(screenWidth) / screenHeight;
  const int outer = int(std::lround(std::max(paneWidth, kMinimumPaneWidth) * scale));
  int width = outer - int(std::lround(kPreviewSideMargins * scale));
  int height = int(std::lround(width / aspect));
  const int top = int(std::lround(kPreviewTop * scale));
  const int keep = int(std::lround(kBelowPreview * scale));
  if (paneHeight - height < keep) {
    height = std::max(paneHeight - keep, 0);
    width = int(std::lround(height * aspect));
  }
  const int left = (outer - width) / 2;
  return {left, top, left + width, top + height};
}

// Dragging left widens the pane: stored 428, start 1000, current 900, scale 1, window 1200 gives
// 528, under the cap of 1200 - 480 = 720.
int DraggedPaneWidth(int storedWidth, int startX, int currentX, double scale, int windowWidth) {
  int width = storedWidth + int(std::lround((startX - currentX) / scale));
  width = std::min(width, int(std::floor(windowWidth / scale)) - kRestOfWindow);
  return std::max(width, kMinimumPaneWidth);
}

// button.right is one past the last pixel: with right 330 and menuWidth 40, x 289 applies at once
// and x 290 opens the menu.
bool IsQuickApply(const PaneRect& button, int x, int menuWidth) {
  return x < button.right - menuWidth;
}

}  // namespace mv::config
