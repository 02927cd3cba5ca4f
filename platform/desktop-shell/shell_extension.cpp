/*
 * Converts class ids between their 16-byte GUID form and the braced 38-character text used in
 * registry key names, and builds the registration key under which a class's library path is found.
 * ParseGuid checks the layout first, then reads each dash-separated group with ParseHex and splits
 * the last two groups into the eight data4 bytes; FormatGuid writes the same layout back in upper
 * case.
 */
#include "platform/desktop-shell/shell_extension.h"

#include <cstdio>

namespace mv::com {
namespace {

// Accepts digits of either case and fails on any other character; an empty view gives 0, so
// callers must fix the length themselves.
std::optional<uint64_t> ParseHex(std::string_view text) {
  uint64_t value = 0;
  for (char c : text) {
    int digit = c >= '0' && c <= '9'   ? c - '0'
                : c >= 'a' && c <= 'f' ? c - 'a' + 10
                : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                       : -1;
    if (digit < 0) return std::nullopt;
    value = value << 4 | static_cast<uint64_t>(digit);
  }
  return value;
}

}  // namespace

std::optional<GUID> ParseGuid(std::string_view text) {
  // {8-4-4-4-12}
  if (text.size() != 38 || text.front() != '{' || text.back() != '}') return std::nullopt;
  // With the brace at 0, the dashes sit at 9, 14, 19 and 24, so the groups start at 1, 10, 15, 20
  // and 25 with lengths 8, 4, 4, 4 and 12.
  if (text[9] != '-' || text[14] != '-' || text[19] != '-' || text[24] != '-') return std::nullopt;
  auto d1 = ParseHex(text.substr(1, 8));
  auto d2 = ParseHex(text.substr(10, 4));
  auto d3 = ParseHex(text.substr(15, 4));
  auto d4a = ParseHex(text.substr(20, 4));
  auto d4b = ParseHex(text.substr(25, 12));
  if (!d1 || !d2 || !d3 || !d4a || !d4b) return std::nullopt;
  GUID guid;
  guid.data1 = static_cast<uint32_t>(*d1);
  guid.data2 = static_cast<uint16_t>(*d2);
  guid.data3 = static_cast<uint16_t>(*d3);
  // The fourth group's two bytes and the last group's six form data4 in text order: for
  // "{00000001-0000-0000-C000-000000000046}", d4a is 0xC000, giving 0xC0 then 0x00, and the shift
  // for i = 5 is 0, putting 0x46 in data4[7].
  guid.data4[0] = static_cast<uint8_t>(*d4a >> 8);
  guid.data4[1] = static_cast<uint8_t>(*d4a);
  for (int i = 0; i < 6; ++i) guid.data4[2 + i] = static_cast<uint8_t>(*d4b >> (40 - 8 * i));
  return guid;
}

std::string FormatGuid(const GUID& g) {
  // 38 characters plus the terminator.
  char text[39];
  std::snprintf(text, sizeof text, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", g.data1,
                g.data2, g.data3, g.data4[0], g.data4[1], g.data4[2], g.data4[3], g.data4[4],
                g.data4[5], g.data4[6], g.data4[7]);
  return text;
}

std::string ClassServerKey(const GUID& clsid) {
  return "CLSID\\" + FormatGuid(clsid) + "\\InprocServer32";
}

}  // namespace mv::com
