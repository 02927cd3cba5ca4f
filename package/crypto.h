#pragma once

// The encryption of stored parts: AES-256 in CBC mode with an all-zero initialisation vector and
// PKCS#7 padding, applied twice (first-pass key, then second-pass key). The zero vector is part
// of the format; every package ever written depends on it.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/base/expected.h"
#include "platform/base/export.h"

namespace mv::nuvra {

// A key as the format uses it: its text copied into a zeroed 32-byte buffer.
using Key = std::array<uint8_t, 32>;
MV_EXPORT Key KeyFromText(std::string_view text);

struct KeyPair {
  Key first{};
  Key second{};
};

// Encrypts a part with both passes; the result is (n / 16 + 2) * 16 bytes long.
MV_EXPORT std::string EncryptStoredPart(std::string_view plain, const KeyPair& keys);

// Undoes EncryptStoredPart for mode 1, or hands mode-0 parts back as they are. Any other mode, a
// length that is not whole blocks, or bad padding is an error.
MV_EXPORT Expected<std::string> DecryptStoredPart(std::string_view stored, uint16_t mode,
                                                  const KeyPair& keys);

// How much of a stored part's end CheckStoredPartTail needs: four blocks, or the whole part
// when it is shorter.
inline constexpr size_t kStoredTailBytes = 64;

// Whether DecryptStoredPart would succeed on a part of storedLength bytes and give at least one
// byte, told from its last min(storedLength, kStoredTailBytes) bytes alone: the padding of each
// pass sits in that pass's last block, and a CBC block decrypts with nothing but the block before
// it. A caller can so check every part of a package before writing any, at four blocks a part.
MV_EXPORT Expected<void> CheckStoredPartTail(std::string_view tail, uint64_t storedLength,
                                             uint16_t mode, const KeyPair& keys);

}  // namespace mv::nuvra
