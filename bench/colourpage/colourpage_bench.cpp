// Dominant colours of a 1920x1080 picture against one bare RGB-to-HSL conversion of each pixel.
// The picture is a hue sweep with a little noise, so nearly every pixel has a hue and the
// histogram's grey test saves nothing.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "bench/common/report.h"
#include "common/colour/recolour.h"
#include "config/pages/dominant_colours.h"

namespace {

// Times DominantColours on a generated 1920x1080 four-byte-per-pixel picture against a loop that
// only converts each pixel with RgbToHsl and sums the hues, then reports their ratio with a limit
// of 1.5. HueSweep builds the picture once before timing. BestMilliseconds runs each piece of work
// seven times and keeps the fastest. The volatile sink takes both results so neither loop can be
// dropped.
constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
constexpr int kRuns = 7;

std::vector<uint8_t> HueSweep() {
  std::vector<uint8_t> pixels(static_cast<size_t>(kWidth) * kHeight * 4);
  uint32_t noise = 12345;
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      // A linear congruential step; bits 16 to 18 give a noise of 0 to 7, added to blue and
      // clamped at 255 by the min below.
      noise = noise * 1103515245u + 12345u;
      mv::colour::Hsl hsl{0.3 + (y % 64) / 200.0, 0.8, (x * 360.0 / kWidth)};
      if (hsl.hue >= 360) hsl.hue -= 360;
      const mv::colour::Rgb rgb = mv::colour::HslToRgb(hsl);
      // Pixels are stored blue, green, red, alpha with rows of kWidth * 4 bytes, the stride passed
      // to DominantColours.
      uint8_t* p = &pixels[(static_cast<size_t>(y) * kWidth + x) * 4];
      p[0] = static_cast<uint8_t>(std::min(255u, rgb.blue + ((noise >> 16) & 7)));
      p[1] = rgb.green;
      p[2] = rgb.red;
      p[3] = 255;
    }
  }
  return pixels;
}

template <typename Work>
double BestMilliseconds(Work work) {
  // Starts above any real time, so the first run always replaces it.
  double best = 1e30;
  for (int run = 0; run < kRuns; ++run) {
    const auto start = std::chrono::steady_clock::now();
    work();
    const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
    best = std::min(best, took.count());
  }
  return best;
}

}  // namespace

int main() {
  const std::vector<uint8_t> pixels = HueSweep();
  volatile double sink = 0;
  const double bare = BestMilliseconds([&] {
    double sum = 0;
    for (size_t i = 0; i < pixels.size(); i += 4) {
      // Bytes are read back in red, green, blue order because they were stored blue first.
      sum += mv::colour::RgbToHsl({pixels[i + 2], pixels[i + 1], pixels[i]}).hue;
    }
    sink = sink + sum;
  });
  const double ours = BestMilliseconds([&] {
    auto colours = mv::config::DominantColours(pixels.data(), kWidth, kHeight, kWidth * 4);
    sink = sink + static_cast<double>(colours.size());
  });
  mv::bench::ReportRatio("dominant colours of 1920x1080 vs a bare RGB-to-HSL pass", {ours, "ms"},
                         {bare, "ms"}, 1.5);
  return 0;
}
