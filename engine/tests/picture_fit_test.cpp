// Where a picture lands in each fit mode, worked out by hand from the fit rules.

#include "engine/core/picture_fit.h"

#include <gtest/gtest.h>

namespace mv::gfx {
// Found by argument lookup from the assertions below.
bool operator==(const Rect& a, const Rect& b) {
  // Lets EXPECT_EQ compare Rects edge by edge.
  return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}
// Prints a Rect as {left,top,right,bottom} in failure messages.
std::ostream& operator<<(std::ostream& out, const Rect& r) {
  return out << "{" << r.left << "," << r.top << "," << r.right << "," << r.bottom << "}";
}
}  // namespace mv::gfx

namespace mv::engine {
namespace {

const gfx::Rect kFullHd{0, 0, 1920, 1080};
// Two 1920 by 1080 monitors side by side; the right one starts at x 1920 within the 3840-wide
// virtual screen.
const gfx::Rect kTwoSideBySide{0, 0, 3840, 1080};
const gfx::Rect kLeftMonitor{0, 0, 1920, 1080};
const gfx::Rect kRightMonitor{1920, 0, 3840, 1080};

FitTarget Monitor(const gfx::Rect& onScreen, const gfx::Rect& virtualScreen) {
  // The monitor's size is derived from its rect: kRightMonitor gives 1920 by 1080.
  return {
      {onScreen.right - onScreen.left, onScreen.bottom - onScreen.top}, onScreen, virtualScreen};
}

TEST(PictureFit, AutomaticFitPicksByPictureAndScreenShape) {
  struct Case {
    PictureSize picture;
    PictureSize screen;
    bool oneMonitor;
    int32_t expected;
  } cases[] = {
      {{400, 300}, {1920, 1080}, true, kFitTile},
      {{511, 511}, {1920, 1080}, true, kFitTile},
      {{1600, 900}, {1920, 1080}, true, kFitFit},  // the same shape as the screen
      {{1600, 1200}, {1920, 1080}, true, kFitFill},
      {{512, 100}, {1920, 1080}, true, kFitFit},
      {{3000, 1000}, {3840, 1080}, false, kFitFillMonitors},
      {{1920, 1080}, {3840, 1080}, false, kFitFill},
      {{1800, 1000}, {3840, 1080}, false, kFitFill},  // exactly 1.8 is not wider
  };
  // 1600x900 has the screen's 16:9 shape, so it fits; 1600x1200 is 4:3, so it fills; on two
  // monitors 3000x1000 (ratio 3.0) fills the monitors, while 1800x1000 (exactly 1.8) fills one.
  for (const Case& c : cases) {
    EXPECT_EQ(AutomaticFit(c.picture, c.screen, c.oneMonitor), c.expected)
        << c.picture.width << "x" << c.picture.height;
  }
  // Spanning modes map to their one-monitor counterparts; other modes come back unchanged.
  EXPECT_EQ(SingleMonitorFit(kFitStretchOverMonitors), kFitStretch);
  EXPECT_EQ(SingleMonitorFit(kFitFillMonitors), kFitFill);
  EXPECT_EQ(SingleMonitorFit(kFitCentre), kFitCentre);
}

TEST(PictureFit, CopiesOnOneMonitor) {
  struct Case {
    const char* what;
    int32_t mode;
    PictureSize picture;
    bool clear;
    gfx::Rect source, destination;
  } cases[] = {
      {"stretch", kFitStretch, {640, 480}, false, {0, 0, 640, 480}, kFullHd},
      {"fill crops top and bottom", kFitFill, {1600, 1200}, false, {0, 150, 1600, 1050}, kFullHd},
      {"centre, wider only",
       kFitCentre,
       {3000, 500},
       true,
       {540, 0, 2460, 500},
       {0, 290, 1920, 790}},
      {"centre, larger both ways", kFitCentre, {2000, 1200}, true, {40, 60, 1960, 1140}, kFullHd},
      {"centre, smaller, odd margins",
       kFitCentre,
       {101, 51},
       true,
       {0, 0, 101, 51},
       {909, 514, 1010, 565}},
      {"fit, bars left and right",
       kFitFit,
       {1600, 1200},
       true,
       {0, 0, 1600, 1200},
       {240, 0, 1680, 1080}},
      {"fit, bars top and bottom",
       kFitFit,
       {1000, 100},
       true,
       {0, 0, 1000, 100},
       {0, 444, 1920, 636}},
  };
  // Fill of 1600x1200 scales by 1.2 to 1920x1440, cutting 360 screen pixels, 150 picture rows at
  // each end; fit of 1600x1200 scales by 0.9 to 1440x1080 with 240-pixel bars; centring 101x51
  // gives (1920-101)/2 = 909.5 and (1080-51)/2 = 514.5, rounded down to 909 and 514.
  for (const Case& c : cases) {
    FitCopy copy = PlanFitCopy(c.mode, c.picture, Monitor(kFullHd, kFullHd));
    EXPECT_TRUE(copy.copy) << c.what;
    EXPECT_EQ(copy.clear, c.clear) << c.what;
    // An absent source means the whole picture and an absent destination the whole monitor.
    EXPECT_EQ(copy.source.value_or(gfx::Rect{0, 0, c.picture.width, c.picture.height}), c.source)
        << c.what;
    EXPECT_EQ(copy.destination.value_or(kFullHd), c.destination) << c.what;
  }
}

TEST(PictureFit, TileIsOneWrappedCopy) {
  FitCopy copy = PlanFitCopy(kFitTile, {1, 1}, Monitor(kFullHd, kFullHd));
  // Even a 1 by 1 picture is one copy, marked to tile, over a cleared screen.
  EXPECT_TRUE(copy.tile && copy.clear && copy.copy);
}

TEST(PictureFit, SpanningModesShowEachMonitorsPart) {
  struct Case {
    const char* what;
    int32_t mode;
    PictureSize picture;
    gfx::Rect monitor, virtualScreen, source;
  } cases[] = {
      {"stretch over, right",
       kFitStretchOverMonitors,
       {3000, 1000},
       kRightMonitor,
       kTwoSideBySide,
       {1500, 0, 3000, 1000}},
      // Narrower than the screen: the span is 1280 high, 100 cut off above and below.
      {"fill monitors, right",
       kFitFillMonitors,
       {3000, 1000},
       kRightMonitor,
       kTwoSideBySide,
       {1500, 78, 3000, 921}},
      // Wider: the span is 8640 wide, 2400 cut off on each side.
      {"fill monitors wide, left",
       kFitFillMonitors,
       {8000, 1000},
       kLeftMonitor,
       kTwoSideBySide,
       {2222, 0, 3999, 1000}},
      {"fill monitors wide, right",
       kFitFillMonitors,
       {8000, 1000},
       kRightMonitor,
       kTwoSideBySide,
       {4000, 0, 5777, 1000}},
      {"origin left of zero",
       kFitStretchOverMonitors,
       {3840, 1080},
       {-1920, 0, 0, 1080},
       {-1920, 0, 1920, 1080},
       {0, 0, 1920, 1080}},
      // A window reaching out of the virtual screen starts at the picture's edge, not before.
      {"negative offset",
       kFitStretchOverMonitors,
       {3840, 1080},
       {-2000, 0, -80, 1080},
       {-1920, 0, 1920, 1080},
       {0, 0, 1920, 1080}},
  };
  // For the wide picture the span is scaled by 1.08 to fill 1080 high, so the 2400 screen pixels
  // cut on the left are about 2222 picture columns; the right monitor's part begins where the left
  // one's ends.
  for (const Case& c : cases) {
    FitCopy copy = PlanFitCopy(c.mode, c.picture, Monitor(c.monitor, c.virtualScreen));
    EXPECT_TRUE(copy.copy && copy.clear) << c.what;
    // Spanning copies never give a destination, so each fills its whole monitor.
    EXPECT_FALSE(copy.destination.has_value()) << c.what;
    EXPECT_EQ(copy.source.value_or(gfx::Rect{}), c.source) << c.what;
  }
}

TEST(PictureFit, NothingDividesByZeroAndUnknownModesClear) {
  for (int32_t mode : {1, 2, 3, 4, 5, 20, 21}) {
    for (PictureSize picture : {PictureSize{0, 0}, PictureSize{100, 0}, PictureSize{100, 100}}) {
      // A zero-sized monitor, paired with empty, one-dimensional and square pictures: every mode
      // must clear and copy nothing rather than divide by a zero dimension.
      FitCopy copy = PlanFitCopy(mode, picture, {{0, 0}, {}, {}});
      EXPECT_FALSE(copy.copy) << mode;
      EXPECT_TRUE(copy.clear) << mode;
    }
  }
  // kFitNone copies nothing and also leaves the screen uncleared.
  EXPECT_FALSE(PlanFitCopy(kFitNone, {100, 100}, Monitor(kFullHd, kFullHd)).clear);
  // Mode 7 is not a fit mode here: the screen is cleared and nothing is copied.
  FitCopy unknown = PlanFitCopy(7, {100, 100}, Monitor(kFullHd, kFullHd));
  EXPECT_TRUE(unknown.clear);
  EXPECT_FALSE(unknown.copy);
}

}  // namespace
}  // namespace mv::engine
