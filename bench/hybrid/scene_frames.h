#pragma once

// Frames of the animations the layered-animation benchmarks decode and play, made by code.
//
// The typical scene is what layered animations usually hold, at 1920 x 1080: a still, textured
// backdrop over the upper half, a flat sky band, a transparent lower half with sprites moving
// across it, and a small area of fresh detail every frame. The sprite is a soft-edged disc
// circling inside its own transparent square.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "hybrid/qla/encoder.h"

namespace mv::bench {

inline constexpr uint32_t kSceneWidth = 1920;
inline constexpr uint32_t kSceneHeight = 1080;

inline uint32_t Noise(uint32_t x) {
  x ^= x >> 16;
  x *= 0x7FEB352Du;
  x ^= x >> 15;
  x *= 0x846CA68Bu;
  return x ^ (x >> 16);
}

// Draws a soft-edged disc of radius 40 (its rim half transparent) centred at (cx, cy).
inline void DrawDisc(std::vector<uint32_t>& frame, uint32_t width, uint32_t height, int cx, int cy,
                     uint32_t red) {
  for (int dy = -40; dy <= 40; ++dy) {
    for (int dx = -40; dx <= 40; ++dx) {
      const int x = cx + dx, y = cy + dy;
      const int d2 = dx * dx + dy * dy;
      if (x < 0 || x >= static_cast<int>(width) || y < 0 || y >= static_cast<int>(height) ||
          d2 > 1600) {
        continue;
      }
      const uint32_t alpha = d2 > 1300 ? 128 : 255;
      frame[static_cast<size_t>(y) * width + x] =
          qla::Premultiply(alpha << 24 | red << 16 | static_cast<uint32_t>(dx + 100) << 8 |
                           static_cast<uint32_t>(dy + 100));
    }
  }
}

inline std::vector<uint32_t> TypicalSceneFrame(int f) {
  constexpr uint32_t kWidth = kSceneWidth, kHeight = kSceneHeight;
  std::vector<uint32_t> frame(size_t{kWidth} * kHeight, 0);
  for (uint32_t y = 0; y < kHeight / 2; ++y) {
    for (uint32_t x = 0; x < kWidth; ++x) {
      uint32_t& px = frame[y * kWidth + x];
      if (y < 120) {
        px = 0xFF6090C0;  // sky
      } else {
        const uint32_t n = Noise(y * kWidth + x) & 0x1F;
        px = 0xFF000000u | (80 + n) << 16 | (60 + (x >> 4) % 64) << 8 | (40 + (y & 63));
      }
    }
  }
  for (int s = 0; s < 6; ++s) {  // sprites
    const int cx = (150 + 300 * s + 9 * f * (s + 1)) % static_cast<int>(kWidth);
    DrawDisc(frame, kWidth, kHeight, cx, 620 + 70 * s, 40u * s + 30);
  }
  for (uint32_t y = 300; y < 400; ++y) {  // fresh detail
    for (uint32_t x = 1500; x < 1700; ++x) {
      frame[y * kWidth + x] = 0xFF000000u | (Noise(x * 31 + y * 7 + f * 100003) & 0xFFFFFF);
    }
  }
  return frame;
}

// Frame f of a 256 x 256 sprite: the disc circling once every `frames` frames.
inline std::vector<uint32_t> SpriteFrame(int f, int frames) {
  constexpr uint32_t kSide = 256;
  std::vector<uint32_t> frame(size_t{kSide} * kSide, 0);
  const double turn = 2.0 * 3.14159265358979 * f / frames;
  DrawDisc(frame, kSide, kSide, 128 + static_cast<int>(80 * std::cos(turn)),
           128 + static_cast<int>(80 * std::sin(turn)), 200);
  return frame;
}

}  // namespace mv::bench
