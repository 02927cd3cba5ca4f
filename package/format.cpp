/*
 * Implements the header block's field access on top of the little-endian helpers, along with
 * zero-terminated UTF-16 texts, the header check value and the identity's text form.
 */
#include "package/format.h"

#include <cstdio>

namespace mv::nuvra {

uint32_t HeaderBlock::U32(size_t at) const { return LoadU32(bytes.data() + at); }
uint16_t HeaderBlock::U16(size_t at) const { return LoadU16(bytes.data() + at); }
void HeaderBlock::setU32(size_t at, uint32_t value) { StoreU32(bytes.data() + at, value); }
void HeaderBlock::setU16(size_t at, uint16_t value) { StoreU16(bytes.data() + at, value); }

void HeaderBlock::setText(size_t at, size_t units, std::u16string_view text) {
  // The whole field is zeroed first and at most units - 1 units are written, so a text always ends
  // in a zero unit; with 100 units, a 150-unit text keeps its first 99.
  std::memset(bytes.data() + at, 0, units * 2);
  size_t count = std::min(text.size(), units - 1);
  for (size_t i = 0; i < count; ++i) StoreU16(bytes.data() + at + 2 * i, text[i]);
}

std::u16string HeaderBlock::Text(size_t at, size_t units) const {
  return TextFromBytes(bytes.data() + at, units * 2);
}

std::u16string TextFromBytes(const uint8_t* bytes, size_t length) {
  std::u16string out;
  // A trailing odd byte is ignored, as is everything after the first zero unit.
  for (size_t i = 0; i + 1 < length; i += 2) {
    char16_t unit = LoadU16(bytes + i);
    if (unit == 0) break;
    out.push_back(unit);
  }
  return out;
}

uint32_t HeaderCheckValue(const uint8_t* bytes, size_t length) {
  // Each byte weighs by its place in a cycle of seven, and zero bytes still count through the +1,
  // so a shifted or zeroed field changes the sum.
  static constexpr uint32_t kWeights[7] = {3, 5, 7, 11, 13, 17, 19};
  uint32_t sum = 0x4E56;
  for (size_t i = 0; i < length; ++i) {
    // Example: a single zero byte gives 0x4E56 + 1 * 3 = 0x4E59, which rotates left by one to
    // 0x9CB2.
    sum += (uint32_t(bytes[i]) + 1) * kWeights[i % 7];
    sum = (sum << 1) | (sum >> 31);
  }
  return sum;
}

std::string IdentityText(const uint8_t* g) {
  // The 38 characters and the terminator fit in 40 bytes; the first field reads four bytes
  // little-endian, the next two read two bytes each, and the last eight are printed in order.
  char text[40];
  std::snprintf(text, sizeof text, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", LoadU32(g),
                LoadU16(g + 4), LoadU16(g + 6), g[8], g[9], g[10], g[11], g[12], g[13], g[14],
                g[15]);
  return text;
}

}  // namespace mv::nuvra
