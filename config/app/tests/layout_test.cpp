// The window's layout, placement and option-page arithmetic, as tables.
#include "config/app/layout.h"

#include <gtest/gtest.h>

namespace mv::config {
namespace {

// Each row clamps a stored preview width to a window width and scale: the pane keeps its stored
// width while it fits, e.g. 1000 wide at scale 1 leaves 1000 − 480 = 520 and cuts 600 to 520, but
// never drops below 340, even where the gallery's room is smaller, as in (1200 − 720) / 1.5 = 320.
TEST(PaneWidth, ClampsToTheGalleryRoomAndTheMinimum) {
  struct Case {
    int stored, width;
    double scale;
    int expected;
  } cases[] = {
      {428, 1116, 1.0, 428},  // room to spare
      {600, 1000, 1.0, 520},  // cut to W - 480
      {600, 860, 1.0, 380},   // the smallest window
      {428, 700, 1.0, 340},   // the minimum wins over the gallery's room
      {200, 1116, 1.0, 340},  // a stored value below the minimum
      {428, 1200, 1.5, 340},  // (1200 - 720) / 1.5 = 320, raised to 340
      {428, 2000, 2.0, 428},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ClampPaneWidth(c.stored, c.width, c.scale), c.expected)
        << c.stored << " in " << c.width << " at " << c.scale;
  }
}

// With no side panel the 428-wide preview sits against the right edge and the gallery fills from x
// 7 up to it; the rectangles of the absent effects panel and side frame stay null.
TEST(Layout, PlacesThePartsForEachPanelAndSlide) {
  LayoutInput in;
  in.width = 1116;
  in.height = 635;
  WindowLayout plain = LayOut(in);
  EXPECT_EQ(plain.arrangeBar, QRect(20, 11, 1096, 30));
  EXPECT_EQ(plain.preview, QRect(1116 - 428, 41, 428, 594));
  EXPECT_EQ(plain.gallery, QRect(7, 43, 1116 - 428 - 7, 577));
  EXPECT_TRUE(plain.effectsPanel.isNull());
  EXPECT_TRUE(plain.sideFrame.isNull());

  // A fully slid effects panel pushes the preview and the gallery 470 to the left, and the size
  // given as the second argument places the combined-effects button 20 from the right and 52 from
  // the bottom.
  in.panel = SidePanel::kEffects;
  in.slide = 1.0;
  WindowLayout effects = LayOut(in, QSize(120, 30));
  EXPECT_EQ(effects.preview.x(), 1116 - 428 - 470);
  EXPECT_EQ(effects.gallery.x(), 7 - 470);
  EXPECT_EQ(effects.effectsPanel, QRect(1116 - 470, 41, 455, 635 - 98));
  EXPECT_EQ(effects.combinedEffects, QRect(1116 - 20 - 120, 635 - 52, 120, 30));

  // At slide 0.5 the frame shows half of its 470 width and everything left of it moves by that
  // same 235.
  in.panel = SidePanel::kFrame;
  in.slide = 0.5;
  WindowLayout frame = LayOut(in);
  EXPECT_EQ(frame.sideFrame, QRect(1116 - 235, 41, 470, 594));
  EXPECT_EQ(frame.preview.x(), 1116 - 428 - 235);
}

// Sliding out mirrors sliding in at every time, the midpoint 125 gives exactly half, and a time
// past kSlideMs still yields exactly 1.0 or 0.0, so a late timer lands on the end position; before
// the end the fraction rises strictly and stays below 1.
TEST(Slide, EasesAndEndsExactly) {
  EXPECT_EQ(SlideFraction(0, true), 0.0);
  EXPECT_EQ(SlideFraction(kSlideMs, true), 1.0);
  EXPECT_EQ(SlideFraction(kSlideMs + 40, true), 1.0);
  EXPECT_EQ(SlideFraction(kSlideMs, false), 0.0);
  EXPECT_EQ(SlideFraction(0, false), 1.0);
  EXPECT_NEAR(SlideFraction(125, true), 0.5, 1e-9);
  EXPECT_NEAR(SlideFraction(50, true), 1.0 - SlideFraction(50, false), 1e-12);
  double last = 0.0;
  for (int t = 8; t < kSlideMs; t += 8) {
    double f = SlideFraction(t, true);
    EXPECT_GT(f, last) << t;
    EXPECT_LT(f, 1.0) << t;
    last = f;
  }
}

// A step is due once at least kSlideStepMs has passed since the last one; last starting at
// −kSlideStepMs makes the first step due at 0, and a step past kSlideMs waits its distance like
// any other.
TEST(Slide, StepsKeepTheirDistanceUpToTheEnd) {
  struct Case {
    qint64 elapsed, last;
    bool due;
  } cases[] = {
      {0, -kSlideStepMs, true},             // the first step, at once
      {kSlideStepMs - 1, 0, false},         // an early timer
      {kSlideStepMs, 0, true},              //
      {kSlideMs + 2, kSlideMs - 3, false},  // the end waits its turn too
      {kSlideMs + 5, kSlideMs - 3, true},   //
      {kSlideMs + 40, kSlideMs - 6, true},  // a late timer ends it at once
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SlideStepDue(c.elapsed, c.last), c.due) << c.elapsed << " after " << c.last;
  }
}

// A stored rectangle is kept while its monitor exists, otherwise its size moves to (0, 0); without
// one, 1116×635 is centred in the work area, a work area of 728 high maximizes, and 780 high or
// 1024 wide gives no rectangle at all; a stored maximized flag wins whatever its coordinates.
TEST(Placement, RestoresOrFitsTheScreen) {
  std::vector<MonitorArea> one = {{QRect(0, 0, 1920, 1080), QRect(0, 0, 1920, 1040), true}};
  std::vector<MonitorArea> two = {one[0], {QRect(1920, 0, 1280, 1024), QRect(1920, 0, 1280, 1024)}};
  StoredGeometry onSecond{2000, 100, 900, 600};

  Placement kept = PlaceWindow(onSecond, two, 1.0);
  EXPECT_EQ(kept.rect, QRect(2000, 100, 900, 600));
  EXPECT_FALSE(kept.maximized);

  Placement vanished = PlaceWindow(onSecond, one, 1.0);
  EXPECT_EQ(vanished.rect, QRect(0, 0, 900, 600)) << "a monitor that went leaves (0, 0)";

  Placement centred = PlaceWindow({}, one, 1.0);
  EXPECT_EQ(centred.rect, QRect((1920 - 1116) / 2, (1040 - 635) / 2, 1116, 635));

  std::vector<MonitorArea> low = {{QRect(0, 0, 1366, 768), QRect(0, 0, 1366, 728), true}};
  EXPECT_TRUE(PlaceWindow({}, low, 1.0).maximized) << "work area below 750";

  std::vector<MonitorArea> middle = {{QRect(0, 0, 1280, 800), QRect(0, 0, 1280, 780), true}};
  Placement between = PlaceWindow({}, middle, 1.0);
  EXPECT_FALSE(between.maximized);
  EXPECT_FALSE(between.rect.has_value());

  std::vector<MonitorArea> narrow = {{QRect(0, 0, 1024, 900), QRect(0, 0, 1024, 900), true}};
  EXPECT_FALSE(PlaceWindow({}, narrow, 1.0).rect.has_value()) << "1116 does not fit 1024";

  StoredGeometry maximized{30000, 30000, 30000, 30000, true};
  EXPECT_TRUE(PlaceWindow(maximized, one, 1.0).maximized);
}

// An overhanging window is shifted back in, e.g. 1500 + 900 > 1920 gives x 1920 − 900 = 1020, and
// one larger than the screen is cut to the screen at (0, 0).
TEST(Placement, AMovedWindowStaysOnTheScreen) {
  const QSize screen(1920, 1080);
  struct Case {
    QRect in, out;
  } cases[] = {
      {{100, 100, 900, 600}, {100, 100, 900, 600}},
      {{-50, 30, 900, 600}, {0, 30, 900, 600}},
      {{1500, 700, 900, 600}, {1020, 480, 900, 600}},
      {{10, 10, 2500, 1200}, {0, 0, 1920, 1080}},
  };
  for (const Case& c : cases) EXPECT_EQ(KeepOnScreen(c.in, screen), c.out) << c.in.x();
}

// Item 0 or −1 with kind 100 or 101 goes back, kind 4 configures the plug-in, and any item, kind
// or selection outside the table's pairs, such as item 7 or selection −1, chooses nothing.
TEST(OptionPages, ItemKindAndSelectionPickThePage) {
  constexpr OptionChoice back{OptionAction::kBack, -1};
  constexpr OptionChoice nothing{};
  constexpr OptionChoice plugin{OptionAction::kConfigPlugin, -1};
  auto page = [](int index) { return OptionChoice{OptionAction::kShowPage, index}; };
  struct Case {
    int item, kind, selection;
    OptionChoice expected;
  } cases[] = {
      {0, 100, 3, back},     {-1, 101, 3, back},   {1, 5, 3, page(3)},  {3, 5, 0, page(3)},
      {1, 4, 3, plugin},     {2, 100, 0, page(2)}, {2, 99, 3, page(2)}, {1, 100, 3, page(0)},
      {3, 100, 3, page(2)},  {1, 99, 3, page(4)},  {3, 99, 3, nothing}, {1, 101, 3, page(0)},
      {3, 101, 3, page(5)},  {1, 100, 0, nothing}, {1, 5, -1, nothing}, {7, 100, 3, nothing},
      {-5, 100, 3, nothing},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ChooseOptionPage(c.item, c.kind, c.selection), c.expected)
        << "item " << c.item << " kind " << c.kind << " selection " << c.selection;
  }
}

}  // namespace
}  // namespace mv::config
