// Effects in a running engine on a real display with two 640x480 monitors: loading with the
// engine's start, reloads (code 500) while frames draw, and effect libraries through the
// recording TestEffect.dll.

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "common/control_names.h"
#include "common/effects/effect_file.h"
#include "common/settings_names.h"
#include "common/store/settings_store.h"
#include "engine/core/device_objects.h"
#include "engine/core/effects.h"
#include "engine/core/engine_state.h"
#include "engine/core/render_loop.h"
#include "engine/core/seams.h"
#include "engine/tests/display_fixture.h"
#include "platform/base/paths.h"
#include "platform/gfx/graphics.h"
#include "platform/media/picture.h"
#include "platform/windowing/windowing.h"
#include "platform/windowing/x11/capture/capture.h"

namespace mv::engine {
namespace {

using testing::AsHwnd;
using testing::PumpFor;
using testing::PumpUntil;

// A ps_2_0 shader that subtracts each colour channel from 1 and keeps alpha; Invert.effect names
// it. For example, 0x204080 becomes 0xDFBF7F (0xFF-0x20, 0xFF-0x40, 0xFF-0x80).
constexpr const char* kInvert =
    "ps_2_0\ndef c0, 1, 1, 1, 0\ndcl t0.xy\ndcl_2d s0\ntexld r0, t0, s0\n"
    "add r0.rgb, c0, -r0\nmov oC0, r0\n";

// Each test gets a temporary engine folder whose Effects folder holds the invert shader, both test
// libraries and the Invert, Library and Bare effect files.
class EffectEngineTest : public testing::EngineOnDisplay {
 protected:
  void SetUp() override {
    EngineOnDisplay::SetUp();
    // The base fixture skips without a display; TearDown checks the same flag, so a skipped test
    // touches nothing.
    if (IsSkipped()) return;
    std::string pattern = std::filesystem::temp_directory_path().string() + "/effects-XXXXXX";
    // mkdtemp replaces the trailing XXXXXX in place, so pattern then names the folder it created.
    ASSERT_TRUE(mkdtemp(pattern.data()));
    savedFolder_ = State().engineFolder;
    // Effect files and libraries are looked up under this folder; TearDown restores the saved one.
    State().engineFolder = pattern;
    folder_ = pattern + "/Effects";
    std::filesystem::create_directories(folder_);
    log_ = pattern + "/effect.log";
    // The recording library and the pattern plug-in both append to this file; TakeLog drains it.
    setenv("MURAVEL_TEST_PLUGIN_LOG_FILE", log_.c_str(), 1);
    // Set records the name, so the base TearDown writes "-" back to it.
    Set(settings::kAppliedNuvra, "bg");
    WriteFile("invert.psh", kInvert);
    WriteFile("Invert.effect", "[Settings]\nShader=invert.psh\n");
    for (const char* library : {"TestEffect.dll", "TestEffectBare.dll"}) {
      std::filesystem::copy_file(testing::AppFile(library), folder_ + "/" + library);
    }
    // Effect files name their libraries relative to the Effects folder, which is why the copies
    // above go there.
    WriteFile("Library.effect", "[Settings]\nShaderDll64=TestEffect.dll\n");
    WriteFile("Bare.effect", "[Settings]\nShaderDll64=TestEffectBare.dll\n");
  }

  void TearDown() override {
    if (IsSkipped()) return;
    // Calling the base first stops the loop, renderer and device before the choice is cleared and
    // the files are removed.
    EngineOnDisplay::TearDown();
    Choose("-");
    unsetenv("MURAVEL_TEST_PLUGIN_LOG_FILE");
    unsetenv("MURAVEL_TEST_EFFECT_THROW");
    // DirName(folder_) is the mkdtemp folder, so this also removes the log and any picture saved
    // beside Effects.
    std::filesystem::remove_all(std::string(DirName(folder_)));
    State().engineFolder = savedFolder_;
  }

  void WriteFile(const std::string& name, const std::string& text) {
    ASSERT_TRUE(WriteFileAtomically(folder_ + "/" + name, text).ok());
  }
  static void Choose(const std::string& effect) {
    // Writes the effect for the "bg" key; "-" leaves no effect chosen, as the tests that clear it
    // show.
    WriteSettingIn(KeyPath(settings::kEffects), "bg", effect);
  }

  // Start must return 0; the windows are shown before the loop starts, and pumping for ms lets
  // frames draw.
  void StartAndRun(uint32_t ms = 500) {
    ASSERT_EQ(0, Start());
    ShowScreenWindows();
    ASSERT_EQ(0, StartRenderLoop(host_.id, 0));
    SetScreenUpdateFrequency(30);
    PumpFor(ms);
  }

  static void Reload() {
    // The tests read the engine's state right after this returns, so the reload is already handled
    // by then.
    SendMessage(AsHwnd(State().slots[0].window), RegisterWindowMessage(control::kNotifyMessage),
                control::notify::kReloadEffects, 0);
  }

  std::vector<std::string> TakeLog() {
    std::ifstream in(log_);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    // Removing the file means each call returns only the lines written since the previous one.
    std::filesystem::remove(log_);
    return lines;
  }
  // The recording effect library's lines only (the pattern plug-in writes to the same file).
  std::vector<std::string> EffectLog() {
    std::vector<std::string> lines;
    for (const std::string& line : TakeLog()) {
      for (const char* call : {"init ", "render ", "free ", "inc"}) {
        // rfind at position 0 is a starts-with test; the first matching prefix keeps the line.
        if (line.rfind(call, 0) == 0) {
          lines.push_back(line);
          break;
        }
      }
    }
    return lines;
  }

  // The recording library's lines until enough(lines) holds, at most 10 seconds: frames come
  // slowly on a loaded machine or under the sanitizers.
  template <typename Enough>
  std::vector<std::string> EffectLogUntil(Enough enough) {
    std::vector<std::string> lines;
    // EffectLog empties the file on each poll, so lines accumulate here until enough holds or
    // 10000 ms pass.
    PumpUntil(
        [&] {
          for (std::string& line : EffectLog()) lines.push_back(std::move(line));
          return enough(lines);
        },
        10000);
    return lines;
  }
  static auto MoreThan(int count, const char* line) {
    // For example, MoreThan(3, "inc") holds once four "inc" lines have been collected.
    return [=](const std::vector<std::string>& lines) {
      return testing::CountOf(lines, line) > count;
    };
  }

  std::string folder_;
  std::string log_;
  std::string savedFolder_;
};

bool AnySource() {
  // True as soon as any monitor's source texture exists.
  for (gfx::Texture* texture : EngineEffectTables().sources) {
    if (texture) return true;
  }
  return false;
}

// Counted on the device with no frames drawing, so nothing of a frame in flight shows.
TEST_F(EffectEngineTest, WithoutAnEffectNoSourceExists) {
  StartAndRun(200);
  EXPECT_FALSE(EffectsActive());
  EXPECT_FALSE(AnySource());
  EXPECT_EQ(nullptr, EffectSourceSurface(0));
  // Stopped before counting, so the device object count is taken with no frame drawing.
  StopRenderLoop();
  gfx::Device* device = EngineDevice();
  const uint32_t plain = gfx::LiveDeviceObjectCount(device);

  // Even a missing file yields one step, which adds device objects beyond the plain count.
  Choose("Missing.effect");  // a missing file: one plain step
  Reload();
  EXPECT_TRUE(EffectsActive());
  EXPECT_EQ(1, EngineEffectTables().stepCount);
  EXPECT_GT(gfx::LiveDeviceObjectCount(device), plain);
  Choose("-");
  Reload();
  EXPECT_FALSE(AnySource());
  // Clearing the effect must release every object the step created.
  EXPECT_EQ(plain, gfx::LiveDeviceObjectCount(device));

  Choose("Invert.effect");
  Reload();
  ASSERT_TRUE(EffectsActive());
  // Releasing directly, without a reload, must also bring the count back.
  ReleaseEffects();
  EXPECT_FALSE(EffectsActive());
  EXPECT_EQ(plain, gfx::LiveDeviceObjectCount(device));
}

TEST_F(EffectEngineTest, StillPictureThroughTheEffect) {
  Picture picture = MakePicture(64, 32).value();
  for (int y = 0; y < 32; ++y) {
    for (int x = 0; x < 64; ++x) {
      uint8_t* p = picture.Row(y) + x * 4;
      // Bytes go blue, green, red, alpha, so each pixel reads 0x204080; inverted it becomes
      // 0xDFBF7F.
      p[0] = 0x80, p[1] = 0x40, p[2] = 0x20, p[3] = 0xFF;  // 0x204080
    }
  }
  std::string path = std::string(DirName(folder_)) + "/still.png";
  ASSERT_TRUE(SavePng(picture, path).ok());
  Set(settings::kPlugin, path);
  // The still picture as the plug-in, stretched over both monitors.
  Set(settings::kDeskMode, "0");  // stretched
  Choose("Invert.effect");
  StartAndRun(200);
  ASSERT_TRUE(EffectsActive());
  // Opposite corners of each 640x480 monitor; the second spans x 640 to 1279.
  const std::pair<int, int> points[] = {{10, 10}, {630, 470}, {700, 100}, {1270, 470}};
  auto inverted = [&](const Picture& screen) {
    for (auto [x, y] : points) {
      if ((screen.ArgbAt(x, y) & 0xFFFFFF) != 0xDFBF7Fu) return false;
    }
    return true;
  };
  Expected<Picture> screen = CaptureScreen();
  // Captures are retried for up to 10 seconds; the loop below then names any point that still
  // differs.
  PumpUntil([&] { return (screen = CaptureScreen()).ok() && inverted(*screen); }, 10000);
  ASSERT_TRUE(screen.ok());
  for (auto [x, y] : points) {
    EXPECT_EQ(0xDFBF7Fu, screen->ArgbAt(x, y) & 0xFFFFFF) << x << "," << y;
  }
}

TEST_F(EffectEngineTest, ReloadsWhileFramesDraw) {
  Choose("Invert.effect");
  StartAndRun(200);
  // A higher frequency lets frames draw in the 10 ms between reloads.
  SetScreenUpdateFrequency(120);
  for (int i = 0; i < 50; ++i) {
    // i % 3 cycles no effect, Invert and Library; the last round, i = 49, chooses Invert.effect.
    Choose(i % 3 == 0 ? "-" : i % 3 == 1 ? "Invert.effect" : "Library.effect");
    Reload();
    PumpFor(10);
  }
  // Whatever the last reload left, the active flag and the step count must agree.
  EXPECT_EQ(State().effectsActive.load(), EngineEffectTables().stepCount > 0);
  EXPECT_NE(0u, State().runState.load());
  // No frame reaches the recording library while a load is under way: it is called only
  // between the last InitEffect of a load and the first FreeEffect of the next.
  bool loaded = false;
  int renders = 0;
  for (const std::string& line : EffectLog()) {
    // With two monitors, "init 0" begins a load and "init 1" ends it; any "free" begins an unload.
    if (line.rfind("init 0", 0) == 0 || line.rfind("free ", 0) == 0) loaded = false;
    if (line.rfind("init 1", 0) == 0) loaded = true;
    if (line.rfind("render ", 0) == 0 || line == "inc") {
      EXPECT_TRUE(loaded) << line;
      // "inc" lines are checked but only render lines are counted.
      renders += line != "inc" ? 1 : 0;
    }
  }
  EXPECT_GT(renders, 0) << "frames drew through the library between reloads";
}

TEST_F(EffectEngineTest, LibraryCallsInOrder) {
  Choose("Library.effect");
  StartAndRun(600);
  ASSERT_TRUE(EffectLibraryLoaded());
  EXPECT_GE(State().frameRate.load(), 20);
  SetScreenUpdateFrequency(5);
  // Asking for 5 updates must not lower the rate below 20 while the library is loaded.
  EXPECT_GE(State().frameRate.load(), 20);  // never below the minimum while a library is loaded
  PumpFor(300);
  std::vector<std::string> log = EffectLog();
  ASSERT_GE(log.size(), 4u);
  // The pattern draws a scene per monitor: a target of each monitor's size.
  EXPECT_EQ("init 0 0 0 640 480", log[0]);
  EXPECT_EQ("init 1 0 0 640 480", log[1]);
  EXPECT_EQ(1, testing::CountOf(log, "init 1 0 0 640 480"));
  // Every frame: one advance, then each monitor's render.
  int frames = 0;
  // Starts at 2 to skip the two init lines; each "render 0" follows an "inc" and each "render 1"
  // follows "render 0".
  for (size_t i = 2; i < log.size(); ++i) {
    if (log[i] == "render 0") {
      EXPECT_EQ("inc", log[i - 1]) << i;
      ++frames;
    }
    if (log[i] == "render 1") {
      EXPECT_EQ("render 0", log[i - 1]) << i;
    }
  }
  EXPECT_GT(frames, 5);

  std::string path = folder_ + "/TestEffect.dll";
  Choose("-");
  Reload();
  log = EffectLog();
  ASSERT_GE(log.size(), 2u);
  EXPECT_EQ("free 0", log[log.size() - 2]);
  EXPECT_EQ("free 1", log.back());
  // With RTLD_NOLOAD, dlopen returns null only when the library is not loaded in this process, so
  // the engine has unloaded it.
  EXPECT_EQ(nullptr, dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD));
  EXPECT_FALSE(EffectLibraryLoaded());
}

TEST_F(EffectEngineTest, MissingAndThrowingEntriesLeaveTheEngineRunning) {
  Choose("Bare.effect");
  StartAndRun(300);
  ASSERT_TRUE(EffectLibraryLoaded());
  // The bare library logs advances but no renders, and frames keep coming.
  std::vector<std::string> log = EffectLogUntil(MoreThan(3, "inc"));
  EXPECT_EQ(0, testing::CountOf(log, "render 0"));
  EXPECT_GT(testing::CountOf(log, "inc"), 3);

  // The recording library reads this list; the named calls still log their lines, so the counts
  // below show that the engine kept calling them.
  setenv("MURAVEL_TEST_EFFECT_THROW", "init,render,inc,free", 1);
  Choose("Library.effect");
  Reload();
  log = EffectLogUntil(MoreThan(3, "render 1"));
  EXPECT_EQ(1, testing::CountOf(log, "init 1 0 0 640 480"));
  EXPECT_GT(testing::CountOf(log, "render 1"), 3);
  Choose("-");
  Reload();
  EXPECT_EQ(1, testing::CountOf(EffectLog(), "free 1"));
  // A nonzero run state means the engine is still running after every call threw.
  EXPECT_NE(0u, State().runState.load());
}

}  // namespace
}  // namespace mv::engine
