#pragma once

// Small generated picture sequences (premultiplied 0xAARRGGBB frames) that together call for every
// code word the encoder can choose: a moving sprite with transparency, a fade, and a still
// background with a sliding block. The round-trip tests and the fuzzer's seeds use them.

#include <cstdint>
#include <vector>

namespace mv::qla::samples {

using Frame = std::vector<uint32_t>;

struct Sequence {
  const char* name;
  uint32_t width, height;
  std::vector<Frame> frames;
  // What the frames after the first must at least achieve: a moving sprite and a still
  // background are mostly copies; a fade of colours leaves only literals for its colour half.
  uint64_t pixels_per_word = 1;
};

std::vector<Sequence> Corpus();

}  // namespace mv::qla::samples
