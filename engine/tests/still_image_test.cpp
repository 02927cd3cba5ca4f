// The built-in still-image renderer on a real display with two 640x480 monitors: every fit mode
// by its pixels, recolouring, settling (no presents once drawn), switching pictures while frames
// run, and pictures it must refuse or scale.

#include "engine/core/still_image.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "common/colour/recolour.h"
#include "common/control_names.h"
#include "common/settings_names.h"
#include "common/store/settings_store.h"
#include "engine/core/attach.h"
#include "engine/core/engine_start.h"
#include "engine/core/engine_state.h"
#include "engine/core/plugin_host.h"
#include "engine/core/render_loop.h"
#include "engine/tests/display_fixture.h"
#include "platform/base/paths.h"
#include "platform/base/ticks.h"
#include "platform/media/picture.h"
#include "platform/media/tests/sample_pictures.h"
#include "platform/windowing/displays.h"
#include "platform/windowing/windowing.h"
#include "platform/windowing/x11/capture/capture.h"

namespace mv::engine {
namespace {

using testing::PumpFor;

constexpr uint32_t kRed = 0xFF0000, kGreen = 0x00FF00, kBlue = 0x0000FF, kWhite = 0xFFFFFF;
constexpr uint32_t kBackground = 0x0A141E;  // "10 20 30"
constexpr int kMonitor = 640;               // each monitor is 640 x 480; the second starts at 640

// 200 x 100: red, green over blue, white, each block 100 x 50.
Picture Blocks(int width = 200, int height = 100) {
  Picture picture = MakePicture(width, height).value();
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      uint32_t rgb =
          y < height / 2 ? (x < width / 2 ? kRed : kGreen) : (x < width / 2 ? kBlue : kWhite);
      uint8_t* p = picture.Row(y) + x * 4;
      p[0] = rgb & 0xFF;
      p[1] = (rgb >> 8) & 0xFF;
      p[2] = rgb >> 16;
      p[3] = 255;
    }
  }
  return picture;
}

class StillImageTest : public testing::EngineOnDisplay {
 protected:
  void SetUp() override {
    EngineOnDisplay::SetUp();
    if (IsSkipped()) return;
    WriteUserSetting(KeyPath(settings::kColorsKeyPath), settings::kBackgroundColour, "10 20 30");
    std::string pattern = std::filesystem::temp_directory_path().string() + "/still-test-XXXXXX";
    ASSERT_TRUE(mkdtemp(pattern.data()));
    folder_ = pattern;
  }

  ~StillImageTest() override {
    std::error_code ignored;
    if (!folder_.empty()) std::filesystem::remove_all(folder_, ignored);
  }

  std::string SavePicture(const Picture& picture, const std::string& name) {
    std::string path = folder_ + "/" + name;
    EXPECT_TRUE(SavePng(picture, path).ok());
    return path;
  }

  int32_t Start(const std::string& picture, int32_t fitMode) {
    Set(settings::kPlugin, picture);
    Set(settings::kDeskMode, std::to_string(fitMode - 1));
    int32_t result = EngineOnDisplay::Start();
    if (result == 0) ShowScreenWindows();
    return result;
  }

  // Starts the loop, faster than the renderer's one frame a second, and lets it draw.
  void RunFrames(uint32_t ms = 400) {
    if (State().runState.load() == kStopped) {
      ASSERT_EQ(StartRenderLoop(host_.id, 0), 0);
    }
    SetScreenUpdateFrequency(30);
    PumpFor(ms);
  }

  static Picture Screen() { return CaptureScreen().value(); }

  static uint32_t Rgb(const Picture& screen, int x, int y) {
    return screen.ArgbAt(x, y) & 0xFFFFFF;
  }

  std::string folder_;
};

struct Expect {
  int x, y;
  uint32_t rgb;
};

TEST_F(StillImageTest, EveryFitModePlacesThePicture) {
  const std::string path = SavePicture(Blocks(), "blocks.png");
  struct Case {
    const char* what;
    int32_t mode;
    std::vector<Expect> pixels;
  } cases[] = {
      // At 1:1 every pixel and edge is exact.
      {"centre",
       3,
       {{220, 190, kRed},
        {219, 190, kBackground},
        {220, 189, kBackground},
        {419, 289, kWhite},
        {420, 289, kBackground},
        {320, 190, kGreen},
        {5, 5, kBackground},
        {kMonitor + 220, 190, kRed}}},
      {"tile",
       5,
       {{0, 0, kRed},
        {100, 0, kGreen},
        {200, 0, kRed},
        {0, 50, kBlue},
        {620, 0, kRed},
        {639, 479, kBlue},
        {kMonitor, 0, kRed}}},
      {"automatic: small pictures tile", 22, {{0, 0, kRed}, {100, 0, kGreen}, {300, 0, kGreen}}},
      // Scaled copies are checked at block centres.
      {"stretch",
       1,
       {{160, 120, kRed},
        {480, 120, kGreen},
        {160, 360, kBlue},
        {480, 360, kWhite},
        {kMonitor + 160, 120, kRed}}},
      {"fill", 2, {{160, 120, kRed}, {480, 120, kGreen}, {160, 360, kBlue}, {480, 360, kWhite}}},
      {"fit",
       4,
       {{5, 5, kBackground},
        {320, 79, kBackground},
        {160, 160, kRed},
        {480, 320, kWhite},
        {320, 400, kBackground}}},
      {"stretch over monitors",
       20,
       {{320, 120, kRed},
        {320, 360, kBlue},
        {kMonitor + 320, 120, kGreen},
        {kMonitor + 320, 360, kWhite}}},
      {"fill monitors",
       21,
       {{320, 120, kRed},
        {320, 360, kBlue},
        {kMonitor + 320, 120, kGreen},
        {kMonitor + 320, 360, kWhite}}},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(Start(path, c.mode), 0) << c.what;
    RunFrames();
    Picture screen = Screen();
    for (const Expect& e : c.pixels) {
      EXPECT_EQ(Rgb(screen, e.x, e.y), e.rgb) << c.what << " at " << e.x << "," << e.y;
    }
    StopEngine();
  }
}

TEST_F(StillImageTest, RecolouredPictureShowsTheRecolouredBytes) {
  const std::string path = SavePicture(Blocks(), "recoloured.png");
  WriteIniSetting(colour::ColourSectionName(path), "Hue", "200", "Colours");
  WriteIniSetting(colour::ColourSectionName(path), "SmartRecolouring", "0", "Colours");
  ASSERT_EQ(Start(path, 3), 0);
  RunFrames();
  Picture screen = Screen();
  EXPECT_EQ(Rgb(screen, 220, 190), 0x00AAFFu) << "red, colourised to hue 200";
  EXPECT_EQ(Rgb(screen, 320, 240), kWhite) << "white has no hue to change";
  EXPECT_EQ(Rgb(screen, 5, 5), kBackground);
}

TEST_F(StillImageTest, ASettledPictureCostsNoPresentsUntilSomethingChanges) {
  const std::string path = SavePicture(Blocks(), "settle.png");
  ASSERT_EQ(Start(path, 4), 0);
  RunFrames(300);
  // The start's wallpaper snapshot marks three passes of its own: let them pass first.
  ASSERT_TRUE(testing::PumpUntil([] { return !State().snapshotPending.load(); }, 5000));
  RunFrames(600);
  const uint32_t afterFirstPass = StillImageDrawCount();
  PumpFor(1000);  // 30 ticks a second
  EXPECT_EQ(StillImageDrawCount(), afterFirstPass) << "nothing drawn, so nothing presented";

  // A wallpaper change marks three more full passes: two monitors each. (Set between frames:
  // a mark set between two monitors of one frame also draws the second one.)
  StopRenderLoop();
  SetProp(HWND(static_cast<uint32_t>(State().slots[0].window)), control::kWallSetProperty, 3);
  RunFrames(600);
  EXPECT_EQ(StillImageDrawCount(), afterFirstPass + 6);
  EXPECT_FALSE(
      HasProp(HWND(static_cast<uint32_t>(State().slots[0].window)), control::kWallSetProperty));

  // A new fit mode alone refits without decoding the file again.
  const uint32_t decodes = StillImageDecodeCount();
  WriteSetting(settings::kDeskMode, "2");  // centre
  PluginNotify(plugin::NotifySettingsChanged, 1);
  PumpFor(300);
  EXPECT_EQ(StillImageDecodeCount(), decodes);
  EXPECT_EQ(Rgb(Screen(), 220, 190), kRed) << "centred now";

  // A new picture shows after the same notification.
  Picture green = MakePicture(64, 64).value();
  for (int y = 0; y < 64; ++y) {
    for (int x = 0; x < 64; ++x) std::memcpy(green.Row(y) + x * 4, "\x00\xFF\x00\xFF", 4);
  }
  WriteSetting(settings::kPlugin, SavePicture(green, "green.png"));
  PluginNotify(plugin::NotifySettingsChanged, 1);
  RunFrames(300);
  EXPECT_EQ(StillImageDecodeCount(), decodes + 1);
  EXPECT_EQ(Rgb(Screen(), 320, 240), kGreen);
}

TEST_F(StillImageTest, SwitchingWhileFramesRunKeepsDrawing) {
  const std::string first = SavePicture(Blocks(), "first.png");
  const std::string second = SavePicture(Blocks(64, 32), "second.png");
  ASSERT_EQ(Start(first, 5), 0);
  RunFrames(200);
  SetScreenUpdateFrequency(200);
  for (int i = 0; i < 50; ++i) {
    WriteSetting(settings::kPlugin, i % 2 ? first : second);
    PluginNotify(plugin::NotifySettingsChanged, 1);
    PumpFor(10);
  }
  SetScreenUpdateFrequency(30);
  PumpFor(300);
  Picture screen = Screen();
  EXPECT_EQ(Rgb(screen, 0, 0), kRed);
  EXPECT_EQ(Rgb(screen, 150, 0), kGreen) << "the last picture is the first one, 200 wide";
}

TEST_F(StillImageTest, BadPicturesAreRefusedAndBigOnesScaled) {
  const std::string text = folder_ + "/notes.png";
  std::ofstream(text) << "not a picture at all";
  // A JPEG cut before its end-of-image marker.
  const std::string jpeg = folder_ + "/cut.jpg";
  ASSERT_TRUE(
      mv::testing::RunFfmpeg({"-i", SavePicture(Blocks(), "whole.png"), folder_ + "/whole.jpg"}));
  std::string whole = ReadWholeFile(folder_ + "/whole.jpg").value();
  std::ofstream(jpeg, std::ios::binary) << whole.substr(0, whole.size() / 2);
  for (const std::string& bad : {folder_ + "/missing.png", text, jpeg}) {
    EXPECT_NE(Start(bad, 4), 0) << bad;
    EXPECT_EQ(ReadSetting(settings::kProduct, settings::kPlugin, ""), bad) << "left as it was";
    StopEngine();
  }

  // Known by content without an extension.
  const std::string bare = folder_ + "/blocks";
  std::filesystem::copy_file(SavePicture(Blocks(), "blocks.png"), bare);
  ASSERT_EQ(Start(bare, 3), 0);
  RunFrames();
  EXPECT_EQ(Rgb(Screen(), 220, 190), kRed);
  StopEngine();

  // Wider than any texture: scaled to the first monitor's width, 640 x 64, centred.
  const std::string panorama = folder_ + "/panorama.png";
  ASSERT_TRUE(mv::testing::RunFfmpeg(
      {"-f", "lavfi", "-i", "color=c=red:s=20000x2000", "-frames:v", "1", panorama}));
  ASSERT_EQ(Start(panorama, 3), 0);
  RunFrames();
  Picture screen = Screen();
  const uint32_t ffmpegRed = 0xFD0000;  // its red goes through YUV on the way
  EXPECT_EQ(Rgb(screen, 5, 210), ffmpegRed);
  EXPECT_EQ(Rgb(screen, 635, 270), ffmpegRed);
  EXPECT_EQ(Rgb(screen, 320, 207), kBackground);
  EXPECT_EQ(Rgb(screen, 320, 272), kBackground);
}

}  // namespace
}  // namespace mv::engine
