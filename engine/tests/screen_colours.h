#pragma once

// Reading colours back from a captured screen, with the tolerance of a composited llvmpipe
// display.

#include "platform/media/picture.h"
#include "platform/windowing/types.h"

namespace mv::engine::testing {

// Share of the pixels of a region (sampled every 7 pixels) whose colour is within 24 of rgb in
// each channel.
inline double ShareOf(const Picture& picture, const RECT& region, uint32_t rgb) {
  auto near = [](uint32_t a, uint32_t b) { return (a > b ? a - b : b - a) <= 24; };
  int match = 0, total = 0;
  for (int y = region.top; y < region.bottom; y += 7) {
    for (int x = region.left; x < region.right; x += 7) {
      uint32_t p = picture.ArgbAt(x, y);
      bool same = near((p >> 16) & 0xFF, (rgb >> 16) & 0xFF) &&
                  near((p >> 8) & 0xFF, (rgb >> 8) & 0xFF) && near(p & 0xFF, rgb & 0xFF);
      match += same ? 1 : 0;
      ++total;
    }
  }
  return total ? static_cast<double>(match) / total : 0;
}

}  // namespace mv::engine::testing
