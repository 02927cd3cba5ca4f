// Writes the vignette picture the Vignette effect multiplies with: white in the middle, falling
// off smoothly to a quarter brightness in the corners.

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "platform/media/picture.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_vignette OUT.png\n");
    return 2;
  }
  constexpr int kSize = 256;
  auto picture = mv::MakePicture(kSize, kSize);
  if (!picture) return 1;
  for (int y = 0; y < kSize; ++y) {
    for (int x = 0; x < kSize; ++x) {
      double dx = (x + 0.5) / kSize * 2 - 1, dy = (y + 0.5) / kSize * 2 - 1;
      double d = std::min(1.0, std::sqrt(dx * dx + dy * dy) / std::sqrt(2.0));
      double fall = std::clamp((d - 0.45) / 0.55, 0.0, 1.0);
      auto level = static_cast<uint8_t>(std::lround(255 * (1 - 0.75 * fall * fall)));
      uint8_t* p = picture->Row(y) + x * 4;
      p[0] = p[1] = p[2] = level;
      p[3] = 255;
    }
  }
  if (!mv::SavePng(*picture, argv[1])) {
    std::fprintf(stderr, "make_vignette: cannot write %s\n", argv[1]);
    return 1;
  }
  return 0;
}
