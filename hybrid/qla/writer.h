#pragma once

// Writes QLA1 streams word by word. The encoder builds on it, and tests use it to lay down exactly
// the code words a case needs, including kinds the encoder never picks and counts it would never
// choose (runs that overrun the frame, payloads past the end of the data).

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "hybrid/qla/code_words.h"
#include "platform/base/export.h"

namespace mv::qla {

class MV_EXPORT StreamWriter {
 public:
  StreamWriter(uint32_t width, uint32_t height) : width_(width), height_(height) {}

  // Starts a frame: its offset is the index of the next word written.
  void BeginFrame();
  // Adds a frame offset of any value (for offsets that point elsewhere or past the data).
  void AddFrameOffset(uint32_t word_index) { offsets_.push_back(word_index); }

  // One raw word; classified and counted as the decoder would read it when it is a code word.
  void Word(uint32_t word);
  // Raw words that the decoder reads as payload or as a StreamCopy source (not counted).
  void PayloadBytes(std::span<const uint8_t> bytes);  // padded with 0 to whole words
  void PayloadWord(uint32_t word) { words_.push_back(word); }

  void ClearRun(uint32_t hh, uint32_t nn) { Word(kClearRunTag | (hh & 0xFF) << 8 | (nn & 0xFF)); }
  // A run that takes nn payload words from `bytes` (missing bytes are 0, extra bytes dropped).
  void PayloadRun(uint32_t tag, uint32_t nn, std::span<const uint8_t> bytes);
  void GreyMaskRun(uint32_t alpha, std::span<const uint8_t> levels);  // levels.size() % 4 == 0
  void GreyFill(uint32_t level, uint32_t nn) {
    Word(kGreyFillTag | (level & 0xFF) << 8 | (nn & 0xFF));
  }
  void ColourFill(uint32_t nn, uint32_t pixel);
  void PreviousFrameCopy(uint32_t nn) { Word(kPreviousFrameCopyTag | (nn & 0xFF)); }
  void PreviousFrameOffsetCopy(uint32_t nn, uint32_t from);
  void FrameBackCopy(uint32_t nn, uint32_t from);
  void StreamCopy(uint32_t nn, uint32_t word_index);
  // A pixel; one that would read as a code word goes out as a ColourFill of 1.
  void Pixel(uint32_t pixel);

  // Index of the next word to be written.
  uint32_t word_index() const { return static_cast<uint32_t>(words_.size()); }
  uint32_t frame_count() const { return static_cast<uint32_t>(offsets_.size()); }
  const std::array<uint64_t, kCodeKindCount>& counts() const { return counts_; }

  // The whole file: header, offset table, data block.
  std::string Finish() const;

 private:
  uint32_t width_;
  uint32_t height_;
  std::vector<uint32_t> offsets_;
  std::vector<uint32_t> words_;
  std::array<uint64_t, kCodeKindCount> counts_{};
};

}  // namespace mv::qla
