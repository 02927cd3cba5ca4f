/*
 * Tests the dominant-colour analysis, the hue snapping rule and the ColourPage against its stored
 * colour settings. Pictures are built from vertical colour bands and analysed directly. A fixture
 * shows such a picture on a page for a given background path, then reads and writes that path's
 * section of the colours ini file. The page tests check the keys each change writes, that loading
 * writes nothing, the delayed hue snap, and the single window notice after a burst of changes.
 */
#include "config/pages/colour_page.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QSignalSpy>
#include <QTest>

#include "common/colour/recolour.h"
#include "common/settings_names.h"
#include "common/store/settings_store.h"
#include "config/pages/dominant_colours.h"
#include "config/pages/page_slider.h"
#include "config/pages/tests/page_test_support.h"

namespace mv::config {
namespace {

using testing::App;

// A picture of vertical bands, each `share` of the width in one colour.
QImage Bands(std::initializer_list<std::pair<QColor, int>> bands) {
  // The image is 100 columns wide, so the shares of the bands should add up to 100. Columns past
  // them stay as the image was created.
  QImage image(100, 20, QImage::Format_ARGB32);
  int x = 0;
  for (const auto& [colour, share] : bands) {
    for (int i = 0; i < share; ++i, ++x) {
      for (int y = 0; y < image.height(); ++y) image.setPixelColor(x, y, colour);
    }
  }
  return image;
}

std::vector<DominantColour> Dominant(const QImage& image) {
  return DominantColours(image.constBits(), image.width(), image.height(),
                         static_cast<size_t>(image.bytesPerLine()));
}

// The hue as the recolour transform computes it, to compare without rounding guesses.
int HueOf(const QColor& colour) {
  colour::Rgb rgb{static_cast<uint8_t>(colour.red()), static_cast<uint8_t>(colour.green()),
                  static_cast<uint8_t>(colour.blue())};
  return static_cast<int>(colour::RgbToHsl(rgb).hue);
}

bool NearHue(int a, int b, int tolerance) { return colour::HueDistance(a, b) <= tolerance; }

TEST(DominantColours, GreyHasNoneAndTwoHuesGiveTwo) {
  // Two near-grey bands, one dark and one light, must produce no dominant colour at all.
  EXPECT_TRUE(Dominant(Bands({{QColor(30, 30, 30), 50}, {QColor(200, 203, 198), 50}})).empty());

  const QColor green(40, 180, 60), blue(30, 60, 200);
  const auto two = Dominant(Bands({{green, 60}, {blue, 40}}));
  ASSERT_EQ(two.size(), 2u);
  // Results are compared by hue distance, so a tolerance of 4 also works across the 0/360 wrap.
  EXPECT_TRUE(NearHue(two[0].hue, HueOf(green), 4)) << two[0].hue;
  EXPECT_TRUE(NearHue(two[1].hue, HueOf(blue), 4)) << two[1].hue;
  for (const DominantColour& colour : two) {
    EXPECT_GE(colour.range, 20);
    EXPECT_LE(colour.range, 100);
  }
}

TEST(DominantColours, PrimaryColoursCountAndHuesWrapAtZero) {
  // Pure red has two equal channels; it is as far from grey as a colour gets.
  const auto red = Dominant(Bands({{QColor(255, 0, 0), 100}}));
  ASSERT_EQ(red.size(), 1u);
  EXPECT_TRUE(NearHue(red[0].hue, 0, 4)) << red[0].hue;

  // Hues at 356 and 2 degrees lie in the first and the last bin: one colour, around 0.
  const QColor below(230, 20, 34), above(230, 28, 20);
  // These assertions guard the premise of the test: the two colours really lie on either side of
  // zero.
  ASSERT_GT(HueOf(below), 350);
  ASSERT_LT(HueOf(above), 5);
  const auto wrapped = Dominant(Bands({{below, 50}, {above, 50}}));
  ASSERT_EQ(wrapped.size(), 1u);
  EXPECT_TRUE(NearHue(wrapped[0].hue, 0, 6)) << wrapped[0].hue;
}

TEST(DominantColours, AWeakColourBelowATenthIsLeftOut) {
  // Blue covers only 5 of the 100 columns, below the tenth the test name requires, so only green
  // is reported.
  const auto colours = Dominant(Bands({{QColor(40, 180, 60), 95}, {QColor(30, 60, 200), 5}}));
  EXPECT_EQ(colours.size(), 1u);
}

TEST(HueSnapping, SettlesBelowZeroOnZeroOrOff) {
  // Values from -1 to -9 settle on 0 and values from -10 to -20 settle on -20. Values of zero and
  // above, up to 359, are left as they are.
  const std::pair<int, int> cases[] = {{-5, 0},    {-1, 0},    {-9, 0}, {-10, -20}, {-15, -20},
                                       {-19, -20}, {-20, -20}, {0, 0},  {359, 359}};
  for (auto [position, settled] : cases) EXPECT_EQ(SnappedHue(position), settled) << position;
}

class ColourPageTest : public ::testing::Test {
 protected:
  // App() is called before each test so that widgets can be created.
  void SetUp() override { App(); }

  // A page showing a picture of green and blue, for background `path`.
  void Show(ColourPage& page, const std::string& path) {
    page.showPicture(path, Bands({{QColor(40, 180, 60), 60}, {QColor(30, 60, 200), 40}}));
    // Each background path has its own section, so tests that use different paths do not see each
    // other's settings.
    section_ = colour::ColourSectionName(path);
  }
  std::string Stored(std::string_view key) const {
    return ReadIniSettingText(section_, key, "<none>", settings::kColoursIni);
  }
  void Store(std::string_view key, const std::string& text) const {
    WriteIniSetting(section_, key, text, settings::kColoursIni);
  }
  // Rows are looked up by their item data, not by position. The positions of the fixed rows depend
  // on how many dominant colours were found.
  int Row(const ColourPage& page, int value) const { return page.modeBox()->findData(value); }

  ConfigBus bus_;
  std::string section_;
};

TEST_F(ColourPageTest, LoadingWritesNothing) {
  ColourPage page(bus_, nullptr);
  section_ = colour::ColourSectionName("/pictures/load.jpg");
  // These values are stored before the picture is shown. Showing it must load them into the
  // widgets without writing any other key.
  Store(settings::kHue, "200");
  Store(settings::kOnlyColoured, "1");
  Store(settings::kRange2, "40");
  Show(page, "/pictures/load.jpg");
  EXPECT_EQ(page.hueSlider()->value(), 200);
  // Storing OnlyColoured=1 alone makes the page select the keep-one-colour row.
  EXPECT_EQ(page.modeBox()->currentData().toInt(), ColourPage::kKeepOneColour);
  EXPECT_EQ(page.lowerSlider()->value(), 40);
  for (auto key : {settings::kUserOverride, settings::kRange, settings::kBase, settings::kSatScale,
                   settings::kSmartRecolouring}) {
    EXPECT_EQ(Stored(key), "<none>") << key;
  }
}

TEST_F(ColourPageTest, ModeChangesWriteTheirValues) {
  ColourPage page(bus_, nullptr);
  Show(page, "/pictures/modes.jpg");
  // The green-and-blue picture yields two dominant rows, followed by the two fixed rows.
  ASSERT_EQ(page.modeBox()->count(), 4);  // two dominant colours and the two fixed rows

  page.modeBox()->setCurrentIndex(Row(page, ColourPage::kKeepOneColour));
  EXPECT_EQ(Stored(settings::kSmartRecolouring), "1");
  EXPECT_EQ(Stored(settings::kOnlyColoured), "1");
  // Entering keep mode writes 90 to both range keys and moves the lower slider to 90.
  EXPECT_EQ(Stored(settings::kRange), "90");
  EXPECT_EQ(Stored(settings::kRange2), "90");
  EXPECT_EQ(page.lowerSlider()->value(), 90);

  page.lowerSlider()->setValue(60);  // a keep range
  EXPECT_EQ(Stored(settings::kRange), "60");
  EXPECT_EQ(Stored(settings::kRange2), "60");

  page.modeBox()->setCurrentIndex(Row(page, ColourPage::kEntireImage));
  EXPECT_EQ(Stored(settings::kSmartRecolouring), "0");
  EXPECT_EQ(Stored(settings::kOnlyColoured), "0");
  EXPECT_EQ(Stored(settings::kRange), "180");
  // In entire-image mode the lower slider shows saturation and starts at 128. Range becomes 180.
  EXPECT_EQ(page.lowerSlider()->value(), 128);
  page.lowerSlider()->setValue(70);  // now a saturation
  EXPECT_EQ(Stored(settings::kSatScale), "70");
  // Range2 still holds 60, the keep range set before the mode changed.
  EXPECT_EQ(Stored(settings::kRange2), "60");

  page.modeBox()->setCurrentIndex(0);
  EXPECT_EQ(Stored(settings::kSmartRecolouring), "1");
  // A dominant-colour row writes its item data as the range and its text as the base.
  EXPECT_EQ(Stored(settings::kRange), page.modeBox()->itemData(0).toString().toStdString());
  EXPECT_EQ(Stored(settings::kBase), page.modeBox()->itemText(0).toStdString());

  // Back to keep mode: the last keep range returns.
  page.modeBox()->setCurrentIndex(Row(page, ColourPage::kKeepOneColour));
  EXPECT_EQ(page.lowerSlider()->value(), 60);
  EXPECT_EQ(Stored(settings::kRange), "60");
}

TEST_F(ColourPageTest, HueBelowZeroSnapsAndResetTurnsRecolouringOff) {
  ColourPage page(bus_, nullptr);
  Show(page, "/pictures/snap.jpg");
  page.hueSlider()->setValue(-5);
  EXPECT_EQ(Stored(settings::kHue), "-5");
  EXPECT_EQ(Stored(settings::kUserOverride), "1");
  // While a hue below zero waits to snap, the raw -5 is already stored and the mode box is
  // disabled.
  EXPECT_FALSE(page.modeBox()->isEnabled());
  // Waiting three snap periods leaves room for the snap timer to fire.
  QTest::qWait(ColourPage::kSnapMs * 3);
  EXPECT_EQ(page.hueSlider()->value(), 0);
  EXPECT_EQ(Stored(settings::kHue), "0");
  EXPECT_TRUE(page.modeBox()->isEnabled());

  page.hueSlider()->setValue(-15);
  QTest::qWait(ColourPage::kSnapMs * 3);
  EXPECT_EQ(Stored(settings::kHue), "-20");

  page.hueSlider()->setValue(120);
  page.modeBox()->setCurrentIndex(Row(page, ColourPage::kEntireImage));
  page.lowerSlider()->setValue(30);
  page.resetAll();
  // A reset stores hue -20, the value that hue snapping gives for the off range. It also stores
  // saturation 128 and smart recolouring 1, and returns the mode box to its first row.
  EXPECT_EQ(Stored(settings::kHue), "-20");
  EXPECT_EQ(Stored(settings::kSatScale), "128");
  EXPECT_EQ(Stored(settings::kSmartRecolouring), "1");
  EXPECT_EQ(page.modeBox()->currentIndex(), 0);
}

TEST_F(ColourPageTest, ABurstOfChangesTellsTheWindowOnceAndThePreviewFollows) {
  ColourPage page(bus_, nullptr);
  Show(page, "/pictures/burst.jpg");
  QSignalSpy reloads(&bus_, &ConfigBus::skinReload);
  QSignalSpy selects(&bus_, &ConfigBus::skinSelectBB);
  page.modeBox()->setCurrentIndex(Row(page, ColourPage::kEntireImage));
  for (int hue = 10; hue <= 50; hue += 10) page.hueSlider()->setValue(hue);
  // No reload happens during the burst of changes; each change restarts the settle period.
  EXPECT_EQ(reloads.size(), 0);
  QTest::qWait(ColourPage::kModeSettleMs * 3);
  // Once the settle period has passed, the burst yields exactly one reload and one select.
  EXPECT_EQ(reloads.size(), 1);
  EXPECT_EQ(selects.size(), 1);
  // Colourised to hue 50: the preview's copy is no longer the picture's green.
  const QColor shown = page.preview()->recoloured().pixelColor(0, 0);
  EXPECT_TRUE(NearHue(HueOf(shown), 50, 2)) << HueOf(shown);
}

}  // namespace
}  // namespace mv::config
