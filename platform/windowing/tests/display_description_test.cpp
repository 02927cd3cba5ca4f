// The display description that stands in for the server's monitors.

#include <gtest/gtest.h>

#include "platform/windowing/displays.h"

namespace mv {
namespace {

TEST(DisplayDescription, ParsesMonitorsRefreshAndHeads) {
  auto monitors = ParseDisplayDescription("1920x1080+0+0@60,1280x1024+-1280+0#0.1,800x600+1920+0");
  ASSERT_TRUE(monitors);
  ASSERT_EQ(monitors->size(), 3u);
  const auto& m = *monitors;
  EXPECT_EQ(m[0].rect, (RECT{0, 0, 1920, 1080}));
  EXPECT_EQ(m[0].refreshHz, 60);
  EXPECT_TRUE(m[0].primary);
  EXPECT_EQ(m[0].adapter, 0);
  EXPECT_EQ(m[1].rect, (RECT{-1280, 0, 0, 1024}));
  EXPECT_EQ(m[1].refreshHz, 0);
  EXPECT_EQ(m[1].adapter, 0);
  EXPECT_EQ(m[1].head, 1);
  EXPECT_FALSE(m[1].primary);
  EXPECT_EQ(m[2].adapter, 2) << "one adapter per monitor unless named";
  EXPECT_EQ(m[2].workArea, m[2].rect);
}

TEST(DisplayDescription, RefusesAnythingMalformedAsAWhole) {
  for (const char* text :
       {"", "1920x1080", "1920x1080+0", "0x1080+0+0", "1920x-5+0+0", "1920x1080+0+0@",
        "1920x1080+0+0@60Hz", "1920x1080+0+0,", ",1920x1080+0+0", "1920x1080+0+0#",
        "1920x1080+0+0#1.", "99999x1080+0+0", "1920x1080+0+0@60,garbage", "1920 x1080+0+0"}) {
    EXPECT_FALSE(ParseDisplayDescription(text)) << text;
  }
}

// More monitors than the engine drives (16) are described as they are, so its limit shows;
// an absurd count is refused.
TEST(DisplayDescription, TakesSeventeenMonitorsButNotAnAbsurdCount) {
  auto monitors = [](int count) {
    std::string text;
    for (int i = 0; i < count; ++i) text += (i ? ",1x1+" : "1x1+") + std::to_string(i) + "+0";
    return text;
  };
  auto seventeen = ParseDisplayDescription(monitors(17));
  ASSERT_TRUE(seventeen);
  EXPECT_EQ(seventeen->size(), 17u);
  EXPECT_FALSE(ParseDisplayDescription(monitors(65)));
}

}  // namespace
}  // namespace mv
