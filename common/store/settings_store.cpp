/*
 * Reads and writes the current user's settings as hive values below a fixed settings root, keeping
 * the store's rules in one place. Every text read goes through ReadText, which cuts the text at
 * the first NUL and falls back when the value is missing, empty or too long. Numbers are parsed
 * from that text. Text writes go through StoreText or Remove, and their failures are dropped. Key
 * paths are built from the settings root and the product key; ini emulation adds children for the
 * file and the section.
 */
#include "common/store/settings_store.h"

#include <cstdio>

#include "common/settings_names.h"
#include "platform/base/text.h"

namespace mv {
namespace {

const KeyPath& SettingsRoot() {
  // The object is never destroyed, so the reference stays valid even while other statics are being
  // torn down.
  static const KeyPath& root = *new KeyPath(settings::kSettingsRoot);
  return root;
}

const KeyPath& ProductKey() {
  static const KeyPath& key = *new KeyPath(settings::kProduct);
  return key;
}

// The text a reader gets: the stored bytes up to a terminator, if the writer stored one. Too
// long (limit bytes or more), missing, unreadable or empty all give the fallback.
std::string ReadText(const KeyPath& key, std::string_view name, std::string_view fallback,
                     size_t limit) {
  Expected<HiveValue> value = QueryValue(HiveRoot::kCurrentUser, key, name);
  if (!value) return std::string(fallback);
  std::string_view text = value->data;
  // With no NUL, find gives npos and substr keeps the whole text; "abc\0x" gives "abc".
  text = text.substr(0, text.find('\0'));
  // With limit 255, 254 bytes pass and 255 fall back; a value that is only a terminator trims to
  // empty and also falls back.
  if (text.empty() || text.size() >= limit) return std::string(fallback);
  return std::string(text);
}

// Stores text without a terminator; a failure is dropped, as every writer of the store does.
void StoreText(const KeyPath& key, std::string_view name, std::string_view text) {
  (void)SetValue(HiveRoot::kCurrentUser, key, name, HiveValue::Text(text));
}

void Remove(const KeyPath& key, std::string_view name) {
  (void)DeleteValue(HiveRoot::kCurrentUser, key, name);
}

}  // namespace

KeyPath IniSettingKey(std::string_view iniFile, std::string_view section) {
  return ProductKey().Child(iniFile).Child(section);
}

std::string ReadSetting(const KeyPath& subkey, std::string_view name, std::string_view fallback) {
  return ReadText(SettingsRoot() / subkey, name, fallback, kSettingReadLimit);
}

std::string ReadPathSetting(const KeyPath& subkey, std::string_view name,
                            std::string_view fallback) {
  return ReadText(SettingsRoot() / subkey, name, fallback, kPathSettingReadLimit);
}

int ReadSettingInt(std::string_view name, int fallback) {
  // The fallback is parsed as text too: fallback -8 becomes "-8" and then -8, while a stored
  // "12abc" gives 12.
  return ParseLeadingInt(ReadSetting(ProductKey(), name, std::to_string(fallback)));
}

std::optional<uint32_t> ReadSettingDword(std::string_view name) {
  Expected<HiveValue> value =
      QueryValue(HiveRoot::kCurrentUser, SettingsRoot() / ProductKey(), name);
  // A text of digits such as "61444" is not converted; only a value of the DWORD type counts.
  if (!value || value->type != ValueType::kDword) return std::nullopt;
  return value->AsDword();
}

void WriteSettingDword(std::string_view name, uint32_t number) {
  (void)SetValue(HiveRoot::kCurrentUser, SettingsRoot() / ProductKey(), name,
                 HiveValue::Dword(number));
}

int ReadSettingIntCreatingKey(const KeyPath& subkey, std::string_view name, int fallback) {
  (void)CreateKey(HiveRoot::kCurrentUser, SettingsRoot() / subkey);
  return ParseLeadingInt(ReadSetting(subkey, name, std::to_string(fallback)));
}

int ReadIniSetting(std::string_view section, std::string_view key, int fallback,
                   std::string_view iniFile) {
  return ParseLeadingInt(
      ReadSetting(IniSettingKey(iniFile, section), key, std::to_string(fallback)));
}

std::string ReadIniSettingText(std::string_view section, std::string_view key,
                               std::string_view fallback, std::string_view iniFile) {
  return ReadSetting(IniSettingKey(iniFile, section), key, fallback);
}

void WriteSetting(std::string_view name, std::string_view text) {
  WriteSettingIn(ProductKey(), name, text);
}

void WriteSettingIn(const KeyPath& subkey, std::string_view name, std::string_view text) {
  KeyPath key = SettingsRoot() / subkey;
  // Any text starting with '-' deletes, e.g. "-5". An empty text is stored as empty and later
  // reads as the fallback.
  if (!text.empty() && text.front() == '-') {
    Remove(key, name);
  } else {
    StoreText(key, name, text);
  }
}

void WriteIniSetting(std::string_view section, std::string_view key, std::string_view text,
                     std::string_view iniFile) {
  KeyPath iniKey = SettingsRoot() / IniSettingKey(iniFile, section);
  // Only the exact text "-" deletes; "-x" is stored as it is.
  if (text == "-") {
    Remove(iniKey, key);
  } else {
    StoreText(iniKey, key, text);
  }
}

std::string ReadUserSetting(const KeyPath& key, std::string_view name, std::string_view fallback,
                            bool isPath) {
  // This is the same reader as for settings, but key is taken from the hive root, not the settings
  // root.
  return ReadText(key, name, fallback, isPath ? kPathSettingReadLimit : kSettingReadLimit);
}

uint32_t ReadDesktopBackgroundColour() {
  const std::string text =
      ReadUserSetting(KeyPath(settings::kColorsKeyPath), settings::kBackgroundColour, "");
  int red = 0, green = 0, blue = 0;
  char extra = 0;
  constexpr uint32_t kBlack = 0xFF000000;
  // Exactly three conversions must succeed. "1 2 3 x" converts four and "1 2" converts two, so
  // both give black.
  if (std::sscanf(text.c_str(), "%d %d %d %c", &red, &green, &blue, &extra) != 3) return kBlack;
  for (int channel : {red, green, blue}) {
    if (channel < 0 || channel > 255) return kBlack;
  }
  // Alpha is FF and the channels pack as RRGGBB, so "58 110 165" gives 0xFF3A6EA5.
  return kBlack | uint32_t(red) << 16 | uint32_t(green) << 8 | uint32_t(blue);
}

void WriteUserSetting(const KeyPath& key, std::string_view name, std::string_view text) {
  // This follows the same '-' rule as WriteSettingIn, but for a key relative to the hive root.
  if (!text.empty() && text.front() == '-') {
    Remove(key, name);
  } else {
    StoreText(key, name, text);
  }
}

}  // namespace mv
