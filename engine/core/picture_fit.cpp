#include "engine/core/picture_fit.h"

#include <algorithm>

namespace mv::engine {
namespace {

// A margin whose value has bit 30 set (any small negative one) counts as 0.
int64_t Margin(int64_t value) { return (static_cast<int32_t>(value) & (1 << 30)) != 0 ? 0 : value; }

gfx::Rect Whole(PictureSize size) { return {0, 0, size.width, size.height}; }

FitCopy Stretch() {
  FitCopy copy;
  copy.copy = true;
  return copy;
}

FitCopy Fill(PictureSize picture, PictureSize target) {
  FitCopy copy = Stretch();
  copy.source = AspectCropSource(target.width, target.height, picture.width, picture.height);
  return copy;
}

// At 1:1, centred; whichever side is larger than the target is cut evenly.
FitCopy Centre(PictureSize picture, PictureSize target) {
  FitCopy copy = Stretch();
  copy.clear = true;
  gfx::Rect source = Whole(picture), destination = Whole(target);
  if (target.width < picture.width) {
    source.left = (picture.width - target.width) / 2;
    source.right = source.left + target.width;
  } else {
    destination.left = (target.width - picture.width) / 2;
    destination.right = destination.left + picture.width;
  }
  if (target.height < picture.height) {
    source.top = (picture.height - target.height) / 2;
    source.bottom = source.top + target.height;
  } else {
    destination.top = (target.height - picture.height) / 2;
    destination.bottom = destination.top + picture.height;
  }
  copy.source = source;
  copy.destination = destination;
  return copy;
}

// Scaled to fit inside, centred, bars in the background colour.
FitCopy Fit(PictureSize picture, PictureSize target) {
  FitCopy copy = Stretch();
  copy.clear = true;
  const int64_t W = target.width, H = target.height, w = picture.width, h = picture.height;
  gfx::Rect destination = Whole(target);
  if (W * h > H * w) {  // the target is wider than the picture: bars left and right
    int64_t left = Margin((W * h - H * w) / (2 * h));
    destination.left = static_cast<int32_t>(left);
    destination.right = static_cast<int32_t>(std::min(W, left + H * w / h));
  } else {
    int64_t top = Margin((H * w - W * h) / (2 * w));
    destination.top = static_cast<int32_t>(top);
    destination.bottom = static_cast<int32_t>(std::min(H, top + W * h / w));
  }
  copy.destination = destination;
  return copy;
}

FitCopy Tile() {
  FitCopy copy = Stretch();
  copy.clear = true;
  copy.tile = true;
  return copy;
}

// The target's part of a picture spread over the virtual screen: stretched (20) or scaled to
// cover it with the overhang cut evenly (21).
FitCopy Span(int32_t fitMode, PictureSize picture, const FitTarget& target) {
  FitCopy copy = Stretch();
  copy.clear = true;
  const int64_t w = picture.width, h = picture.height;
  const int64_t X = target.virtualScreen.left, Y = target.virtualScreen.top;
  const int64_t CX = target.virtualScreen.right - X, CY = target.virtualScreen.bottom - Y;
  if (CX <= 0 || CY <= 0) return Stretch();
  int64_t spanWidth = CX, spanHeight = CY, e = 0, m = 0;
  if (fitMode == kFitFillMonitors) {
    if (w * CY < CX * h) {  // taller than the screen: the height overhangs
      spanHeight = CX * h / w;
      m = Margin((spanHeight - CY) / 2);
    }
    if (w * CY > CX * h) {  // wider: the width overhangs
      spanWidth = spanHeight * w / h;
      e = Margin((spanWidth - CX) / 2);
    }
  }
  const gfx::Rect& P = target.onScreen;
  int64_t left = std::max<int64_t>(0, (P.left + e - X) * w / spanWidth);
  int64_t top = std::max<int64_t>(0, (P.top + m - Y) * h / spanHeight);
  gfx::Rect source;
  source.left = static_cast<int32_t>(left);
  source.top = static_cast<int32_t>(top);
  source.right = static_cast<int32_t>(std::min(w, left + (P.right - P.left) * w / spanWidth));
  source.bottom = static_cast<int32_t>(std::min(h, top + (P.bottom - P.top) * h / spanHeight));
  copy.source = source;
  return copy;
}

}  // namespace

gfx::Rect AspectCropSource(int32_t windowWidth, int32_t windowHeight, int32_t bufferWidth,
                           int32_t bufferHeight) {
  gfx::Rect whole{0, 0, std::max(bufferWidth, 0), std::max(bufferHeight, 0)};
  if (windowWidth <= 0 || windowHeight <= 0 || bufferWidth <= 0 || bufferHeight <= 0) {
    return whole;
  }
  // The margins of the scaled picture, mapped back to buffer pixels, reduce to these exact
  // integer forms; floating point would land a hair below whole numbers and truncate wrongly.
  const int64_t w = windowWidth, h = windowHeight, b = bufferWidth, c = bufferHeight;
  gfx::Rect source = whole;
  if (w * c > h * b) {  // wider than the picture: crop top and bottom
    source.top = static_cast<int32_t>((w * c - h * b) / (2 * w));
  } else if (w * c < h * b) {  // narrower: crop left and right
    source.left = static_cast<int32_t>((h * b - w * c) / (2 * h));
  }
  source.right = bufferWidth - source.left;
  source.bottom = bufferHeight - source.top;
  return source;
}

int32_t AutomaticFit(PictureSize unscaled, PictureSize virtualScreen, bool oneMonitor) {
  const int64_t w = unscaled.width, h = unscaled.height;
  if (w <= 511 && h <= 511) return kFitTile;
  if (oneMonitor) {
    // The screen wider than the picture: cover it; otherwise show all of the picture.
    return int64_t{virtualScreen.width} * h > int64_t{virtualScreen.height} * w ? kFitFill
                                                                                : kFitFit;
  }
  return w * 5 > h * 9 ? kFitFillMonitors : kFitFill;  // wider than 1.8 : 1
}

int32_t SingleMonitorFit(int32_t fitMode) {
  if (fitMode == kFitFillMonitors) return kFitFill;
  if (fitMode == kFitStretchOverMonitors) return kFitStretch;
  return fitMode;
}

FitCopy PlanFitCopy(int32_t fitMode, PictureSize picture, const FitTarget& target) {
  if (fitMode == kFitNone) return {};
  FitCopy clearOnly;
  clearOnly.clear = true;
  if (picture.width <= 0 || picture.height <= 0 || target.size.width <= 0 ||
      target.size.height <= 0) {
    return clearOnly;
  }
  switch (fitMode) {
    case kFitStretch:
      return Stretch();
    case kFitFill:
      return Fill(picture, target.size);
    case kFitCentre:
      return Centre(picture, target.size);
    case kFitFit:
      return Fit(picture, target.size);
    case kFitTile:
      return Tile();
    case kFitStretchOverMonitors:
    case kFitFillMonitors:
      return Span(fitMode, picture, target);
    default:
      return clearOnly;
  }
}

}  // namespace mv::engine
