// The player drawing on a real device: scenes made by code are set up, advanced and drawn onto
// an off-screen back buffer, and the pixels read back are compared with what the placement
// arithmetic gives (point-filtered layers exactly, filtered and blended ones within a step).

#include "hybrid/player/player.h"

#include <gtest/gtest.h>

#include <atomic>
#include <climits>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "hybrid/tests/scene_files.h"
#include "platform/gfx/tests/gfx_test_util.h"

namespace mv::hybrid {
namespace {

using gfx::Held;
using gfx::testing::Channel;
using gfx::testing::Near;
using gfx::testing::Pixels;
using testing::PixelAt;
using testing::SceneFolder;

constexpr uint32_t kBackdrop = 0xFF404040;

// An opaque picture whose every texel differs from its neighbours.
uint32_t Texel(int x, int y) {
  return 0xFF000000u | static_cast<uint32_t>((x * 37 + 20) & 0xFF) << 16 |
         static_cast<uint32_t>((y * 53 + 10) & 0xFF) << 8 |
         static_cast<uint32_t>((x * 7 + y * 11) & 0xFF);
}

class PlayerTest : public ::testing::Test {
 protected:
  void SetUp() override { MakeTarget(64, 48); }

  void MakeTarget(int width, int height) {
    width_ = width;
    height_ = height;
    gfx::testing::MakeDevice(width, height, gfx::kMultisampleNone, false, &graphics_, &device_);
  }

  // Writes the settings file and makes it the desktop's.
  void UseSettings(const std::string& text) {
    folder_.WriteFile("scene.hybrid", text);
    WriteHybridFileSetting("HybridFile", folder_.Path("scene.hybrid"));
  }

  // One frame: the scene advances, then is drawn once per monitor onto a target cleared first.
  Pixels Frame(Player& player, int monitors = 1) {
    player.Update();
    device_->Clear(0, nullptr, gfx::kClearTarget, kBackdrop, 1.0f, 0);
    const plugin::Rect target{0, 0, width_, height_};
    for (int m = 0; m < monitors; ++m) EXPECT_EQ(player.Render(device_.get(), &target), 0);
    return gfx::testing::ReadRenderTarget(device_.get());
  }

  uint32_t At(const Pixels& pixels, int x, int y) const { return pixels[y * width_ + x]; }

  // Paints a picture drawn at its own size into an expected image, by the placement rule: its
  // left edge at column left, its lower edge at the scene's y lower, one row low.
  void Paint(Pixels& image, int left, int lower, int width, int height, const PixelAt& at) const {
    for (int k = 0; k < height; ++k) {
      for (int i = 0; i < width; ++i) {
        const int x = left + i, y = height_ / 2 - lower - height + 1 + k;
        if (x >= 0 && x < width_ && y >= 0 && y < height_) image[y * width_ + x] = at(i, k);
      }
    }
  }

  Pixels Backdrop() const { return Pixels(static_cast<size_t>(width_) * height_, kBackdrop); }

  SceneFolder folder_{SceneFolder::ForThisTest()};
  Held<gfx::Graphics> graphics_;
  Held<gfx::Device> device_;
  int width_ = 0;
  int height_ = 0;
};

TEST_F(PlayerTest, LayersLandWhereTheirAlignmentPutsThemTexelForTexel) {
  folder_.WritePicture("texels.png", 6, 4, Texel);
  UseSettings(
      "[Image1]\nImage=texels.png\nImageHasAlpha=1\n"
      "[Layer1]\nImageIndex=1\n"                                             // lower left
      "[Layer2]\nImageIndex=1\nX=20\nY=10\n"                                 // lifted
      "[Layer3]\nImageIndex=1\nXAlignment=1\nX=30\nYAlignment=2\nY=-20\n");  // from the right
  Player player;
  ASSERT_EQ(player.Setup(device_.get()), 1);
  Pixels expected = Backdrop();
  // Scene x is the column minus 32; the scene's lower edge is y -24.
  Paint(expected, 0, -24, 6, 4, Texel);  // its bottom row falls off the target
  Paint(expected, 20, -14, 6, 4, Texel);
  Paint(expected, 34, -20, 6, 4, Texel);
  const Pixels drawn = Frame(player);
  for (int y = 0; y < height_; ++y) {
    for (int x = 0; x < width_; ++x) {
      ASSERT_EQ(At(drawn, x, y), expected[y * width_ + x]) << x << "," << y;
    }
  }
}

TEST_F(PlayerTest, TilingRepeatsWithWrapAndCutsWithClamp) {
  folder_.WritePicture("tile.png", 4, 4, Texel);
  UseSettings(
      "[Image1]\nImage=tile.png\nImageHasAlpha=1\n"
      "[Layer1]\nImageIndex=1\nX=4\nY=4\nWidth=8\nHeight=8\n"     // twice the picture
      "[Layer2]\nImageIndex=1\nX=30\nY=4\nWidth=2\nHeight=2\n");  // half of it
  Player player;
  player.Setup(device_.get());
  Pixels expected = Backdrop();
  Paint(expected, 4, -20, 8, 8, [](int x, int y) { return Texel(x % 4, y % 4); });
  Paint(expected, 30, -20, 2, 2, Texel);
  const Pixels drawn = Frame(player);
  for (int y = 0; y < height_; ++y) {
    for (int x = 0; x < width_; ++x) {
      ASSERT_TRUE(Near(At(drawn, x, y), expected[y * width_ + x], 2))
          << x << "," << y << std::hex << ": " << At(drawn, x, y) << " for "
          << expected[y * width_ + x];
    }
  }
}

// Animation pixels are premultiplied: each channel is src + dst × (1 − alpha). The first layer
// drawn after a new set-up is an animation, so a blend factor remembered from before the set-up
// (which puts source-alpha on the device) would darken it.
TEST_F(PlayerTest, PremultipliedAnimationBlendsOverWhatLiesBelowAlsoAfterANewSetup) {
  testing::Frame frame(8 * 8);
  for (int i = 0; i < 64; ++i) {
    const uint32_t alpha = static_cast<uint32_t>(16 + 30 * (i % 8));
    frame[i] = qla::Premultiply(alpha << 24 | (0x00F08020u + static_cast<uint32_t>(i)));
  }
  folder_.WriteStream("sprite.qla", 8, 8, {frame});
  folder_.WritePicture("still.png", 24, 24, [](int, int) { return 0xFF2060A0u; });
  UseSettings(
      "[Image1]\nImage=sprite.qla\n[Image2]\nImage=still.png\n"
      "[Layer1]\nImageIndex=1\nX=2\nY=30\n"
      "[Layer2]\nImageIndex=2\nX=30\nY=10\n"
      "[Layer3]\nImageIndex=1\nX=34\nY=20\n");
  auto blend = [](uint32_t src, uint32_t dst) {
    uint32_t out = 0;
    for (int shift : {0, 8, 16, 24}) {
      const int a = Channel(src, 24);
      const int value = Channel(src, shift) + (Channel(dst, shift) * (255 - a) + 127) / 255;
      out |= static_cast<uint32_t>(std::min(value, 255)) << shift;
    }
    return out;
  };
  Player player;
  for (int setup = 0; setup < 2; ++setup) {
    player.Setup(device_.get());
    const Pixels drawn = Frame(player);
    for (int k = 0; k < 8; ++k) {
      for (int i = 0; i < 8; ++i) {
        const uint32_t src = frame[k * 8 + i];
        // Layer 1 over the backdrop (rows from 48 - 30 - 8 + 1), layer 3 over the still.
        EXPECT_TRUE(Near(At(drawn, 2 + i, 11 + k), blend(src, kBackdrop), 1))
            << setup << ": " << i << "," << k << std::hex << " " << At(drawn, 2 + i, 11 + k);
        EXPECT_TRUE(Near(At(drawn, 34 + i, 21 + k), blend(src, 0xFF2060A0), 1))
            << setup << ": " << i << "," << k << std::hex << " " << At(drawn, 34 + i, 21 + k);
      }
    }
    player.Free();
  }
}

// A fixed-size scene is composed off screen, then the part with the target's shape is stretched
// onto it: here 1:1, so every pixel can be told.
TEST_F(PlayerTest, FixedSceneIsCutByItsCropMode) {
  MakeTarget(48, 48);
  struct Case {
    int scene_width, scene_height, mode, left, top;
  } cases[] = {{96, 48, 0, 24, 0}, {96, 48, 1, 0, 0},  {96, 48, 2, 48, 0},
               {48, 96, 3, 0, 0},  {48, 96, 4, 0, 48}, {96, 48, 9, 24, 0}};
  const PixelAt scene_pixel = [](int x, int y) { return Texel(x % 40, y % 40); };
  for (const Case& c : cases) {
    folder_.WritePicture("scene.png", c.scene_width, c.scene_height, scene_pixel);
    UseSettings("[Hybrid]\nHybridWidth=" + std::to_string(c.scene_width) + "\nHybridHeight=" +
                std::to_string(c.scene_height) + "\nHybridCropMode=" + std::to_string(c.mode) +
                "\n[Image1]\nImage=scene.png\n[Layer1]\nImageIndex=1\n");
    Player player;
    player.Setup(device_.get());
    ASSERT_TRUE(player.HasOffscreenScene());
    const Pixels drawn = Frame(player);
    for (int y = 0; y < 48; ++y) {
      for (int x = 0; x < 48; ++x) {
        // The scene is cleared to transparent black; its layer sits one row low.
        const int sy = c.top + y;
        const uint32_t expected = sy == 0 ? 0u : scene_pixel(c.left + x, sy - 1);
        ASSERT_TRUE(Near(At(drawn, x, y) & 0xFFFFFF, expected & 0xFFFFFF, 1))
            << "mode " << c.mode << " at " << x << "," << y << std::hex << ": " << At(drawn, x, y);
      }
    }
  }
}

// A scene size that cannot be made off screen (a negative one, or one past the device's limit)
// is drawn straight onto the target.
TEST_F(PlayerTest, SceneSizeThatCannotBeMadeDrawsDirectly) {
  folder_.WritePicture("texels.png", 6, 4, Texel);
  for (const char* size :
       {"HybridWidth=-96\nHybridHeight=48", "HybridWidth=100000\nHybridHeight=48"}) {
    UseSettings(std::string("[Hybrid]\n") + size +
                "\n[Image1]\nImage=texels.png\n[Layer1]\nImageIndex=1\nX=10\nY=10\n");
    Player player;
    player.Setup(device_.get());
    EXPECT_FALSE(player.HasOffscreenScene()) << size;
    Pixels expected = Backdrop();
    Paint(expected, 10, -14, 6, 4, Texel);
    EXPECT_EQ(Frame(player), expected) << size;
  }
}

// A texture of the image section's size holds the stream's frames at its upper left, cut to the
// smaller size; the rest is transparent.
TEST_F(PlayerTest, SectionSizeOtherThanTheStreams) {
  testing::Frame frame(4 * 4);
  for (uint32_t i = 0; i < 16; ++i)
    frame[i] = Texel(static_cast<int>(i % 4), static_cast<int>(i / 4));
  folder_.WriteStream("four.qla", 4, 4, {frame});
  UseSettings(
      "[Image1]\nImage=four.qla\nWidth=8\nHeight=6\n[Image2]\nImage=four.qla\nWidth=2\nHeight=2\n"
      "[Layer1]\nImageIndex=1\nX=4\nY=20\n[Layer2]\nImageIndex=2\nX=20\nY=20\n");
  Player player;
  player.Setup(device_.get());
  Pixels expected = Backdrop();
  Paint(expected, 4, -4, 8, 6,
        [](int x, int y) { return x < 4 && y < 4 ? Texel(x, y) : kBackdrop; });
  Paint(expected, 20, -4, 2, 2, Texel);
  EXPECT_EQ(Frame(player), expected);
}

TEST_F(PlayerTest, LayersSharingAStreamEachShowTheirOwnFrame) {
  const std::vector<uint32_t> colours = {0xFFC00000, 0xFF00C000, 0xFF0000C0};
  folder_.WriteStream("three.qla", 4, 4, testing::SolidFrames(4, 4, colours));
  UseSettings(
      "[Image1]\nImage=three.qla\n"
      "[Layer1]\nImageIndex=1\nStartingFrame=-1\nY=20\n"
      "[Layer2]\nImageIndex=1\nStartingFrame=1\nX=10\nY=20\n");
  Player player;
  player.Setup(device_.get());
  Pixels drawn = Frame(player);
  EXPECT_EQ(At(drawn, 1, 26), colours[0]);
  EXPECT_EQ(At(drawn, 11, 26), colours[2]);
  drawn = Frame(player);
  EXPECT_EQ(At(drawn, 1, 26), colours[1]);
  EXPECT_EQ(At(drawn, 11, 26), colours[0]) << "past its last frame: from the start";
}

// Two monitors draw every frame, and the animation pauses 5 frames after each pass: a frame is
// decoded only when the layer's frame number changes.
TEST_F(PlayerTest, FrameIsDecodedOncePerChange) {
  std::vector<uint32_t> colours;
  for (uint32_t i = 0; i < 10; ++i) colours.push_back(0xFF000000u | i * 20);
  folder_.WriteStream("ten.qla", 4, 4, testing::SolidFrames(4, 4, colours));
  UseSettings("[Image1]\nImage=ten.qla\n[Layer1]\nImageIndex=1\nAnimationGap=5\n");
  Player player;
  player.Setup(device_.get());
  uint64_t changes = 0;
  int64_t shown = INT64_MIN;
  for (int f = 0; f < 40; ++f) {
    Frame(player, 2);
    if (player.layer(0).timeline.counter != shown) ++changes;
    shown = player.layer(0).timeline.counter;
  }
  EXPECT_EQ(player.decodes(), changes);
  EXPECT_LT(changes, 40u) << "held frames are not decoded again";
}

// Only what changed since the frame before goes up to the texture; every drawn frame must still
// be whole: a square moves over a still background, two layers share the stream at different
// frames (so its texture swaps between them), two more show it in a larger and a smaller
// section, two monitors draw each frame, and the animation runs round its loop more than once.
TEST_F(PlayerTest, EveryFrameIsWholeWhileOnlyChangesGoUp) {
  constexpr int kSide = 12, kFrames = 7;
  const auto pixel = [](int f, int x, int y) {
    const int left = (f * 5) % 9, top = (f * 2) % 9;
    const bool square = x >= left && x < left + 3 && y >= top && y < top + 3;
    return square ? 0xFFE0E000u | static_cast<uint32_t>(f * 30) : Texel(x, y);
  };
  std::vector<testing::Frame> frames;
  for (int f = 0; f < kFrames; ++f) {
    testing::Frame frame(kSide * kSide);
    for (int i = 0; i < kSide * kSide; ++i) frame[i] = pixel(f, i % kSide, i / kSide);
    frames.push_back(frame);
  }
  folder_.WriteStream("moving.qla", kSide, kSide, frames);
  UseSettings(
      "[Image1]\nImage=moving.qla\n"
      "[Image2]\nImage=moving.qla\nWidth=16\nHeight=14\n"
      "[Image3]\nImage=moving.qla\nWidth=8\nHeight=8\n"
      "[Layer1]\nImageIndex=1\nX=2\nY=20\n"
      "[Layer2]\nImageIndex=1\nStartingFrame=3\nX=30\nY=20\n"
      "[Layer3]\nImageIndex=2\nX=46\nY=20\n"
      "[Layer4]\nImageIndex=3\nX=16\nY=2\n");
  struct Shown {
    int left, lower, width, height;
  };
  const Shown shown[] = {{2, -4, 12, 12}, {30, -4, 12, 12}, {46, -4, 16, 14}, {16, -22, 8, 8}};
  Player player;
  player.Setup(device_.get());
  for (int step = 0; step < 3 * kFrames; ++step) {
    const Pixels drawn = Frame(player, 2);
    Pixels expected = Backdrop();
    for (int index = 0; index < 4; ++index) {
      const int64_t counter = player.layer(index).timeline.counter;
      const int f = counter >= 0 && counter < kFrames ? static_cast<int>(counter) : 0;
      const Shown& at = shown[index];
      Paint(expected, at.left, at.lower, at.width, at.height,
            [&](int x, int y) { return x < kSide && y < kSide ? pixel(f, x, y) : kBackdrop; });
    }
    ASSERT_EQ(drawn, expected) << "step " << step;
  }
}

class ReloadTest : public PlayerTest {
 protected:
  void SetUp() override {
    PlayerTest::SetUp();
    folder_.WritePicture("bird.png", 4, 4, [](int, int) { return 0xFFC00000u; });
    folder_.WritePicture("tree.png", 4, 4, [](int, int) { return 0xFF00C000u; });
    UseSettings(
        "[Hybrid]\nSettingsName=Forest\n[Image1]\nImage=bird.png\n[Image2]\nImage=tree.png\n"
        "[Layer1]\nImageIndex=1\nLayerName=Bird\nY=20\n"
        "[Layer2]\nImageIndex=2\nLayerName=Tree\nX=10\nY=20\n"
        "[Layer3]\nImageIndex=2\nX=20\nY=20\n");
    player_.Setup(device_.get());
  }
  void TearDown() override { player_.Free(); }

  // Which of bird, named tree and unnamed tree show.
  std::vector<bool> Visible() {
    const Pixels drawn = Frame(player_);
    return {At(drawn, 1, 26) != kBackdrop, At(drawn, 11, 26) != kBackdrop,
            At(drawn, 21, 26) != kBackdrop};
  }

  Player player_;
};

TEST_F(ReloadTest, SwitchedOffLayerGoesAtTheNextFrameAndComesBack) {
  using V = std::vector<bool>;
  EXPECT_EQ(Visible(), (V{true, true, true}));
  SetLayerSwitchedOff("Forest", "Bird", true);
  for (int code = plugin::NotifyLoopStarted; code <= plugin::NotifyVideoEnded; ++code) {
    player_.Notify(code, 1);
  }
  EXPECT_EQ(Visible(), (V{true, true, true})) << "only code 6 reloads";
  player_.Notify(plugin::NotifySettingsChanged, 1);
  EXPECT_EQ(Visible(), (V{false, true, true}));
  EXPECT_FALSE(player_.picture(0).Loaded()) << "its picture is released";

  SetLayerSwitchedOff("Forest", "Tree", true);
  player_.Notify(plugin::NotifySettingsChanged, 1);
  EXPECT_EQ(Visible(), (V{false, false, true}));
  EXPECT_TRUE(player_.picture(1).Loaded()) << "another layer still uses it";

  SetLayerSwitchedOff("Forest", "Bird", false);
  SetLayerSwitchedOff("Forest", "Tree", false);
  player_.Notify(plugin::NotifySettingsChanged, 1);
  EXPECT_EQ(Visible(), (V{true, true, true}));
  EXPECT_TRUE(player_.picture(0).Loaded());
}

TEST_F(ReloadTest, HundredReloadsWhileFramesRun) {
  std::atomic<bool> run{true};
  std::atomic<int> frames{0};
  std::thread render([&] {
    const plugin::Rect target{0, 0, width_, height_};
    while (run.load()) {
      player_.Update();
      player_.Render(device_.get(), &target);
      ++frames;
    }
  });
  for (int i = 0; i < 100; ++i) {
    SetLayerSwitchedOff("Forest", "Bird", i % 2 == 0);
    player_.Notify(plugin::NotifySettingsChanged, 1);
  }
  run = false;
  render.join();
  EXPECT_GT(frames.load(), 0);
  EXPECT_EQ(Visible(), (std::vector<bool>{true, true, true}));
}

TEST_F(PlayerTest, MonitorNumberChoosesItsOwnFile) {
  UseSettings("[Hybrid]\nBaseTimer=40\n");
  folder_.WriteFile("second.hybrid", "[Hybrid]\nBaseTimer=50\n");
  WriteHybridFileSetting("HybridFile2", folder_.Path("second.hybrid"));
  Player player;
  EXPECT_EQ(player.Query(plugin::QueryMonitorNumber, 2), 0);
  player.Setup(device_.get());
  EXPECT_EQ(player.settings_path(), folder_.Path("second.hybrid"));
  EXPECT_EQ(player.Query(plugin::QueryFrameRate, 60), 50);
}

// ---- Bad input -------------------------------------------------------------------------------

TEST_F(PlayerTest, WithoutSettingsFileFramesAreEmpty) {
  for (const char* path : {"", "/nowhere/scene.hybrid"}) {
    WriteHybridFileSetting("HybridFile", path);
    Player player;
    EXPECT_EQ(player.Setup(device_.get()), 1);
    EXPECT_EQ(Frame(player), Backdrop()) << path;
    EXPECT_EQ(player.Query(plugin::QueryFrameRate, 60), 25);
  }
}

TEST_F(PlayerTest, BrokenPicturesAreSkippedAndTheRestPlays) {
  folder_.WritePicture("good.png", 4, 4, [](int, int) { return 0xFF00C0C0u; });
  SceneFolder outside(SceneFolder::ForThisTest() + "/..");
  outside.WritePicture("outside.png", 4, 4, [](int, int) { return 0xFFFFFFFFu; });
  const std::string stream = [&] {
    qla::StreamEncoder encoder(4, 4);
    (void)encoder.AddFrame(testing::Frame(16, 0xFF808080u));
    return encoder.Finish();
  }();
  folder_.WriteFile("short.qla", stream.substr(0, 10));  // not even a header
  folder_.WriteFile("cut.qla", stream.substr(0, 24));    // its data cut off
  folder_.WriteFile("text.png", "not a picture");
  UseSettings(
      "[Image1]\nImage=missing.png\n[Image2]\nImage=../outside.png\n[Image3]\nImage=short.qla\n"
      "[Image4]\nImage=cut.qla\n[Image5]\nImage=text.png\n[Image6]\nImage=a.pn\n"
      "[Image7]\nImage=good.png\n"
      "[Layer1]\nImageIndex=1\nWidth=8\nHeight=8\n[Layer2]\nImageIndex=2\n[Layer3]\nImageIndex=3\n"
      "[Layer4]\nImageIndex=4\n[Layer5]\nImageIndex=5\n[Layer6]\nImageIndex=6\n"
      "[Layer7]\nImageIndex=7\nX=40\nY=20\n"
      "[Layer8]\nImageIndex=7\nX=2147483647\nY=-2147483648\nWidth=-2147483648\n"
      "Height=2147483647\nXAlignment=4\nYAlignment=5\nAngleIncrement=2147483647\n"
      "RotateXOffset=2147483647\nStartingFrame=2147483647\n");
  Player player;
  player.Setup(device_.get());
  for (int slot : {0, 1, 2, 4, 5}) EXPECT_FALSE(player.picture(slot).Loaded()) << slot;
  EXPECT_TRUE(player.picture(3).Loaded()) << "a cut-off stream opens and decodes what it has";
  for (int f = 0; f < 3; ++f) {
    const Pixels drawn = Frame(player);
    EXPECT_EQ(At(drawn, 41, 26), 0xFF00C0C0u) << f;
    EXPECT_EQ(At(drawn, 6, 45), kBackdrop) << f << ": a layer without its picture draws nothing";
  }
}

}  // namespace
}  // namespace mv::hybrid
