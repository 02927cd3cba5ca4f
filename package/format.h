#pragma once

// The byte layout of a .nuvra package. Every integer is little-endian; texts are UTF-16LE with a
// terminating zero unit. The file is a row of blocks (a 32-bit length, then that many bytes):
//
//   magic, notice, check, directory (nine offsets E0..E8), header (E0), group length,
//   preview (E1), two reserved blocks (E2, E3), copyright (E4), permissions (E5),
//   file table (E6), name table (E7), data marker (E8), then one record per content file.
//
// A record holds the first 2 MiB of its file encrypted (the stored part) and the rest as is.

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "platform/base/export.h"

namespace mv::nuvra {

// Block lengths above this are invalid.
inline constexpr uint32_t kMaxBlockLength = 262144000;

// The magic block holds these 11 characters and a zero byte.
inline constexpr char kMagic[] = "HV\\Nuvra\\06";
static_assert(sizeof(kMagic) == 12);

inline constexpr uint32_t kCheckBlockLength = 12;
inline constexpr uint32_t kDirectoryLength = 36;
inline constexpr uint32_t kHeaderLength = 2048;
inline constexpr uint32_t kFileTableLength = 24;
inline constexpr uint32_t kDataMarker = 10;
inline constexpr size_t kDirectoryEntries = 9;

// The first 2 MiB of every content file are encrypted; two passes of PKCS#7 padding add at most
// 32 bytes.
inline constexpr uint64_t kStoredPartLimit = 2097152;
inline constexpr uint64_t kMaxStoredLength = kStoredPartLimit + 32;

// What this player understands and what this writer stamps.
inline constexpr uint32_t kPlayerVersion = 300;
inline constexpr uint32_t kPackagerVersion = 300;

// Content kinds (header field Mode).
enum class Kind : int16_t {
  kWebShortcut = 0,
  kVideo = 1,
  kTriggers = 2,
  kPlugin = 4,
  kHybrid = 5,
};

// Encryption modes of the file table.
inline constexpr uint16_t kStoredPlain = 0;
inline constexpr uint16_t kStoredEncrypted = 1;

// Field offsets inside the 2048-byte header block.
namespace header {
inline constexpr size_t kPackagerVersion = 0;
inline constexpr size_t kRequiredVersion = 4;
inline constexpr size_t kMode = 14;
inline constexpr size_t kIdentity = 16;
inline constexpr size_t kBuildTime = 32;
inline constexpr size_t kDescription = 48;
inline constexpr size_t kName = 1248;
inline constexpr size_t kAuthorName = 1448;
inline constexpr size_t kAuthorLink = 1648;
// Field sizes in UTF-16 units.
inline constexpr size_t kDescriptionUnits = 600;
inline constexpr size_t kNameUnits = 100;
inline constexpr size_t kAuthorNameUnits = 100;
inline constexpr size_t kAuthorLinkUnits = 200;
static_assert(kAuthorLink + 2 * kAuthorLinkUnits == kHeaderLength);
static_assert(kDescription + 2 * kDescriptionUnits == kName);
}  // namespace header

// The 2048-byte header with typed access to its fields.
struct MV_EXPORT HeaderBlock {
  std::array<uint8_t, kHeaderLength> bytes{};

  uint32_t packagerVersion() const { return U32(header::kPackagerVersion); }
  uint32_t requiredVersion() const { return U32(header::kRequiredVersion); }
  int16_t mode() const { return static_cast<int16_t>(U16(header::kMode)); }
  std::u16string description() const {
    return Text(header::kDescription, header::kDescriptionUnits);
  }
  std::u16string name() const { return Text(header::kName, header::kNameUnits); }
  std::u16string authorName() const { return Text(header::kAuthorName, header::kAuthorNameUnits); }
  std::u16string authorLink() const { return Text(header::kAuthorLink, header::kAuthorLinkUnits); }
  const uint8_t* identity() const { return bytes.data() + header::kIdentity; }

  void setU32(size_t at, uint32_t value);
  void setU16(size_t at, uint16_t value);
  void setText(size_t at, size_t units, std::u16string_view text);  // cut to units - 1
  uint32_t U32(size_t at) const;
  uint16_t U16(size_t at) const;
  std::u16string Text(size_t at, size_t units) const;
};

// Little-endian helpers for the writer and the reader.
inline uint32_t LoadU32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
inline uint16_t LoadU16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
inline void StoreU32(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
  p[2] = uint8_t(v >> 16);
  p[3] = uint8_t(v >> 24);
}
inline void StoreU16(uint8_t* p, uint16_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
}

// The header check value over a header block's bytes. It is a checksum against damage in
// transit, not proof of who made the package: anybody can compute it.
MV_EXPORT uint32_t HeaderCheckValue(const uint8_t* bytes, size_t length);

// The identity in its registry text form: braces, upper-case hexadecimal, 38 characters.
MV_EXPORT std::string IdentityText(const uint8_t* guid16);

// The texts of a UTF-16LE zero-terminated byte run (up to the first zero unit).
MV_EXPORT std::u16string TextFromBytes(const uint8_t* bytes, size_t length);

}  // namespace mv::nuvra
