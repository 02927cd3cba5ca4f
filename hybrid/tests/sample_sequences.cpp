#include "hybrid/tests/sample_sequences.h"

#include <cmath>

#include "hybrid/qla/encoder.h"

namespace mv::qla::samples {
namespace {

uint32_t Argb(uint32_t a, uint32_t r, uint32_t g, uint32_t b) {
  return Premultiply(a << 24 | r << 16 | g << 8 | b);
}

// A 12 x 10 ball with a soft grey shadow and a coloured, partly transparent body, moving over a
// transparent field.
Sequence SpriteSequence() {
  Sequence s{"sprite", 96, 40, {}, 50};
  for (int f = 0; f < 8; ++f) {
    Frame frame(s.width * s.height, 0);
    const int left = 5 + 7 * f, top = 10 + (f % 3);
    for (int y = 0; y < 10; ++y) {
      for (int x = 0; x < 12; ++x) {
        const int dx = x - 6, dy = y - 5;
        const int d2 = dx * dx + dy * dy;
        if (d2 > 30) continue;
        uint32_t& px = frame[(top + y) * s.width + left + x];
        if (d2 > 20) {
          px = Argb(90, 40, 40, 40);  // shadow ring: grey with one alpha
        } else {
          px = Argb(d2 > 12 ? 200 : 255, 200 - 9 * d2, 30 + 5 * x, 90 + 7 * y);
        }
      }
    }
    // A grey anti-aliased mark whose alpha follows its level, as mask pictures have.
    for (int x = 0; x < 16; ++x) {
      const uint32_t v = 16 * x + 15;
      const uint32_t alpha = static_cast<uint32_t>(std::sqrt(v * 255.0) + 0.5);
      frame[2 * s.width + 70 + x] = alpha << 24 | v << 16 | v << 8 | v;
    }
    s.frames.push_back(std::move(frame));
  }
  return s;
}

// A picture fading out: a grey gradient whose alpha falls off to the right above, colours below.
Sequence FadeSequence() {
  Sequence s{"fade", 64, 24, {}};
  for (int f = 0; f < 6; ++f) {
    const uint32_t alpha = 255 - 40 * f;  // down to 55
    Frame frame(s.width * s.height);
    for (uint32_t y = 0; y < s.height; ++y) {
      for (uint32_t x = 0; x < s.width; ++x) {
        const uint32_t grey = (x * 4) & 0xFF;
        frame[y * s.width + x] = y < 12 ? Argb(alpha - x / 2, grey, grey, grey)
                                        : Argb(alpha, x * 3, 255 - x * 2, (x * y) & 0xFF);
      }
    }
    s.frames.push_back(std::move(frame));
  }
  return s;
}

// A busy background that stays where it is, flat areas, and a block that slides over it.
Sequence StaticRegionsSequence() {
  Sequence s{"static", 80, 48, {}, 20};
  Frame base(s.width * s.height);
  for (uint32_t y = 0; y < s.height; ++y) {
    for (uint32_t x = 0; x < s.width; ++x) {
      uint32_t& px = base[y * s.width + x];
      if (y < 8) {
        px = Argb(255, 0x80, 0x80, 0x80);  // grey band
      } else if (y < 12) {
        px = Argb(255, 10, 120, 200);  // coloured band
      } else {
        px = Argb(255, (x * 37 + y * 11) & 0xFF, (x * y) & 0xFF, (x ^ y) * 5 & 0xFF);
      }
    }
  }
  for (int f = 0; f < 6; ++f) {
    Frame frame = base;
    for (uint32_t y = 20; y < 30; ++y) {
      for (uint32_t x = 0; x < 14; ++x) {
        frame[y * s.width + 10 + 6 * f + x] = Argb(255, 250 - 9 * x, 17 * (y - 20), 60 + x);
      }
    }
    frame[45 * s.width + f] = 0x00FFFF01;  // a pixel that reads like a code word
    s.frames.push_back(std::move(frame));
  }
  return s;
}

}  // namespace

std::vector<Sequence> Corpus() {
  return {SpriteSequence(), FadeSequence(), StaticRegionsSequence()};
}

}  // namespace mv::qla::samples
