/*
 * Tests for effect file parsing, step and loop counts, and resolving a background's chosen effect.
 * ResolveTest gives each test a private home and creates the engine effects folder below it as
 * well as the user effects folder. Each test then writes effect files and settings values before
 * calling ResolveEffect with that engine folder. The cases cover no choice, strength overrides, a
 * user combined effect whose steps come from the engine folder, and names that leave their folder.
 */
#include "common/effects/effect_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "common/settings_names.h"
#include "common/store/settings_store.h"
#include "platform/base/paths.h"
#include "platform/base/testing/private_home.h"

namespace mv::effects {
namespace {

TEST(EffectFile, KeysAsTheEngineReadsThem) {
  // CRLF line ends are accepted, and the quotes around ShaderImage2's value are removed, as the
  // expectations below show.
  EffectFile file = ParseEffectFile(
      "[Settings]\r\nShader=grey.psh\r\nShaderDll64=x.so\r\nShaderImage2=\"noise.png\"\r\n"
      "LoopCount=7\r\nFlipTextureHorz=1\r\nNoTextureWrap=1\r\nUseAlpha=2\r\n"
      "OnlyShowForStaticWallpapers=yes\r\nCompoundEffect=3\r\nEffect1=a.effect\r\n");
  EXPECT_EQ("grey.psh", file.shader);
  EXPECT_EQ("x.so", file.library);
  EXPECT_EQ("", file.images[0]);
  EXPECT_EQ("noise.png", file.images[1]);
  EXPECT_EQ(7, file.loopCount);
  EXPECT_TRUE(file.flip);
  EXPECT_TRUE(file.wrap);         // 1 means wrap, not the reverse
  EXPECT_FALSE(file.alpha);       // only 1 sets a flag
  EXPECT_FALSE(file.staticOnly);  // text is not 1
  EXPECT_EQ(3, file.compound);
  EXPECT_EQ("a.effect", file.steps[0]);

  EffectFile empty = ParseEffectFile("");
  EXPECT_EQ(1, empty.loopCount);
  EXPECT_FALSE(empty.wrap);
  // A 300-character value keeps only its first kTextLimit (255) characters; all of them are ASCII,
  // so no UTF-8 sequence is split.
  EXPECT_EQ(std::string(300, 'x').substr(0, kTextLimit),
            ParseEffectFile("[Settings]\nShader=" + std::string(300, 'x')).shader);
}

TEST(EffectFile, StepCountsAndLoopCounts) {
  struct {
    int compound, steps;
  } counts[] = {{0, 1}, {1, 1}, {-2, 1}, {2, 2}, {4, 4}, {7, 4}};
  for (auto c : counts) EXPECT_EQ(c.steps, StepCount(c.compound)) << c.compound;
  struct {
    int loops, used;
  } loops[] = {{0, 1}, {-3, 1}, {1, 1}, {999, 999}, {1000, 1000}, {5000, 1000}};
  for (auto l : loops) EXPECT_EQ(l.used, ClampLoopCount(l.loops)) << l.loops;
  EXPECT_TRUE(IsUserEffect("Mine.UseREffect"));
  EXPECT_FALSE(IsUserEffect("Mine.effect"));
  // The bare tail lacks the dot, so it is one character shorter than ".usereffect" and does not
  // match.
  EXPECT_FALSE(IsUserEffect("usereffect"));
}

class ResolveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    engine_ = home_.root() + "/app/Effects";
    std::filesystem::create_directories(engine_);
    // Both folders must exist before Write puts files in them.
    std::filesystem::create_directories(UserEffectsFolder());
  }
  static void Write(const std::string& path, const std::string& text) {
    ASSERT_TRUE(WriteFileAtomically(path, text).ok());
  }
  // Stores the chosen file name as the value named by the identifier under settings::kEffects,
  // where ChosenEffect reads it.
  static void Choose(std::string_view identifier, std::string_view file) {
    WriteSettingIn(KeyPath(settings::kEffects), identifier, file);
  }
  Expected<std::optional<ResolvedEffect>> Resolve(std::string_view identifier) const {
    return ResolveEffect(identifier, engine_);
  }

  testing::PrivateHome home_{"effect-file-test"};
  std::string engine_;
};

TEST_F(ResolveTest, NoEffectChosen) {
  auto none = Resolve("C:\\pictures\\a.jpg");
  ASSERT_TRUE(none.ok());
  // No choice is a successful result without a value, not an error.
  EXPECT_FALSE(none->has_value());
}

TEST_F(ResolveTest, SingleEffectWithStrengthOverride) {
  const std::string id = "C:\\pictures\\a.jpg";  // backslashes stay one key component
  Write(engine_ + "/Grey.effect", "[Settings]\nShader=grey.psh\nLoopCount=3\n");
  Choose(id, "Grey.effect");
  auto effect = Resolve(id);
  ASSERT_TRUE(effect.ok() && effect->has_value());
  ASSERT_EQ(1u, (*effect)->steps.size());
  // With no strength stored, the file's LoopCount of 3 is used.
  EXPECT_EQ(3, (*effect)->steps[0].loopCount);

  for (auto [stored, used] :
       std::vector<std::pair<std::string, int>>{{"12", 12}, {"-3", 1}, {"5000", 1000}, {"0", 1}}) {
    // Straight into the hive: the store's writers never write a negative number.
    KeyPath key = KeyPath(settings::kSettingsRoot).Child("Muravel").Child("Effects").Child(id);
    // Each stored text replaces the file's count and is clamped: "-3" and "0" give 1, and "5000"
    // gives 1000.
    ASSERT_TRUE(SetValue(HiveRoot::kCurrentUser, key, "Grey.effect", HiveValue::Text(stored)).ok());
    EXPECT_EQ(used, (*Resolve(id))->steps[0].loopCount) << stored;
  }
  // The strength lies in one key named by the whole identifier, not in nested keys.
  EXPECT_EQ("0", ReadSetting(KeyPath(settings::kEffects).Child(id), "Grey.effect", ""));
  // The same identifier appended to the path text reaches a different key, which holds nothing.
  EXPECT_EQ("", ReadSetting(KeyPath(std::string(settings::kEffects) + "\\C:\\pictures\\a.jpg"),
                            "Grey.effect", ""));
}

TEST_F(ResolveTest, UserCombinedEffectTakesStepsFromEngineFolder) {
  // CompoundEffect=7 gives four steps, and Effect3 is left out to get a step with no name.
  Write(UserEffectsFolder() + "/Mine.UseREffect",
        "[Settings]\nCompoundEffect=7\nEffect1=Grey.effect\nEffect2=Missing.effect\n"
        "Effect4=Flip.effect\n");
  Write(engine_ + "/Grey.effect", "[Settings]\nShader=grey.psh\nLoopCount=2\n");
  Write(engine_ + "/Flip.effect", "[Settings]\nShader=plain.psh\nFlipTextureHorz=1\n");
  // A step of the same name in the user folder is not looked at.
  Write(UserEffectsFolder() + "/Grey.effect", "[Settings]\nShader=evil.psh\n");
  Choose("bg", "Mine.UseREffect");
  // Only Flip.effect gets a strength, so Grey.effect keeps its file's LoopCount of 2.
  WriteSettingIn(EffectStrengthKey("bg"), "Flip.effect", "4");
  auto effect = Resolve("bg");
  ASSERT_TRUE(effect.ok() && effect->has_value());
  const auto& steps = (*effect)->steps;
  ASSERT_EQ(4u, steps.size());
  EXPECT_EQ("grey.psh", steps[0].settings.shader);
  EXPECT_EQ(2, steps[0].loopCount);
  // Missing.effect resolves inside the engine folder but does not exist, so its keys are the
  // defaults.
  EXPECT_EQ("", steps[1].settings.shader);  // missing file: a plain step
  EXPECT_EQ("", steps[2].file);             // no name: a plain step
  EXPECT_TRUE(steps[3].settings.flip);
  EXPECT_EQ(4, steps[3].loopCount);
}

TEST_F(ResolveTest, NamesThatLeaveTheirFolderAreRefused) {
  Write(engine_ + "/Two.effect", "[Settings]\nCompoundEffect=2\nEffect1=..\\..\\x.effect\n");
  // The first two names leave the engine folder directly (ToSlashes turns the backslashes into
  // slashes), and the third is absolute. Two.effect itself lies inside the folder, but its Effect1
  // climbs out, which refuses the whole effect.
  for (const char* chosen : {"../Two.effect", "..\\x.effect", "/etc/passwd", "Two.effect"}) {
    Choose("bg", chosen);
    EXPECT_FALSE(Resolve("bg").ok()) << chosen;
  }
}

}  // namespace
}  // namespace mv::effects
