// What the engine costs while it runs, and how steady its frame clock is.
//
//   engine_bench cpu      CPU time of a screensaver process drawing the test pattern plug-in
//                         at 60 frames per second while the plug-in answers "nothing changed",
//                         over 10 seconds, as a share of one core (needs an X display)
//   engine_bench jitter   the render loop's frame intervals at 60 frames per second, alone and
//                         while another thread keeps a core busy: mean and standard deviation
//   engine_bench jitter-drawn   the same, measured after each frame was drawn and presented by
//                         the test pattern plug-in on a 1920x1080 monitor (needs an X display)
//   engine_bench still-cpu    CPU time of a screensaver showing a settled 1920x1080 picture over
//                         60 seconds, beside one running the plug-in answering "nothing changed"
//                         at 60 Hz
//   engine_bench still-first-frame   a 3840x2160 JPEG from SetupPlugin to the first present,
//                         against decoding it alone (median of 5), and recolouring per pixel
//   engine_bench snapshot     one wallpaper snapshot of a 1920x1080 monitor (read back, written
//                         as a bitmap, made the wallpaper), median of 5, against our bitmap
//                         encoder writing the same pixels; and how late the frame comes that
//                         waits for a snapshot the render loop asked for (needs an X display)
//   engine_bench          all of them, each in a process of its own
//
// Each prints one line per figure and a summary row for scripts/bench. The baselines run in the
// same process at the same time: a bare loop that wakes at 60 Hz and does nothing else, the
// least any 60 Hz program costs and the steadiest it can be.

#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/common/private_home.h"
#include "bench/common/process_cpu.h"
#include "bench/common/report.h"
#include "common/colour/recolour.h"
#include "common/settings_names.h"
#include "common/store/settings_store.h"
#include "engine/core/device_objects.h"
#include "engine/core/engine_start.h"
#include "engine/core/engine_state.h"
#include "engine/core/plugin_host.h"
#include "engine/core/render_frame.h"
#include "engine/core/render_loop.h"
#include "engine/core/seams.h"
#include "engine/core/wallpaper_snapshot.h"
#include "platform/base/paths.h"
#include "platform/base/process.h"
#include "platform/base/ticks.h"
#include "platform/media/picture.h"
#include "platform/media/tests/sample_pictures.h"
#include "platform/windowing/windowing.h"

namespace {

using mv::bench::CpuTicks;

std::string AppFile(const std::string& name) { return std::string(MURAVEL_APP_DIR) + "/" + name; }

void PrivateHome() { mv::bench::UsePrivateHome("muravel-engine-bench"); }

// Wakes on absolute 60 Hz deadlines until told to stop, stamping each wake-up when asked.
void BareSixtyHertzLoop(const std::atomic<bool>& run, std::vector<double>* stamps) {
  timespec next{};
  clock_gettime(CLOCK_MONOTONIC, &next);
  const auto origin = std::chrono::steady_clock::now();
  while (run.load(std::memory_order_relaxed)) {
    next.tv_nsec += 16666667;
    if (next.tv_nsec >= 1000000000) {
      next.tv_nsec -= 1000000000;
      ++next.tv_sec;
    }
    clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr);
    if (stamps && stamps->size() < stamps->capacity()) {
      stamps->push_back(
          std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - origin)
              .count());
    }
  }
}

// The bare loop's share of one core over the same ten seconds, in a child of its own.
pid_t StartBareLoopProcess() {
  pid_t pid = fork();
  if (pid == 0) {
    std::atomic<bool> run{true};
    BareSixtyHertzLoop(run, nullptr);
    _exit(0);
  }
  return pid;
}

// Each process's share of one core over the given time, in percent; negative when unreadable.
std::vector<double> CpuShares(const std::vector<pid_t>& pids, uint32_t ms) {
  std::vector<long> before;
  for (pid_t pid : pids) before.push_back(CpuTicks(pid));
  uint64_t start = mv::TickCount64();
  mv::SleepMs(ms);
  double seconds = (mv::TickCount64() - start) / 1000.0;
  const double tick = static_cast<double>(sysconf(_SC_CLK_TCK));
  std::vector<double> shares;
  for (size_t i = 0; i < pids.size(); ++i) {
    long after = CpuTicks(pids[i]);
    shares.push_back(before[i] < 0 || after < 0 ? -1 : (after - before[i]) / tick / seconds * 100);
  }
  return shares;
}

void KillAll(const std::vector<pid_t>& pids) {
  for (pid_t pid : pids) {
    kill(pid, SIGKILL);
    (void)mv::WaitProcess(pid, 5000);
  }
}

// A synthetic test picture (coloured bars, gradients, fine detail) made by the ffmpeg program.
std::string MakeTestPicture(const std::string& name, const char* size) {
  std::string path = std::string(getenv("HOME")) + "/" + name;
  if (!mv::testing::RunFfmpeg({"-f", "lavfi", "-i", std::string("testsrc2=size=") + size,
                               "-frames:v", "1", "-q:v", "2", path})) {
    return "";
  }
  return path;
}

int MeasureCpu() {
  if (!getenv("DISPLAY")) {
    std::fprintf(stderr, "engine_bench cpu: needs an X display (scripts/with-display)\n");
    return 1;
  }
  PrivateHome();
  mv::WriteSetting(mv::settings::kScreensaverPlugin, AppFile("TestPattern.dll"));
  setenv("MURAVEL_TEST_PLUGIN_ANSWER", "-2", 1);
  setenv("MURAVEL_TEST_PLUGIN_RATE", "60", 1);
  if (!getenv("MURAVEL_DISPLAYS")) setenv("MURAVEL_DISPLAYS", "1920x1080+0+0@60", 1);
  auto saver = mv::StartProcess(AppFile("MuravelSaver.scr"), {"/s"});
  if (!saver) return 1;
  pid_t bare = StartBareLoopProcess();
  mv::SleepMs(3000);  // past the start
  std::vector<double> shares = CpuShares({*saver, bare}, 10000);
  KillAll({*saver, bare});
  if (shares[0] < 0 || shares[1] < 0) return 1;
  const double share = shares[0], bareShare = shares[1], seconds = 10;
  std::printf("engine cpu at 60 Hz, plug-in answering -2: %.2f%% of one core over %.1f s\n", share,
              seconds);
  mv::bench::ReportLimit("screensaver CPU at 60 Hz, nothing changing", {share, "% core"},
                         {bareShare, "% core"}, 1.0);
  return 0;
}

std::vector<double> g_stamps;  // milliseconds
std::chrono::steady_clock::time_point g_origin;

void RecordStamp() {
  if (g_stamps.size() < g_stamps.capacity()) {
    g_stamps.push_back(
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - g_origin)
            .count());
  }
}

// Prints the intervals' figures and returns their standard deviation in milliseconds.
double IntervalFigures(const char* label, const std::vector<double>& stamps = g_stamps) {
  std::vector<double> intervals;
  // The first frame is drawn at once, without waiting for a tick; its interval says nothing.
  for (size_t i = 2; i < stamps.size(); ++i) intervals.push_back(stamps[i] - stamps[i - 1]);
  if (intervals.empty()) return 0;
  double mean = 0;
  for (double v : intervals) mean += v;
  mean /= static_cast<double>(intervals.size());
  double variance = 0, worst = 0;
  for (double v : intervals) {
    variance += (v - mean) * (v - mean);
    worst = std::max(worst, std::fabs(v - mean));
  }
  variance /= static_cast<double>(intervals.size());
  std::printf("frame interval at 60 Hz, %s: mean %.3f ms, std dev %.3f ms, worst %.3f ms (%zu)\n",
              label, mean, std::sqrt(variance), worst, intervals.size());
  return std::sqrt(variance);
}

// The bare loop's steadiness over the same time, the floor for any 60 Hz clock here.
double BareLoopDeviation(uint32_t ms) {
  std::vector<double> stamps;
  stamps.reserve(4096);
  std::atomic<bool> run{true};
  std::thread loop(BareSixtyHertzLoop, std::cref(run), &stamps);
  mv::SleepMs(ms);
  run = false;
  loop.join();
  return IntervalFigures("bare 60 Hz loop", stamps);
}

void PumpFor(uint32_t ms) {
  uint32_t start = mv::TickCount();
  while (mv::TickCount() - start < ms) {
    mv::MSG msg;
    while (mv::PeekMessage(&msg, mv::HWND(), 0, 0, mv::PM_REMOVE)) mv::DispatchMessage(&msg);
    mv::WaitMessage(10);
  }
}

void RunLoopFor(uint32_t ms, mv::engine::Window window = 0) {
  g_stamps.clear();
  g_stamps.reserve(4096);
  mv::engine::StartRenderLoop(window, 0);
  PumpFor(ms);
  mv::engine::StopRenderLoop();
}

// Runs the loop twice: on an otherwise idle machine, then with every other core kept busy.
void IdleThenBusy(mv::engine::Window window, const char* what) {
  RunLoopFor(1500, window);  // warm-up: first draws compile shaders; the start's snapshot moment
  RunLoopFor(5000, window);
  double idle = IntervalFigures("idle machine");
  mv::bench::ReportLimit(std::string(what) + ", frame interval std dev", {idle, "ms"},
                         {BareLoopDeviation(5000), "ms"}, 1.0);
  std::atomic<bool> busy{true};
  std::vector<std::thread> spinners;
  unsigned cores = std::thread::hardware_concurrency();
  for (unsigned i = 0; i < (cores > 1 ? cores - 1 : 1); ++i) {
    spinners.emplace_back([&busy] {
      volatile uint64_t x = 0;
      while (busy.load(std::memory_order_relaxed)) x = x + 1;
    });
  }
  RunLoopFor(5000, window);
  busy = false;
  for (std::thread& t : spinners) t.join();
  IntervalFigures("other cores busy");
}

int MeasureJitter() {
  PrivateHome();
  using namespace mv::engine;
  g_origin = std::chrono::steady_clock::now();
  SetDeviceClaimForTesting(true);
  SetFrameDrawerForTesting(RecordStamp);
  SetScreenUpdateFrequency(60);
  IdleThenBusy(0, "render loop pacing");
  return 0;
}

void DrawAndStamp() {
  mv::engine::RenderFrame();
  RecordStamp();
}

// Starts the engine in this process on a window over the screen, drawing what Plugin names.
mv::HWND StartEngineHere(const std::string& renderer) {
  using namespace mv::engine;
  if (!getenv("MURAVEL_DISPLAYS")) setenv("MURAVEL_DISPLAYS", "1920x1080+0+0@60", 1);
  mv::WriteSetting(mv::settings::kPlugin, renderer);
  mv::WNDCLASS windowClass;
  windowClass.className = "EngineBenchHost";
  windowClass.procedure = mv::DefWindowProc;
  mv::RegisterClass(windowClass);
  mv::RECT screen = mv::VirtualScreenRect();
  mv::HWND host = mv::CreateWindowEx(0, "EngineBenchHost", "", mv::WS_POPUP, screen.left,
                                     screen.top, screen.width(), screen.height(), mv::HWND());
  mv::ShowWindow(host, mv::SW_SHOWNORMAL);
  if (StartEngine(host.id) != 0) {
    std::fprintf(stderr, "engine_bench: the engine did not start with %s\n", renderer.c_str());
    return mv::HWND();
  }
  for (int i = 0; i < State().screenCount.load(); ++i) {
    mv::ShowWindow(mv::HWND(static_cast<uint32_t>(State().slots[i].window)), mv::SW_SHOWNA);
  }
  return host;
}

// The moving test pattern at 60 Hz in an engine of this process, each drawn frame stamped; a null
// window (with the reason on stderr) when there is no display or the engine does not start.
mv::HWND StartStampedPattern(const char* mode) {
  if (!getenv("DISPLAY")) {
    std::fprintf(stderr, "engine_bench %s: needs an X display (scripts/with-display)\n", mode);
    return mv::HWND();
  }
  PrivateHome();
  setenv("MURAVEL_TEST_PLUGIN_RATE", "60", 1);
  mv::HWND host = StartEngineHere(AppFile("TestPattern.dll"));
  if (!host) return host;
  g_origin = std::chrono::steady_clock::now();
  mv::engine::SetFrameDrawerForTesting(DrawAndStamp);
  return host;
}

int MeasureDrawnJitter() {
  mv::HWND host = StartStampedPattern("jitter-drawn");
  if (!host) return 1;
  using namespace mv::engine;
  IdleThenBusy(host.id, "render loop drawing 1920x1080");
  ReleaseDeviceResources();
  return 0;
}

// A settled still picture against the plug-in that answers "nothing changed" at 60 Hz: two
// screensavers side by side over the same minute.
int MeasureStillCpu() {
  if (!getenv("DISPLAY")) return 1;
  PrivateHome();
  if (!getenv("MURAVEL_DISPLAYS")) setenv("MURAVEL_DISPLAYS", "1920x1080+0+0@60", 1);
  std::string picture = MakeTestPicture("still.png", "1920x1080");
  if (picture.empty()) return 1;
  mv::WriteSetting(mv::settings::kScreensaverPlugin, picture);
  auto still = mv::StartProcess(AppFile("MuravelSaver.scr"), {"/s"});
  if (!still) return 1;
  mv::SleepMs(2000);  // it has read its settings
  mv::WriteSetting(mv::settings::kScreensaverPlugin, AppFile("TestPattern.dll"));
  mv::ProcessOptions options;
  options.environment = {{"MURAVEL_TEST_PLUGIN_ANSWER", "-2"}, {"MURAVEL_TEST_PLUGIN_RATE", "60"}};
  auto pattern = mv::StartProcess(AppFile("MuravelSaver.scr"), {"/s"}, options);
  if (!pattern) {
    KillAll({*still});
    return 1;
  }
  mv::SleepMs(5000);  // both settled
  std::vector<double> shares = CpuShares({*still, *pattern}, 60000);
  KillAll({*still, *pattern});
  if (shares[0] < 0 || shares[1] < 0) return 1;
  std::printf("screensaver cpu over 60 s: still picture %.3f%%, plug-in answering -2 %.3f%%\n",
              shares[0], shares[1]);
  mv::bench::PrintRow("screensaver CPU, settled 1920x1080 picture", {shares[0], "% core"},
                      {shares[1], "% core"}, shares[1] > 0 ? shares[0] / shares[1] : 0,
                      "<= 0.2 % core and <= baseline", shares[0] <= 0.2 && shares[0] <= shares[1]);
  return 0;
}

double MedianOf(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0 : values[values.size() / 2];
}

double MillisecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
      .count();
}

// A 3840x2160 JPEG from SetupPlugin to the first present, against decoding it alone; and the
// colourise transform per pixel against copying the pixels.
int MeasureStillFirstFrame() {
  if (!getenv("DISPLAY")) return 1;
  PrivateHome();
  using namespace mv::engine;
  std::string jpeg = MakeTestPicture("still.jpg", "3840x2160");
  if (jpeg.empty()) return 1;
  mv::HWND host = StartEngineHere(jpeg);
  if (!host) return 1;
  std::vector<double> firstFrame, decodeAlone;
  EngineState& s = State();
  for (int round = 0; round < 5; ++round) {
    auto start = std::chrono::steady_clock::now();
    PluginSetup(EngineDevice(), {0, 0, s.backBufferWidth.load(), s.backBufferHeight.load()},
                static_cast<uint32_t>(s.screenCount.load()), s.slots[0].window);
    s.sceneUnchanged.store(false);
    RenderFrame();
    firstFrame.push_back(MillisecondsSince(start));
    start = std::chrono::steady_clock::now();
    auto picture = mv::DecodePictureFile(jpeg, {});
    decodeAlone.push_back(MillisecondsSince(start));
    if (!picture) return 1;
  }
  ReleaseDeviceResources();
  mv::bench::ReportRatio("still 3840x2160 JPEG, SetupPlugin to first present vs decoding alone",
                         {MedianOf(firstFrame), "ms"}, {MedianOf(decodeAlone), "ms"}, 2.0);

  mv::Picture picture = mv::DecodePictureFile(jpeg, {}).value();
  std::vector<uint8_t> pixels(picture.pixels.size());
  mv::colour::RecolourSettings colourise;
  colourise.hue = 200;
  colourise.smartRecolouring = 0;
  std::vector<double> recolour, copy;
  for (int round = 0; round < 5; ++round) {
    auto start = std::chrono::steady_clock::now();
    std::memcpy(pixels.data(), picture.pixels.data(), pixels.size());
    copy.push_back(MillisecondsSince(start));
    start = std::chrono::steady_clock::now();
    mv::colour::Recolour(pixels.data(), picture.width, picture.height,
                         static_cast<size_t>(picture.pitch), colourise);
    recolour.push_back(MillisecondsSince(start));
  }
  const double count = double(picture.width) * picture.height;
  mv::bench::ReportFigure("colourise, per pixel vs copying it",
                          {MedianOf(recolour) * 1e6 / count, "ns"},
                          {MedianOf(copy) * 1e6 / count, "ns"});
  return 0;
}

double MedianMs(const std::function<bool()>& work, int runs) {
  std::vector<double> times;
  for (int i = 0; i < runs; ++i) {
    auto start = std::chrono::steady_clock::now();
    if (!work()) return -1;
    times.push_back(MillisecondsSince(start));
  }
  return MedianOf(times);
}

// The frames that waited for a snapshot the loop asked for at each of `asked` (ms since
// g_origin): how much later than one frame interval each came, the median.
double MedianLateness(const std::vector<double>& asked) {
  std::vector<double> late;
  for (double at : asked) {
    auto next = std::upper_bound(g_stamps.begin(), g_stamps.end(), at);
    if (next == g_stamps.begin() || next == g_stamps.end()) continue;
    late.push_back(*next - *(next - 1) - 1000.0 / 60);
  }
  return MedianOf(late);
}

int MeasureSnapshot() {
  mv::HWND host = StartStampedPattern("snapshot");
  if (!host) return 1;
  using namespace mv::engine;
  RunLoopFor(300, host.id);  // something drawn in the back buffer

  const std::string path = SnapshotFilePath();
  double snapshot = MedianMs([] { return (WriteSnapshot(), true); }, 5);
  double saveOnly = MedianMs([&] { return SaveSlotZeroPicture(path); }, 5);
  auto pixels = mv::DecodePictureFile(path);
  if (!pixels || pixels->width != 1920 || pixels->height != 1080) {
    std::fprintf(stderr, "engine_bench snapshot: no 1920x1080 snapshot at %s\n", path.c_str());
    return 1;
  }
  const std::string plain = mv::JoinPath(mv::DirName(path), "plain.bmp");
  double encoder = MedianMs([&] { return static_cast<bool>(mv::SaveBmp(*pixels, plain)); }, 5);

  g_stamps.clear();
  g_stamps.reserve(4096);
  StartRenderLoop(host.id, 0);
  std::vector<double> asked;
  for (int i = 0; i < 5; ++i) {
    PumpFor(400);
    asked.push_back(MillisecondsSince(g_origin));
    State().snapshotDue.store(mv::TickCount());
    State().snapshotPending.store(true);
  }
  PumpFor(400);
  StopRenderLoop();
  double late = MedianLateness(asked);
  std::printf(
      "snapshot 1920x1080: %.2f ms, reading back and saving alone %.2f ms (bitmap encoder "
      "alone %.2f ms); the frame waiting for it came %.2f ms late\n",
      snapshot, saveOnly, encoder, late);
  mv::bench::ReportRatio("wallpaper snapshot 1920x1080 vs BMP encoder alone", {snapshot, "ms"},
                         {encoder, "ms"}, 3.0);
  mv::bench::ReportFigure("frame after a snapshot, lateness vs one 60 Hz interval", {late, "ms"},
                          {1000.0 / 60, "ms"});
  ReleaseDeviceResources();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string what = argc > 1 ? argv[1] : "";
  if (what == "cpu") return MeasureCpu();
  if (what == "jitter") return MeasureJitter();
  if (what == "jitter-drawn") return MeasureDrawnJitter();
  if (what == "still-cpu") return MeasureStillCpu();
  if (what == "still-first-frame") return MeasureStillFirstFrame();
  if (what == "snapshot") return MeasureSnapshot();
  if (!what.empty()) {
    std::fprintf(
        stderr,
        "usage: engine_bench [cpu|jitter|jitter-drawn|still-cpu|still-first-frame|snapshot]\n");
    return 2;
  }
  // Each measurement in a fresh process: the engine's state is process-wide.
  int failures = 0;
  for (const char* mode :
       {"jitter", "jitter-drawn", "cpu", "still-first-frame", "still-cpu", "snapshot"}) {
    auto child = mv::StartProcess("/proc/self/exe", {mode});
    if (!child) {
      ++failures;
      continue;
    }
    auto status = mv::WaitProcess(*child, 120000);
    if (!status || *status != 0) ++failures;
  }
  return failures == 0 ? 0 : 1;
}
