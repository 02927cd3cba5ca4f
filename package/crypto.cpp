#include "package/crypto.h"

#include <cryptopp/aes.h>
#include <cryptopp/filters.h>
#include <cryptopp/modes.h>

#include <algorithm>
#include <cerrno>
#include <optional>

#include "package/format.h"

namespace mv::nuvra {
namespace {

constexpr uint8_t kZeroIv[CryptoPP::AES::BLOCKSIZE] = {};

std::string Encrypt(std::string_view plain, const Key& key) {
  CryptoPP::CBC_Mode<CryptoPP::AES>::Encryption cipher(key.data(), key.size(), kZeroIv);
  std::string out;
  out.reserve((plain.size() / 16 + 1) * 16);
  CryptoPP::StringSource source(
      reinterpret_cast<const uint8_t*>(plain.data()), plain.size(), true,
      new CryptoPP::StreamTransformationFilter(cipher, new CryptoPP::StringSink(out),
                                               CryptoPP::BlockPaddingSchemeDef::PKCS_PADDING));
  return out;
}

std::string Decrypt(std::string_view stored, const Key& key) {
  CryptoPP::CBC_Mode<CryptoPP::AES>::Decryption cipher(key.data(), key.size(), kZeroIv);
  std::string out;
  out.reserve(stored.size());
#ifdef MURAVEL_FUZZING
  // The fuzzer cannot forge padding through two cipher passes; let it past to reach the rest.
  constexpr auto kPadding = CryptoPP::BlockPaddingSchemeDef::NO_PADDING;
#else
  constexpr auto kPadding = CryptoPP::BlockPaddingSchemeDef::PKCS_PADDING;
#endif
  CryptoPP::StringSource source(
      reinterpret_cast<const uint8_t*>(stored.data()), stored.size(), true,
      new CryptoPP::StreamTransformationFilter(cipher, new CryptoPP::StringSink(out), kPadding));
  return out;
}

using Block = std::array<uint8_t, CryptoPP::AES::BLOCKSIZE>;

// One block of a CBC pass decrypted: the cipher's inverse of the block, XORed with the block
// before it (the zero vector before the first).
Block DecryptBlock(const CryptoPP::AES::Decryption& aes, const uint8_t* block,
                   const uint8_t* previous) {
  Block out;
  aes.ProcessBlock(block, out.data());
  if (previous) {
    for (size_t k = 0; k < out.size(); ++k) out[k] ^= previous[k];
  }
  return out;
}

// Whether the last block of a pass holds PKCS#7 padding, and how many bytes it pads.
size_t PaddingOf(const Block& last) {
  const size_t pad = last.back();
  if (pad == 0 || pad > last.size()) return 0;
  for (size_t k = last.size() - pad; k < last.size(); ++k) {
    if (last[k] != pad) return 0;
  }
  return pad;
}

}  // namespace

Expected<void> CheckStoredPartTail(std::string_view tail, uint64_t storedLength, uint16_t mode,
                                   const KeyPair& keys) {
  constexpr size_t kBlock = CryptoPP::AES::BLOCKSIZE;
  if (mode == kStoredPlain) {
    if (storedLength == 0) return Error{EINVAL, "stored part is empty"};
    return {};
  }
  if (mode != kStoredEncrypted) return Error{EINVAL, "unknown encryption mode"};
  if (storedLength == 0 || storedLength % kBlock != 0) {
    return Error{EINVAL, "stored part is not whole cipher blocks"};
  }
  if (tail.size() != std::min<uint64_t>(storedLength, kStoredTailBytes)) {
    return Error{EINVAL, "not the end of the stored part"};
  }
#ifdef MURAVEL_FUZZING
  (void)keys;
  return {};  // as DecryptStoredPart, which takes any padding while fuzzing
#else
  // Blocks are counted back from the end: 1 is the last; past the part's start is the zero vector.
  const auto* bytes = reinterpret_cast<const uint8_t*>(tail.data());
  const uint64_t count = storedLength / kBlock;
  auto fromEnd = [&](uint64_t back) -> const uint8_t* {
    return back > count ? nullptr : bytes + tail.size() - back * kBlock;
  };
  Error broken{EINVAL, "stored part does not decrypt"};
  CryptoPP::AES::Decryption outer(keys.second.data(), keys.second.size());
  CryptoPP::AES::Decryption inner(keys.first.data(), keys.first.size());
  // The inner pass's output is whole blocks, so the outer padding is always one whole block.
  if (count < 2 || PaddingOf(DecryptBlock(outer, fromEnd(1), fromEnd(2))) != kBlock) return broken;
  const Block innerLast = DecryptBlock(outer, fromEnd(2), fromEnd(3));
  const std::optional<Block> innerBefore =
      count >= 3 ? std::optional<Block>(DecryptBlock(outer, fromEnd(3), fromEnd(4))) : std::nullopt;
  const size_t pad =
      PaddingOf(DecryptBlock(inner, innerLast.data(), innerBefore ? innerBefore->data() : nullptr));
  if (pad == 0 || (count - 1) * kBlock == pad) return broken;
  return {};
#endif
}

Key KeyFromText(std::string_view text) {
  Key key{};
  std::memcpy(key.data(), text.data(), std::min(text.size(), key.size()));
  return key;
}

std::string EncryptStoredPart(std::string_view plain, const KeyPair& keys) {
  return Encrypt(Encrypt(plain, keys.first), keys.second);
}

Expected<std::string> DecryptStoredPart(std::string_view stored, uint16_t mode,
                                        const KeyPair& keys) {
  if (mode == kStoredPlain) return std::string(stored);
  if (mode != kStoredEncrypted) return Error{EINVAL, "unknown encryption mode"};
  if (stored.empty() || stored.size() % CryptoPP::AES::BLOCKSIZE != 0) {
    return Error{EINVAL, "stored part is not whole cipher blocks"};
  }
  try {
    std::string inner = Decrypt(stored, keys.second);
    if (inner.empty() || inner.size() % CryptoPP::AES::BLOCKSIZE != 0) {
      return Error{EINVAL, "stored part decrypts to a damaged inner part"};
    }
    return Decrypt(inner, keys.first);
  } catch (const CryptoPP::Exception& e) {
    return Error{EINVAL, std::string("stored part does not decrypt: ") + e.what()};
  }
}

}  // namespace mv::nuvra
