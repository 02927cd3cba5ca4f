#include "package/keys.h"

#include <mutex>
#include <string>

#ifndef MURAVEL_FUZZING
#include "common/settings_names.h"
#include "common/store/settings_store.h"
#endif

namespace mv::nuvra {
namespace {

constexpr char kFirstKeyDefault[] = "Pm7vKq2LwX9tRb4NcY8dHj3FsZ6gTe1A";

// The second key's default is kept in pieces so it does not sit in the binary as one string.
std::string SecondKeyDefault() {
  static constexpr const char* kPieces[] = {"Wr5T", "z8Qm", "3Lh6", "Xp1N",
                                            "c9Vd", "4Bk7", "Fs2G", "j0Ya"};
  std::string text;
  for (const char* piece : kPieces) text += piece;
  return text;
}

std::string ReadKeySetting(const char* name, const std::string& fallback) {
#ifdef MURAVEL_FUZZING
  (void)name;  // the fuzzer runs without a settings hive
  return fallback;
#else
  return ReadSetting(KeyPath(settings::kProduct), name, fallback);
#endif
}

}  // namespace

const KeyPair& PackageKeys() {
  static std::once_flag once;
  static KeyPair keys;
  std::call_once(once, [] {
    keys.first = KeyFromText(ReadKeySetting(kFirstKeyValue, kFirstKeyDefault));
    keys.second = KeyFromText(ReadKeySetting(kSecondKeyValue, SecondKeyDefault()));
  });
  return keys;
}

}  // namespace mv::nuvra
