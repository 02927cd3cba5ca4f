#include "config/pages/dominant_colours.h"

#include <algorithm>
#include <array>
#include <cstdlib>

#include "common/colour/recolour.h"

namespace mv::config {
namespace {

constexpr int kBins = 90;  // 4 degrees each
constexpr int kBinDegrees = 4;
constexpr int kWindow = 10;  // bins searched together: 40 degrees
constexpr int kMaxGrowth = 45;
constexpr double kGrowthShare = 0.17;
constexpr int kClearedDegrees = 30;
constexpr int kGreyTolerance = 5;

using Histogram = std::array<double, kBins>;

double& Bin(Histogram& bins, int index) { return bins[((index % kBins) + kBins) % kBins]; }

Histogram HueHistogram(const uint8_t* pixels, int width, int height, size_t pitch) {
  Histogram bins{};
  for (int y = 0; y < height; ++y) {
    const uint8_t* p = pixels + static_cast<size_t>(y) * pitch;
    for (int x = 0; x < width; ++x, p += 4) {
      const colour::Rgb rgb{p[2], p[1], p[0]};
      // A pixel is grey when all three channels lie close together; pure red has two equal
      // channels and is as coloured as a pixel can be.
      const int spread =
          std::max({rgb.red, rgb.green, rgb.blue}) - std::min({rgb.red, rgb.green, rgb.blue});
      if (spread <= kGreyTolerance) continue;
      const colour::Hsl hsl = colour::RgbToHsl(rgb);
      bins[static_cast<int>(hsl.hue / kBinDegrees) % kBins] += 2 * hsl.saturation;
    }
  }
  return bins;
}

struct Window {
  int start = 0;
  double sum = 0;
};

Window StrongestWindow(Histogram& bins) {
  Window best;
  for (int start = 0; start < kBins; ++start) {
    double sum = 0;
    for (int k = 0; k < kWindow; ++k) sum += Bin(bins, start + k);
    if (sum > best.sum) best = {start, sum};
  }
  return best;
}

// Extends the span [low, high] one way while the bins taken on that side keep a running average
// of at least kGrowthShare of the window's sum.
void Grow(Histogram& bins, int& low, int& high, int direction, double windowSum) {
  double taken = 0;
  for (int count = 1; count <= kMaxGrowth && high - low + 1 < kBins; ++count) {
    const int next = direction > 0 ? high + 1 : low - 1;
    const double value = Bin(bins, next);
    if ((taken + value) / count < kGrowthShare * windowSum) return;
    taken += value;
    (direction > 0 ? high : low) = next;
  }
}

DominantColour ColourOf(Histogram& bins, const Window& window) {
  int low = window.start;
  int high = window.start + kWindow - 1;
  // Empty bins at the window's ends belong to no colour; without trimming them a single hue
  // would be placed at the middle of whichever window first held it.
  while (low < high && Bin(bins, low) == 0) ++low;
  while (high > low && Bin(bins, high) == 0) --high;
  Grow(bins, low, high, +1, window.sum);
  Grow(bins, low, high, -1, window.sum);
  const int middle = (low + high + 1) * kBinDegrees / 2;
  const int half = (high - low + 1) * kBinDegrees / 2;
  DominantColour colour;
  colour.hue = ((middle % 360) + 360) % 360;
  colour.range = half == 0 ? 32 : std::clamp(half, 20, 100);
  return colour;
}

void ClearAround(Histogram& bins, int hue) {
  for (int i = 0; i < kBins; ++i) {
    const double centre = i * kBinDegrees + kBinDegrees / 2.0;
    if (colour::HueDistance(hue, centre) <= kClearedDegrees) bins[i] = 0;
  }
}

}  // namespace

std::vector<DominantColour> DominantColours(const uint8_t* pixels, int width, int height,
                                            size_t pitch) {
  std::vector<DominantColour> colours;
  if (!pixels || width <= 0 || height <= 0) return colours;
  Histogram bins = HueHistogram(pixels, width, height, pitch);
  double firstSum = 0;
  while (static_cast<int>(colours.size()) < kMaxDominantColours) {
    const Window window = StrongestWindow(bins);
    if (window.sum <= 0 || (!colours.empty() && window.sum <= firstSum / 10)) break;
    if (colours.empty()) firstSum = window.sum;
    const DominantColour colour = ColourOf(bins, window);
    colours.push_back(colour);
    ClearAround(bins, colour.hue);
  }
  return colours;
}

int SnappedHue(int position) {
  if (position >= 0 || position <= -20) return position;
  return position < -9 ? -20 : 0;
}

}  // namespace mv::config
