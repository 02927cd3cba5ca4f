// Adapters follow the window layer's display description, so the two layers always agree.

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "platform/gfx/tests/gfx_test_util.h"
#include "platform/windowing/displays.h"

namespace mv::gfx::testing {
namespace {

// Sets MURAVEL_DISPLAYS for the life of the object, overwriting any value already there, and
// unsets it on destruction so the next test starts without it; each test declares it before
// CreateGraphics, which builds adapters from this description.
class DisplaysVariable {
 public:
  explicit DisplaysVariable(const std::string& value) {
    setenv("MURAVEL_DISPLAYS", value.c_str(), 1);
  }
  ~DisplaysVariable() { unsetenv("MURAVEL_DISPLAYS"); }
};

TEST(AdaptersTest, OneAdapterPerMonitorWithItsModeAndMonitor) {
  // Each entry reads width x height + x + y @ refresh: a 1920x1080 monitor at the origin and a
  // 1280x1024 one placed to its right at x 1920, refreshing at 75.
  DisplaysVariable displays("1920x1080+0+0@60,1280x1024+1920+0@75");
  Held<Graphics> graphics;
  ASSERT_EQ(kOk, CreateGraphics(kSdkVersion, graphics.out()));
  ASSERT_EQ(2u, graphics->GetAdapterCount());
  DisplayMode mode;
  ASSERT_EQ(kOk, graphics->GetAdapterDisplayMode(1, &mode));
  EXPECT_EQ(1280u, mode.width);
  EXPECT_EQ(1024u, mode.height);
  EXPECT_EQ(75u, mode.refreshRate);
  EXPECT_EQ(2u, graphics->GetAdapterMonitor(1));
  Caps caps;
  ASSERT_EQ(kOk, graphics->GetDeviceCaps(1, kDeviceHardware, &caps));
  // A monitor without an adapter tag forms a group of one and is its own master.
  EXPECT_EQ(1u, caps.numberOfAdaptersInGroup);
  EXPECT_EQ(1u, caps.masterAdapterOrdinal);
  EXPECT_TRUE(caps.devCaps & kDevCapsHwTransformAndLight);
  EXPECT_TRUE(caps.devCaps & kDevCapsPureDevice);
  EXPECT_GE(caps.maxTextureWidth, 2048u);
  // Ordinal 2 is one past the count: the mode query answers kInvalidCall and the monitor query 0.
  EXPECT_EQ(kInvalidCall, graphics->GetAdapterDisplayMode(2, &mode));
  EXPECT_EQ(0u, graphics->GetAdapterMonitor(2));
}

// Lays out count 800x600 monitors side by side, each tagged "#adapter.head"; for example, Heads(3)
// gives "800x600+0+0@60#0.0,800x600+800+0@60#0.1,800x600+1600+0@60#1.0".
std::string Heads(int count) {
  std::string description;
  for (int i = 0; i < count; ++i) {
    if (i) description += ",";
    // Adapter 0 drives heads 0 and 1, every other monitor has an adapter of its own.
    int adapter = i < 2 ? 0 : i - 1;
    int head = i < 2 ? i : 0;
    description += "800x600+" + std::to_string(800 * i) + "+0@60#" + std::to_string(adapter) + "." +
                   std::to_string(head);
  }
  return description;
}

TEST(AdaptersTest, HeadsOfOneAdapterFormAGroup) {
  DisplaysVariable displays(Heads(16));
  Held<Graphics> graphics;
  ASSERT_EQ(kOk, CreateGraphics(kSdkVersion, graphics.out()));
  ASSERT_EQ(16u, graphics->GetAdapterCount());
  Caps master, second, other;
  // Ordinals 0 and 1 are adapter 0's two heads, so only ordinal 0 reports the group size; ordinal
  // 1 reports 0, master 0, position 1, while ordinal 15 (tag 14.0) stands alone.
  ASSERT_EQ(kOk, graphics->GetDeviceCaps(0, kDeviceHardware, &master));
  ASSERT_EQ(kOk, graphics->GetDeviceCaps(1, kDeviceHardware, &second));
  ASSERT_EQ(kOk, graphics->GetDeviceCaps(15, kDeviceHardware, &other));
  EXPECT_EQ(2u, master.numberOfAdaptersInGroup);
  EXPECT_EQ(0u, second.numberOfAdaptersInGroup);
  EXPECT_EQ(0u, second.masterAdapterOrdinal);
  EXPECT_EQ(1u, second.adapterOrdinalInGroup);
  EXPECT_EQ(1u, other.numberOfAdaptersInGroup);
  EXPECT_EQ(15u, other.masterAdapterOrdinal);
}

// The adapters are the window layer's monitors, one per head: 17 heads give 17 adapters (the
// engine keeps the first 16).
TEST(AdaptersTest, AdaptersAreAlwaysTheWindowLayersMonitors) {
  // One head gives part of adapter 0's group, three a full group plus a lone adapter.
  for (int count : {1, 3, 17}) {
    DisplaysVariable displays(Heads(count));
    Held<Graphics> graphics;
    ASSERT_EQ(kOk, CreateGraphics(kSdkVersion, graphics.out()));
    std::vector<MonitorDescription> monitors = DescribeDisplays();
    ASSERT_EQ(monitors.size(), static_cast<size_t>(count));
    ASSERT_EQ(monitors.size(), graphics->GetAdapterCount()) << count;
    DisplayMode mode;
    // The result goes unchecked; ordinal 0 exists for every count tried.
    graphics->GetAdapterDisplayMode(0, &mode);
    EXPECT_EQ(static_cast<std::uint32_t>(monitors[0].rect.width()), mode.width);
  }
}

TEST(AdaptersTest, OnlyTheKnownVersionMakesTheObject) {
  Held<Graphics> graphics;
  // Only kSdkVersion is accepted; any other version leaves the out-parameter empty.
  EXPECT_EQ(kNotAvailable, CreateGraphics(31, graphics.out()));
  EXPECT_FALSE(graphics);
}

}  // namespace
}  // namespace mv::gfx::testing
