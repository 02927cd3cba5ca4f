// The settings sheet and its pages on the offscreen platform: what OK writes (and only for the
// pages that were shown), what Cancel leaves alone, and each page's own rules.
#include "config/pages/settings_sheet.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <QApplication>
#include <QClipboard>
#include <QSignalSpy>
#include <filesystem>
#include <fstream>
#include <map>

#include "common/settings_names.h"
#include "common/store/settings_store.h"
#include "config/pages/about_page.h"
#include "config/pages/advanced_page.h"
#include "config/pages/folders_page.h"
#include "config/pages/language_page.h"
#include "config/pages/performance_levels.h"
#include "config/pages/performance_page.h"
#include "platform/base/platform_profile.h"
#include "platform/base/testing/private_home.h"
#include "platform/registry/hive.h"

namespace mv::config {
namespace {

namespace fs = std::filesystem;
namespace names = settings;
using Dump = std::map<std::string, std::string>;  // "key\value" -> data

// Walks one key and all its subkeys depth first: each value becomes an entry named by the subkey
// path, then "|" and the value name, so value BatteryPause under subkey Muravel becomes
// "\Muravel|BatteryPause". A key or subkey list that cannot be read adds nothing.
void DumpKey(const KeyPath& key, const std::string& prefix, Dump& out) {
  if (auto values = EnumerateValues(HiveRoot::kCurrentUser, key)) {
    for (const HiveNamedValue& v : *values) out[prefix + "|" + v.name] = v.value.data;
  }
  if (auto subkeys = EnumerateSubkeys(HiveRoot::kCurrentUser, key)) {
    for (const std::string& sub : *subkeys) DumpKey(key.Child(sub), prefix + "\\" + sub, out);
  }
}

// Everything the settings root holds.
Dump Settings() {
  Dump out;
  // The root gets an empty prefix, so its own values show as "|name" and a subkey's as
  // "\sub|name".
  DumpKey(KeyPath(names::kSettingsRoot), "", out);
  return out;
}

// The entries that differ between two dumps.
std::vector<std::string> Changed(const Dump& before, const Dump& after) {
  // Added or altered names come first, in the after dump's sorted order, then names that vanished;
  // for before {a:1, c:1} and after {a:2, b:1} the result is a, b, c.
  std::vector<std::string> changed;
  for (const auto& [name, data] : after) {
    auto old = before.find(name);
    if (old == before.end() || old->second != data) changed.push_back(name);
  }
  for (const auto& [name, data] : before) {
    if (!after.count(name)) changed.push_back(name);
  }
  return changed;
}

std::string Stored(std::string_view name) { return ReadSetting(names::kProduct, name, "<none>"); }

class SettingsSheetTest : public ::testing::Test {
 protected:
  // Runs after home_ is built, so the QApplication made by the first test sees that test's private
  // home; it is made once per process and never deleted, and later tests reuse it. Each test still
  // gets its own app folder with an empty lang folder, which the language test fills.
  void SetUp() override {
    // Made once, inside the first test's private home, so Qt finds its folders there.
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    static int argc = 1;
    static char name[] = "settings_sheet_tests";
    static char* argv[] = {name, nullptr};
    if (!qApp) new QApplication(argc, argv);
    bus_.setAppFolder(QString::fromStdString(home_.Folder("app")));
    fs::create_directories(home_.Folder("app") + "/lang");
  }

  testing::PrivateHome home_{"settings-sheet"};
  ConfigBus bus_;
};

TEST_F(SettingsSheetTest, EachTabOpensItsPage) {
  // Each of the four tabs opens a four-page sheet on itself; the about and folders modes hold one
  // page each.
  for (QString tab : {"performance", "folders", "advanced", "language"}) {
    SettingsSheet sheet(bus_, nullptr, SettingsMode::kSettings, tab);
    EXPECT_EQ(sheet.pageCount(), 4);
    EXPECT_EQ(sheet.currentPage()->tabName(), tab);
    EXPECT_EQ(sheet.windowTitle(), "Settings");
  }
  SettingsSheet about(bus_, nullptr, SettingsMode::kAbout, "about");
  EXPECT_EQ(about.pageCount(), 1);
  EXPECT_EQ(about.windowTitle(), "About Muravel");
  SettingsSheet folders(bus_, nullptr, SettingsMode::kFolders);
  ASSERT_EQ(folders.pageCount(), 1);
  EXPECT_EQ(folders.currentPage()->tabName(), "folders");
}

TEST_F(SettingsSheetTest, OkWritesOnlyTheShownPagesAndCancelNothing) {
  WriteIniSetting(names::kNuvraDirSection, "/pictures", "1", names::kNuvraIni);
  Dump before = Settings();
  // OK on the folders page, whether alone or in the full sheet, may only touch values under the
  // nuvra.ini key; rfind with position 0 tests for that prefix.
  for (SettingsMode mode : {SettingsMode::kFolders, SettingsMode::kSettings}) {
    SettingsSheet sheet(bus_, nullptr, mode, "folders");
    sheet.accept();
    EXPECT_TRUE(sheet.rescanRequested());
    for (const std::string& name : Changed(before, Settings())) {
      EXPECT_EQ(name.rfind("\\Muravel\\nuvra.ini\\", 0), 0u) << name;
    }
  }
  EXPECT_EQ(ReadIniSettingText(names::kNuvraDirInternalSection, "2", "", names::kNuvraIni), "1");

  before = Settings();
  SettingsSheet sheet(bus_, nullptr, SettingsMode::kSettings);
  // Every page is shown so each has loaded its values before the edits; Cancel must then leave the
  // whole dump unchanged and ask for no rescan.
  for (int i = 0; i < sheet.pageCount(); ++i) sheet.showPage(i);
  auto* performance = static_cast<PerformancePage*>(sheet.page("performance"));
  performance->slider()->setValue(3);
  performance->pauseBox()->setChecked(false);
  static_cast<FoldersPage*>(sheet.page("folders"))->list()->item(0)->setCheckState(Qt::Unchecked);
  static_cast<AdvancedPage*>(sheet.page("advanced"))->normalIconSlider()->setValue(10);
  sheet.reject();
  EXPECT_EQ(Changed(before, Settings()), std::vector<std::string>{});
  EXPECT_FALSE(sheet.rescanRequested());
}

TEST_F(SettingsSheetTest, PerformanceWritesTheLevelOnlyWhenItChanged) {
  // The slider starts from the stored flags (level 5), not from the detector passed in, which says
  // 0; applying an unchanged level writes only the two battery values.
  WriteSettingDword(names::kPerformanceSetting, 0xF004);
  WriteSetting(names::kNoAA, "stale");
  Dump before = Settings();
  {
    PerformancePage page(bus_, nullptr, [] { return 0; });
    EXPECT_EQ(page.slider()->value(), 5);
    page.apply();
  }
  EXPECT_EQ(Changed(before, Settings()),
            (std::vector<std::string>{"\\Muravel|BatteryNotify", "\\Muravel|BatteryPause"}));

  struct Case {
    int level;
    const char* noAA;
    const char* overrideBack;
    const char* scale;
  };
  for (const Case& c : {Case{2, "0", "1", "0.75"}, Case{1, "1", "0", "<none>"}}) {
    PerformancePage page(bus_, nullptr);
    page.slider()->setValue(c.level);
    page.apply();
    EXPECT_EQ(ReadSettingDword(names::kPerformanceSetting), QualityLevelAt(c.level).flags);
    EXPECT_EQ(Stored(names::kNoAA), c.noAA);
    EXPECT_EQ(Stored(names::kOverrideBack), c.overrideBack);
    EXPECT_EQ(Stored(names::kBackWidth), c.scale);
    EXPECT_EQ(Stored(names::kBackHeight), c.scale);
  }
}

TEST_F(SettingsSheetTest, PerformanceDetectsWithoutStoringAndTiesNotifyToPause) {
  WriteSetting(names::kBatteryPause, "0");
  // With no stored level the detector's 5 fills the slider, but nothing is stored until apply.
  PerformancePage page(bus_, nullptr, [] { return 5; });
  EXPECT_EQ(page.slider()->value(), 5);
  EXPECT_EQ(ReadSettingDword(names::kPerformanceSetting), std::nullopt);
  EXPECT_FALSE(page.pauseBox()->isChecked());
  EXPECT_FALSE(page.notifyBox()->isEnabled());
  // Ticking pause by keyboard enables the notify box; detect then moves the slider from 0 back to
  // the detector's 5.
  page.pauseBox()->keyDown(Qt::Key_Space, " ");
  EXPECT_TRUE(page.pauseBox()->isChecked());
  EXPECT_TRUE(page.notifyBox()->isEnabled());
  page.slider()->setValue(0);
  page.detectButton()->keyDown(Qt::Key_Return);
  EXPECT_EQ(page.slider()->value(), 5);
}

// Where the system lacks the newer window functions, the quality and graphics choices are
// shown but locked, and OK leaves the quality alone.
TEST_F(SettingsSheetTest, AnOlderSystemLocksQualityAndGraphicsChoices) {
  // The profile is process-wide, so it is restored before the checks that follow.
  PlatformProfile saved = CurrentPlatformProfile();
  SetPlatformProfile({601, false});
  // A stored "1" is still shown unticked while the box is locked, and apply again writes only the
  // battery pair.
  WriteSetting(names::kAllScreens3D, "1");
  Dump before = Settings();
  {
    PerformancePage performance(bus_, nullptr, [] { return 5; });
    EXPECT_FALSE(performance.slider()->isEnabled());
    EXPECT_FALSE(performance.detectButton()->isEnabled());
    performance.apply();
    AdvancedPage advanced(bus_, nullptr);
    EXPECT_FALSE(advanced.allScreensBox()->isChecked());
    EXPECT_FALSE(advanced.allScreensBox()->isEnabled());
    EXPECT_FALSE(advanced.correctAspectBox()->isEnabled());
    EXPECT_TRUE(advanced.maxPauseBox()->isEnabled());
  }
  SetPlatformProfile(saved);
  EXPECT_EQ(Changed(before, Settings()),
            (std::vector<std::string>{"\\Muravel|BatteryNotify", "\\Muravel|BatteryPause"}));
}

TEST_F(SettingsSheetTest, FoldersAddAndDeleteWaitForOk) {
  WriteIniSetting(names::kNuvraDirSection, "/old", "0", names::kNuvraIni);
  WriteIniSetting(names::kNuvraDirSubSection, "/old", "1", names::kNuvraIni);
  QString caption;
  // The folder picker and the confirmation are injected: the picker records its caption and always
  // answers "/new pictures", the confirmation always says yes.
  FoldersPage page(
      bus_, nullptr,
      [&](QWidget*, const QString& title) {
        caption = title;
        return QString("/new pictures");
      },
      [](QWidget*, const QString&, const QString&) { return true; });
  ASSERT_EQ(page.list()->count(), 3);
  EXPECT_EQ(page.list()->item(2)->checkState(), Qt::Unchecked);
  // The first two rows cannot be deleted: the button stays disabled and deleteSelected leaves the
  // count at 3.
  for (int row : {0, 1}) {
    page.list()->setCurrentRow(row);
    EXPECT_FALSE(page.deleteButton()->isEnabled());
    page.deleteSelected();
  }
  EXPECT_EQ(page.list()->count(), 3);
  page.list()->setCurrentRow(2);
  EXPECT_TRUE(page.deleteButton()->isEnabled());
  // Deleting "/old" and adding the new folder change only the page; the stored values stay as they
  // were until apply.
  page.deleteSelected();
  page.addFolder();
  EXPECT_EQ(caption, "Please select a folder");
  EXPECT_EQ(ReadIniSettingText(names::kNuvraDirSection, "/old", "", names::kNuvraIni), "0");
  EXPECT_EQ(ReadIniSettingText(names::kNuvraDirSection, "/new pictures", "", names::kNuvraIni), "");

  // Apply removes "/old" from both the folder and the subfolder section and stores the new folder
  // as "1" in both.
  page.apply();
  EXPECT_TRUE(page.wantsRescan());
  EXPECT_EQ(ReadIniSettingText(names::kNuvraDirSection, "/old", "gone", names::kNuvraIni), "gone");
  EXPECT_EQ(ReadIniSettingText(names::kNuvraDirSubSection, "/old", "gone", names::kNuvraIni),
            "gone");
  EXPECT_EQ(ReadIniSettingText(names::kNuvraDirSection, "/new pictures", "", names::kNuvraIni),
            "1");
  EXPECT_EQ(ReadIniSettingText(names::kNuvraDirSubSection, "/new pictures", "", names::kNuvraIni),
            "1");
}

TEST_F(SettingsSheetTest, HidingRandomSwitchesEveryRandomValueOff) {
  WriteSetting(names::kHideRandom, "1");
  for (const char* name : {"RandomNuvra", "RandomNuvra0", "RandomNuvra1", "RandomNuvra16"}) {
    WriteSetting(name, "1");
  }
  AdvancedPage page(bus_, nullptr);
  EXPECT_TRUE(page.hideRandomBox()->isChecked());
  // With no stored value the normal icon slider shows 255, which apply then writes back.
  EXPECT_EQ(page.normalIconSlider()->value(), 255);
  page.mouseoverIconSlider()->setValue(40);
  page.apply();
  // Every monitor value from 0 to 16 reads "0", including those never written before.
  for (int monitor = 0; monitor <= 16; ++monitor) {
    EXPECT_EQ(Stored("RandomNuvra" + std::to_string(monitor)), "0") << monitor;
  }
  EXPECT_EQ(Stored("RandomNuvra"), "0");
  EXPECT_EQ(Stored(names::kHideRandom), "1");
  EXPECT_EQ(Stored(names::kMouseoverIconTrans), "40");
  EXPECT_EQ(Stored(names::kNormalIconTrans), "255");

  // With hide off, apply leaves the stored random value as it was.
  WriteSetting(names::kHideRandom, "0");
  WriteSetting(names::kRandomNuvra, "1");
  AdvancedPage shown(bus_, nullptr);
  shown.apply();
  EXPECT_EQ(Stored(names::kRandomNuvra), "1");
}

TEST_F(SettingsSheetTest, LanguageDefaultsByTerritoryAndStoresTheChoice) {
  for (const char* file : {"English - US.lng", "English.lng", "German.lng"}) {
    std::ofstream(home_.Folder("app") + "/lang/" + file) << "[Muravel]\n";
  }
  struct Case {
    const char* locale;
    const char* stored;
    const char* selected;
  };
  // With no choice stored ("-" is written instead), en_US picks "English - US" and de_DE falls
  // back to "English" despite German.lng; a stored "german" selects "German".
  for (const Case& c : {Case{"en_US.UTF-8", "", "English - US"}, Case{"de_DE.UTF-8", "", "English"},
                        Case{"en_US.UTF-8", "german", "German"}}) {
    setenv("LC_ALL", c.locale, 1);
    WriteIniSetting(names::kMuravelSection, names::kLang, *c.stored ? c.stored : "-",
                    names::kMuravelIni);
    LanguagePage page(bus_, nullptr);
    EXPECT_EQ(page.languages()->currentText(), c.selected) << c.locale << " " << c.stored;
  }
  // Cleared so later tests in the process do not inherit the locale.
  unsetenv("LC_ALL");

  WriteIniSetting(names::kMuravelSection, names::kLang, "Klingon", names::kMuravelIni);
  LanguagePage unknown(bus_, nullptr);
  unknown.apply();  // a stored language without a file is not replaced behind the user's back
  EXPECT_EQ(ReadIniSettingText(names::kMuravelSection, names::kLang, "", names::kMuravelIni),
            "Klingon");
  // Index 2 is German here, which the stored result confirms.
  unknown.languages()->setCurrentIndex(2);
  unknown.apply();
  EXPECT_EQ(ReadIniSettingText(names::kMuravelSection, names::kLang, "", names::kMuravelIni),
            "German");
}

TEST_F(SettingsSheetTest, AboutFillsTheTextFromTheWorkerAndCopiesIt) {
  SystemFacts facts;
  facts.system = "Test System (1.0)";
  facts.engineRunning = true;
  facts.files = {{"NuvraTasks.exe", std::nullopt}};
  // The report is built from the injected facts, and the test waits up to five seconds for
  // reportReady before reading the text.
  AboutPage page(bus_, nullptr, [facts] { return facts; });
  QSignalSpy ready(&page, &AboutPage::reportReady);
  ASSERT_TRUE(ready.wait(5000));
  QString text = page.text()->toPlainText();
  // The shown text must equal the formatter's output for the same facts, with the running engine
  // named in it.
  EXPECT_EQ(text.toStdString(), FormatSystemReport(facts));
  EXPECT_TRUE(text.contains("Muravel engine appears to be running"));
  page.copyToClipboard();
  EXPECT_EQ(QApplication::clipboard()->text(), text);
}

}  // namespace
}  // namespace mv::config
