#pragma once

// The part of a texture that UpdateTexture still has to copy, kept in level-0 texels as a few
// rectangles. Uploads cost by the byte, so a handful of tight rectangles beats one bounding box;
// past kMaxRects a new rectangle is merged into the one it grows least, so the region only ever
// covers more than was added, never less.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "plugin-api/device.h"

namespace mv::gfx::gles {

class DirtyRegion {
 public:
  static constexpr std::size_t kMaxRects = 32;

  // A region of a level-0 size, dirty all over (as a new texture is).
  DirtyRegion(std::uint32_t width, std::uint32_t height);

  // Adds a rectangle that lies inside level 0.
  void Add(const Rect& rect);
  // Adds a rectangle of `level`, which covers its texels' whole footprint on level 0.
  void AddOnLevel(const Rect& rect, std::uint32_t level);
  void AddWhole();
  void Clear() { rects_.clear(); }
  bool empty() const { return rects_.empty(); }
  const std::vector<Rect>& rects() const { return rects_; }

  // The rectangles on `level`: scaled down, edges rounded outward, so every texel that a dirty
  // level-0 texel contributes to is in one of them.
  std::vector<Rect> OnLevel(std::uint32_t level) const;

 private:
  std::uint32_t width_;
  std::uint32_t height_;
  std::vector<Rect> rects_;
};

}  // namespace mv::gfx::gles
