// The language files: which file a text is looked up in, how the key and value are read, and
// the settings that choose the language.

#include "shell/language.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "common/store/settings_store.h"
#include "platform/base/known_folders.h"
#include "platform/base/testing/private_home.h"
#include "platform/registry/hive.h"

namespace mv::lang {
namespace {

namespace fs = std::filesystem;

// Creates missing parent folders and writes the bytes in binary mode, so byte-order marks and CRLF
// line ends reach the file as given.
void WriteFile(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

// UTF-16LE with a byte-order mark, from ASCII or UTF-8 limited to the first plane.
std::string Utf16(const std::string& utf8) {
  std::u16string wide;
  // The lead byte sets the length: below 0x80 one byte, below 0xE0 two, else three; e.g. C3 A4
  // gives (0x03 << 6) | 0x24 = 0xE4.
  for (size_t i = 0; i < utf8.size();) {
    unsigned char c = static_cast<unsigned char>(utf8[i]);
    if (c < 0x80) {
      wide += char16_t(c), i += 1;
    } else if (c < 0xE0) {
      wide += char16_t((c & 0x1F) << 6 | (utf8[i + 1] & 0x3F)), i += 2;
    } else {
      wide += char16_t((c & 0x0F) << 12 | (utf8[i + 1] & 0x3F) << 6 | (utf8[i + 2] & 0x3F)), i += 3;
    }
  }
  std::string bytes = "\xFF\xFE";
  // Each unit is written low byte first, so 0xE4 becomes E4 00.
  for (char16_t unit : wide) bytes += char(unit & 0xFF), bytes += char(unit >> 8);
  return bytes;
}

class Language : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(home_.ok());
    install_ = fs::path(home_.root()) / "install" / "app";
    // LANG de_DE with LC_ALL and LC_MESSAGES cleared makes the default language English, so
    // English.lng is the fallback file each test sees.
    setenv("LANG", "de_DE.UTF-8", 1);
    unsetenv("LC_ALL");
    unsetenv("LC_MESSAGES");
    // The fallback's pause text is Default pause, which makes any fall back to the default
    // visible.
    WriteFile(install_ / "lang/English.lng", "[Muravel]\n\"Pause Muravel\"=Default pause\n");
  }
  void SetLang(const std::string& name) { WriteIniSetting("Muravel", "Lang", name, "Muravel.ini"); }
  std::string Tr(const std::string& text) { return Translate(text, install_.string()); }

  testing::PrivateHome home_{"muravel-lang-test"};
  fs::path install_;
};

TEST_F(Language, LooksUpQuotedKeysInTheChosenFile) {
  // Ends with a two-byte UTF-8 character, so the UTF-8 and UTF-16 files must yield the same bytes.
  const std::string umlaut = "Muravel anhalten \xC3\xA4";
  // This file has a byte-order mark, CRLF line ends and an Empty key with an empty value.
  WriteFile(install_ / "lang/Utf8.lng",
            "\xEF\xBB\xBF[Muravel]\r\n\"Pause Muravel\"=" + umlaut + "\r\n\"Empty\"=\r\n");
  WriteFile(install_ / "lang/Utf16.lng",
            Utf16("[muravel]\r\n\"pause MURAVEL\"  =  \"" + umlaut + "\"\r\n"));
  WriteFile(install_ / "lang/Unquoted.lng", "[Muravel]\nPause Muravel=Nein\n");
  struct Case {
    const char* lang;
    std::string text;
    std::string expected;
  } cases[] = {
      {"Utf8", "Pause Muravel", umlaut},
      {"Utf16", "Pause Muravel", umlaut},  // section and key case ignored, quotes stripped
      {"Utf8", "Empty", "Empty"},          // an empty translation shows the English text
      {"Utf8", "Not there", "Not there"},
      {"Unquoted", "Pause Muravel", "Pause Muravel"},  // keys without quotes never match
      {"Missing", "Pause Muravel", "Pause Muravel"},
      {"", "Pause Muravel", "Default pause"},         // empty: the default language
      {"../../x", "Pause Muravel", "Default pause"},  // not a plain name: the default
      {"..\\..\\x", "Pause Muravel", "Default pause"},
      {"..", "Pause Muravel", "Default pause"},
  };
  // What an escape from the lang folder would find.
  WriteFile(install_.parent_path() / "x.lng", "[Muravel]\n\"Pause Muravel\"=escaped\n");
  // Each case rewrites Lang in Muravel.ini before its lookup, so no case depends on the one before
  // it.
  for (const Case& c : cases) {
    SetLang(c.lang);
    EXPECT_EQ(Tr(c.text), c.expected) << "Lang=" << c.lang << " text=" << c.text;
  }
}

TEST_F(Language, CutsValuesAndKeys) {
  // Only the key's first 1023 characters are in the file, yet the 1100-character lookup finds it,
  // so the looked-up key is cut to that length.
  std::string longKey(1100, 'k');
  std::string longValue;
  for (int i = 0; i < 300; ++i) longValue += "\xC3\xA9";  // two bytes each
  WriteFile(install_ / "lang/Long.lng", "[Muravel]\n\"" + longKey.substr(0, 1023) + "\"=found\n" +
                                            "\"Long\"=" + longValue + "\n");
  SetLang("Long");
  EXPECT_EQ(Tr(longKey), "found");
  // The value is cut to kValueLimit characters, which is 2 * kValueLimit bytes here: were the
  // limit 100, 200 bytes would remain.
  EXPECT_EQ(Tr("Long"), longValue.substr(0, 2 * kValueLimit));
}

TEST_F(Language, DefaultLanguageFollowsTheTerritory) {
  struct Case {
    const char* lcAll;
    const char* lcMessages;
    const char* lang;
    const char* expected;
  } cases[] = {
      {nullptr, nullptr, "en_US.UTF-8", "English - US"},
      {nullptr, nullptr, "de_DE.UTF-8", "English"},
      {nullptr, nullptr, "C", "English"},
      {nullptr, "en_US", "de_DE", "English - US"},
      {"de_DE@euro", "en_US", "en_US", "English"},
  };
  // LC_ALL outranks LC_MESSAGES, which outranks LANG; only a winning en_US gives English - US, so
  // de_DE@euro in LC_ALL beats en_US in the other two.
  for (const Case& c : cases) {
    for (auto [name, value] :
         {std::pair{"LC_ALL", c.lcAll}, {"LC_MESSAGES", c.lcMessages}, {"LANG", c.lang}}) {
      value ? setenv(name, value, 1) : unsetenv(name);
    }
    EXPECT_EQ(DefaultLanguage(), c.expected) << c.lang;
  }
  // With Lang empty, ProductLanguage falls back to the territory default, here en_US.
  SetLang("");
  setenv("LANG", "en_US.UTF-8", 1);
  unsetenv("LC_ALL");
  unsetenv("LC_MESSAGES");
  EXPECT_EQ(ProductLanguage(), "English - US");
}

TEST_F(Language, FrameworkTextsByNumberOrKey) {
  // A UTF-16 Default.lng6 with a Strings section: number and named keys both resolve, and a number
  // not in the file returns the English text given.
  WriteFile(install_ / "lang/Default.lng6", Utf16("[Strings]\r\n1042=Vorschau\r\nOK=Gut\r\n"));
  EXPECT_EQ(FrameworkText(1042, "Preview", install_.string()), "Vorschau");
  EXPECT_EQ(FrameworkText("OK", "OK", install_.string()), "Gut");
  EXPECT_EQ(FrameworkText(7, "Seven", install_.string()), "Seven");
  // Only the final name of a Lang holding a path is kept, so ../Default gives Default.
  WriteIniSetting("Veilwind", "Lang", "../Default", "Veilwind.ini");
  EXPECT_EQ(FrameworkLanguage(), "Default");
}

TEST_F(Language, DebugSwitchShowsMarkersAndKeys) {
  // ShowLangDebug=1 in px.ini makes Translate return kDebugText and FrameworkText the number as
  // text; with 2 translation returns to normal.
  WriteFile(fs::path(WindowsFolder()) / "px.ini", "[global]\nShowLangDebug=1\n");
  EXPECT_EQ(Tr("Pause Muravel"), kDebugText);
  EXPECT_EQ(FrameworkText(1042, "Preview", install_.string()), "1042");
  WriteFile(fs::path(WindowsFolder()) / "px.ini", "[global]\nShowLangDebug=2\n");
  EXPECT_EQ(Tr("Pause Muravel"), "Default pause");
}

TEST_F(Language, ShellFolderComesFromTheMachineSettingOrItsOwnFolder) {
  const KeyPath key = "SOFTWARE\\Halvorne\\Verdanex\\Muravel3";
  EXPECT_EQ(ShellInstallFolder("/own"), "/own");
  // An empty Path counts as unset, so the own folder is used rather than a lang folder at the
  // root.
  ASSERT_TRUE(SetValue(HiveRoot::kLocalMachine, key, "Path", HiveValue::Text("")));
  EXPECT_EQ(ShellInstallFolder("/own"), "/own");  // never "/lang" at the root
  ASSERT_TRUE(SetValue(HiveRoot::kLocalMachine, key, "Path", HiveValue::Text("/opt/m")));
  EXPECT_EQ(ShellInstallFolder("/own"), "/opt/m");
}

}  // namespace
}  // namespace mv::lang
