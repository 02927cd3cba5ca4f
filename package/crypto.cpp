#include "package/crypto.h"

#include <cryptopp/aes.h>
#include <cryptopp/filters.h>
#include <cryptopp/modes.h>

#include <cerrno>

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

}  // namespace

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
