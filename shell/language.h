#pragma once

// The language files: every text the user sees is written in English in the code and looked up
// at run time by its own wording in "<installation folder>/lang/<language>.lng", section
// "Muravel", key = the English text in double quotes. The configuration framework's numbered
// texts come from "<language>.lng6", section "Strings". Files are read with the ini rules of
// platform/base/ini.h (UTF-8, or UTF-16LE with a byte-order mark); a missing file, section, key
// or an empty value gives the English text back.
//
// Settings (current user): Muravel.ini [Muravel] "Lang" picks the product language, Veilwind.ini
// [Veilwind] "Lang" the framework's. A language name is used only when it is a plain file name;
// anything that could name a file outside the "lang" folder reads as the default. The switch
// "ShowLangDebug" = 1 in [global] of px.ini in WindowsFolder() makes every text a fixed marker
// (and every framework text its key), so texts that skip the lookup stand out.

#include <string>
#include <string_view>

namespace mv::lang {

inline constexpr std::string_view kDebugText = "A b c d e f g haaaaa";
inline constexpr size_t kValueLimit = 254;  // characters of a translation that are read
inline constexpr size_t kKeyLimit = 1023;   // characters of an English text used as the key

// "English - US" when the territory of the message locale (LC_ALL, else LC_MESSAGES, else LANG)
// is US, else "English".
std::string DefaultLanguage();

// The stored product and framework languages, checked as above.
std::string ProductLanguage();
std::string FrameworkLanguage();

bool LanguageDebugOn();

// The translation of an English text from the product's language file below installFolder.
std::string Translate(std::string_view english, const std::string& installFolder);

// The framework text stored under a number or a key, or fallback.
std::string FrameworkText(int number, std::string_view fallback, const std::string& installFolder);
std::string FrameworkText(std::string_view key, std::string_view fallback,
                          const std::string& installFolder);

// The shell library's installation folder: HKLM SOFTWARE\Halvorne\Verdanex\Muravel3 "Path" (at
// most 254 characters), or ownFolder when that is missing or empty.
std::string ShellInstallFolder(const std::string& ownFolder);

}  // namespace mv::lang
