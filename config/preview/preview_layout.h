// The preview pane's geometry as plain functions, so the window, the pane and their tests agree
// on every number. Lengths are pixels unless they say "96-dpi units"; `scale` is the display
// scale (1 at 96 dots per inch).
#pragma once

#include <optional>
#include <string>

namespace mv::config {

struct PaneRect {
  int left = 0;
  int top = 0;
  int right = 0;
  int bottom = 0;
  int width() const { return right - left; }
  int height() const { return bottom - top; }
  bool operator==(const PaneRect&) const = default;
};

inline constexpr int kDefaultPaneWidth = 428;   // 96-dpi units
inline constexpr int kMinimumPaneWidth = 340;   // 96-dpi units
inline constexpr int kPreviewSideMargins = 82;  // 96-dpi units, both sides together
inline constexpr int kBelowPreview = 300;       // 96-dpi units the pane keeps under the preview
inline constexpr int kPreviewTop = 24;          // 96-dpi units above the preview
inline constexpr int kResizeEdge = 13;          // pixels at the pane's left edge that drag it
inline constexpr int kRestOfWindow = 480;       // 96-dpi units the window keeps beside the pane

// The stored pane width as the pane uses it: missing or unreadable gives the default, and never
// narrower than the minimum.
int PaneWidthFromSetting(std::optional<int> stored);

// Where the preview goes in a pane of paneHeight pixels whose stored width is paneWidth (96-dpi
// units): the pane's width less the margins, as high as the screen's aspect ratio makes it;
// when that leaves less than kBelowPreview under it, the height gives way and the width follows
// the aspect ratio. Centred across the pane, kPreviewTop from its top. Empty for an empty screen.
PaneRect PreviewRect(int paneWidth, int paneHeight, double scale, int screenWidth,
                     int screenHeight);

// The width (96-dpi units) while the pane's edge is dragged from startX to currentX (pixels, in
// any one coordinate system) in a window windowWidth pixels wide: the window beside the pane
// keeps kRestOfWindow, and the pane stays at least kMinimumPaneWidth even when the window is
// too narrow for both.
int DraggedPaneWidth(int storedWidth, int startX, int currentX, double scale, int windowWidth);

// A release at x on the Apply button: true for the button itself (apply at once), false for its
// menu part, the rightmost menuWidth pixels.
bool IsQuickApply(const PaneRect& button, int x, int menuWidth);

}  // namespace mv::config
