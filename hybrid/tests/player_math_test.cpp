// The player's arithmetic without a device: which frame a layer shows, where it lands, how it
// turns, and which part of a fixed-size scene reaches the monitor. Every file value may be any
// 32-bit number, so the extremes are part of each table (the sanitizer build runs these).

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <set>
#include <vector>

#include "hybrid/player/layer_math.h"
#include "hybrid/player/timeline.h"
#include "plugin-api/matrix.h"

namespace mv::hybrid {
namespace {

// The frames an animation layer shows, one per advance.
std::vector<int64_t> Shown(const LayerSettings& layer, uint32_t frames, int count,
                           uint32_t seed = 1) {
  // Starts from the layer's settings with a zero countdown and a generator seeded with `seed`.
  // After each advance it records timeline.counter, so element i is what advance i + 1 shows.
  LayerTimeline timeline = LayerTimeline::FromSettings(layer);
  int64_t countdown = 0;
  Random15 random;
  random.Seed(seed);
  std::vector<int64_t> shown;
  for (int i = 0; i < count; ++i) {
    AdvanceLayer(timeline, countdown, layer, true, frames, random);
    shown.push_back(timeline.counter);
  }
  return shown;
}

// Inclusive at both ends: Range(0, 9) holds ten values.
std::vector<int64_t> Range(int64_t from, int64_t to) {
  std::vector<int64_t> values;
  for (int64_t v = from; v <= to; ++v) values.push_back(v);
  return values;
}

TEST(TimelineTest, StandardLoopPlaysItsCountThenRunsOnIntoTheRest) {
  LayerSettings layer;
  layer.starting_frame = -1;  // the first advance shows frame 0
  layer.standard_max_frame = 10;
  layer.exceed_loop_count = 2;
  // With 20 frames, StandardMaxFrame 10 and ExceedLoopCount 2, the table expects frames 0..9 three
  // times and then 10..19 once. That makes 40 advances before the cycle repeats.
  std::vector<int64_t> expected;
  for (int pass = 0; pass < 3; ++pass) {
    for (int64_t f : Range(0, 9)) expected.push_back(f);
  }
  for (int64_t f : Range(10, 19)) expected.push_back(f);
  for (int64_t f : Range(0, 9)) expected.push_back(f);  // and the cycle begins again
  EXPECT_EQ(Shown(layer, 20, static_cast<int>(expected.size())), expected);
}

TEST(TimelineTest, PlainLoopWithoutStandardEnd) {
  LayerSettings layer;  // StartingFrame -2: the first advance shows -1, drawn as frame 0
  // Three frames starting from -1 give 0, 1, 2 and then back to 0, so the eighth advance is the
  // third 0.
  std::vector<int64_t> expected = {-1, 0, 1, 2, 0, 1, 2, 0};
  EXPECT_EQ(Shown(layer, 3, 8), expected);
}

TEST(TimelineTest, FixedGapHoldsTheLastFrameForItsOwnFrameAndFiveMore) {
  LayerSettings layer;
  layer.starting_frame = -1;
  layer.animation_gap = 5;
  // With four frames and AnimationGap 5, frame 3 is shown six times, once on its own and five
  // times as the gap, before 0 comes back.
  std::vector<int64_t> expected = {0, 1, 2, 3, 3, 3, 3, 3, 3, 0, 1};
  EXPECT_EQ(Shown(layer, 4, 11), expected);
}

// Each pass draws a new pause of MinAnimationGap + 0..9 frames after the last frame's own.
TEST(TimelineTest, RandomGapHoldsTwentyToTwentyNineFurtherFrames) {
  LayerSettings layer;
  layer.starting_frame = -1;
  layer.animation_gap = -10;
  layer.min_animation_gap = 20;
  std::vector<int64_t> shown = Shown(layer, 2, 2000, 7);
  std::set<int> pauses;
  int run = 0;
  // A run counts consecutive showings of frame 1, the last of the two frames. Taking one off for
  // its own showing leaves the pause, and the next frame 0 closes the run. A run still open when
  // the 2000 advances end is never checked.
  for (size_t i = 0; i < shown.size(); ++i) {
    if (shown[i] == 1) {
      ++run;
    } else if (run > 0) {
      EXPECT_GE(run - 1, 20) << i;
      EXPECT_LE(run - 1, 29) << i;
      pauses.insert(run - 1);
      run = 0;
    }
  }
  // Ten pause lengths are possible, so more than five distinct ones shows that each pass draws its
  // own.
  EXPECT_GT(pauses.size(), 5u) << "drawn anew at every pass";
}

TEST(TimelineTest, FifteenBitGenerator) {
  Random15 random;
  random.Seed(1);
  // The exact values for seed 1 pin down the generator's arithmetic; the loop then checks that
  // 10000 further values stay within 0..kMax.
  EXPECT_EQ(random.Next(), 41);
  EXPECT_EQ(random.Next(), 18467);
  EXPECT_EQ(random.Next(), 6334);
  for (int i = 0; i < 10000; ++i) {
    const int value = random.Next();
    ASSERT_GE(value, 0);
    ASSERT_LE(value, Random15::kMax);
  }
}

TEST(TimelineTest, ExtremeValuesNeitherOverflowNorStop) {
  LayerSettings layer;
  layer.starting_frame = INT_MAX;
  layer.initial_loop_count = INT_MAX;
  layer.standard_max_frame = INT_MIN;
  layer.exceed_loop_count = INT_MAX;
  layer.animation_gap = INT_MIN;
  layer.min_animation_gap = INT_MAX;
  layer.start_angle = INT_MAX;
  layer.angle_increment = INT_MIN;
  LayerTimeline timeline = LayerTimeline::FromSettings(layer);
  int64_t countdown = 0;
  Random15 random;
  // Five frames, with every timing and angle setting at INT_MAX or INT_MIN. The countdown is
  // checked against INT_MAX - 4 after five advances, so a huge pause must neither wrap negative
  // nor run out early.
  for (int i = 0; i < 5; ++i) AdvanceLayer(timeline, countdown, layer, true, 5, random);
  EXPECT_EQ(timeline.counter, 4) << "past the end: the last frame is held";
  EXPECT_GE(countdown, int64_t{INT_MAX} - 4);

  layer.animation_gap = -1;
  layer.min_animation_gap = INT_MIN;  // a pause of minus two billion frames holds for good
  timeline = LayerTimeline::FromSettings(layer);
  countdown = 0;
  for (int i = 0; i < 5; ++i) AdvanceLayer(timeline, countdown, layer, true, 5, random);
  EXPECT_EQ(timeline.counter, 4);
}

TEST(TimelineTest, OneDegreePerFrameClockwise) {
  LayerSettings layer;
  layer.angle_increment = 1000;
  layer.rotate_direction = 1;
  LayerTimeline timeline = LayerTimeline::FromSettings(layer);
  int64_t countdown = 0;
  Random15 random;
  // AngleIncrement 1000 turns one degree per advance, so the setting counts thousandths of a
  // degree: 90 advances give 90.0.
  for (int i = 0; i < 90; ++i) AdvanceLayer(timeline, countdown, layer, false, 0, random);
  EXPECT_DOUBLE_EQ(timeline.angle, 90.0);
  // A point right of the centre has turned to below it (y points up): clockwise.
  const LayerRect rect{-50, -50, 50, 50};
  const LayerQuad quad = BuildLayerQuad(rect, {timeline.angle, 1, 0, 0}, {});
  const gfx::Point3 turned = gfx::TransformPoint(quad.view, {10, 0, 0});
  EXPECT_NEAR(turned.x, 0, 1e-4);
  EXPECT_NEAR(turned.y, -10, 1e-4);
}

// ---- Placement ---------------------------------------------------------------------------------

TEST(PlacementTest, AnchorByAlignment) {
  struct Case {
    int alignment, position, scene;
    int32_t edge;
  } cases[] = {
      {0, 0, 1920, -960},   {0, 100, 1080, -440}, {1, 100, 1920, 860}, {2, 100, 1920, 100},
      {3, 250, 1000, -250}, {4, 250, 1000, 0},    {5, 250, 1000, 500}, {6, 100, 1920, -960},
      {-1, 7, 1001, -500},  {4, -3, 7, 3},  // truncation towards zero: 7/2 = 3, -21/500 = 0
  };
  // Worked rows: alignment 0 puts the edge at position - scene / 2, so 0 on 1920 gives -960 and
  // 100 on 1080 gives -440. Alignment 1 gives scene / 2 - position (860), alignment 2 the position
  // itself (100), and alignment 6 matches 0 here.
  for (const Case& c : cases) {
    EXPECT_EQ(AnchorEdge(c.alignment, c.position, c.scene), c.edge)
        << c.alignment << " " << c.position << " " << c.scene;
  }
}

TEST(PlacementTest, ExtentBySizeSetting) {
  // A positive size is pixels past the near edge (-960 + 300), zero takes the picture's own 64,
  // and a negative size is a percentage of the scene: -50 of 1920 is 960, and -100 of 1080 is
  // 1080.
  EXPECT_EQ(FarEdge(-960, 300, 1920, 64), -660);  // pixels
  EXPECT_EQ(FarEdge(-960, 0, 1920, 64), -896);    // the picture's own
  EXPECT_EQ(FarEdge(-960, -50, 1920, 64), 0);     // half the scene: 960 wide
  EXPECT_EQ(FarEdge(-540, -100, 1080, 64), 540);
}

TEST(PlacementTest, LowerLeftCornerAndLiftedByY) {
  LayerSettings layer;
  // The defaults anchor a 64 x 32 picture at the scene's lower left corner, (-960, -540) on 1920 x
  // 1080 with y pointing up; Y 100 moves both edges up by 100.
  LayerRect rect = PlaceLayer(layer, 1920, 1080, 64, 32);
  EXPECT_EQ(rect, (LayerRect{-960, -540, -896, -508}));
  layer.y = 100;
  rect = PlaceLayer(layer, 1920, 1080, 64, 32);
  EXPECT_EQ(rect, (LayerRect{-960, -440, -896, -408}));
}

TEST(PlacementTest, ExtremeValuesAreClamped) {
  LayerSettings layer;
  for (int value : {INT_MAX, INT_MIN}) {
    layer.x = layer.y = layer.width = layer.height = value;
    layer.rotate_x_offset = layer.rotate_y_offset = value;
    // Each alignment 0..6 is tried with every position, size and pivot offset at one extreme, a
    // picture of INT_MAX square and an angle of 1e300; the quad's vertices and view matrix must
    // stay finite.
    for (int alignment = 0; alignment <= 6; ++alignment) {
      layer.x_alignment = layer.y_alignment = alignment;
      const LayerRect rect = PlaceLayer(layer, 16384, 16384, INT_MAX, INT_MAX);
      const TextureScale scale = TileScale(1, rect, 1, 1);
      const LayerQuad quad = BuildLayerQuad(rect, {1e300, 1, value, value}, scale);
      EXPECT_TRUE(std::isfinite(quad.vertices[3].x) && std::isfinite(quad.view.m[3][0]));
      EXPECT_TRUE(std::isfinite(quad.view.m[0][0]));
    }
  }
}

TEST(PlacementTest, TileScale) {
  const LayerRect twice{0, 0, 128, 64};
  // u is the layer width over the picture width, 128 / 64 = 2, and v is 64 / 32 = 2.
  EXPECT_DOUBLE_EQ(TileScale(1, twice, 64, 32).u, 2.0);
  EXPECT_DOUBLE_EQ(TileScale(1, twice, 64, 32).v, 2.0);
  EXPECT_TRUE(TileScale(1, twice, 64, 32).Repeats());
  EXPECT_FALSE(TileScale(0, twice, 64, 32).Repeats()) << "stretched over the layer";
  EXPECT_FALSE(TileScale(1, {0, 0, 32, 16}, 64, 32).Repeats());
  EXPECT_FALSE(TileScale(1, twice, 0, 0).Repeats()) << "no size never divides";
}

// The quad is centred on its pivot and moved into place; each corner lies half a pixel left and
// below its edge.
TEST(PlacementTest, QuadAroundItsPivot) {
  const LayerRect rect{10, 20, 50, 40};
  const LayerQuad quad = BuildLayerQuad(rect, {0, 0, 5, -3}, {2, 1});
  const gfx::Point3 upper_left =
      gfx::TransformPoint(quad.view, {quad.vertices[0].x, quad.vertices[0].y, quad.vertices[0].z});
  const gfx::Point3 lower_right =
      gfx::TransformPoint(quad.view, {quad.vertices[3].x, quad.vertices[3].y, quad.vertices[3].z});
  // Left 10 and top 40 land at 9.5 and 39.5, and right 50 and bottom 20 at 49.5 and 19.5, whatever
  // the pivot offset (5, -3).
  EXPECT_FLOAT_EQ(upper_left.x, 9.5f);
  EXPECT_FLOAT_EQ(upper_left.y, 39.5f);
  EXPECT_FLOAT_EQ(lower_right.x, 49.5f);
  EXPECT_FLOAT_EQ(lower_right.y, 19.5f);
  // The tile scale {2, 1} becomes the far corner's u and v.
  EXPECT_EQ(quad.vertices[3].u, 2.0f);
  EXPECT_EQ(quad.vertices[3].v, 1.0f);
  EXPECT_EQ(quad.vertices[1].diffuse, 0x800094FFu);
}

TEST(MatrixTest, OrthographicProjectionMapsTheSceneOntoClipSpace) {
  const gfx::Matrix m = gfx::OrthographicLH(1920, 1080, 0, 1);
  // Width 1920 maps x 960 to 1 and height 1080 maps y -540 to -1; z 1 equals the far plane, so it
  // maps to 1.
  const gfx::Point3 corner = gfx::TransformPoint(m, {960, -540, 1});
  EXPECT_FLOAT_EQ(corner.x, 1.0f);
  EXPECT_FLOAT_EQ(corner.y, -1.0f);
  EXPECT_FLOAT_EQ(corner.z, 1.0f);
  const gfx::Point3 moved =
      gfx::TransformPoint(gfx::Multiply(gfx::RotationZ(0), gfx::Translation(3, 4, 5)), {1, 1, 0});
  EXPECT_FLOAT_EQ(moved.x, 4.0f);
  EXPECT_FLOAT_EQ(moved.y, 5.0f);
  EXPECT_FLOAT_EQ(moved.z, 5.0f);
}

// ---- Crop of a fixed-size scene
// ------------------------------------------------------------------

TEST(CropTest, EveryModeOfAWiderTarget) {
  // 1600 x 1200 on 1920 x 1080: the whole width, 900 rows (150 off top and bottom at the centre).
  const gfx::Rect expected[] = {
      {0, 150, 1600, 1050}, {0, 150, 1600, 1050}, {0, 150, 1600, 1050},
      {0, 0, 1600, 900},    {0, 300, 1600, 1200}, {0, 0, 1600, 900},
      {0, 0, 1600, 900},    {0, 300, 1600, 1200}, {0, 300, 1600, 1200},
  };
  // Scene width 1600 fills the 1920-wide target, so 1600 * 1080 / 1920 = 900 of the 1200 rows show
  // and 300 are spare. Modes 0, 1 and 2 take 150 from each end, 3, 5 and 6 keep the top rows, and
  // 4, 7 and 8 keep the bottom ones.
  for (int mode = 0; mode <= 8; ++mode) {
    const gfx::Rect r = CropSourceRect(1600, 1200, 1920, 1080, mode);
    const gfx::Rect& e = expected[mode];
    EXPECT_TRUE(r.left == e.left && r.top == e.top && r.right == e.right && r.bottom == e.bottom)
        << "mode " << mode << ": " << r.left << "," << r.top << "," << r.right << "," << r.bottom;
  }
}

TEST(CropTest, NarrowerTargetAndUnknownModes) {
  // 2048 x 1024 on 1024 x 1024: cx = 512.
  struct Case {
    int mode;
    gfx::Rect rect;
  } cases[] = {{0, {512, 0, 1536, 1024}},  {1, {0, 0, 1024, 1024}},
               {2, {1024, 0, 2048, 1024}}, {6, {1024, 0, 2048, 1024}},
               {7, {0, 0, 1024, 1024}},    {9, {512, 0, 1536, 1024}},
               {-1, {512, 0, 1536, 1024}}, {INT_MAX, {512, 0, 1536, 1024}}};
  // Height 1024 fills the target, so 1024 of the 2048 columns show and 1024 are spare. The centre
  // starts at 512; modes 1 and 7 keep the left, 2 and 6 the right, and 9, -1 and INT_MAX fall back
  // to the centre as mode 0 does.
  for (const Case& c : cases) {
    const gfx::Rect r = CropSourceRect(2048, 1024, 1024, 1024, c.mode);
    EXPECT_TRUE(r.left == c.rect.left && r.top == c.rect.top && r.right == c.rect.right &&
                r.bottom == c.rect.bottom)
        << "mode " << c.mode << ": " << r.left << "," << r.top << "," << r.right << "," << r.bottom;
  }
}

TEST(CropTest, ExtremeSizesStayInsideTheScene) {
  // Each case sets INT_MAX against 1, so one side's ratio is as large as an int allows; every mode
  // must still return a rect inside 0..sw and 0..sh.
  for (auto [sw, sh, tw, th] :
       {std::array<int, 4>{1, INT_MAX, INT_MAX, 1}, std::array<int, 4>{INT_MAX, 1, 1, INT_MAX},
        std::array<int, 4>{INT_MAX, INT_MAX, 1, 1}}) {
    for (int mode = 0; mode <= 8; ++mode) {
      const gfx::Rect r = CropSourceRect(sw, sh, tw, th, mode);
      EXPECT_GE(r.left, 0);
      EXPECT_GE(r.top, 0);
      EXPECT_LE(r.right, sw);
      EXPECT_LE(r.bottom, sh);
    }
  }
}

// Changed rows become bands of consecutive rows, each as wide as its rows' changes, cut every
// kChangedBandRows rows and at the texture's edges.
TEST(ChangedRectsTest, BandsOfChangedRowsInsideTheTexture) {
  using Span = qla::FrameChanges::Span;
  const auto rows = [](std::initializer_list<std::pair<uint32_t, Span>> changed, uint32_t count) {
    // Rows not named stay Span{0, 0}, where first == last means unchanged.
    std::vector<Span> spans(count);
    for (const auto& [y, span] : changed) spans[y] = span;
    return spans;
  };
  // 80 rows change in columns 5..9, except row 40 in 0..2. They are cut into bands of 32 rows, and
  // the middle band 32..64 widens to columns 0..9 because of row 40.
  std::vector<Span> tall(80, Span{5, 9});
  tall[40] = Span{0, 2};
  struct Case {
    const char* name;
    std::vector<Span> rows;
    uint32_t width, height;
    std::vector<gfx::Rect> expected;
  } cases[] = {
      {"nothing changed", rows({}, 10), 16, 10, {}},
      {"one row", rows({{3, {4, 7}}}, 10), 16, 10, {{4, 3, 7, 4}}},
      {"a run takes its rows' widest columns; a gap parts runs",
       rows({{1, {4, 7}}, {2, {2, 5}}, {3, {6, 9}}, {5, {0, 1}}}, 10),
       16,
       10,
       {{2, 1, 9, 4}, {0, 5, 1, 6}}},
      {"long runs are cut", tall, 16, 80, {{5, 0, 9, 32}, {0, 32, 9, 64}, {5, 64, 9, 80}}},
      {"columns and rows beyond the texture are left out",
       rows({{0, {10, 20}}, {1, {16, 20}}, {2, {1, 3}}, {9, {0, 4}}}, 10),
       16,
       3,
       {{10, 0, 16, 1}, {1, 2, 3, 3}}},
      {"a texture taller than the stream", rows({{4, {0, 4}}}, 5), 8, 20, {{0, 4, 4, 5}}},
  };
  // In the clipping case, row 0's columns 10..20 are cut to 10..16, and row 1, starting at 16,
  // keeps nothing, so it parts the bands. Row 9 lies below height 3.
  for (const Case& c : cases) {
    // The expected rects are listed top to bottom and compared by index, so ChangedRects must
    // return them in that order.
    const std::vector<gfx::Rect> got = ChangedRects(c.rows, c.width, c.height);
    ASSERT_EQ(got.size(), c.expected.size()) << c.name;
    for (size_t i = 0; i < got.size(); ++i) {
      const gfx::Rect& r = got[i];
      const gfx::Rect& e = c.expected[i];
      EXPECT_TRUE(r.left == e.left && r.top == e.top && r.right == e.right && r.bottom == e.bottom)
          << c.name << " #" << i << ": " << r.left << "," << r.top << "," << r.right << ","
          << r.bottom;
    }
  }
}

}  // namespace
}  // namespace mv::hybrid
