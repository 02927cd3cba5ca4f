// The window's apply without a window: the menu, the slots, the random list, the battery
// question and the screensaver, checked by what lands in the hive.

#include <filesystem>
#include <fstream>

#include "config/core/tests/core_fixture.h"
#include "platform/base/platform_profile.h"
#include "platform/base/testing/private_home.h"
#include "platform/power/power.h"

namespace mv::config::testing {
namespace {

namespace fs = std::filesystem;
namespace names = mv::settings;

// Reduces a menu to its command numbers so that a whole menu compares in one EXPECT.
std::vector<int> Commands(const std::vector<ApplyMenuItem>& items) {
  std::vector<int> commands;
  for (const auto& item : items) commands.push_back(item.command);
  return commands;
}

TEST(ApplyMenu, ItemsByMonitorsKindAndTicks) {
  // Each case lists monitors, entry kind, ticked count and the expected commands. The texts
  // checked below show that 1 is the whole desktop, 1000 + i is monitor i + 1 and 3 is the
  // screensaver. Per-monitor items appear only with more than one monitor, the link and random
  // items get just 1 and 3, and two ticks leave only 1.
  struct Case {
    int monitors, kind, ticked;
    std::vector<int> commands;
  } cases[] = {
      {1, kind::kStillImage, 0, {1, 3}},
      {2, kind::kStillImage, 1, {1, 1000, 1001, 3}},
      {3, kind::kLayered, 0, {1, 1000, 1001, 1002, 3}},
      {2, kind::kLinkItem, 0, {1, 3}},  // only the whole desktop
      {2, kind::kRandom, 0, {1, 3}},
      {2, kind::kStillImage, 2, {1}},  // a random list: no single monitor, no screensaver
  };
  for (const Case& c : cases) {
    auto items = ApplyMenuItems(c.monitors, c.kind, c.ticked, "/nowhere");
    EXPECT_EQ(Commands(items), c.commands) << c.monitors << " monitors, kind " << c.kind;
  }
  auto one = ApplyMenuItems(1, kind::kStillImage, 0, "/nowhere");
  EXPECT_EQ(one[0].text, "Apply to my desktop");
  EXPECT_EQ(one[1].text, "Apply as my screensaver");
  EXPECT_TRUE(one[1].separatorBefore);
  auto two = ApplyMenuItems(2, kind::kStillImage, 0, "/nowhere");
  EXPECT_EQ(two[0].text, "Apply to all my monitors");
  EXPECT_EQ(two[2].text, "- Apply to monitor 2");
}

class ApplyServiceTest : public ::testing::Test {
 protected:
  // Writes four small files named after themselves and lists them as still-image entries 0 to 3,
  // in that order.
  void SetUp() override {
    ASSERT_TRUE(home_.ok());
    // Without a display there is no composition to ask for: play the system that needs none.
    SetPlatformProfile({601, false});
    fs::create_directories(app_);
    for (const char* name : {"a.png", "b.png", "c.jpg", "d.bmp"}) {
      std::string path = home_.root() + "/" + name;
      std::ofstream(path) << name;
      source_.entries.push_back({path, kind::kStillImage});
    }
  }
  // Restores the default profile so that later tests do not run on the one set above.
  void TearDown() override { SetPlatformProfile({}); }

  ApplyOutcome Run(int command) {
    auto run = service_.BeginMenuCommand(command, source_);
    // A command that does not begin maps to kRunning, which no test expects, so the test fails
    // instead of dereferencing null.
    return run ? run->RunToEnd() : ApplyOutcome::kRunning;
  }
  const std::string& Path(int index) const { return source_.entries[size_t(index)].path; }

  mv::testing::PrivateHome home_{"config-apply"};
  std::string app_ = home_.root() + "/app";  // no launcher in it: nothing to start
  VectorSource source_;
  ScriptedPrompts prompts_;
  // Members are built in declaration order, so app_ and prompts_ already exist when the service is
  // built from them.
  ApplyService service_{app_, prompts_};
};

// kFirstMonitor is monitor 1, and its slot doubles as the whole desktop's. Entry 1 lands in slots
// 0 and 1, and the settings are written without a number suffix (Plugin, not Plugin1). MultiMon
// becomes "1".
TEST_F(ApplyServiceTest, MonitorOneAlsoSetsTheWholeDesktop) {
  source_.selection = 1;
  EXPECT_EQ(Run(apply_command::kFirstMonitor), ApplyOutcome::kApplied);
  EXPECT_EQ(service_.slots()[0], 1);
  EXPECT_EQ(service_.slots()[1], 1);
  EXPECT_EQ(service_.lastMonitorChoice(), 1);
  EXPECT_EQ(Product(names::kPlugin), Path(1));
  EXPECT_EQ(Product(names::kAppliedNuvra), Path(1));
  EXPECT_EQ(Product("Plugin1"), "");  // monitor 1 is the whole desktop's slot
  EXPECT_EQ(Product(names::kMultiMon), "1");
}

// The whole desktop shows entry 0, and monitor 2 names a file that no entry has. Applying entry 2
// to monitor 3 puts monitor 2 in the own-wallpaper slot, filled from OldWall, leaves slot 0 on
// entry 0 and sets MultiMon to "3".
TEST_F(ApplyServiceTest, MonitorNamingNoKnownEntryKeepsTheOldWallpaper) {
  WriteSetting(names::kOldWall, "/pictures/mine.png");
  WriteSetting(names::kPlugin, Path(0));
  WriteSetting(names::kAppliedNuvra, Path(0));
  WriteSetting("AppliedNuvra2", "/gone/away.nuvra");
  source_.selection = 2;
  EXPECT_EQ(Run(apply_command::kFirstMonitor + 2), ApplyOutcome::kApplied);
  EXPECT_EQ(service_.slots()[0], 0);
  EXPECT_EQ(service_.slots()[2], kOwnWallpaperSlot);
  EXPECT_EQ(Product("Plugin2"), "/pictures/mine.png");
  EXPECT_EQ(Product("AppliedNuvra2"), "/pictures/mine.png");
  EXPECT_EQ(Product("Plugin3"), Path(2));
  EXPECT_EQ(Product("AppliedNuvra3"), Path(2));
  EXPECT_EQ(Product(names::kMultiMon), "3");
  EXPECT_EQ(Product(names::kAppliedNuvra), Path(0));  // the desktop still shows entry 0
  // The next quick apply goes to the same monitor.
  source_.selection = 3;
  EXPECT_EQ(service_.BeginQuickApply(source_)->RunToEnd(), ApplyOutcome::kApplied);
  EXPECT_EQ(Product("Plugin3"), Path(3));
}

// Ticked entries 0, 2 and 3 become keys 0, 1 and 2 of the random list, in list order. The stale
// key 5 is gone afterwards, and the count reads 3.
TEST_F(ApplyServiceTest, TickedEntriesBecomeTheRandomList) {
  WriteIniSetting(names::kRandBackgroundsSection, "5", "/stale.png", names::kMuravelIni);
  for (int i : {0, 2, 3}) source_.entries[size_t(i)].ticked = true;
  source_.selection = 0;
  EXPECT_EQ(Run(apply_command::kAllMonitors), ApplyOutcome::kApplied);
  EXPECT_EQ(Product(names::kRandomNuvra), "1");
  auto list = IniSettingKey(names::kMuravelIni, names::kRandBackgroundsSection);
  EXPECT_EQ(ReadSetting(list, "0", ""), Path(0));
  EXPECT_EQ(ReadSetting(list, "1", ""), Path(2));
  EXPECT_EQ(ReadSetting(list, "2", ""), Path(3));
  EXPECT_EQ(ReadSetting(list, "5", ""), "");
  EXPECT_EQ(ReadIniSetting(names::kBackgroundSection, names::kRandomWallpaperCount, 0,
                           names::kMuravelIni),
            3);
}

// A private power-supply folder with one discharging battery is made the platform's source, and
// the ASSERT confirms that the system now reads as off mains before anything is applied.
TEST_F(ApplyServiceTest, OnBatteryTheAnswerDecides) {
  std::string supplies = home_.root() + "/supplies/BAT0";
  fs::create_directories(supplies);
  std::ofstream(supplies + "/type") << "Battery\n";
  std::ofstream(supplies + "/status") << "Discharging\n";
  std::ofstream(supplies + "/scope") << "System\n";
  WriteSettingIn(names::kPlatform, kPowerSupplyRootValue, home_.root() + "/supplies");
  SYSTEM_POWER_STATUS power;
  GetSystemPowerStatus(&power);
  ASSERT_EQ(power.ACLineStatus, 0);
  source_.selection = 0;

  auto before = DumpUserHive();
  prompts_.answer = false;
  // Answering no refuses the apply and leaves the user hive byte for byte as it was. Answering yes
  // applies and writes BatteryPause "0". One question is asked per run, which makes two in all.
  EXPECT_EQ(Run(apply_command::kAllMonitors), ApplyOutcome::kRefused);
  EXPECT_EQ(DumpUserHive(), before);
  EXPECT_FALSE(service_.applied());

  prompts_.answer = true;
  EXPECT_EQ(Run(apply_command::kAllMonitors), ApplyOutcome::kApplied);
  EXPECT_EQ(Product(names::kBatteryPause), "0");
  EXPECT_EQ(Product(names::kPlugin), Path(0));
  EXPECT_EQ(prompts_.shown.size(), 2u);
}

// The entry at index 4 carries its r1 and r2, which land in the video settings under Screensaver
// names. The desktop slot falls to the own wallpaper, and Plugin stays unwritten.
TEST_F(ApplyServiceTest, ScreensaverInstallKeepsTheDesktopSlot) {
  const KeyPath desktop(names::kDesktopKeyPath);
  WriteUserSetting(desktop, names::kScreenSaveTimeOut, "0");
  source_.entries.push_back(
      {"/videos/sea.avi", kind::kVideoWithTrigger, false, "/x/sea.xml", "/x/sea.avi"});
  source_.selection = 4;
  EXPECT_EQ(Run(apply_command::kScreensaver), ApplyOutcome::kScreensaver);
  EXPECT_EQ(service_.slots()[0], kOwnWallpaperSlot);
  EXPECT_EQ(ReadUserSetting(desktop, names::kScreenSaveActive, ""), "1");
  // A timeout of "0" is replaced by 900, while the 120 set below is kept as the user chose it.
  EXPECT_EQ(ReadUserSetting(desktop, names::kScreenSaveTimeOut, ""), "900");
  EXPECT_EQ(ReadUserSetting(desktop, names::kScreenSaverProgram, "", true),
            app_ + "/MuravelSaver.scr");
  EXPECT_EQ(Product("ScreensaverAppliedNuvra"), "/videos/sea.avi");
  EXPECT_EQ(Product("ScreensaverPlugin"), app_ + "/muravelvideo.dll");
  EXPECT_EQ(Video("ScreensaverLastXML"), "/x/sea.xml");
  EXPECT_EQ(Video("ScreensaverLastVideo"), "/x/sea.avi");
  EXPECT_EQ(Product(names::kPlugin), "");  // the desktop is not touched
  EXPECT_EQ(prompts_.shown, std::vector<std::string>{"Your screensaver has been applied"});

  // A timeout the user chose stays.
  WriteUserSetting(desktop, names::kScreenSaveTimeOut, "120");
  EXPECT_EQ(Run(apply_command::kScreensaver), ApplyOutcome::kScreensaver);
  EXPECT_EQ(ReadUserSetting(desktop, names::kScreenSaveTimeOut, ""), "120");
}

}  // namespace
}  // namespace mv::config::testing
