#pragma once

// The settings hive: keys and values with the rules of the Windows registry, kept in one SQLite
// database per root in HiveFolder() ($XDG_CONFIG_HOME/Halvorne/hive/).
//
// - Key and value names compare without regard to case (Unicode case folding, so "Ärger" finds
//   "äRGER") and keep the spelling they were created with.
// - A key path is a list of components. The text form separates them with '\'; a name that holds
//   a backslash (a file path used as a key name) is given as one component through
//   KeyPath::Child or KeyPath::FromComponents.
// - A key path names a key below a root. Every call that takes one refuses an empty path
//   (kHiveBadName), so a path that came out empty ("", "\\") never stands for a whole root;
//   EnumerateRootKeys lists a root's own keys.
// - Values are text (stored without a terminator), 32-bit integers or binary.
// - Every write is one transaction, so several processes share the hive, a crashed writer never
//   leaves half a value, and whatever a call reported as written is there.
//
// All functions are safe to call from any thread. The database folder is looked up again on
// every call, so a test that points XDG_CONFIG_HOME elsewhere gets a fresh hive.

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/expected.h"
#include "platform/base/export.h"

namespace mv {

// kClassesRoot holds the component classes and the shell's extension lists (what Windows keeps
// under HKEY_CLASSES_ROOT); it is one machine-wide store of its own, not a merged view.
enum class HiveRoot { kCurrentUser, kLocalMachine, kClassesRoot };

enum class ValueType : int {
  kText = 1,    // REG_SZ
  kBinary = 3,  // REG_BINARY
  kDword = 4,   // REG_DWORD, stored as 4 little-endian bytes
};

// Error codes of the hive functions (Error::code).
inline constexpr int kHiveNotFound = 2;      // key or value missing (ENOENT)
inline constexpr int kHiveBadName = 22;      // empty path or component, a NUL in a name (EINVAL)
inline constexpr int kHiveStorageError = 5;  // the database could not be opened or written (EIO)

class MV_EXPORT KeyPath {
 public:
  KeyPath() = default;
  // Splits at '\'; empty components (doubled or outer backslashes) are skipped.
  KeyPath(std::string_view text);  // NOLINT: implicit on purpose, paths are mostly literals
  KeyPath(const char* text) : KeyPath(std::string_view(text)) {}
  KeyPath(const std::string& text) : KeyPath(std::string_view(text)) {}

  // Takes each component as it is, backslashes included.
  static KeyPath FromComponents(std::vector<std::string> components);

  // This path with one more component, taken as it is.
  KeyPath Child(std::string_view component) const;
  // This path followed by the components of a '\'-separated text.
  KeyPath operator/(const KeyPath& tail) const;

  const std::vector<std::string>& components() const { return components_; }
  bool empty() const { return components_.empty(); }
  // The components joined with '\', for messages.
  std::string ToString() const;

 private:
  std::vector<std::string> components_;
};

struct MV_EXPORT HiveValue {
  ValueType type = ValueType::kText;
  std::string data;  // text bytes (no terminator), 4 bytes for kDword, raw bytes for kBinary

  static HiveValue Text(std::string_view text) { return {ValueType::kText, std::string(text)}; }
  static HiveValue Dword(uint32_t number);
  static HiveValue Binary(std::string_view bytes) {
    return {ValueType::kBinary, std::string(bytes)};
  }
  // The number of a kDword value (0 for anything shorter than 4 bytes).
  uint32_t AsDword() const;
};

struct HiveNamedValue {
  std::string name;  // as spelled when created
  HiveValue value;
};

// Creates the key and every missing key above it. Succeeds when it exists already.
MV_EXPORT Expected<void> CreateKey(HiveRoot root, const KeyPath& key);

// Whether the key exists; never creates it. False for an empty path.
MV_EXPORT bool KeyExists(HiveRoot root, const KeyPath& key);

// Reads one value; kHiveNotFound when the key or the value is missing. Never creates anything.
MV_EXPORT Expected<HiveValue> QueryValue(HiveRoot root, const KeyPath& key, std::string_view name);

// Sets a value, creating the key path as needed. An existing value keeps its name's spelling.
MV_EXPORT Expected<void> SetValue(HiveRoot root, const KeyPath& key, std::string_view name,
                                  const HiveValue& value);

// Deletes one value; kHiveNotFound when it was not there.
MV_EXPORT Expected<void> DeleteValue(HiveRoot root, const KeyPath& key, std::string_view name);

// Deletes a key with all its subkeys and values; kHiveNotFound when it was not there. A root
// cannot be deleted: an empty path is refused.
MV_EXPORT Expected<void> DeleteTree(HiveRoot root, const KeyPath& key);

// The direct subkeys' names and the values of a key, each sorted by folded name;
// kHiveNotFound when the key is missing.
MV_EXPORT Expected<std::vector<std::string>> EnumerateSubkeys(HiveRoot root, const KeyPath& key);
MV_EXPORT Expected<std::vector<HiveNamedValue>> EnumerateValues(HiveRoot root, const KeyPath& key);
// The keys directly below a root, sorted by folded name; empty for a hive not made yet.
MV_EXPORT Expected<std::vector<std::string>> EnumerateRootKeys(HiveRoot root);

// The database file of a root, for tools and tests.
MV_EXPORT std::string HiveFile(HiveRoot root);

// Reads the platform profile from HKCU SOFTWARE\Halvorne\Platform (WindowsVersion, SafeMode) and
// makes it current. Runs by itself when the library is loaded; a process that changes its
// XDG_CONFIG_HOME afterwards may call it again.
MV_EXPORT void LoadPlatformProfileFromHive();

}  // namespace mv
