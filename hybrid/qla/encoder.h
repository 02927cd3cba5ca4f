#pragma once

// Turns a sequence of pictures into a QLA1 stream. The encoder is lossless: decoding frame i of
// its output gives back exactly the premultiplied pixels of picture i.
//
// For each stretch of a frame it picks the cheapest code word the format offers: ClearRun for
// transparency, GreyFill and ColourFill for repeated pixels, PreviousFrameCopy for what stayed
// where it was, PreviousFrameOffsetCopy for what moved, GreyMaskRun, GreyAlphaRun and RgbRun for
// detail, and literal pixels for the rest. It never writes the lightness runs (they are lossy),
// FrameBackCopy or StreamCopy.

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "hybrid/qla/code_words.h"
#include "hybrid/qla/writer.h"
#include "platform/base/expected.h"
#include "platform/base/export.h"

namespace mv::qla {

// The kinds the encoder may emit.
inline constexpr std::array<CodeKind, 9> kEncoderKinds = {CodeKind::ClearRun,
                                                          CodeKind::RgbRun,
                                                          CodeKind::GreyAlphaRun,
                                                          CodeKind::GreyMaskRun,
                                                          CodeKind::GreyFill,
                                                          CodeKind::ColourFill,
                                                          CodeKind::PreviousFrameCopy,
                                                          CodeKind::PreviousFrameOffsetCopy,
                                                          CodeKind::Literal};

enum EncoderErrorCode : int {
  kEncoderBadSize = 3101,        // a side is 0 or above 4000, or a frame has the wrong size
  kEncoderTooManyFrames = 3102,  // more than 500 frames
};

// 0xAARRGGBB with straight alpha to premultiplied (each colour times alpha / 255, rounded), and
// back (rounded, at most 255; alpha 0 gives 0).
MV_EXPORT uint32_t Premultiply(uint32_t straight);
MV_EXPORT uint32_t Unpremultiply(uint32_t premultiplied);

class MV_EXPORT StreamEncoder {
 public:
  // Fails (in AddFrame) unless both sides are 1 to 4000.
  StreamEncoder(uint32_t width, uint32_t height);
  ~StreamEncoder();
  StreamEncoder(StreamEncoder&&) noexcept;

  // Appends a frame of width * height premultiplied 0xAARRGGBB pixels, rows top-down.
  Expected<void> AddFrame(std::span<const uint32_t> pixels);

  uint32_t frame_count() const { return writer_.frame_count(); }
  // Code words written so far, by CodeKind.
  const std::array<uint64_t, kCodeKindCount>& counts() const { return writer_.counts(); }
  // The whole stream file.
  std::string Finish() const { return writer_.Finish(); }

 private:
  class FrameCoder;

  uint32_t width_;
  uint32_t height_;
  StreamWriter writer_;
  std::vector<uint32_t> previous_;
  std::vector<int32_t> match_table_;  // hash of 4 pixels of the previous frame -> position
};

}  // namespace mv::qla
