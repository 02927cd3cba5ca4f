// A separable two-pass resampler for 32-bit pictures: every row is resampled to the new width,
// then every column of that intermediate picture to the new height. The kernel is Lanczos with
// a = 2, but only the run of positive weights around each centre is used, so no pixel ever
// rings past its neighbours. Weights are 16-bit fixed point (1.0 is 65535), so the inner loops
// are integer multiply-adds, and a flat 255 comes out as 254.
//
// The thumbnails use it on systems older than Windows 7 (UseTwoPassScaler); newer ones get the
// system's own smooth stretch. It holds no Qt and no state, so any thread may call it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace mv::config {

// Pixels of a picture that someone else owns: 4 bytes a pixel (blue, green, red, alpha, each
// resampled alike), rows top first, `stride` bytes apart.
struct ImageView {
  const uint8_t* pixels = nullptr;
  int width = 0;
  int height = 0;
  ptrdiff_t stride = 0;
};

// A picture the scaler made: stride = width * 4.
struct ScaledImage {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> pixels;
  ptrdiff_t stride() const { return ptrdiff_t(width) * 4; }
};

// The source samples behind one destination pixel of a pass and their weights (65535 = 1.0).
struct Contribution {
  int left = 0;
  int right = 0;                  // inclusive
  std::vector<uint32_t> weights;  // weights[k - left] for k in [left, right]
};

// Called once per row of each pass: 0 to 49 while rows are resampled, 50 to 99 while columns
// are. Returning false abandons the scaling.
using ScaleProgress = std::function<bool(int percent)>;

// The kernel: sinc(x) * sinc(x / 2) for |x| <= 2, else 0 (single precision).
float LanczosKernel(float x);

// The contributions of a pass from `sourceLength` samples to `destinationLength`, one per
// destination sample. Both lengths must be positive.
std::vector<Contribution> MakeContributions(int sourceLength, int destinationLength);

// The picture at the new size; nothing when a size is not positive, the source has no pixels or
// a stride too small for its width, or `progress` abandoned the work.
std::optional<ScaledImage> ScaleTwoPass(const ImageView& source, int newWidth, int newHeight,
                                        const ScaleProgress& progress = {});

// Whether thumbnails go through ScaleTwoPass: on a platform profile older than Windows 7.
bool UseTwoPassScaler();

}  // namespace mv::config
