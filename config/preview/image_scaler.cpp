/*
 * Resamples 4-byte pixels with a Lanczos kernel of radius 2 in two passes. ScaleTwoPass first
 * scales each row to the new width into a buffer of newWidth x source height, then scales each
 * column of that buffer to the new height. MakeContributions builds, for each destination sample,
 * the source window and fixed-point weights that Weighted applies to each byte separately.
 * Progress runs from 0 to 50 in the row pass and from 50 to 100 in the column pass; a callback
 * returning false abandons the scale and yields nullopt. UseTwoPassScaler decides from the
 * platform profile whether this scaler is used.
 */
#include "config/preview/image_scaler.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "platform/base/platform_profile.h"

namespace mv::config {
namespace {

constexpr float kPi = 3.1415927f;
constexpr float kKernelRadius = 2.0f;
constexpr uint32_t kWeightOne = 65535;  // not 65536: a full weight must fit in 16 bits
constexpr int kWindowsSeven = 601;

// Sinc(0) is taken as 1 so the kernel is continuous at the centre.
float Sinc(float x) {
  if (x == 0.0f) return 1.0f;
  float px = kPi * x;
  return std::sin(px) / px;
}

// The window of samples that may contribute to the destination sample centred at `centre`.
void ClampWindow(double centre, double halfWidth, int sourceLength, int& left, int& right) {
  // A window longer than 2 x ceil(halfWidth) + 2 samples loses one, from the left while left is
  // inside the source. Example: enlarging with centre 5.5 gives samples 3 to 8, six, exactly the
  // limit.
  const int most = 2 * int(std::ceil(halfWidth)) + 2;
  left = std::max(0, int(std::floor(centre - halfWidth)));
  right = std::min(int(std::ceil(centre + halfWidth)), sourceLength - 1);
  if (right - left + 1 > most) {
    if (left < sourceLength) {
      ++left;
    } else {
      --right;
    }
  }
}

// Keeps the run of positive kernel values around the centre: a sample outside the kernel or on
// a negative lobe moves the start past it before the run, and ends the run after it.
Contribution PositiveRun(double centre, double filterScale, int left, int right) {
  Contribution c;
  c.left = left;
  c.right = left - 1;
  std::vector<double> kept;
  for (int k = left; k <= right; ++k) {
    float v = float(filterScale * (centre - k));
    // v is the distance from the centre in kernel units; when minifying, filterScale is below 1,
    // which stretches the kernel over more source samples.
    float value = std::fabs(v) > kKernelRadius ? 0.0f : LanczosKernel(v);
    if (!(value > 0.0f)) {
      if (kept.empty()) {
        c.left = k + 1;
        continue;
      }
      break;
    }
    kept.push_back(filterScale * value);
    c.right = k;
  }
  // With no positive value at all, a single zero weight at the window's start makes the
  // destination byte 0.
  if (kept.empty()) {
    c.left = c.right = left;
    c.weights = {0};
    return c;
  }
  double sum = 0;
  for (double w : kept) sum += w;
  for (double w : kept) {
    // Normalising makes the weights sum to about kWeightOne and cancels the filterScale factor;
    // truncation keeps the sum at or below it.
    double normal = sum > 0 ? w / sum : w;
    c.weights.push_back(uint32_t(std::trunc(normal * kWeightOne)));
  }
  return c;
}

// One byte of a destination pixel: the upper 16 bits of the weighted sum, at most 255.
inline uint8_t Weighted(const Contribution& c, const uint8_t* first, ptrdiff_t step) {
  uint32_t sum = 0;
  const uint8_t* sample = first + ptrdiff_t(c.left) * step;
  for (uint32_t weight : c.weights) {
    sum += weight * *sample;
    sample += step;
  }
  // The shift divides by 65536, treating the weights as 16-bit fractions.
  return uint8_t(std::min<uint32_t>(sum >> 16, 255));
}

bool Report(const ScaleProgress& progress, int row, int rows, int base) {
  // Example: row 100 of 200 in the column pass reports 50 + 50 = 75; the 64-bit product keeps row
  // x 50 from overflowing. A null callback never cancels.
  return !progress || progress(base + int(int64_t(row) * 50 / rows));
}

// Rows of `height` lines from `width` to `newWidth` pixels.
bool ScaleRows(const uint8_t* source, ptrdiff_t sourceStride, int width, int height, uint8_t* out,
               ptrdiff_t outStride, int newWidth, const ScaleProgress& progress) {
  // Rows are copied one by one even at the same width, since the two strides may differ and
  // progress is still reported.
  if (width == newWidth) {
    for (int y = 0; y < height; ++y) {
      if (!Report(progress, y, height, 0)) return false;
      std::memcpy(out + y * outStride, source + y * sourceStride, size_t(width) * 4);
    }
    return true;
  }
  std::vector<Contribution> table = MakeContributions(width, newWidth);
  for (int y = 0; y < height; ++y) {
    if (!Report(progress, y, height, 0)) return false;
    const uint8_t* row = source + y * sourceStride;
    uint8_t* target = out + y * outStride;
    for (int x = 0; x < newWidth; ++x) {
      // Each of a pixel's four bytes is filtered on its own, stepping 4 bytes between neighbouring
      // pixels.
      for (int byte = 0; byte < 4; ++byte) target[x * 4 + byte] = Weighted(table[x], row + byte, 4);
    }
  }
  return true;
}

// Columns of `width` pixels from `height` to `newHeight` lines; row by row of the destination.
bool ScaleColumns(const uint8_t* source, ptrdiff_t stride, int width, int height, uint8_t* out,
                  int newHeight, const ScaleProgress& progress) {
  if (height == newHeight) {
    for (int y = 0; y < height; ++y) {
      if (!Report(progress, y, height, 50)) return false;
      std::memcpy(out + y * stride, source + y * stride, size_t(width) * 4);
    }
    return true;
  }
  std::vector<Contribution> table = MakeContributions(height, newHeight);
  for (int y = 0; y < newHeight; ++y) {
    if (!Report(progress, y, newHeight, 50)) return false;
    uint8_t* target = out + y * stride;
    // Each byte column is filtered down the buffer, stepping one row stride between samples.
    for (int x = 0; x < width * 4; ++x) target[x] = Weighted(table[y], source + x, stride);
  }
  return true;
}

}  // namespace

float LanczosKernel(float x) {
  if (std::fabs(x) > kKernelRadius) return 0.0f;
  return Sinc(x) * Sinc(x / kKernelRadius);
}

std::vector<Contribution> MakeContributions(int sourceLength, int destinationLength) {
  const double scale = double(destinationLength) / sourceLength;
  const bool minifying = scale < 1.0;
  // Example: 400 to 100 gives scale 0.25, a half width of 8 source samples and filterScale 0.25,
  // so destination 10 centres on source 40 with window 32 to 48. Enlarging keeps a half width of
  // 2.
  const double halfWidth = minifying ? kKernelRadius / scale : kKernelRadius;
  const double filterScale = minifying ? scale : 1.0;
  std::vector<Contribution> table;
  table.reserve(size_t(destinationLength));
  for (int i = 0; i < destinationLength; ++i) {
    const double centre = i / scale;
    int left = 0;
    int right = 0;
    ClampWindow(centre, halfWidth, sourceLength, left, right);
    table.push_back(PositiveRun(centre, filterScale, left, right));
  }
  return table;
}

std::optional<ScaledImage> ScaleTwoPass(const ImageView& source, int newWidth, int newHeight,
                                        const ScaleProgress& progress) {
  // Rejects a null buffer, non-positive sizes and a stride too short for the width's 4-byte
  // pixels.
  if (!source.pixels || source.width <= 0 || source.height <= 0 || newWidth <= 0 ||
      newHeight <= 0 || source.stride < ptrdiff_t(source.width) * 4) {
    return std::nullopt;
  }
  const ptrdiff_t stride = ptrdiff_t(newWidth) * 4;
  // The intermediate image has the new width and the original height, tightly packed.
  std::vector<uint8_t> between(size_t(stride) * size_t(source.height));
  if (!ScaleRows(source.pixels, source.stride, source.width, source.height, between.data(), stride,
                 newWidth, progress)) {
    return std::nullopt;
  }
  ScaledImage image;
  image.width = newWidth;
  image.height = newHeight;
  image.pixels.resize(size_t(stride) * size_t(newHeight));
  if (!ScaleColumns(between.data(), stride, newWidth, source.height, image.pixels.data(), newHeight,
                    progress)) {
    return std::nullopt;
  }
  return image;
}

bool UseTwoPassScaler() { return CurrentPlatformProfile().windowsVersion < kWindowsSeven; }

}  // namespace mv::config
