/*
 * Builds a QLA1 stream in memory: each frame's start goes into offsets_ as a word index, code and
 * payload words go into words_, and Finish joins header, offset table and data block into one byte
 * string. Only Word classifies and counts what it appends, so payload added by PayloadBytes or
 * PayloadWord never reaches counts(). BeginFrame must come before a frame's first word for its
 * offset to point there.
 */
#include "hybrid/qla/writer.h"

#include <cstring>

namespace mv::qla {

void StreamWriter::BeginFrame() { offsets_.push_back(word_index()); }

void StreamWriter::Word(uint32_t word) {
  words_.push_back(word);
  ++counts_[static_cast<int>(ClassifyWord(word))];
}

void StreamWriter::PayloadBytes(std::span<const uint8_t> bytes) {
  // Four bytes go into each word, lowest byte first; a tail of one to three bytes leaves the upper
  // bytes 0, so 5 bytes make 2 words.
  for (size_t i = 0; i < bytes.size(); i += 4) {
    uint32_t word = 0;
    for (size_t k = 0; k < 4 && i + k < bytes.size(); ++k) word |= uint32_t{bytes[i + k]} << 8 * k;
    words_.push_back(word);
  }
}

void StreamWriter::PayloadRun(uint32_t tag, uint32_t nn, std::span<const uint8_t> bytes) {
  // Cut to the 8 bits the code word carries, so nn 300 becomes 44 and exactly 44 payload words
  // follow.
  nn &= 0xFF;
  Word(tag | nn);
  std::vector<uint8_t> payload(size_t{nn} * 4, 0);
  std::memcpy(payload.data(), bytes.data(), std::min(bytes.size(), payload.size()));
  PayloadBytes(payload);
}

void StreamWriter::GreyMaskRun(uint32_t alpha, std::span<const uint8_t> levels) {
  const uint32_t nn = static_cast<uint32_t>(levels.size() / 4);
  PayloadRun(kGreyMaskRunTag | (alpha & 0xFF) << 8, nn, levels);
}

void StreamWriter::ColourFill(uint32_t nn, uint32_t pixel) {
  Word(kColourFillTag | (nn & 0xFF));
  PayloadWord(pixel);
}

void StreamWriter::PreviousFrameOffsetCopy(uint32_t nn, uint32_t from) {
  Word(kPreviousFrameOffsetCopyTag | (nn & 0xFF));
  PayloadWord(from);
}

void StreamWriter::FrameBackCopy(uint32_t nn, uint32_t from) {
  Word(kFrameBackCopyTag | (nn & 0xFF));
  PayloadWord(from);
}

void StreamWriter::StreamCopy(uint32_t nn, uint32_t word_index) {
  Word(kStreamCopyTag | (nn & 0xFF));
  PayloadWord(word_index);
}

void StreamWriter::Pixel(uint32_t pixel) {
  if (ClassifyWord(pixel) == CodeKind::Literal) {
    Word(pixel);
  } else {
    ColourFill(1, pixel);
  }
}

std::string StreamWriter::Finish() const {
  // Word 0 is a placeholder that the magic's four bytes overwrite.
  std::vector<uint32_t> file = {0, width_, height_, frame_count()};
  std::memcpy(file.data(), "QLA1", 4);
  file.insert(file.end(), offsets_.begin(), offsets_.end());
  file.insert(file.end(), words_.begin(), words_.end());
  std::string bytes(file.size() * 4, '\0');
  std::memcpy(bytes.data(), file.data(), bytes.size());
  return bytes;
}

}  // namespace mv::qla
