#include "shell/language.h"

#include <cstdlib>
#include <optional>

#include "common/store/settings_store.h"
#include "platform/base/ini.h"
#include "platform/base/known_folders.h"
#include "platform/base/paths.h"
#include "platform/registry/hive.h"

namespace mv::lang {
namespace {

constexpr size_t kLanguageFileLimit = 4u << 20;

// The first `count` characters of a UTF-8 text (continuation bytes never start a character).
std::string_view FirstCharacters(std::string_view text, size_t count) {
  size_t seen = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
    if (seen++ == count) return text.substr(0, i);
  }
  return text;
}

// A stored language name reaches the file system only as a plain name inside "lang".
bool IsPlainFileName(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  return name.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}

std::optional<std::string> ReadFromFile(const std::string& path, std::string_view section,
                                        std::string_view key) {
  Expected<std::string> bytes = ReadWholeFile(path, kLanguageFileLimit);
  if (!bytes) return std::nullopt;
  std::optional<std::string> value = IniDocument::Parse(*bytes).Get(section, key);
  if (!value || value->empty()) return std::nullopt;
  return std::string(FirstCharacters(*value, kValueLimit));
}

std::string LanguageFile(const std::string& installFolder, const std::string& language,
                         std::string_view extension) {
  return JoinPath(JoinPath(installFolder, "lang"), language + std::string(extension));
}

std::string TerritoryOfMessages() {
  const char* locale = nullptr;
  for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    locale = std::getenv(variable);
    if (locale && *locale) break;
  }
  std::string_view name = locale ? locale : "";
  size_t underscore = name.find('_');
  if (underscore == std::string_view::npos) return {};
  name.remove_prefix(underscore + 1);
  return std::string(name.substr(0, name.find_first_of(".@")));
}

}  // namespace

std::string DefaultLanguage() { return TerritoryOfMessages() == "US" ? "English - US" : "English"; }

std::string ProductLanguage() {
  std::string stored = ReadIniSettingText("Muravel", "Lang", "", "Muravel.ini");
  return IsPlainFileName(stored) ? stored : DefaultLanguage();
}

std::string FrameworkLanguage() {
  std::string stored = ReadIniSettingText("Veilwind", "Lang", "Default", "Veilwind.ini");
  return IsPlainFileName(stored) ? stored : "Default";
}

bool LanguageDebugOn() {
  return ReadIniInt(JoinPath(WindowsFolder(), "px.ini"), "global", "ShowLangDebug", 0) == 1;
}

std::string Translate(std::string_view english, const std::string& installFolder) {
  if (LanguageDebugOn()) return std::string(kDebugText);
  std::string key = "\"" + std::string(FirstCharacters(english, kKeyLimit)) + "\"";
  std::string file = LanguageFile(installFolder, ProductLanguage(), ".lng");
  // Language files are written by hand on systems that ignore case; ours is found either way.
  if (std::optional<std::string> found = FindFileNoCase(DirName(file), BaseName(file)))
    file = *found;
  return ReadFromFile(file, "Muravel", key).value_or(std::string(english));
}

std::string FrameworkText(std::string_view key, std::string_view fallback,
                          const std::string& installFolder) {
  if (LanguageDebugOn()) return std::string(key);
  std::string file = LanguageFile(installFolder, FrameworkLanguage(), ".lng6");
  if (std::optional<std::string> found = FindFileNoCase(DirName(file), BaseName(file)))
    file = *found;
  return ReadFromFile(file, "Strings", key).value_or(std::string(fallback));
}

std::string FrameworkText(int number, std::string_view fallback, const std::string& installFolder) {
  return FrameworkText(std::to_string(number), fallback, installFolder);
}

std::string ShellInstallFolder(const std::string& ownFolder) {
  Expected<HiveValue> path =
      QueryValue(HiveRoot::kLocalMachine, "SOFTWARE\\Halvorne\\Verdanex\\Muravel3", "Path");
  if (!path || path->type != ValueType::kText) return ownFolder;
  std::string_view text = path->data;
  text = text.substr(0, text.find('\0'));
  text = FirstCharacters(text, kValueLimit);
  return text.empty() ? ownFolder : std::string(text);
}

}  // namespace mv::lang
