/*
 * Tests the fit placement table and the FitPage's desk mode and video speed settings. FitEntries
 * and FitRowFor decide which rows exist and which row a stored desk mode shows in. The fixture
 * first clears every applied background for monitors 0 to 16, then previews an entry with a
 * notifier that counts desktop notices. Page tests check that showing writes nothing and that
 * choosing writes the mode. They also check the extra rows for two monitors and per-video speed
 * storage with a delayed preview notice.
 */
#include "config/pages/fit_page.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QSignalSpy>
#include <QTest>

#include "common/settings_names.h"
#include "common/store/settings_store.h"
#include "config/pages/fit_modes.h"
#include "config/pages/page_slider.h"
#include "config/pages/tests/page_test_support.h"
#include "platform/base/platform_profile.h"
#include "platform/base/text.h"

namespace mv::config {
namespace {

using testing::App;

std::vector<int> Modes(bool across) {
  std::vector<int> modes;
  // Each row is reduced to its desk mode, so tests can compare row order as plain numbers.
  for (const FitEntry& entry : FitEntries(across)) modes.push_back(entry.deskMode);
  return modes;
}

TEST(FitModes, EntriesAndTheRowsStoredValuesShowIn) {
  // Of the cases shown, only two monitors with the second flag set offer the two across rows, 19
  // and 20.
  EXPECT_EQ(Modes(false), (std::vector<int>{21, 0, 4, 2, 3, 1}));
  EXPECT_EQ(Modes(true), (std::vector<int>{21, 0, 4, 2, 3, 1, 19, 20}));
  EXPECT_FALSE(OffersAcrossMonitors(1, true));
  EXPECT_FALSE(OffersAcrossMonitors(2, false));
  EXPECT_TRUE(OffersAcrossMonitors(2, true));

  struct Case {
    int deskMode;
    bool across;
    const char* shown;
  };
  // Without the across rows, 19 and 20 show as Stretch and Fit. Unknown modes such as 7 and -3
  // fall back to Auto detect.
  const Case cases[] = {
      {21, false, "Auto detect"},
      {4, false, "Tile"},
      {19, false, "Stretch"},
      {20, false, "Fit"},
      {19, true, "Stretch over monitors"},
      {20, true, "Fill monitors"},
      {7, true, "Auto detect"},
      {-3, false, "Auto detect"},
  };
  for (const Case& c : cases) {
    EXPECT_STREQ(FitEntries(c.across)[FitRowFor(c.deskMode, c.across)].label, c.shown)
        << c.deskMode << " across " << c.across;
  }
}

class FitPageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    App();
    // Writing "-" for every monitor slot makes sure that no earlier test's applied background
    // matches.
    for (int monitor = 0; monitor <= 16; ++monitor) {
      WriteSetting(settings::MonitorValueName(settings::kAppliedNuvra, monitor), "-");
    }
  }
  static int DeskMode() {
    // A missing desk mode reads as -1.
    return ParseLeadingInt(ReadSetting(KeyPath(settings::kVideoSample), settings::kDeskMode, "-1"));
  }
  static void SetDeskMode(int mode) {
    WriteSettingIn(KeyPath(settings::kVideoSample), settings::kDeskMode, std::to_string(mode));
  }
  void Show(FitPage& page, const std::string& previewed) {
    WriteSetting(settings::kPreviewedNuvra, previewed);
    // The notifier stands in for telling the desktop, so tests only count how many times it is
    // called.
    page.setDesktopNotifier([this] { ++desktopNotices_; });
    page.showEntry(Entry{previewed, kind::kStillImage});
  }

  ConfigBus bus_;
  int desktopNotices_ = 0;
};

TEST_F(FitPageTest, ShowingWritesNothingAndChoosingWritesTheEntrysMode) {
  SetDeskMode(19);  // stretched over monitors, shown on this single monitor as "Stretch"
  FitPage page(bus_, nullptr);
  QSignalSpy previews(&bus_, &ConfigBus::notifyPreview);
  Show(page, "/pictures/fit.jpg");
  EXPECT_EQ(page.placementBox()->count(), 6);
  EXPECT_EQ(page.placementBox()->currentText(), "Stretch");
  EXPECT_EQ(DeskMode(), 19);
  // Showing the page leaves the stored 19 in place and sends no preview notice.
  EXPECT_EQ(previews.size(), 0);

  page.placementBox()->setCurrentIndex(page.placementBox()->findText("Tile"));
  EXPECT_EQ(DeskMode(), 4);
  ASSERT_EQ(previews.size(), 1);
  // Choosing Tile stores 4 and sends notifyPreview once, with 101 and the new mode.
  EXPECT_EQ(previews[0], (QList<QVariant>{101, 4}));

  WriteSettingIn(KeyPath(settings::kVideoSample), settings::kDeskMode, "-");
  page.showEntry(Entry{"/pictures/fit.jpg", kind::kStillImage});
  // A stored "-" does not parse as a known mode, so the Auto detect row is shown.
  EXPECT_EQ(page.placementBox()->currentText(), "Auto detect");
}

TEST_F(FitPageTest, TwoMonitorsOfTheNewerSystemAddThePlacementsAcrossThem) {
  SetDeskMode(20);
  // Two displays are given through the environment, which makes the across rows appear.
  setenv("MURAVEL_DISPLAYS", "1920x1080+0+0,1280x1024+1920+0", 1);
  FitPage page(bus_, nullptr);
  Show(page, "/pictures/wide.jpg");
  EXPECT_EQ(page.placementBox()->count(), 8);
  EXPECT_EQ(page.placementBox()->currentText(), "Fill monitors");
  // This profile drops the across rows, so 6 rows are left and mode 20 shows as Fit.
  SetPlatformProfile({601, false});
  page.showEntry(Entry{"/pictures/wide.jpg", kind::kStillImage});
  EXPECT_EQ(page.placementBox()->count(), 6);
  EXPECT_EQ(page.placementBox()->currentText(), "Fit");
  SetPlatformProfile({});
  unsetenv("MURAVEL_DISPLAYS");
  // Switching profiles and showing the page again never rewrites the stored mode.
  EXPECT_EQ(DeskMode(), 20);
}

TEST_F(FitPageTest, TheDesktopIsToldOnlyWhenItShowsThePreviewedBackground) {
  FitPage page(bus_, nullptr);
  // Nothing applied anywhere: missing values are no match.
  Show(page, "/pictures/a.jpg");
  // No monitor has a/jpg applied, so changing the placement tells the desktop nothing.
  page.placementBox()->setCurrentIndex(2);
  EXPECT_EQ(desktopNotices_, 0);

  WriteSetting(settings::kAppliedNuvra, "/pictures/other.jpg");
  // A match on a single monitor slot is enough to tell the desktop.
  WriteSetting(settings::MonitorValueName(settings::kAppliedNuvra, 2), "/pictures/a.jpg");
  page.placementBox()->setCurrentIndex(3);
  EXPECT_EQ(desktopNotices_, 1);

  Show(page, "/pictures/b.jpg");
  page.placementBox()->setCurrentIndex(4);
  // b.jpg is applied nowhere, so the count stays at 1.
  EXPECT_EQ(desktopNotices_, 1);
}

TEST_F(FitPageTest, TheSpeedIsStoredPerVideoAndAnnouncedOnceASlideSettles) {
  const std::string video = "/videos/clip.mp4";
  WriteSettingIn(KeyPath(settings::kVideoSample), settings::kPreviewVideo, video);
  WriteSettingIn(KeyPath(settings::kVideoSettings), video, "250");
  FitPage page(bus_, nullptr);
  Show(page, video);
  EXPECT_EQ(page.speedSlider()->value(), 250);
  QSignalSpy previews(&bus_, &ConfigBus::notifyPreview);
  // Each slider step is stored at once, but the preview notice waits until the slide settles.
  for (int speed : {240, 230, 220, 210}) page.speedSlider()->setValue(speed);
  EXPECT_EQ(ReadSetting(KeyPath(settings::kVideoSettings), video, ""), "210");
  EXPECT_EQ(previews.size(), 0);
  QTest::qWait(FitPage::kSpeedSettleMs * 4);
  EXPECT_EQ(previews.size(), 1);

  // normalSpeed writes 100 and sends its notice straight away, without waiting to settle.
  page.normalSpeed();
  EXPECT_EQ(ReadSetting(KeyPath(settings::kVideoSettings), video, ""), "100");
  EXPECT_EQ(previews.size(), 2);
  // The preview video is cleared again so later tests do not pick it up.
  WriteSettingIn(KeyPath(settings::kVideoSample), settings::kPreviewVideo, "-");
}

}  // namespace
}  // namespace mv::config
