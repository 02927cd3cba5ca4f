/*
 * Measures, for each frame of a clip, the CPU and wall time of every stage along two ways a frame
 * can reach the screen: (a) converting into a swap chain's memory picture and presenting from
 * memory, and (b) uploading planes, drawing them into a texture, stretching that into a second
 * chain and presenting it. ReportVideoStages opens the clip, makes a window at the clip's size,
 * creates a device on it and adds a StageSink to the player. The sink times each stage with a
 * read-back that waits for the device queue, taking the decode thread's CPU out of the process CPU
 * and reporting it as its own stage. WaitForEnd blocks until StreamEnded or PlaybackFailed calls
 * Finish; Print then reports averages per frame.
 */
#include "bench/video/video_stages.h"

#include <time.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>

#include "bench/common/report.h"
#include "engine/core/video_planes.h"
#include "platform/gfx/graphics.h"
#include "platform/media/video.h"
#include "plugin-api/held.h"

namespace mv::bench {
namespace {

namespace fs = std::filesystem;

// kDecode is never timed by Time; its CPU is the decode thread's total, set in PerFrame, and its
// wall time stays 0.
enum Stage { kDecode, kConvert, kUpload, kDraw, kPresent, kStageCount };
constexpr const char* kStageNames[kStageCount] = {"decode", "convert", "upload", "draw", "present"};

// A clock that cannot be read gives 0, so the stage reading it counts nothing rather than failing.
double Ms(clockid_t clock) {
  timespec t{};
  if (clock_gettime(clock, &t) != 0) return 0;
  return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

// Another thread's CPU clock in this process, by its kernel id (the kernel's encoding of a
// per-thread clock: the negated id, shifted, with the thread and scheduler bits).
double ThreadCpuMs(pid_t tid) {
  // While the decode thread is unknown (-1), it reads 0 and no decode time is subtracted.
  return tid > 0 ? Ms(static_cast<clockid_t>((~static_cast<clockid_t>(tid) << 3) | 6)) : 0;
}

// A steady clock, so wall times do not jump if the system time is changed during the run.
double WallMs() {
  return std::chrono::duration<double, std::milli>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Kernel id of the first thread of this process whose comm equals `name`, or -1 if none has that
// name yet.
pid_t ThreadNamed(const std::string& name) {
  std::error_code error;
  for (const auto& task : fs::directory_iterator("/proc/self/task", error)) {
    std::string comm;
    std::getline(std::ifstream(task.path() / "comm"), comm);
    if (comm == name) return static_cast<pid_t>(std::stol(task.path().filename().string()));
  }
  return -1;
}

// Milliseconds summed over all frames for each stage; PerFrame turns the sums into per-frame
// figures.
struct Costs {
  double cpu[kStageCount] = {};
  double wall[kStageCount] = {};
};

// Runs both ways for every frame, each stage timed on its own.
class StageSink final : public VideoSink {
 public:
  // Way (a) uses swap chain 0; way (b) draws into a render target at the clip's size and copies it
  // into its own chain's back buffer. The 1x1 render target and its system-memory copy exist only
  // for Sync.
  StageSink(gfx::Device* device, int width, int height)
      : device_(device), width_(width), height_(height), planes_(device) {
    device_->GetSwapChain(0, chain_.out());
    // A chain of its own for the second way, so that its draw never takes in the first way's
    // memory picture (which a back buffer loads only when it is drawn into or read).
    gfx::PresentParameters params;
    chain_->GetPresentParameters(&params);
    device_->CreateAdditionalSwapChain(&params, drawnChain_.out());
    if (drawnChain_.get()) drawnChain_->GetBackBuffer(0, gfx::kBackBufferMono, backBuffer_.out());
    device_->CreateTexture(width, height, 1, gfx::kUsageRenderTarget, gfx::kFormatX8R8G8B8,
                           gfx::kPoolDefault, texture_.out(), nullptr);
    if (texture_.get()) texture_->GetSurfaceLevel(0, textureSurface_.out());
    device_->CreateRenderTarget(1, 1, gfx::kFormatA8R8G8B8, gfx::kMultisampleNone, 0, 0,
                                tiny_.out(), nullptr);
    device_->CreateOffscreenPlainSurface(1, 1, gfx::kFormatA8R8G8B8, gfx::kPoolSystemMem,
                                         tinyCopy_.out(), nullptr);
  }

  // backBuffer_ exists only if drawnChain_ was created, and textureSurface_ only if texture_ was.
  bool ok() const {
    return chain_.get() && backBuffer_.get() && textureSurface_.get() && tinyCopy_.get();
  }

  void PresentFrame(const VideoFrame& frame) override {
    // Looked up on each frame until found, so the earliest frames may count decode CPU in their
    // stages.
    if (decodeThread_ <= 0) decodeThread_ = ThreadNamed("mv-video-decode");
    void* bits = nullptr;
    int32_t pitch = 0;
    // Way (a): the frame is converted straight into the chain's next memory picture; failing to
    // get one or to convert marks the run failed.
    Time(a_, kConvert, [&] {
      if (gfx::Failed(gfx::NextMemoryPicture(chain_.get(), &bits, &pitch)) ||
          !frame.Convert({static_cast<uint8_t*>(bits), pitch, width_, height_, {}})) {
        failed_ = true;
      }
    });
    Time(a_, kPresent, [&] { chain_->PresentFromMemory(bits, pitch, 0); });
    // Way (b) works on the same frame after (a) is done, so the two ways never overlap in time.
    Time(b_, kUpload, [&] { failed_ = failed_ || !planes_.Upload(frame); });
    Time(b_, kDraw, [&] {
      planes_.Draw(texture_.get(), {});
      device_->StretchRect(textureSurface_.get(), nullptr, backBuffer_.get(), nullptr,
                           gfx::kFilterPoint);
    });
    Time(b_, kPresent, [&] { drawnChain_->Present(nullptr, nullptr, 0, nullptr, 0); });
    // The divisor of PerFrame: frames that went through both ways.
    ++frames_;
  }

  void StreamEnded() override { Finish(); }
  void PlaybackFailed(const Error&) override {
    failed_ = true;
    Finish();
  }

  bool WaitForEnd() {
    std::unique_lock lock(mutex_);
    // False on a three-minute timeout or when playback failed.
    return ended_.wait_for(lock, std::chrono::minutes(3), [&] { return done_; }) && !failed_;
  }

  // Per frame, in milliseconds.
  Costs PerFrame(bool planes) const {
    // Example: 600 frames and 1200 ms of convert CPU give 2 ms a frame; with no frames, the sums
    // are returned undivided instead of dividing by zero.
    Costs costs = planes ? b_ : a_;
    costs.cpu[kDecode] = decodeCpu_;
    for (int s = 0; s < kStageCount; ++s) {
      costs.cpu[s] /= std::max(frames_, 1);
      costs.wall[s] /= std::max(frames_, 1);
    }
    return costs;
  }
  int frames() const { return frames_; }

 private:
  // The device's queue has run to its end when a read-back answers.
  void Sync() { device_->GetRenderTargetData(tiny_.get(), tinyCopy_.get()); }

  template <typename Work>
  void Time(Costs& costs, Stage stage, Work work) {
    // Process CPU less the decode thread's, so every other thread's CPU during the stage, the
    // device's included, counts toward it.
    const double cpu = Ms(CLOCK_PROCESS_CPUTIME_ID) - ThreadCpuMs(decodeThread_);
    const double wall = WallMs();
    work();
    // Waiting here makes the stage own the device work it queued, instead of that work landing in
    // the next stage's time.
    Sync();
    costs.cpu[stage] += Ms(CLOCK_PROCESS_CPUTIME_ID) - ThreadCpuMs(decodeThread_) - cpu;
    costs.wall[stage] += WallMs() - wall;
  }

  void Finish() {
    // Written before done_ is set under the lock, so WaitForEnd's caller sees the final value once
    // it wakes.
    decodeCpu_ = ThreadCpuMs(decodeThread_);
    std::lock_guard lock(mutex_);
    done_ = true;
    ended_.notify_all();
  }

  gfx::Device* device_;
  int width_, height_;
  engine::VideoPlanes planes_;
  gfx::Held<gfx::SwapChain> chain_;       // (a)
  gfx::Held<gfx::SwapChain> drawnChain_;  // (b)
  gfx::Held<gfx::Surface> backBuffer_;
  gfx::Held<gfx::Texture> texture_;
  gfx::Held<gfx::Surface> textureSurface_;
  gfx::Held<gfx::Surface> tiny_;
  gfx::Held<gfx::Surface> tinyCopy_;
  pid_t decodeThread_ = -1;
  double decodeCpu_ = 0;
  Costs a_, b_;
  int frames_ = 0;
  bool failed_ = false;
  std::mutex mutex_;
  std::condition_variable ended_;
  bool done_ = false;
};

// Override-redirect (the value 1), so no window manager moves or resizes it; placed at the root's
// origin on the first screen.
xcb_window_t MakeWindow(xcb_connection_t* connection, int width, int height) {
  xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
  xcb_window_t window = xcb_generate_id(connection);
  const uint32_t values[] = {1};
  xcb_create_window(connection, XCB_COPY_FROM_PARENT, window, screen->root, 0, 0,
                    static_cast<uint16_t>(width), static_cast<uint16_t>(height), 0,
                    XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, XCB_CW_OVERRIDE_REDIRECT,
                    values);
  xcb_map_window(connection, window);
  xcb_flush(connection);
  return window;
}

void Print(const StageSink& sink) {
  const Costs a = sink.PerFrame(false), b = sink.PerFrame(true);
  std::printf("per-stage costs over %d frames, ms a frame (CPU of the process / wall):\n",
              sink.frames());
  std::printf("  %-8s %20s %20s\n", "stage", "(a) swscale + SHM", "(b) planes + shader");
  double totalA = 0, totalB = 0;
  for (int s = 0; s < kStageCount; ++s) {
    std::printf("  %-8s %9.2f / %7.2f %9.2f / %7.2f\n", kStageNames[s], a.cpu[s], a.wall[s],
                b.cpu[s], b.wall[s]);
    // Decode is left out, so the totals are the CPU a frame costs after decoding.
    if (s != kDecode) totalA += a.cpu[s], totalB += b.cpu[s];
  }
  std::printf("  after decoding: (a) %.2f ms, (b) %.2f ms of CPU a frame\n", totalA, totalB);
  for (int s = kConvert; s < kStageCount; ++s) {
    ReportFigure(std::string("video 1080p stage ") + kStageNames[s] +
                     ": CPU a frame, planes + shader (b) vs swscale + memory present (a)",
                 {b.cpu[s], "ms"}, {a.cpu[s], "ms"});
  }
  ReportFigure(
      "video 1080p after decoding: CPU a frame, planes + shader (b) vs swscale + "
      "memory present (a)",
      {totalB, "ms"}, {totalA, "ms"});
  // Both ways share one decode figure; it is set against 33.3 ms, the time of one frame at 30 fps.
  ReportFigure("video 1080p decode: CPU a frame vs the frame time at 30 fps",
               {a.cpu[kDecode], "ms"}, {1000.0 / 30, "ms"});
}

}  // namespace

// False if the clip does not open, the display cannot be reached, the device or the sink's
// surfaces cannot be made, or playback fails or does not end within three minutes.
bool ReportVideoStages(const std::string& clip) {
  VideoPlayer player;
  auto info = player.Open(clip);
  xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
  // xcb_connect hands back a connection even when it fails, and that connection must still be
  // disconnected.
  if (!info || xcb_connection_has_error(connection)) {
    xcb_disconnect(connection);
    return false;
  }
  const xcb_window_t window = MakeWindow(connection, info->width, info->height);
  gfx::Held<gfx::Graphics> graphics;
  gfx::Held<gfx::Device> device;
  gfx::PresentParameters params;
  params.backBufferWidth = static_cast<uint32_t>(info->width);
  params.backBufferHeight = static_cast<uint32_t>(info->height);
  params.backBufferFormat = gfx::kFormatX8R8G8B8;
  params.deviceWindow = window;
  bool ran = false;
  if (gfx::Succeeded(gfx::CreateGraphics(gfx::kSdkVersion, graphics.out())) &&
      gfx::Succeeded(graphics->CreateDevice(0, gfx::kDeviceHardware, window,
                                            gfx::kCreateMultithreaded, &params, device.out()))) {
    StageSink sink(device.get(), info->width, info->height);
    if (sink.ok()) {
      player.AddSink(sink);
      player.SetRate(VideoPlayer::kMaxRate);
      player.Play();
      ran = sink.WaitForEnd();
      player.Close();
      if (ran) Print(sink);
    }
  }
  // The device goes before the graphics object that made it, and both before the window the device
  // draws into.
  device.reset();
  graphics.reset();
  xcb_destroy_window(connection, window);
  xcb_disconnect(connection);
  return ran;
}

}  // namespace mv::bench
