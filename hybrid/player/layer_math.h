#pragma once

// Where a layer lands and how the scene is cut: the arithmetic of drawing, free of any device.
//
// Scene coordinates have their origin at the scene's centre, x to the right and y upwards, so a
// layer is placed by its left and lower edges. Values from the settings file are arbitrary
// 32-bit numbers: sums and products of them are formed in 64 bits and brought back into the
// 32-bit range, so no setting can overflow anything.

#include <array>
#include <cstdint>
#include <vector>

#include "hybrid/file/hybrid_file.h"
#include "hybrid/qla/stream.h"
#include "plugin-api/device.h"

namespace mv::hybrid {

int32_t ClampToInt32(int64_t value);

// The layer's left edge (or, given Y, the scene height and YAlignment, its lower edge):
//   0: -(S/2) + P     1: S/2 - P     2: P
//   3: -(S/2) + P*S/1000     4: S/2 - P*S/500     5: P*S/500
// Any other alignment places the edge at -(S/2). Divisions truncate towards zero.
int32_t AnchorEdge(int alignment, int position, int scene_size);

// The right (or upper) edge: near + size for a positive size setting, near + the picture's size
// for 0, and for a negative one near - size*S/100 (minus a percentage of the scene).
int32_t FarEdge(int32_t near_edge, int size_setting, int scene_size, int picture_size);

struct LayerRect {
  int32_t left = 0;
  int32_t lower = 0;
  int32_t right = 0;
  int32_t upper = 0;

  int64_t width() const { return int64_t{right} - left; }
  int64_t height() const { return int64_t{upper} - lower; }
  bool operator==(const LayerRect&) const = default;
};

LayerRect PlaceLayer(const LayerSettings& layer, int scene_width, int scene_height,
                     int picture_width, int picture_height);

// How often the picture repeats across the layer.
struct TextureScale {
  double u = 1.0;
  double v = 1.0;
  // Clamp addressing while the picture fits once, wrap when it repeats.
  bool Repeats() const { return u > 1.0 || v > 1.0; }
};

// TileMode 0 stretches the picture over the layer (1 × 1); any other value repeats it at its
// own size. A picture without a size stretches.
TextureScale TileScale(int tile_mode, const LayerRect& rect, int picture_width, int picture_height);

// One vertex as the device reads it: position, diffuse colour, texture coordinate.
struct QuadVertex {
  float x = 0, y = 0, z = 0;
  uint32_t diffuse = 0;
  float u = 0, v = 0;
};
static_assert(sizeof(QuadVertex) == 24);
inline constexpr uint32_t kQuadVertexFormat = gfx::kFvfXyz | gfx::kFvfDiffuse | gfx::kFvfTex1;
// Texture stage 0 selects the texture, so this colour never shows.
inline constexpr uint32_t kQuadDiffuse = 0x800094FF;

// A layer's quad in its own coordinates (a triangle strip: upper left, upper right, lower left,
// lower right) and the view transform that turns it about its pivot and moves it into place.
struct LayerQuad {
  std::array<QuadVertex, 4> vertices;
  gfx::Matrix view;
};

struct LayerRotation {
  double angle_degrees = 0;
  int direction = 0;  // non-zero turns the other way (clockwise)
  int pivot_x = 0;    // the pivot's offset from the layer's centre
  int pivot_y = 0;
};

// Each corner is moved by -0.5 in x and y. With y pointing up that puts the layer one row lower
// than its edges say (at Y 0 its bottom row falls off the scene); the scenes made for this
// player are laid out with that row in mind, so it stays.
LayerQuad BuildLayerQuad(const LayerRect& rect, const LayerRotation& rotation, TextureScale scale);

// The part of a fixed-size scene (scene_width × scene_height) that is stretched onto a target of
// another shape, by crop mode: 0 centre, 1 left, 2 right, 3 top, 4 bottom, 5 top left, 6 top
// right, 7 bottom left, 8 bottom right; any other mode counts as 0. Every size must be above 0.
gfx::Rect CropSourceRect(int scene_width, int scene_height, int target_width, int target_height,
                         int crop_mode);

// Rows a band of changed rows may reach before a new one starts; see ChangedRects.
inline constexpr uint32_t kChangedBandRows = 32;

// The rectangles of an animation's texture (width × height) to upload after a frame changed the
// given columns of each row: runs of changed rows, cut every kChangedBandRows rows so that each
// spans only the columns its own rows changed (things moving at different heights go up as
// separate, narrow rectangles, at the cost of a few more copies). What lies beyond the texture
// is left out.
std::vector<gfx::Rect> ChangedRects(const std::vector<qla::FrameChanges::Span>& rows,
                                    uint32_t width, uint32_t height);

}  // namespace mv::hybrid
