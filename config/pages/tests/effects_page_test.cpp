/*
 * Tests the effect list, the strength slider arithmetic, combined effects and the EffectsPage.
 * MakeAppFolder writes a fixed set of effect files. BuildEffectList is checked against that folder
 * under different request flags. The combined-effect form helpers and CreateEffectDialog are
 * exercised on user effect files in fresh folders. Page tests click and drag on the EffectStrip,
 * then read back the stored choice and strength and count the bus signals.
 */
#include "config/pages/effects_page.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTest>

#include "common/effects/effect_file.h"
#include "common/settings_names.h"
#include "common/store/settings_store.h"
#include "config/pages/combined_effect.h"
#include "config/pages/create_effect_dialog.h"
#include "config/pages/effect_list.h"
#include "config/pages/tests/page_test_support.h"
#include "platform/base/ini.h"
#include "platform/base/platform_profile.h"

namespace mv::config {
namespace {

namespace fs = std::filesystem;
using testing::App;
using testing::FreshFolder;
using testing::WriteText;

// The given keys are placed under a [Settings] section, the section the tests read back.
std::string Effect(const std::string& keys) { return "[Settings]\n" + keys; }

// The shipped folder of these tests: two single effects with bounds, one hidden on older
// systems, one only for still pictures, one shipped combined effect, and a hidden file.
fs::path MakeAppFolder() {
  fs::path app = FreshFolder("app");
  fs::path effects = app / "Effects";
  // Wave has bounds 2 to 8 and blur has bounds 1 to 20. These bounds drive the clamping and drag
  // checks below.
  WriteText(effects / "Wave.effect",
            Effect("SubTitle=Waves\nMinRange=2\nMaxRange=8\nLoopCount=4\n"));
  WriteText(effects / "blur.effect",
            Effect("SubTitle=Blur\nMinRange=1\nMaxRange=20\nLoopCount=3\n"));
  WriteText(effects / "Glass.effect", Effect("SubTitle=Glass\nHideOnXP=1\n"));
  WriteText(effects / "Paper.effect", Effect("SubTitle=Paper\nOnlyShowForStaticWallpapers=2\n"));
  WriteText(effects / "Duo.effect",
            Effect("SubTitle=Duo\nCompoundEffect=2\nEffect1=Wave.effect\n"));
  // The file name starts with a dot, and it never appears in any list the tests expect.
  WriteText(effects / ".hidden.effect", Effect("SubTitle=Hidden\n"));
  return app;
}

std::vector<std::string> FileNames(const EffectList& list) {
  std::vector<std::string> names;
  for (const EffectEntry& entry : list.entries) names.push_back(entry.fileName);
  return names;
}

EffectListRequest RequestFor(const fs::path& app, const std::string& background) {
  EffectListRequest request;
  request.effectsFolder = (app / "Effects").string();
  // The user effects folder is the same for every test, so a test that writes there must remove it
  // afterwards.
  request.userEffectsFolder = effects::UserEffectsFolder();
  request.background = background;
  return request;
}

TEST(EffectVisibility, FollowsTheFlagsTheKindAndTheSystem) {
  struct Case {
    EffectVisibilityKeys keys;
    bool still;
    bool newer;
    bool visible;
  };
  // The field order follows the streamed output: onlyShowForStill, hideForStill,
  // hideOnOlderSystems.
  const EffectVisibilityKeys none{}, onlyStill{true, false, false}, hideStill{false, true, false},
      hideOld{false, false, true};
  const Case cases[] = {
      {none, false, true, true},       {none, true, false, true},
      {onlyStill, true, true, true},   {onlyStill, false, true, false},
      {onlyStill, true, false, false},  // older systems cannot tell, so they hide it
      {hideStill, true, true, false},  {hideStill, false, true, true},
      {hideStill, true, false, true},  // the key means nothing to older systems
      {hideOld, false, true, true},    {hideOld, true, true, true},
      {hideOld, false, false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(EffectVisible(c.keys, c.still, c.newer), c.visible)
        << c.keys.onlyShowForStill << c.keys.hideForStill << c.keys.hideOnOlderSystems << " still "
        << c.still << " newer " << c.newer;
  }
}

TEST(EffectStrength, ClampsAndMapsTheSlider) {
  EXPECT_EQ(ClampStrength(12, 2, 8), 8);
  EXPECT_EQ(ClampStrength(0, 2, 8), 2);
  EXPECT_EQ(ClampStrength(5, 2, 8), 5);
  // Crossed bounds end at the maximum: the minimum is applied first.
  EXPECT_EQ(ClampStrength(0, 9, 3), 3);

  struct Case {
    int x, left, width, minimum, maximum, strength;
  };
  const Case cases[] = {
      {10, 10, 100, 2, 8, 2},  {110, 10, 100, 2, 8, 8}, {60, 10, 100, 2, 8, 5},
      {59, 10, 100, 2, 8, 4},  // 2 + 49 * 6 / 100 = 4.94, truncated
      {-50, 10, 100, 2, 8, 2}, {500, 10, 100, 2, 8, 8}, {30, 10, 0, 2, 8, 2},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(StrengthAt(c.x, c.left, c.width, c.minimum, c.maximum), c.strength) << c.x;
  }
}

TEST(EffectList, BuildsInOrderWithStrengthsVisibilityAndTheChosenEffect) {
  App();
  const fs::path app = MakeAppFolder();
  const std::string background = "/pictures/list.jpg";
  WriteSettingIn(effects::EffectStrengthKey(background), "Wave.effect", "12");
  // The choice is stored in upper case to check that matching ignores letter case.
  WriteSettingIn(KeyPath(settings::kEffects), background, "WAVE.EFFECT");
  WriteText(fs::path(effects::UserEffectsFolder()) / "Mine.usereffect",
            Effect("Name=My mix\nCompoundEffect=2\n"));
  WriteText(fs::path(effects::UserEffectsFolder()) / "Unnamed.usereffect", Effect(""));

  EffectList list = BuildEffectList(RequestFor(app, background));
  // "No effect" comes first. The shipped effects follow, sorted without regard to case. Paper is
  // absent because the background is not still, and the dotted file is absent. The user's effects
  // come last.
  EXPECT_EQ(FileNames(list),
            (std::vector<std::string>{"No effect", "blur.effect", "Duo.effect", "Glass.effect",
                                      "Wave.effect", "Mine.usereffect", "Unnamed.usereffect"}));
  const EffectEntry& wave = list.entries[4];
  EXPECT_EQ(wave.strength, 8);  // stored 12, clamped to MaxRange
  EXPECT_EQ(list.selected, 4);  // chosen in another letter case
  EXPECT_EQ(list.entries[5].description, "My mix");
  // A user effect with no Name shows its file name as its description.
  EXPECT_EQ(list.entries[6].description, "Unnamed.usereffect");
  EXPECT_FALSE(list.entries[5].single);
  // For blur, which has no stored strength, the strength comes from LoopCount=3.
  EXPECT_EQ(list.entries[1].strength, 3);  // nothing stored: the file's LoopCount

  // A still picture shows the still-only effect; an older system hides both restricted ones.
  EffectListRequest still = RequestFor(app, background);
  still.stillBackground = true;
  // A still background adds Paper, making 8 entries.
  EXPECT_EQ(BuildEffectList(still).entries.size(), 8u);
  EffectListRequest older = RequestFor(app, background);
  older.newerSystem = false;
  const auto olderNames = FileNames(BuildEffectList(older));
  EXPECT_EQ(std::count(olderNames.begin(), olderNames.end(), "Glass.effect"), 0);
  EXPECT_EQ(std::count(olderNames.begin(), olderNames.end(), "Paper.effect"), 0);

  // The user's effect files are removed so that later list tests do not count them.
  fs::remove_all(effects::UserEffectsFolder());
}

TEST(EffectList, WithoutEffectsOffersOnlyTheFirstEntry) {
  App();
  // The fresh app folder has no Effects folder at all.
  EffectListRequest request = RequestFor(FreshFolder("empty-app"), "/pictures/none.jpg");
  WriteSettingIn(KeyPath(settings::kEffects), request.background, "Gone.effect");
  const EffectList list = BuildEffectList(request);
  ASSERT_EQ(list.entries.size(), 1u);
  // The stored choice names a file that does not exist, so selection falls back to entry 0.
  EXPECT_EQ(list.selected, 0);
  EXPECT_TRUE(fs::is_directory(request.userEffectsFolder));  // made for the user's own
}

TEST(CombinedEffect, FillsInOrderAndRefusesIncompleteForms) {
  // The second step is empty while the third and fourth are filled.
  CombinedEffectForm form{"Mix", {"a.effect", "", "c.effect", "d.effect"}};
  // Step 1 is enabled because step 0 is filled. Step 2 is not, because step 1 is empty.
  EXPECT_TRUE(StepEnabled(form, 1));
  EXPECT_FALSE(StepEnabled(form, 2));
  // Cascading clears every step after the first empty one, so c and d are dropped.
  CascadeSteps(form);
  EXPECT_EQ(form.steps, (std::array<std::string, 4>{"a.effect", "", "", ""}));
  // A single effect is too few for a combined effect.
  EXPECT_EQ(CheckCombinedEffect(form), CombinedEffectProblem::kTooFewEffects);
  form.steps[1] = "b.effect";
  EXPECT_EQ(CheckCombinedEffect(form), CombinedEffectProblem::kNone);
  form.name.clear();
  EXPECT_EQ(CheckCombinedEffect(form), CombinedEffectProblem::kNoName);
}

TEST(CombinedEffect, WritesTheLastFilledBoxAsTheStepCount) {
  App();
  const fs::path folder = FreshFolder("combined");
  const std::string path = (folder / "Mix.usereffect").string();
  // An earlier version of the file had four steps: the fourth must go.
  WriteText(path, Effect("Name=Old\nEffect4=old.effect\nCompoundEffect=4\n"));
  ASSERT_TRUE(WriteCombinedEffect(path, {"Three", {"a.effect", "b.effect", "c.effect", ""}}));
  EXPECT_EQ(ReadIniString(path, "Settings", "Name", ""), "Three");
  EXPECT_EQ(ReadIniInt(path, "Settings", "CompoundEffect", 0), 3);
  EXPECT_EQ(ReadIniString(path, "Settings", "Effect3", ""), "c.effect");
  EXPECT_EQ(ReadIniString(path, "Settings", "Effect4", "missing"), "missing");
  // The engine reads the same file as three steps.
  EXPECT_EQ(effects::StepCount(effects::ReadEffectFile(path).compound), 3);
}

TEST(CombinedEffect, NewFilesMadeWithinOneSecondGetTheirOwnNames) {
  App();
  const fs::path folder = FreshFolder("new-combined");
  // A fixed time makes both calls fall within the same second.
  const std::time_t now = 1700000000;
  const std::string first = NewCombinedEffectPath(folder.string(), now);
  EXPECT_TRUE(first.ends_with(".usereffect"));
  EXPECT_NE(first.find("Combined_20"), std::string::npos);
  WriteText(first, "x");
  const std::string second = NewCombinedEffectPath(folder.string(), now);
  // 11 is the length of ".usereffect". The second name inserts _2 before the extension.
  EXPECT_EQ(second, first.substr(0, first.size() - 11) + "_2.usereffect");
}

class EffectsPageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    App();
    // The page and the editor find the Effects folder through the bus's app folder.
    bus_.setAppFolder(QString::fromStdString(MakeAppFolder().string()));
  }
  ConfigBus bus_;
};

TEST_F(EffectsPageTest, EditorCascadesAndRefusesTooFewEffects) {
  const std::string path = (FreshFolder("editor") / "Mix.usereffect").string();
  CreateEffectDialog editor(bus_, bus_.appFolder().toStdString() + "/Effects", path);
  // Only single effects are offered, lower-cased; the shipped combined one is not.
  QComboBox* first = editor.stepBox(0);
  // Names are offered in lower case, and Duo is missing because it is a combined effect.
  EXPECT_EQ(first->findText("duo.effect"), -1);
  ASSERT_NE(first->findText("wave.effect"), -1);
  EXPECT_FALSE(editor.stepBox(1)->isEnabled());
  editor.nameEdit()->setText("Mix");
  // Boxes 0 to 2 are given rows 1 to 3, and filling box 2 enables box 3.
  for (int i = 0; i < 3; ++i) editor.stepBox(i)->setCurrentIndex(i + 1);
  EXPECT_TRUE(editor.stepBox(3)->isEnabled());
  // Setting box 1 back to row 0 cascades: boxes 2 and 3 are cleared and disabled.
  editor.stepBox(1)->setCurrentIndex(0);
  for (int i : {2, 3}) {
    EXPECT_EQ(editor.stepBox(i)->currentIndex(), 0) << i;
    EXPECT_FALSE(editor.stepBox(i)->isEnabled()) << i;
  }
  editor.accept();
  EXPECT_EQ(editor.lastProblem(), CombinedEffectProblem::kTooFewEffects);
  // The form fails its check, so the file is not created.
  EXPECT_FALSE(fs::exists(path));  // nothing is written before a form passes
}

TEST_F(EffectsPageTest, EditorOpensAFileAndDropsStepsItDoesNotOffer) {
  const std::string path = (FreshFolder("editor-open") / "Mix.usereffect").string();
  // WAVE.effect matches the offered wave.effect despite its case. gone.effect is not offered, so
  // its box is left at row 0.
  WriteText(path, Effect("Name=Stored\nEffect1=WAVE.effect\nEffect2=gone.effect\n"));
  CreateEffectDialog editor(bus_, bus_.appFolder().toStdString() + "/Effects", path);
  EXPECT_EQ(editor.nameEdit()->text(), "Stored");
  EXPECT_EQ(editor.stepBox(0)->currentText(), "wave.effect");
  EXPECT_EQ(editor.stepBox(1)->currentIndex(), 0);  // " No effect "
  EXPECT_FALSE(editor.stepBox(2)->isEnabled());
}

TEST_F(EffectsPageTest, ChoosingWritesOrDeletesAndTellsTheWindowOnce) {
  const std::string background = "/pictures/choose.jpg";
  WriteSetting(settings::kPreviewedNuvra, background);
  EffectsPage page(bus_, nullptr);
  page.showEntry(Entry{background, kind::kStillImage});
  QSignalSpy reloads(&bus_, &ConfigBus::skinReload);
  QSignalSpy selects(&bus_, &ConfigBus::skinSelectBB);
  EffectStrip* strip = page.strip();
  // The size sets the tile layout, and tileCentre reads it.
  page.resize(1400, 320);

  // The background is a still image, so Paper is included. Glass is included as well, since the
  // system counts as newer by default.
  const int wave = 5;  // No effect, blur, Duo, Glass, Paper, Wave
  ASSERT_EQ(strip->effects()[wave].fileName, "Wave.effect");
  QTest::mouseClick(strip, Qt::LeftButton, {}, strip->tileCentre(wave));
  EXPECT_EQ(effects::ChosenEffect(background), "Wave.effect");
  QTest::mouseClick(strip, Qt::LeftButton, {}, strip->tileCentre(0));
  // Choosing "No effect" deletes the stored key instead of writing a value.
  EXPECT_EQ(ReadSetting(KeyPath(settings::kEffects), background, "<deleted>"), "<deleted>");
  ASSERT_EQ(reloads.size(), 2);
  // The second reload carries 0 and kEffectsChanged. Each click causes one reload and one select.
  EXPECT_EQ(reloads[1], (QList<QVariant>{0, EffectsPage::kEffectsChanged}));
  EXPECT_EQ(selects.size(), 2);
}

TEST_F(EffectsPageTest, AStrengthDragWritesEveryStepAndReloadsOnce) {
  const std::string background = "/pictures/drag.jpg";
  WriteSetting(settings::kPreviewedNuvra, background);
  WriteSettingIn(KeyPath(settings::kEffects), background, "blur.effect");
  EffectsPage page(bus_, nullptr);
  page.resize(1400, 320);
  page.showEntry(Entry{background, kind::kStillImage});
  EffectStrip* strip = page.strip();
  // Blur, which was stored beforehand, is row 1 and is selected when the page opens.
  ASSERT_EQ(strip->selectedItem(), 1);
  const QRect slider = strip->sliderRect(1);
  ASSERT_FALSE(slider.isEmpty());
  QSignalSpy reloads(&bus_, &ConfigBus::skinReload);

  QTest::mousePress(strip, Qt::LeftButton, {}, QPoint(slider.left() + 2, slider.center().y()));
  // The last move ends one pixel before the slider's right end. Blur has bounds 1 to 20, so the
  // strength is 1 + (width - 1) * 19 / width, which truncates to 19.
  for (int step = 1; step <= 8; ++step) {
    QMouseEvent move(QEvent::MouseMove,
                     QPointF(slider.left() + step * slider.width() / 8.0 - 1, slider.center().y()),
                     strip->mapToGlobal(QPointF(slider.left(), slider.center().y())), Qt::NoButton,
                     Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(strip, &move);
  }
  QTest::mouseRelease(strip, Qt::LeftButton, {}, QPoint(slider.right(), slider.center().y()));
  // The strength is written at every step of the drag, so it is already stored on release.
  EXPECT_EQ(ReadSetting(effects::EffectStrengthKey(background), "blur.effect", ""), "19");
  EXPECT_EQ(reloads.size(), 0);  // not while the pointer moves
  // The reload comes only after the strength settle period, and a whole drag gives just one
  // reload.
  QTest::qWait(EffectsPage::kStrengthSettleMs * 10);
  EXPECT_EQ(reloads.size(), 1);
  EXPECT_EQ(effects::ChosenEffect(background), "blur.effect");
}

}  // namespace
}  // namespace mv::config
