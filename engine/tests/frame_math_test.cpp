// The arithmetic of an engine start and a frame: screen slots, back-buffer override, aspect crop.

#include <gtest/gtest.h>

#include "engine/core/engine_start.h"
#include "engine/core/frame_clock.h"
#include "engine/core/picture_fit.h"
#include "engine/core/render_frame.h"

namespace mv::engine {
namespace {

TEST(AdapterSlotsTest, HeadsAreNumberedAndCappedAtSixteen) {
  EXPECT_EQ(AdapterSlots(std::vector<uint32_t>(17, 1)).size(), 16u);
  EXPECT_EQ(AdapterSlots({2, 0, 1}), (std::vector<uint32_t>{0, 1, 2}));
  // An adapter whose heads would pass 16 adds none, and nothing after it is added either.
  EXPECT_EQ(AdapterSlots({15, 2, 1}).size(), 15u);
  EXPECT_TRUE(AdapterSlots({}).empty());
}

TEST(BackBufferOverrideTest, FactorScalesUnlessVideo) {
  EXPECT_EQ(OverriddenBackBufferSize(1920, 0.5, false), 960u);
  EXPECT_EQ(OverriddenBackBufferSize(1920, 0.5, true), 1920u);
  EXPECT_EQ(OverriddenBackBufferSize(1080, 0.0, false), 1080u);
  EXPECT_EQ(OverriddenBackBufferSize(1080, -2.0, false), 1080u);
  EXPECT_EQ(OverriddenBackBufferSize(1001, 0.5, false), 500u);  // truncated
}

TEST(AspectCropTest, CentredPartWithTheWindowShape) {
  struct Case {
    int32_t w, h, b, c;
    gfx::Rect expected;
  } cases[] = {
      // A 5:4 monitor shows the middle of a 16:9 picture.
      {1280, 1024, 1920, 1080, {285, 0, 1635, 1080}},
      // A wider window than the picture crops top and bottom.
      {2560, 1080, 1920, 1080, {0, 135, 1920, 945}},
      // The same shape: everything.
      {1280, 720, 1920, 1080, {0, 0, 1920, 1080}},
      // Empty windows or buffers never divide by zero; they take the whole buffer.
      {0, 1024, 1920, 1080, {0, 0, 1920, 1080}},
      {1280, 0, 1920, 1080, {0, 0, 1920, 1080}},
      {1280, 1024, 0, 0, {0, 0, 0, 0}},
  };
  for (const Case& k : cases) {
    gfx::Rect r = AspectCropSource(k.w, k.h, k.b, k.c);
    EXPECT_EQ(r.left, k.expected.left) << k.w << "x" << k.h;
    EXPECT_EQ(r.top, k.expected.top) << k.w << "x" << k.h;
    EXPECT_EQ(r.right, k.expected.right) << k.w << "x" << k.h;
    EXPECT_EQ(r.bottom, k.expected.bottom) << k.w << "x" << k.h;
  }
}

TEST(FrameClockTest, TimerSetsTheEventPeriodically) {
  FrameClock clock;
  ASSERT_TRUE(clock.Create());
  EXPECT_TRUE(clock.Wait(0)) << "created signalled";
  EXPECT_FALSE(clock.Wait(0)) << "a wait resets it";
  clock.Set();
  EXPECT_TRUE(clock.Wait(0));
  ASSERT_TRUE(clock.Arm(20));
  int ticks = 0;
  for (int i = 0; i < 5; ++i) ticks += clock.Wait(1000) ? 1 : 0;
  EXPECT_EQ(ticks, 5);
  clock.Disarm();
  EXPECT_FALSE(clock.Wait(60));
}

}  // namespace
}  // namespace mv::engine
