// Video backgrounds as a user meets them: the screensaver plays a counting clip through
// MuravelVideo.dll, and the screen is read back to tell which frame shows when.

#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "common/control_names.h"
#include "common/settings_names.h"
#include "common/store/settings_store.h"
#include "engine/tests/test_support.h"
#include "platform/base/process.h"
#include "platform/base/ticks.h"
#include "platform/media/tests/sample_videos.h"
#include "platform/registry/hive.h"
#include "platform/windowing/windowing.h"
#include "platform/windowing/x11/capture/capture.h"

namespace mv::engine {
namespace {

namespace fs = std::filesystem;
using testing::AppFile;

constexpr int kWidth = 640, kHeight = 360;  // each of the two monitors

std::string Clip(const std::string& name) {
  return (fs::path(::testing::TempDir()) / "video-saver" / name).string();
}

// A counting clip, made once per test program.
std::string CountingClip(const std::string& name, int frames) {
  const std::string path = Clip(name);
  if (!fs::exists(path)) {
    fs::create_directories(fs::path(path).parent_path());
    mv::testing::ClipOptions options;
    options.frames = frames;
    options.withAudio = false;
    EXPECT_TRUE(mv::testing::MakeCountingClip(path, options));
  }
  return path;
}

void SetSpeed(const std::string& path, int percent) {
  WriteSettingIn(settings::kVideoSettings, path, std::to_string(percent));
}

// The frame index each monitor shows; -1 where no frame can be read.
struct Shown {
  int left = -1;
  int right = -1;
  uint32_t tick = 0;
};

Picture Part(const Picture& whole, int left) {
  Picture part;
  part.width = kWidth, part.height = kHeight, part.pitch = kWidth * 4;
  part.pixels.resize(static_cast<size_t>(part.pitch) * kHeight);
  for (int y = 0; y < kHeight; ++y) {
    std::copy_n(whole.Row(y) + left * 4, part.pitch, part.Row(y));
  }
  return part;
}

Shown Look() {
  CaptureOptions quick;
  quick.settleTimeoutMs = 0;
  auto shot = CaptureScreen(quick);
  Shown shown;
  shown.tick = TickCount();
  if (!shot.ok() || shot->width < 2 * kWidth || shot->height < kHeight) return shown;
  shown.left = mv::testing::FrameIndexOf(Part(*shot, 0));
  shown.right = mv::testing::FrameIndexOf(Part(*shot, kWidth));
  return shown;
}

// The first look at which the left monitor shows a frame, within timeoutMs.
Shown WaitForFrame(uint32_t timeoutMs = 15000) {
  for (uint32_t start = TickCount(); TickCount() - start < timeoutMs; SleepMs(20)) {
    Shown shown = Look();
    if (shown.left >= 0) return shown;
  }
  return {};
}

int ThreadsNamed(pid_t pid, const std::string& name) {
  int count = 0;
  std::error_code error;
  for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
    std::ifstream in(task.path() / "comm");
    std::string comm;
    std::getline(in, comm);
    count += comm == name ? 1 : 0;
  }
  return count;
}

class VideoSaverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!HasDisplay()) GTEST_SKIP() << "needs an X display";
    setenv("MURAVEL_DISPLAYS", "640x360+0+0@60,640x360+640+0@60", 1);
    WriteSetting(settings::kScreensaverPlugin, AppFile("MuravelVideo.dll"));
    WriteSettingIn(settings::kVideoSample, settings::kDeskMode, "0");  // stretch: whole frames
  }

  void TearDown() override {
    Stop();
    for (pid_t pid : helpers_) {
      kill(pid, SIGKILL);
      (void)WaitProcess(pid, 5000);
    }
    for (const auto name : {settings::kLastVideo, settings::kScreenSaverLastVideo}) {
      WriteSettingIn(settings::kVideoSample, name, "-");
    }
  }

  void Run() {
    SetCursorPos(5, 5);
    auto started = StartProcess(AppFile("MuravelSaver.scr"), {"/s"});
    ASSERT_TRUE(started.ok());
    pid_ = *started;
  }

  void Stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    (void)WaitProcess(pid_, 5000);
    pid_ = -1;
  }

  // The engine's monitor window inside the saver.
  static HWND EngineWindow() {
    for (uint32_t start = TickCount(); TickCount() - start < 15000; SleepMs(50)) {
      HWND saver = FindWindow("MVHOST", "MVHost");
      HWND engine =
          saver ? FindWindowEx(saver, HWND(), control::kScreenWindowClass, nullptr) : HWND();
      if (engine) return engine;
    }
    return HWND();
  }

  pid_t pid_ = -1;
  std::vector<pid_t> helpers_;
};

// Frames advance at the stored speed of the file the screensaver plays (its own video, not the
// desktop's), both monitors show the same frame, and one decoder serves them.
TEST_F(VideoSaverTest, SpeedsAdvanceFramesAtTheirRateFromOneDecoder) {
  const std::string clip = CountingClip("count256.mp4", 256);
  WriteSettingIn(settings::kVideoSample, settings::kLastVideo, "/desktop/other.mp4");
  WriteSettingIn(settings::kVideoSample, settings::kScreenSaverLastVideo, clip);
  SetSpeed("/desktop/other.mp4", 400);
  const struct {
    int percent;
    double rate;
    uint32_t spanMs;
  } cases[] = {{100, 1.0, 2000}, {250, 2.5, 2000}, {50, 0.5, 2000}, {5, 0.1, 4000}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.percent);
    SetSpeed(clip, c.percent);
    Run();
    const Shown first = WaitForFrame();
    ASSERT_GE(first.left, 0) << "the video shows";
    SleepMs(c.spanMs);
    const Shown later = Look();
    ASSERT_GE(later.left, 0);
    const int advanced = (later.left - first.left + 256) % 256;
    const double rate = advanced / (30.0 * (later.tick - first.tick) / 1000.0);
    // The bounds tell the speeds apart; below them a loaded machine may drop a frame or two.
    EXPECT_GT(rate, c.rate * 0.7) << advanced << " frames";
    EXPECT_LT(rate, c.rate * 1.5) << advanced << " frames";
    if (c.percent == 100) {
      EXPECT_LE(std::abs(later.left - later.right), 1) << "both monitors show one frame";
      EXPECT_EQ(ThreadsNamed(pid_, "mv-video-decode"), 1);
    }
    Stop();
  }
}

// After the last frame comes frame 0, with no longer pause than two frame times.
TEST_F(VideoSaverTest, TheLastFrameIsFollowedByTheFirstWithoutAGap) {
  const std::string clip = CountingClip("count12.mp4", 12);
  WriteSettingIn(settings::kVideoSample, settings::kLastVideo, clip);
  SetSpeed(clip, 20);  // a frame shows for 167 ms
  Run();
  ASSERT_GE(WaitForFrame().left, 0);
  int previous = -1, wraps = 0;
  uint32_t since = 0, slowestLook = 0, lastLook = 0;
  for (uint32_t start = TickCount(); TickCount() - start < 6000;) {
    const uint32_t before = TickCount();
    const Shown now = Look();
    slowestLook = std::max(slowestLook, now.tick - before);
    const uint32_t sinceLastLook = now.tick - lastLook;
    lastLook = now.tick;
    if (now.left < 0 || now.left == previous) continue;
    wraps += now.left < previous ? 1 : 0;
    if (previous == 11) {
      // Only looks less than a frame time apart are sure to catch frame 0 (a sanitized build
      // reads the screen more slowly).
      if (sinceLastLook < 167) {
        EXPECT_EQ(now.left, 0) << "frame 0 follows the last";
      }
      EXPECT_LE(now.tick - since, 2 * 167 + 2 * slowestLook) << "the last frame stayed too long";
    }
    previous = now.left;
    since = now.tick;
  }
  EXPECT_GE(wraps, 2) << "slowest look " << slowestLook << " ms";
}

// A pause for anything but a maximised window leaves no decoder; the resume continues at the
// frame that showed.
TEST_F(VideoSaverTest, APauseFreesTheDecoderAndTheResumeShowsTheSavedFrame) {
  const std::string clip = CountingClip("count256.mp4", 256);
  WriteSettingIn(settings::kVideoSample, settings::kLastVideo, clip);
  SetSpeed(clip, 10);  // three frames a second
  Run();
  HWND engine = EngineWindow();
  ASSERT_TRUE(engine);
  ASSERT_GE(WaitForFrame().left, 0);
  SleepMs(1000);
  const UINT pause = RegisterWindowMessage(control::kPauseMessage);
  PostMessage(engine, pause, 1, 0);
  SleepMs(700);
  EXPECT_EQ(ThreadsNamed(pid_, "mv-video-decode"), 0);
  EXPECT_EQ(ThreadsNamed(pid_, "mv-video-show"), 0);
  const int paused = Look().left;
  ASSERT_GE(paused, 0);
  SleepMs(700);
  EXPECT_EQ(Look().left, paused) << "the picture stands";
  PostMessage(engine, pause, 0, 0);
  SleepMs(150);
  const Shown resumed = WaitForFrame();
  EXPECT_GE(resumed.left, paused);
  EXPECT_LE(resumed.left, paused + 1);
  EXPECT_EQ(ThreadsNamed(pid_, "mv-video-decode"), 1);
}

int64_t ResidentKilobytes(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stoll(line.substr(6));
  }
  return -1;
}

// A pause for a maximised window alone keeps the decoder for an instant resume; when another
// reason joins, the pause is taken again and the decoder and its memory go.
TEST_F(VideoSaverTest, AMaximisedOnlyPauseKeepsTheDecoderAndAnotherPauseLetsItsMemoryGo) {
  // Large frames, so the decoder's pictures stand out from the rest of the process's memory.
  const std::string clip = Clip("count720p.mp4");
  mv::testing::ClipOptions options;
  options.width = 1280, options.height = 720, options.frames = 90, options.withAudio = false;
  ASSERT_TRUE(fs::exists(clip) || mv::testing::MakeCountingClip(clip, options));
  WriteSettingIn(settings::kVideoSample, settings::kLastVideo, clip);
  SetSpeed(clip, 10);
  Run();
  HWND engine = EngineWindow();
  ASSERT_TRUE(engine);
  ASSERT_GE(WaitForFrame().left, 0);
  SleepMs(1000);
  [[maybe_unused]] const int64_t playing = ResidentKilobytes(pid_);
  const UINT pause = RegisterWindowMessage(control::kPauseMessage);
  PostMessage(engine, pause, 1, control::kPauseForMaximisedOnly);
  SleepMs(700);
  EXPECT_EQ(ThreadsNamed(pid_, "mv-video-decode"), 1) << "the graph stays";
  const int paused = Look().left;
  ASSERT_GE(paused, 0);
  SleepMs(700);
  EXPECT_EQ(Look().left, paused) << "the picture stands";

  PostMessage(engine, pause, 1, 0);
  SleepMs(700);
  EXPECT_EQ(ThreadsNamed(pid_, "mv-video-decode"), 0);
#if !defined(MURAVEL_SANITIZED)
  // The address sanitizer's quarantine keeps freed memory, so the figure means something only
  // in a plain build.
  const int64_t released = ResidentKilobytes(pid_);
  constexpr int64_t kPictureKb = 1280 * 720 * 3 / 2 / 1024;
  EXPECT_LT(released, playing - 4 * kPictureKb) << "resident kB while playing: " << playing;
#endif
  EXPECT_EQ(Look().left, paused) << "the picture still stands";
  PostMessage(engine, pause, 0, 0);
  const Shown resumed = WaitForFrame();
  EXPECT_GE(resumed.left, paused);
  EXPECT_LE(resumed.left, paused + 1);
}

// A settings change with the same file rewinds it; with another file it switches.
TEST_F(VideoSaverTest, ResetWithTheSameFileRewindsAndWithAnotherSwitches) {
  const std::string clip = CountingClip("count256.mp4", 256);
  const std::string red = Clip("red.mp4");
  ASSERT_TRUE(fs::exists(red) || mv::testing::MakeSolidClip(red, "red", 320, 180, 30));
  WriteSettingIn(settings::kVideoSample, settings::kLastVideo, clip);
  SetSpeed(clip, 100);
  Run();
  HWND engine = EngineWindow();
  ASSERT_TRUE(engine);
  ASSERT_GE(WaitForFrame().left, 0);
  SleepMs(2500);
  ASSERT_GE(Look().left, 50);
  const UINT notify = RegisterWindowMessage(control::kNotifyMessage);
  PostMessage(engine, notify, control::notify::kSettingsChanged, 1);
  SleepMs(300);
  const Shown rewound = Look();
  EXPECT_GE(rewound.left, 0);
  EXPECT_LT(rewound.left, 30) << "rewound";

  WriteSettingIn(settings::kVideoSample, settings::kLastVideo, red);
  PostMessage(engine, notify, control::notify::kSettingsChanged, 1);
  bool switched = false;
  for (uint32_t start = TickCount(); !switched && TickCount() - start < 5000; SleepMs(100)) {
    CaptureOptions quick;
    quick.settleTimeoutMs = 0;
    auto shot = CaptureScreen(quick);
    switched = shot.ok() && (shot->ArgbAt(100, 100) & 0xFFFFFF) > 0xE00000 &&
               ((shot->ArgbAt(100, 100) >> 8) & 0xFF) < 0x30 &&
               ((shot->ArgbAt(700, 100) >> 8) & 0xFF) < 0x30;
  }
  EXPECT_TRUE(switched) << "the other file plays";
}

// The colour at (x, y) once two looks 100 ms apart agree on one that `shows` accepts; 0 when
// none does within 15 seconds.
template <typename Accept>
uint32_t SteadyColourAt(int x, int y, Accept shows) {
  uint32_t last = 0;
  for (uint32_t start = TickCount(); TickCount() - start < 15000; SleepMs(100)) {
    CaptureOptions quick;
    quick.settleTimeoutMs = 0;
    auto shot = CaptureScreen(quick);
    const uint32_t colour = shot.ok() ? shot->ArgbAt(x, y) & 0xFFFFFF : 0;
    if (shows(colour) && colour == last) return colour;
    last = colour;
  }
  return 0;
}

// The presenter draws each frame through the effect pass: with Greyscale chosen for the saver's
// background, a solid clip shows as the grey its own decoded colour weighs.
TEST_F(VideoSaverTest, AnEffectDrawsOverEveryVideoFrame) {
  const uint32_t colour = 0x2080C0;
  const std::string clip = Clip("effect-2080c0.mp4");
  ASSERT_TRUE(fs::exists(clip) || mv::testing::MakeSolidClip(clip, "0x2080C0", 320, 180, 30));
  WriteSettingIn(settings::kVideoSample, settings::kLastVideo, clip);
  WriteSetting(settings::kScreensaverAppliedNuvra, "saver-background");
  struct Forget {
    ~Forget() {
      WriteSettingIn(settings::kEffects, "saver-background", "");
      WriteSetting(settings::kScreensaverAppliedNuvra, "");
    }
  } forget;
  auto channel = [](uint32_t rgb, int shift) { return static_cast<int>((rgb >> shift) & 0xFF); };
  // Within `slack` of (r, g, b) in every channel.
  auto near = [&](uint32_t c, int r, int g, int b, int slack) {
    return std::abs(channel(c, 16) - r) <= slack && std::abs(channel(c, 8) - g) <= slack &&
           std::abs(channel(c, 0) - b) <= slack;
  };
  Run();
  // The colour as it comes out of YUV, which the effect then works on.
  const uint32_t decoded = SteadyColourAt(100, 100, [&](uint32_t c) {
    return near(c, channel(colour, 16), channel(colour, 8), channel(colour, 0), 12);
  });
  ASSERT_NE(0u, decoded) << "the clip shows";
  Stop();

  WriteSettingIn(settings::kEffects, "saver-background", "Greyscale.effect");
  Run();
  const int grey = static_cast<int>(0.299 * channel(decoded, 16) + 0.587 * channel(decoded, 8) +
                                    0.114 * channel(decoded, 0) + 0.5);
  for (int x : {100, kWidth + 100}) {
    SCOPED_TRACE(x);
    const uint32_t shown =
        SteadyColourAt(x, 100, [&](uint32_t c) { return near(c, grey, grey, grey, 8); });
    for (int shift : {16, 8, 0}) {
      EXPECT_NEAR(grey, channel(shown, shift), 2) << std::hex << shown << " from " << decoded;
    }
  }
}

// In fit 0 the frame goes to the device as planes, a shader converts it into the video texture
// and the plug-in draws that over each monitor: the frames count on, the same on both monitors,
// and solid colours come out as they went in.
TEST_F(VideoSaverTest, TheVideoTextureShowsEachFrameConvertedOnTheDevice) {
  // Stored as the mode minus 1; the engine's writer takes a leading "-" for a deletion.
  ASSERT_TRUE(SetValue(HiveRoot::kCurrentUser,
                       KeyPath(settings::kSettingsRoot) / KeyPath(settings::kVideoSample),
                       settings::kDeskMode, HiveValue::Text("-1")));
  const std::string clip = CountingClip("count256.mp4", 256);
  WriteSettingIn(settings::kVideoSample, settings::kLastVideo, clip);
  SetSpeed(clip, 100);
  Run();
  const Shown first = WaitForFrame();
  ASSERT_GE(first.left, 0) << "the video shows";
  SleepMs(1000);
  const Shown later = Look();
  const int advanced = (later.left - first.left + 256) % 256;
  // About 30 frames a second; the bound leaves room for a screen capture late on a busy machine.
  EXPECT_GT(advanced, 15) << first.left << " then " << later.left;
  EXPECT_LT(advanced, 50) << first.left << " then " << later.left;
  EXPECT_LE(std::abs(later.left - later.right), 1) << "both monitors show one frame";
  Stop();

  const struct {
    const char* colour;
    uint32_t rgb;
  } cases[] = {{"red", 0xFF0000}, {"blue", 0x0000FF}, {"gray", 0x808080}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.colour);
    const std::string solid = Clip(std::string(c.colour) + ".mp4");
    ASSERT_TRUE(fs::exists(solid) || mv::testing::MakeSolidClip(solid, c.colour, 320, 180, 30));
    WriteSettingIn(settings::kVideoSample, settings::kLastVideo, solid);
    Run();
    uint32_t left = 0, right = 0;
    const auto near = [&](uint32_t argb) {
      for (int shift : {0, 8, 16}) {
        if (std::abs(static_cast<int>((argb >> shift) & 0xFF) -
                     static_cast<int>((c.rgb >> shift) & 0xFF)) > 8) {
          return false;
        }
      }
      return true;
    };
    for (uint32_t start = TickCount(); TickCount() - start < 10000; SleepMs(100)) {
      CaptureOptions quick;
      quick.settleTimeoutMs = 0;
      auto shot = CaptureScreen(quick);
      if (!shot.ok()) continue;
      left = shot->ArgbAt(100, 100), right = shot->ArgbAt(700, 300);
      if (near(left) && near(right)) break;
    }
    EXPECT_TRUE(near(left)) << std::hex << left;
    EXPECT_TRUE(near(right)) << std::hex << right;
    Stop();
  }
}

// Files that cannot play are reported to the configuration window once each; the engine keeps
// answering.
TEST_F(VideoSaverTest, BadFilesPlayWhatTheyCanOrReportOnce) {
  const std::string log = Clip("config-window.log");
  auto receiver =
      StartProcess("/bin/sh", {"-c", "exec '" + AppFile("winmsg") +
                                         "' window --class '#32770' --title "
                                         "'Muravel 8 Configuration' --reply 0 --log > '" +
                                         log + "'"});
  ASSERT_TRUE(receiver.ok());
  helpers_.push_back(*receiver);
  SleepMs(500);
  const auto write = [](const std::string& bytes) {
    return [bytes](const std::string& path) {
      std::ofstream(path, std::ios::binary) << bytes;
      return true;
    };
  };
  const auto counting = [](int width, int height, const char* codec, int frames, double keep) {
    return [=](const std::string& path) {
      mv::testing::ClipOptions o;
      o.width = width, o.height = height, o.codec = codec, o.frames = frames, o.withAudio = false;
      if (!mv::testing::MakeCountingClip(path, o)) return false;
      fs::resize_file(path, static_cast<uintmax_t>(fs::file_size(path) * keep));
      return true;
    };
  };
  const struct {
    const char* name;
    std::function<bool(const std::string&)> make;
    int reports;
  } cases[] = {
      {"empty.mp4", write(""), 1},
      {"text.mp4", write("not a video at all\n"), 1},
      {"audio.mp4", mv::testing::MakeAudioOnlyFile, 1},
      {"cut.mp4", counting(320, 180, "h264", 60, 0.5), 0},
      {"odd.mkv", counting(1279, 719, "ffv1", 6, 1), 0},
      {"huge.mkv", counting(16400, 16, "ffv1", 2, 1), 1},  // above any texture limit
  };
  size_t seen = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = Clip(c.name);
    ASSERT_TRUE(c.make(path));
    WriteSettingIn(settings::kVideoSample, settings::kLastVideo, path);
    Run();
    HWND engine = EngineWindow();
    ASSERT_TRUE(engine);
    SleepMs(3000);
    LRESULT answer = 0;
    EXPECT_TRUE(SendMessageTimeout(engine, RegisterWindowMessage(control::kNotifyMessage),
                                   control::notify::kQueryDetach, 0, SMTO_ABORTIFHUNG, 2000,
                                   &answer))
        << "the engine answers";
    Stop();
    // The logger writes each report as it comes, so on a busy machine the last one may still
    // be on its way: wait for the expected count, then a little longer for any extra.
    const auto reports = [&] {
      std::ifstream in(log);
      size_t count = 0;
      for (std::string line; std::getline(in, line);) {
        if (line.find("1105") != std::string::npos) ++count;
      }
      return count;
    };
    for (uint32_t start = TickCount();
         reports() < seen + c.reports && TickCount() - start < 3000;) {
      SleepMs(50);
    }
    SleepMs(300);
    const size_t now = reports();
    EXPECT_EQ(now - seen, static_cast<size_t>(c.reports));
    seen = now;
  }
}

}  // namespace
}  // namespace mv::engine
