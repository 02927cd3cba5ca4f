/*
 * Turns layer settings into scene geometry and picks the pieces of a scene or texture to copy.
 * PlaceLayer finds each axis's near edge with AnchorEdge and then its far edge with FarEdge. Its
 * rectangle feeds both TileScale and BuildLayerQuad. CropSourceRect chooses the part of a
 * fixed-size scene to stretch onto the target. ChangedRects groups per-row change spans into bands
 * for upload. Intermediate sums are formed in 64 bits and brought back with ClampToInt32.
 */
#include "hybrid/player/layer_math.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

#include "plugin-api/matrix.h"

namespace mv::hybrid {

namespace {

// Truncates towards zero, saturating where a double leaves the 64-bit range (a conversion out
// of range would be undefined).
int64_t TruncateToInt64(double value) {
  // Just below the int64 maximum of about 9.22e18, so the cast below stays defined; the negated
  // test also sends NaN to the negative limit.
  constexpr double kLimit = 9.2e18;
  if (!(value > -kLimit)) return -static_cast<int64_t>(kLimit);
  if (value > kLimit) return static_cast<int64_t>(kLimit);
  return static_cast<int64_t>(value);
}

float ToFloat(int64_t value) { return static_cast<float>(value); }

}  // namespace

// Saturates rather than wraps, e.g. 3000000000 becomes 2147483647.
int32_t ClampToInt32(int64_t value) {
  return static_cast<int32_t>(std::clamp<int64_t>(value, std::numeric_limits<int32_t>::min(),
                                                  std::numeric_limits<int32_t>::max()));
}

int32_t AnchorEdge(int alignment, int position, int scene_size) {
  const int64_t s = scene_size;
  const int64_t p = position;
  const int64_t half = s / 2;
  // For S 1920 and P 250: case 0 gives -710, case 3 gives -960 + 480 = -480, and case 4 gives 960
  // - 960 = 0.
  switch (alignment) {
    case 0:
      return ClampToInt32(-half + p);
    case 1:
      return ClampToInt32(half - p);
    case 2:
      return ClampToInt32(p);
    case 3:
      return ClampToInt32(-half + p * s / 1000);
    case 4:
      return ClampToInt32(half - p * s / 500);
    case 5:
      return ClampToInt32(p * s / 500);
    default:
      return ClampToInt32(-half);
  }
}

int32_t FarEdge(int32_t near_edge, int size_setting, int scene_size, int picture_size) {
  if (size_setting > 0) return ClampToInt32(int64_t{near_edge} + size_setting);
  if (size_setting == 0) return ClampToInt32(int64_t{near_edge} + picture_size);
  // A setting of -50 on a 1920 scene adds 50*1920/100 = 960 to the near edge.
  return ClampToInt32(int64_t{near_edge} - int64_t{size_setting} * scene_size / 100);
}

LayerRect PlaceLayer(const LayerSettings& layer, int scene_width, int scene_height,
                     int picture_width, int picture_height) {
  LayerRect rect;
  // The x settings and scene width give left and right; the y settings and scene height give lower
  // and upper.
  rect.left = AnchorEdge(layer.x_alignment, layer.x, scene_width);
  rect.right = FarEdge(rect.left, layer.width, scene_width, picture_width);
  rect.lower = AnchorEdge(layer.y_alignment, layer.y, scene_height);
  rect.upper = FarEdge(rect.lower, layer.height, scene_height, picture_height);
  return rect;
}

TextureScale TileScale(int tile_mode, const LayerRect& rect, int picture_width,
                       int picture_height) {
  TextureScale scale;
  // The default 1 × 1 is returned, so the picture is stretched once over the layer.
  if (tile_mode == 0) return scale;
  // A 600-wide layer over a 200-wide picture gives u = 3, so Repeats() is true and the sampler
  // wraps.
  if (picture_width > 0) scale.u = static_cast<double>(rect.width()) / picture_width;
  if (picture_height > 0) scale.v = static_cast<double>(rect.height()) / picture_height;
  return scale;
}

LayerQuad BuildLayerQuad(const LayerRect& rect, const LayerRotation& rotation, TextureScale scale) {
  // Halves truncate, so a layer 101 wide has hw 50.
  const int64_t hw = rect.width() / 2;
  const int64_t hh = rect.height() / 2;
  const int64_t px = rotation.pivot_x;
  const int64_t py = rotation.pivot_y;
  // Whole turns change nothing; dropping them keeps the angle small enough for a float.
  double radians = std::fmod(rotation.angle_degrees, 360.0) * std::numbers::pi / 180.0;
  if (rotation.direction != 0) radians = -radians;

  LayerQuad quad;
  // The corners below are relative to the pivot (the centre plus its offset), and the translation
  // puts the pivot at its scene position, so the rotation turns the quad about it.
  quad.view = gfx::Multiply(
      gfx::RotationZ(static_cast<float>(radians)),
      gfx::Translation(ToFloat(rect.left + hw + px), ToFloat(rect.lower + hh + py), 0.0f));
  const float left = ToFloat(-(px + hw)) - 0.5f;
  const float right = ToFloat(hw - px) - 0.5f;
  const float lower = ToFloat(-(py + hh)) - 0.5f;
  const float upper = ToFloat(hh - py) - 0.5f;
  const float u = static_cast<float>(scale.u);
  const float v = static_cast<float>(scale.v);
  // The order is upper left, upper right, lower left, lower right, as the two-triangle strip
  // needs.
  quad.vertices = {QuadVertex{left, upper, 0, kQuadDiffuse, 0, 0},
                   QuadVertex{right, upper, 0, kQuadDiffuse, u, 0},
                   QuadVertex{left, lower, 0, kQuadDiffuse, 0, v},
                   QuadVertex{right, lower, 0, kQuadDiffuse, u, v}};
  return quad;
}

gfx::Rect CropSourceRect(int scene_width, int scene_height, int target_width, int target_height,
                         int crop_mode) {
  const double sw = scene_width, sh = scene_height;
  const double a = sw / sh;
  const double b = static_cast<double>(target_width) / target_height;
  int64_t wide = target_width, high = target_height, ex = 0, ey = 0;
  // Scene 1920×1080 on a 1280×1024 target: a ≈ 1.778 > b = 1.25, so wide = 1820 and ex = 270.
  if (b > a) {
    high = TruncateToInt64(target_width / a);
    ey = std::max<int64_t>(0, (high - target_height) / 2);
  } else if (a > b) {
    wide = TruncateToInt64(target_height * a);
    ex = std::max<int64_t>(0, (wide - target_width) / 2);
  }
  // The margins in scene pixels.
  const double cx = static_cast<double>(ex) * sw / static_cast<double>(wide);
  // Continuing that example, cx = 270*1920/1820 ≈ 284.8, so mode 0 takes columns 284 to 1635,
  // which is close to the target's 1.25 shape.
  const double cy = static_cast<double>(ey) * sh / static_cast<double>(high);

  double left = cx, top = cy, right = sw - cx, bottom = sh - cy;  // 0: centre
  switch (crop_mode) {
    case 1:
      left = 0, right = sw - 2 * cx;
      break;
    case 2:
      left = 2 * cx, right = sw;
      break;
    case 3:
      top = 0, bottom = sh - 2 * cy;
      break;
    case 4:
      top = 2 * cy, bottom = sh;
      break;
    case 5:
      left = 0, top = 0, right = sw - 2 * cx, bottom = sh - 2 * cy;
      break;
    case 6:
      left = 2 * cx, top = 0, right = sw, bottom = sh - 2 * cy;
      break;
    case 7:
      left = 0, top = 2 * cy, right = sw - 2 * cx, bottom = sh;
      break;
    case 8:
      left = 2 * cx, top = 2 * cy, right = sw, bottom = sh;
      break;
    default:
      break;
  }
  gfx::Rect rect;
  // Truncating can step outside the scene, so edges are held to 0 and the scene size.
  rect.left = ClampToInt32(std::max<int64_t>(0, TruncateToInt64(left)));
  rect.top = ClampToInt32(std::max<int64_t>(0, TruncateToInt64(top)));
  rect.right = ClampToInt32(std::min<int64_t>(scene_width, TruncateToInt64(right)));
  rect.bottom = ClampToInt32(std::min<int64_t>(scene_height, TruncateToInt64(bottom)));
  return rect;
}

std::vector<gfx::Rect> ChangedRects(const std::vector<qla::FrameChanges::Span>& rows,
                                    uint32_t width, uint32_t height) {
  std::vector<gfx::Rect> rects;
  gfx::Rect band;  // the band being gathered, when its bottom lies below its top
  const auto end_band = [&] {
    if (band.bottom > band.top) rects.push_back(band);
    band = gfx::Rect();
  };
  // Rows past the texture height are ignored, and columns past its width are cut at 464.
  const uint32_t count = static_cast<uint32_t>(std::min<size_t>(rows.size(), height));
  for (uint32_t y = 0; y < count; ++y) {
    const auto first = static_cast<int32_t>(std::min(rows[y].first, width));
    const auto last = static_cast<int32_t>(std::min(rows[y].last, width));
    const auto row = static_cast<int32_t>(y);
    // An unchanged row closes the current band.
    if (first >= last) {
      end_band();
      continue;
    }
    // Bands are measured from their first row, so changed rows 0 to 40 give bands 0–31 and 32–40.
    if (band.bottom > band.top && row - band.top >= static_cast<int32_t>(kChangedBandRows)) {
      end_band();
    }
    if (band.bottom > band.top) {
      // The band widens to the union of its rows' columns.
      band = {std::min(band.left, first), band.top, std::max(band.right, last), row + 1};
    } else {
      band = {first, row, last, row + 1};
    }
  }
  end_band();
  return rects;
}

}  // namespace mv::hybrid
