// The arithmetic of the icon fades and of the label fix, without a display.

#include "engine/core/icon_transparency.h"

#include <gtest/gtest.h>

#include <vector>

namespace mv::engine {
namespace {

// The expectations imply a 130 ms fade that truncates toward the start value: 155 × 65 / 130 =
// 77.5, so the fade reaches 177 going up and 178 going down. From 129 ms on, only the end value
// counts, as at 130 ms.
TEST(IconFade, StepsEvenlyBothWaysAndStopsAtTheEnd) {
  struct Case {
    int from, to;
    uint32_t elapsedMs;
    int expected;
  };
  const Case cases[] = {
      {100, 255, 0, 100},   {100, 255, 65, 177},   {100, 255, 129, 253},
      {100, 255, 130, 255}, {100, 255, 5000, 255}, {255, 100, 65, 178},
      {255, 100, 130, 100}, {255, 0, 10000, 0},    {40, 40, 60, 40},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IconFadeStep(c.from, c.to, c.elapsedMs), c.expected)
        << c.from << " -> " << c.to << " at " << c.elapsedMs << " ms";
  }
}

TEST(LabelFix, MakesOnlyColouredPixelsWithoutAlphaOpaque) {
  // Only the second and third pixels have alpha zero with some colour; all-zero black and pixels
  // with alpha stay unchanged.
  std::vector<uint32_t> pixels = {0x00000000, 0x00FFFFFF, 0x00010000, 0x80404040, 0xFF000000};
  // The return value is the count of pixels that were made opaque.
  EXPECT_EQ(MendGlassPixels(pixels), 2);
  EXPECT_EQ(pixels,
            (std::vector<uint32_t>{0x00000000, 0xFFFFFFFF, 0xFF010000, 0x80404040, 0xFF000000}));
}

}  // namespace
}  // namespace mv::engine
