/*
 * Keeps a texture's not-yet-copied area as a few level-0 rectangles, starting dirty all over. Add
 * skips a rectangle already covered and drops any it covers. At kMaxRects it merges the new one
 * into the rectangle that grows least. AddOnLevel scales a mip rectangle up before Add, and
 * OnLevel scales the set down again.
 */
#include "platform/gfx/gles/dirty_region.h"

#include <algorithm>

namespace mv::gfx::gles {

namespace {

bool Contains(const Rect& outer, const Rect& inner) {
  return outer.left <= inner.left && outer.top <= inner.top && outer.right >= inner.right &&
         outer.bottom >= inner.bottom;
}

Rect Union(const Rect& a, const Rect& b) {
  return {std::min(a.left, b.left), std::min(a.top, b.top), std::max(a.right, b.right),
          std::max(a.bottom, b.bottom)};
}

std::int64_t Area(const Rect& rect) {
  // Widens to 64 bits before multiplying, so a large width times height cannot overflow 32 bits.
  return std::int64_t{rect.right - rect.left} * (rect.bottom - rect.top);
}

// Clamps to 1 so levels past the smallest still have one texel: size 5 on level 3 gives 5 >> 3 =
// 0, then 1.
std::int32_t Side(std::uint32_t size, std::uint32_t level) {
  return static_cast<std::int32_t>(std::max(1u, size >> level));
}

}  // namespace

DirtyRegion::DirtyRegion(std::uint32_t width, std::uint32_t height)
    : width_(width), height_(height) {
  AddWhole();
}

void DirtyRegion::AddWhole() { rects_.assign(1, Rect{0, 0, Side(width_, 0), Side(height_, 0)}); }

void DirtyRegion::Add(const Rect& rect) {
  for (const Rect& kept : rects_) {
    if (Contains(kept, rect)) return;
  }
  std::erase_if(rects_, [&rect](const Rect& kept) { return Contains(rect, kept); });
  if (rects_.size() < kMaxRects) {
    rects_.push_back(rect);
    return;
  }
  // Example: kept {0,0,10,10} and rect {10,0,20,10} unite to area 200, a growth of 100.
  auto growth = [&rect](const Rect& kept) { return Area(Union(kept, rect)) - Area(kept); };
  auto least = std::min_element(rects_.begin(), rects_.end(), [&](const Rect& a, const Rect& b) {
    return growth(a) < growth(b);
  });
  // The merged rectangle may now hold others; they stay, which only costs a second copy of them.
  *least = Union(*least, rect);
}

void DirtyRegion::AddOnLevel(const Rect& rect, std::uint32_t level) {
  // A texel of `level` stands for a square of 2^level texels on level 0, cut at the edges.
  Add(Rect{rect.left << level, rect.top << level, std::min(rect.right << level, Side(width_, 0)),
           std::min(rect.bottom << level, Side(height_, 0))});
}

std::vector<Rect> DirtyRegion::OnLevel(std::uint32_t level) const {
  // Rounds right and bottom up: on level 2, right 5 becomes (5 + 3) >> 2 = 2, which keeps texel 1
  // (level-0 texels 4 to 7).
  const std::int32_t round = (std::int32_t{1} << level) - 1;
  std::vector<Rect> scaled;
  scaled.reserve(rects_.size());
  for (const Rect& rect : rects_) {
    scaled.push_back(Rect{rect.left >> level, rect.top >> level,
                          std::min((rect.right + round) >> level, Side(width_, level)),
                          std::min((rect.bottom + round) >> level, Side(height_, level))});
  }
  return scaled;
}

}  // namespace mv::gfx::gles
