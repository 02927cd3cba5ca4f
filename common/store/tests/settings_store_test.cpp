#include "common/store/settings_store.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <optional>

#include "common/settings_names.h"
#include "platform/base/testing/private_home.h"
#include "platform/base/text.h"

namespace mv {
namespace {

constexpr HiveRoot kUser = HiveRoot::kCurrentUser;
const KeyPath kProductKey(settings::kProductKeyPath);

class SettingsStore : public ::testing::Test {
 protected:
  // What the hive holds, bypassing the store's rules.
  static std::optional<std::string> Stored(const KeyPath& key, std::string_view name) {
    Expected<HiveValue> value = QueryValue(kUser, key, name);
    return value ? std::optional<std::string>(value->data) : std::nullopt;
  }
  static void Put(std::string_view name, std::string_view data) {
    ASSERT_TRUE(SetValue(kUser, kProductKey, name, HiveValue::Text(data)).ok());
  }

  testing::PrivateHome home_{"store-test"};
};

TEST_F(SettingsStore, ReadersFollowTheEncodingRules) {
  struct Case {
    const char* what;
    std::optional<std::string> stored;  // nullopt: no value at all
    bool path;
    std::string expected;
  };
  const std::string nul("with terminator\0", 16);
  const Case cases[] = {
      {"missing", std::nullopt, false, "fallback"},
      {"empty", "", false, "fallback"},
      {"plain", "text", false, "text"},
      {"254 bytes", std::string(254, 'a'), false, std::string(254, 'a')},
      {"255 bytes", std::string(255, 'a'), false, "fallback"},
      {"terminator stored", nul, false, "with terminator"},
      {"254 and a terminator", std::string(254, 'b') + '\0', false, std::string(254, 'b')},
      {"only a terminator", std::string(1, '\0'), false, "fallback"},
      {"long path as text", "/" + std::string(299, 'p'), false, "fallback"},
      {"long path", "/" + std::string(299, 'p'), true, "/" + std::string(299, 'p')},
      {"4095-byte path", std::string(4095, 'p'), true, std::string(4095, 'p')},
      {"4096-byte path", std::string(4096, 'p'), true, "fallback"},
  };
  for (const Case& c : cases) {
    (void)DeleteValue(kUser, kProductKey, "Value");
    if (c.stored) Put("Value", *c.stored);
    std::string read = c.path ? ReadPathSetting(settings::kProduct, "value", "fallback")
                              : ReadSetting(settings::kProduct, "VALUE", "fallback");
    EXPECT_EQ(read, c.expected) << c.what;
  }
  // A key that is missing altogether reads the same, and reading does not create it.
  EXPECT_EQ(ReadSetting("Muravel\\Nowhere", "Value", "fallback"), "fallback");
  EXPECT_FALSE(KeyExists(kUser, kProductKey.Child("Nowhere")));
}

TEST_F(SettingsStore, NumbersParseLeadingDigitsAndDefaultsParseAsText) {
  struct Case {
    std::optional<std::string> stored;
    int fallback;
    int expected;
  };
  const Case cases[] = {
      {"42", 0, 42},
      {"-1", 5, -1},
      {"+7", 5, 7},
      {"12abc", 5, 12},
      {"abc", 5, 0},
      {" 3", 5, 3},
      {"", 5, 5},
      {std::nullopt, -8, -8},
      {"-", 5, 0},
      {std::string(255, '1'), 9, 9},  // too long: the default, not a number of its digits
  };
  for (const Case& c : cases) {
    (void)DeleteValue(kUser, kProductKey, "Number");
    if (c.stored) Put("Number", *c.stored);
    EXPECT_EQ(ReadSettingInt("Number", c.fallback), c.expected)
        << (c.stored ? *c.stored : "<missing>");
  }
  // A scale factor that is not a number keeps the full size: it reads as 0.
  Put(settings::kOverrideBack, "1");
  Put(settings::kBackWidth, "abc");
  EXPECT_EQ(ReadSettingInt(settings::kOverrideBack, 0), 1);
  EXPECT_EQ(ParseLeadingDouble(ReadSetting(settings::kProduct, settings::kBackWidth, "0")), 0.0);
}

TEST_F(SettingsStore, WritersDeleteInsteadOfStoringADash) {
  // The engine's writer: any text starting with "-" deletes.
  WriteSetting("Value", "stored");
  EXPECT_EQ(Stored(kProductKey, "Value"), "stored");  // no terminator
  WriteSetting("Value", "-5");
  EXPECT_EQ(Stored(kProductKey, "Value"), std::nullopt);
  WriteSetting("Value", "");
  EXPECT_EQ(Stored(kProductKey, "Value"), "");
  EXPECT_EQ(ReadSetting(settings::kProduct, "Value", "fallback"), "fallback");

  // The configuration application's ini writer deletes only for the exact text "-".
  const KeyPath section = kProductKey.Child("Muravel.ini").Child("Background");
  WriteIniSetting("Background", "LastImage", "-x", settings::kMuravelIni);
  EXPECT_EQ(Stored(section, "LastImage"), "-x");
  WriteIniSetting("Background", "LastImage", "-", settings::kMuravelIni);
  EXPECT_EQ(Stored(section, "LastImage"), std::nullopt);

  // Writing into another subkey creates it; a write that fails is dropped without a word.
  WriteSettingIn(settings::kVideoSample, settings::kDeskMode, "3");
  EXPECT_EQ(Stored(kProductKey.Child("VideoSample"), "DeskMode"), "3");
  WriteSettingIn(KeyPath::FromComponents({"bad", ""}), "Value", "x");
}

TEST_F(SettingsStore, IniSettingsLiveInSubkeysOfTheProductKey) {
  WriteIniSetting(settings::kBackgroundSection, settings::kSpeed, "15", settings::kMuravelIni);
  EXPECT_EQ(Stored(KeyPath("SOFTWARE\\Halvorne\\Muravel\\Muravel.ini\\Background"), "Speed"), "15");
  EXPECT_EQ(ReadIniSetting("background", "SPEED", 0, "muravel.INI"), 15);
  EXPECT_EQ(ReadIniSetting("Background", "SwitcherFreq", 30, "Muravel.ini"), 30);
  EXPECT_EQ(ReadIniSettingText("Muravel", "Lang", "English", "Muravel.ini"), "English");

  // The video speed keys are read through the routine that makes the key.
  const std::string video = "/home/user/Videos/a\\b.mp4";
  EXPECT_EQ(ReadSettingIntCreatingKey(settings::kVideoSettings, video, 100), 100);
  EXPECT_TRUE(KeyExists(kUser, "SOFTWARE\\Halvorne\\Muravel\\VideoSample\\Settings"));
  WriteSettingIn(settings::kVideoSettings, video, "50");
  EXPECT_EQ(ReadSettingIntCreatingKey(settings::kVideoSettings, video, 100), 50);

  // A background identifier with backslashes stays one key below Effects.
  const std::string identifier = "C:\\Nuvras\\forest.nuvra";
  WriteSettingIn(KeyPath(settings::kEffects).Child(identifier), "Effect", "ripple");
  EXPECT_EQ(ReadSetting(KeyPath(settings::kEffects).Child(identifier), "Effect", ""), "ripple");
  EXPECT_EQ(EnumerateSubkeys(kUser, kProductKey.Child("Effects"))->size(), 1u);

  EXPECT_EQ(settings::MonitorValueName(settings::kPlugin, 2), "Plugin2");
  EXPECT_EQ(settings::MonitorValueName(settings::kPlugin, 0), "Plugin");
}

TEST_F(SettingsStore, DesktopColourIsThreeBytesOrBlack) {
  const KeyPath colours(settings::kColorsKeyPath);
  EXPECT_EQ(ReadDesktopBackgroundColour(), 0xFF000000u) << "missing";
  const std::pair<const char*, uint32_t> cases[] = {
      {"58 110 165", 0xFF3A6EA5}, {"0 0 0", 0xFF000000},   {"255 255 255", 0xFFFFFFFF},
      {"1 2", 0xFF000000},        {"300 0 0", 0xFF000000}, {"1 2 3 x", 0xFF000000},
      {"-1 0 0", 0xFF000000},
  };
  for (const auto& [text, expected] : cases) {
    ASSERT_TRUE(SetValue(kUser, colours, settings::kBackgroundColour, HiveValue::Text(text)).ok());
    EXPECT_EQ(ReadDesktopBackgroundColour(), expected) << text;
  }
}

// A number stored as a number value reads back as one; a text of digits is not one.
TEST_F(SettingsStore, NumberValuesAreTheirOwnType) {
  EXPECT_EQ(ReadSettingDword("Flags"), std::nullopt);
  WriteSettingDword("Flags", 0xF004);
  EXPECT_EQ(ReadSettingDword("Flags"), 0xF004u);
  EXPECT_EQ(Stored(kProductKey, "Flags"), std::string("\x04\xF0\0\0", 4));
  Put("Flags", "61444");
  EXPECT_EQ(ReadSettingDword("Flags"), std::nullopt);
}

}  // namespace
}  // namespace mv
