#pragma once

// Picture fit modes: where a picture of one size lands in a target of another, for still
// pictures and video frames alike. Pure arithmetic, so the still-image renderer and the video
// presenter place pixels identically and tests can check every rectangle without a device.
//
// Integer results are truncated as the fit page's users have always seen them; the divisions
// are done on exact integer products, because doubles land a hair below whole numbers and
// would truncate one pixel short.

#include <cstdint>
#include <optional>

#include "plugin-api/device.h"

namespace mv::engine {

// Fit modes; the stored setting DeskMode holds the mode minus 1.
enum FitMode : int32_t {
  kFitNone = 0,  // nothing is copied (a plug-in that draws video itself)
  kFitStretch = 1,
  kFitFill = 2,
  kFitCentre = 3,
  kFitFit = 4,
  kFitTile = 5,
  kFitStretchOverMonitors = 20,
  kFitFillMonitors = 21,
  kFitAutomatic = 22,
};

struct PictureSize {
  int32_t width = 0;
  int32_t height = 0;
};

// The part of a B x C picture (or shared back buffer) that has the shape of a W x H window,
// centred. An empty window or picture gives the whole picture.
gfx::Rect AspectCropSource(int32_t windowWidth, int32_t windowHeight, int32_t bufferWidth,
                           int32_t bufferHeight);

// The mode automatic fit picks for a picture of its unscaled size: small pictures tile; larger
// ones fill or fit one monitor, or span the monitors when they are much wider than tall.
int32_t AutomaticFit(PictureSize unscaled, PictureSize virtualScreen, bool oneMonitor);

// An engine that draws one monitor has no other monitors to span: the spanning modes become
// their single-monitor forms.
int32_t SingleMonitorFit(int32_t fitMode);

// One copy of the picture into the target. An absent rectangle means the whole surface.
struct FitCopy {
  bool clear = false;  // clear the target to the background colour first
  bool copy = false;   // false: nothing of the picture is drawn
  std::optional<gfx::Rect> source;
  std::optional<gfx::Rect> destination;
  // Tile: the picture repeats at 1:1 from the top-left corner over the whole target, partial
  // tiles at the right and bottom edges included. Drawn as one wrapped quad, never tile by tile
  // (a 1x1 picture on a 4K monitor would be 8 million copies).
  bool tile = false;
};

struct FitTarget {
  PictureSize size;    // the target window's client size
  gfx::Rect onScreen;  // the target window in virtual-screen coordinates
  gfx::Rect virtualScreen;
};

// How a picture of `picture` size is copied into the target in fitMode. A mode outside the
// table clears the target, so no stale pixels stay; mode 0 draws nothing.
FitCopy PlanFitCopy(int32_t fitMode, PictureSize picture, const FitTarget& target);

}  // namespace mv::engine
