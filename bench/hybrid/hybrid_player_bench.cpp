// What the layered-animation player costs, played by the screensaver on a 1920 x 1080 monitor at
// 25 frames per second: a full-size still, a full-scene animation with transparency (100
// frames), two 256 x 256 animated sprites (one turning) and a tiled strip. Each figure is the
// process's CPU time per frame over SECONDS (default 20), taken in turns (see kTurns).
//
//   hybrid_player_bench [SECONDS]      needs an X display (scripts/with-display)
//
// Baselines of the same run: the same scene with every animation replaced by a still of its size
// (what drawing the layers costs), and decoding the same frames alone in this process (what
// decoding costs). The player's own share, player minus still scene, is decoding plus putting
// the frames into textures; it must stay within 2.5 times the decoding alone.
//
// Frames are counted where they are presented (bench/common/present_counter.cpp, preloaded into
// the saver), so a saver that falls behind its 25 frames per second on a busy machine is
// measured per frame it really drew.

#include <signal.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/common/present_count.h"
#include "bench/common/process_cpu.h"
#include "bench/common/report.h"
#include "bench/hybrid/scene_frames.h"
#include "common/settings_names.h"
#include "common/store/settings_store.h"
#include "hybrid/file/hybrid_file.h"
#include "hybrid/qla/stream.h"
#include "platform/base/paths.h"
#include "platform/base/process.h"
#include "platform/base/testing/private_home.h"
#include "platform/base/ticks.h"
#include "platform/media/picture.h"

namespace {

constexpr int kRate = 25;
constexpr int kSceneFrames = 100;
constexpr int kSpriteFrames = 50;
constexpr uint32_t kSpriteSide = 256;

std::string AppFile(const std::string& name) { return std::string(MURAVEL_APP_DIR) + "/" + name; }

// Premultiplied frame pixels as a picture with straight alpha.
mv::Picture ToPicture(const std::vector<uint32_t>& frame, uint32_t width, uint32_t height) {
  mv::Picture picture = mv::MakePicture(static_cast<int>(width), static_cast<int>(height)).value();
  for (uint32_t y = 0; y < height; ++y) {
    for (uint32_t x = 0; x < width; ++x) {
      const uint32_t argb = mv::qla::Unpremultiply(frame[size_t{y} * width + x]);
      uint8_t* p = picture.Row(static_cast<int>(y)) + x * 4;
      p[0] = argb & 0xFF;
      p[1] = (argb >> 8) & 0xFF;
      p[2] = (argb >> 16) & 0xFF;
      p[3] = argb >> 24;
    }
  }
  return picture;
}

bool WriteStream(const std::string& path, uint32_t width, uint32_t height, int frames,
                 std::vector<uint32_t> (*make)(int)) {
  mv::qla::StreamEncoder encoder(width, height);
  for (int f = 0; f < frames; ++f) {
    if (!encoder.AddFrame(make(f))) return false;
  }
  return mv::WriteFileAtomically(path, encoder.Finish()).ok();
}

std::vector<uint32_t> Sprite(int f) { return mv::bench::SpriteFrame(f, kSpriteFrames); }

// Layers shared by both scenes; pictures 2, 3 and 4 are the animations or their stills.
const char* const kLayers =
    "[Layer1]\nImageIndex=1\n"
    "[Layer2]\nImageIndex=2\n"
    "[Layer3]\nImageIndex=3\nXAlignment=3\nX=200\nYAlignment=3\nY=500\n"
    "[Layer4]\nImageIndex=4\nXAlignment=3\nX=700\nYAlignment=3\nY=500\nAngleIncrement=1500\n"
    "[Layer5]\nImageIndex=5\nWidth=-100\nHeight=200\n";

struct Scene {
  std::string player;  // settings file with the animations
  std::string stills;  // the same with stills in their place
  std::string folder;
};

bool MakeScene(Scene& scene) {
  const std::string& f = scene.folder;
  std::fprintf(stderr, "making the scene in %s ...\n", f.c_str());
  const auto backdrop = [](int) {
    std::vector<uint32_t> frame(size_t{mv::bench::kSceneWidth} * mv::bench::kSceneHeight);
    for (uint32_t i = 0; i < frame.size(); ++i) frame[i] = 0xFF000000u | mv::bench::Noise(i);
    return frame;
  };
  const auto tile = [](int) {
    std::vector<uint32_t> frame(64 * 64);
    for (uint32_t i = 0; i < frame.size(); ++i)
      frame[i] = (i / 8 + i / 512) % 2 ? 0xFFE0C040 : 0xFF404040;
    return frame;
  };
  using mv::bench::kSceneHeight;
  using mv::bench::kSceneWidth;
  bool ok = mv::SavePng(ToPicture(backdrop(0), kSceneWidth, kSceneHeight), f + "/backdrop.png") &&
            mv::SavePng(ToPicture(tile(0), 64, 64), f + "/tile.png") &&
            mv::SavePng(ToPicture(mv::bench::TypicalSceneFrame(0), kSceneWidth, kSceneHeight),
                        f + "/scene.png") &&
            mv::SavePng(ToPicture(Sprite(0), kSpriteSide, kSpriteSide), f + "/sprite.png") &&
            WriteStream(f + "/scene.qla", kSceneWidth, kSceneHeight, kSceneFrames,
                        mv::bench::TypicalSceneFrame) &&
            WriteStream(f + "/sprite.qla", kSpriteSide, kSpriteSide, kSpriteFrames, Sprite);
  const std::string head = "[Hybrid]\nBaseTimer=" + std::to_string(kRate) +
                           "\n[Image1]\nImage=backdrop.png\n[Image5]\nImage=tile.png\n";
  scene.player = f + "/player.hybrid";
  scene.stills = f + "/stills.hybrid";
  return ok &&
         mv::WriteFileAtomically(scene.player, head +
                                                   "[Image2]\nImage=scene.qla\n"
                                                   "[Image3]\nImage=sprite.qla\n"
                                                   "[Image4]\nImage=sprite.qla\n" +
                                                   kLayers)
             .ok() &&
         mv::WriteFileAtomically(scene.stills, head +
                                                   "[Image2]\nImage=scene.png\nImageHasAlpha=1\n"
                                                   "[Image3]\nImage=sprite.png\nImageHasAlpha=1\n"
                                                   "[Image4]\nImage=sprite.png\nImageHasAlpha=1\n" +
                                                   kLayers)
             .ok();
}

double CpuSeconds() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + now.tv_nsec / 1e9;
}

// Decodes what the player decodes in `frames` frames (the scene and two sprites, each moving on
// by a frame every frame) into texture-like memory; milliseconds of CPU per frame.
double DecodeAlone(const Scene& scene, int frames) {
  auto big = mv::qla::AnimationStream::Open(scene.folder + "/scene.qla");
  auto sprite1 = mv::qla::AnimationStream::Open(scene.folder + "/sprite.qla");
  auto sprite2 = mv::qla::AnimationStream::Open(scene.folder + "/sprite.qla");
  if (!big || !sprite1 || !sprite2) return 0;
  std::vector<uint8_t> big_texture(big->pixel_count() * 4);
  std::vector<uint8_t> sprite_texture(sprite1->pixel_count() * 4);
  const double start = CpuSeconds();
  for (int f = 0; f < frames; ++f) {
    big->DecodeFrameInto(f % kSceneFrames, big_texture.data(), big->width(), big->height(),
                         big->width() * 4);
    for (auto* sprite : {&sprite1.value(), &sprite2.value()}) {
      sprite->DecodeFrameInto(f % kSpriteFrames, sprite_texture.data(), kSpriteSide, kSpriteSide,
                              kSpriteSide * 4);
    }
  }
  return (CpuSeconds() - start) * 1000.0 / frames;
}

// What the screensaver cost while it played one settings file, summed over its runs.
struct SaverCost {
  double cpu_seconds = 0;
  uint64_t frames = 0;  // frames presented
  double seconds = 0;   // time measured
  bool failed = false;  // a run could not be measured
  double MsPerFrame() const { return frames > 0 ? cpu_seconds * 1000.0 / frames : -1; }
  double Fps() const { return seconds > 0 ? frames / seconds : 0; }
};

// The screensaver playing a settings file for `seconds`, measured after its start; adds to cost.
void RunSaver(const std::string& settings, int seconds, const std::string& folder,
              SaverCost& cost) {
  mv::hybrid::WriteHybridFileSetting("ScreenSaverHybridFile", settings);
  mv::bench::PresentCount presents(folder + "/presents");
  mv::ProcessOptions options;
  options.environment = presents.Environment();
  auto saver = mv::StartProcess(AppFile("MuravelSaver.scr"), {"/s"}, options);
  if (!saver || !presents.ok()) {
    cost.failed = true;
    return;
  }
  mv::SleepMs(3000);  // past the start and the textures' first upload
  const long before = mv::bench::CpuTicks(*saver);
  const uint64_t frames_before = presents.now();
  const uint64_t start = mv::TickCount64();
  mv::SleepMs(static_cast<uint32_t>(seconds) * 1000);
  const long after = mv::bench::CpuTicks(*saver);
  const uint64_t frames = presents.now() - frames_before;
  const double elapsed = (mv::TickCount64() - start) / 1000.0;
  kill(*saver, SIGKILL);
  (void)mv::WaitProcess(*saver, 5000);
  if (before < 0 || after < 0 || frames == 0) {
    cost.failed = true;
    return;
  }
  cost.cpu_seconds += mv::bench::TicksToSeconds(after - before);
  cost.frames += frames;
  cost.seconds += elapsed;
}

// The two scenes take turns, in the order player, stills, stills, player, so that a load on the
// shared machine that rises or falls during the run weighs on both alike.
constexpr int kTurns = 4;

}  // namespace

int main(int argc, char** argv) {
  if (!getenv("DISPLAY")) {
    std::fprintf(stderr, "hybrid_player_bench: needs an X display (scripts/with-display)\n");
    return 1;
  }
  const int seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;
  mv::testing::PrivateHome home("muravel-hybrid-bench");
  Scene scene;
  scene.folder = home.root() + "/scene";
  std::error_code made;
  std::filesystem::create_directories(scene.folder, made);
  if (made || !MakeScene(scene)) {
    std::fprintf(stderr, "hybrid_player_bench: could not make the scene\n");
    return 1;
  }
  setenv("MURAVEL_DISPLAYS", "1920x1080+0+0@60", 1);
  mv::WriteSetting(mv::settings::kScreensaverPlugin, AppFile("MuravelHybrid.dll"));

  const double decode = DecodeAlone(scene, kRate * seconds);
  SaverCost player, stills;
  const int turn_seconds = std::max(1, seconds / kTurns);
  for (int turn = 0; turn < kTurns; ++turn) {
    const bool player_first = turn % 2 == 0;
    RunSaver(player_first ? scene.player : scene.stills, turn_seconds, scene.folder,
             player_first ? player : stills);
    RunSaver(player_first ? scene.stills : scene.player, turn_seconds, scene.folder,
             player_first ? stills : player);
  }
  if (decode <= 0 || player.failed || stills.failed) {
    std::fprintf(stderr, "hybrid_player_bench: a measurement failed\n");
    return 1;
  }
  std::printf(
      "CPU per frame over %d s each: player %.2f ms (%.1f fps), still scene %.2f ms (%.1f fps), "
      "decoding alone %.2f ms\n",
      turn_seconds * kTurns, player.MsPerFrame(), player.Fps(), stills.MsPerFrame(), stills.Fps(),
      decode);
  mv::bench::ReportRatio("layered player 1920x1080, own CPU per frame (player - still scene)",
                         {player.MsPerFrame() - stills.MsPerFrame(), "ms"}, {decode, "ms"}, 2.5);
  return 0;
}
