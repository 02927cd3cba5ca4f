#pragma once

// The code words of a QLA1 animation stream. A frame is a sequence of 32-bit words; each word is
// either a code (top byte 0, then a two-byte tag, then a count) or a literal pixel. The words are
// classified in the order of the enumeration below, which is the order the decoder tests them in.

#include <array>
#include <cstdint>

#include "platform/base/export.h"

namespace mv::qla {

enum class CodeKind : uint8_t {
  ClearRun,                 // 0x0001hhnn: hh * 255 + nn transparent pixels
  ShadeQuadRun,             // 0x00E2E2nn: nn payload words, groups r g b l1 l2 l3 -> 4 pixels
  ShadePairAlphaRun,        // 0x00E1E1nn: nn payload words, groups r g b a1 l2 a2 -> 2 pixels
  ShadePairRun,             // 0x00E0E0nn: nn payload words, groups r g b l2 -> 2 pixels
  RgbRun,                   // 0x00EBEBnn: nn payload words, groups r g b -> 1 pixel
  GreyAlphaRun,             // 0x00EEEEnn: nn payload words, groups v a -> 1 pixel
  GreyMaskRun,              // 0x00EFhhnn: nn payload words, one pixel per byte
  GreyFill,                 // 0x00F0hhnn: nn opaque grey pixels of level hh
  ColourFill,               // 0x00FEFEnn: one payload word, repeated nn times
  PreviousFrameCopy,        // 0x00FFFFnn: nn pixels from the same place in the previous frame
  PreviousFrameOffsetCopy,  // 0x00EDEDnn: one payload word (source index), previous frame
  FrameBackCopy,            // 0x00ECECnn: one payload word (source index), current frame
  StreamCopy,               // 0x005050nn: one payload word (word index into the data block)
  Literal,                  // anything else: the word is the pixel
};

inline constexpr int kCodeKindCount = 14;

// Tags and payload sizes, so writers and the decoder agree on one table.
inline constexpr uint32_t kClearRunTag = 0x00010000;
inline constexpr uint32_t kShadeQuadRunTag = 0x00E2E200;
inline constexpr uint32_t kShadePairAlphaRunTag = 0x00E1E100;
inline constexpr uint32_t kShadePairRunTag = 0x00E0E000;
inline constexpr uint32_t kRgbRunTag = 0x00EBEB00;
inline constexpr uint32_t kGreyAlphaRunTag = 0x00EEEE00;
inline constexpr uint32_t kGreyMaskRunTag = 0x00EF0000;
inline constexpr uint32_t kGreyFillTag = 0x00F00000;
inline constexpr uint32_t kColourFillTag = 0x00FEFE00;
inline constexpr uint32_t kPreviousFrameCopyTag = 0x00FFFF00;
inline constexpr uint32_t kPreviousFrameOffsetCopyTag = 0x00EDED00;
inline constexpr uint32_t kFrameBackCopyTag = 0x00ECEC00;
inline constexpr uint32_t kStreamCopyTag = 0x00505000;

constexpr CodeKind ClassifyWord(uint32_t word) {
  const uint32_t top = word >> 16;
  const uint32_t tag = word & 0xFFFFFF00u;
  if (top == 0x0001) return CodeKind::ClearRun;
  if (tag == kShadeQuadRunTag) return CodeKind::ShadeQuadRun;
  if (tag == kShadePairAlphaRunTag) return CodeKind::ShadePairAlphaRun;
  if (tag == kShadePairRunTag) return CodeKind::ShadePairRun;
  if (tag == kRgbRunTag) return CodeKind::RgbRun;
  if (tag == kGreyAlphaRunTag) return CodeKind::GreyAlphaRun;
  if (top == 0x00EF) return CodeKind::GreyMaskRun;
  if (top == 0x00F0) return CodeKind::GreyFill;
  if (tag == kColourFillTag) return CodeKind::ColourFill;
  if (tag == kPreviousFrameCopyTag) return CodeKind::PreviousFrameCopy;
  if (tag == kPreviousFrameOffsetCopyTag) return CodeKind::PreviousFrameOffsetCopy;
  if (tag == kFrameBackCopyTag) return CodeKind::FrameBackCopy;
  if (tag == kStreamCopyTag) return CodeKind::StreamCopy;
  return CodeKind::Literal;
}

// Payload words that follow a code word of this kind with count byte nn.
constexpr uint32_t PayloadWords(CodeKind kind, uint32_t nn) {
  switch (kind) {
    case CodeKind::ShadeQuadRun:
    case CodeKind::ShadePairAlphaRun:
    case CodeKind::ShadePairRun:
    case CodeKind::RgbRun:
    case CodeKind::GreyAlphaRun:
    case CodeKind::GreyMaskRun:
      return nn;
    case CodeKind::ColourFill:
    case CodeKind::PreviousFrameOffsetCopy:
    case CodeKind::FrameBackCopy:
    case CodeKind::StreamCopy:
      return 1;
    default:
      return 0;
  }
}

// Pixels a code word produces before clamping to what is left of the frame.
constexpr uint32_t PixelsProduced(CodeKind kind, uint32_t word) {
  const uint32_t nn = word & 0xFF;
  const uint32_t hh = (word >> 8) & 0xFF;
  switch (kind) {
    case CodeKind::ClearRun:
      return hh * 255 + nn;  // 255, not 256: streams in the wild rely on it
    case CodeKind::ShadeQuadRun:
      return 8 * nn / 3;
    case CodeKind::ShadePairAlphaRun:
    case CodeKind::RgbRun:
      return 4 * nn / 3;
    case CodeKind::ShadePairRun:
    case CodeKind::GreyAlphaRun:
      return 2 * nn;
    case CodeKind::GreyMaskRun:
      return 4 * nn;
    case CodeKind::Literal:
      return 1;
    default:
      return nn;
  }
}

// Short names for tools and test messages ("ClearRun", ..., "Literal").
MV_EXPORT const char* CodeKindName(CodeKind kind);

}  // namespace mv::qla
