// A video background's cost as the user pays it: the screensaver playing a 1920x1080 30 fps
// H.264 clip through MuravelVideo.dll (Stretch, at the clip's own size) against mpv playing the
// same file full screen with its plain X11 output, and the ffmpeg program's decode alone as the
// floor, all in one run on the display the benchmark is given (scripts/with-display: Xvfb at
// 1920x1080 with xcompmgr).
//
// Each player is measured over 30 s after 5 s of warm-up: its process CPU (all threads), the X
// server's and the compositing manager's over the same time (work a player pushes into the
// server counts against it), and the frames shown: our presents, counted by the preloaded
// present counter; mpv's frames less the ones it dropped. mpv is asked for its drops through its
// JSON socket. Without mpv its rows say "not measured" and the run still passes.
//
// The engine decodes with one thread (the player's default, the cheapest per frame measured by
// video_bench), so the floor is `ffmpeg -threads 1 -f null`; the two-thread figure is shown too.
//
// Then, each reported beside its baseline: two 960x1080 monitors against one (the second gets a
// copy of the first one's picture and a present of its own); a 720p clip on Fill at 1920x1080
// (scaled in the conversion) against the 1080p clip; the cost of each stage of both ways a frame
// can take (video_stages.h); and the engine looping a 10-s clip for --loop-minutes (default 10,
// scripts/bench runs 3) with its resident memory sampled every 10 s, whose slope from minute 2
// on should stay below 1 MB an hour.

#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "bench/common/present_count.h"
#include "bench/common/process_cpu.h"
#include "bench/common/report.h"
#include "bench/video/video_stages.h"
#include "common/settings_names.h"
#include "common/store/settings_store.h"
#include "platform/base/process.h"
#include "platform/base/testing/private_home.h"
#include "platform/base/ticks.h"
#include "platform/media/tests/sample_pictures.h"

namespace {

namespace fs = std::filesystem;
using mv::bench::CpuTicks;
using mv::bench::Measure;

constexpr int kFps = 30, kClipSeconds = 20;
constexpr uint32_t kWarmUpMs = 5000, kMeasureMs = 30000;
constexpr const char* kMpv = "/usr/bin/mpv";

std::string AppFile(const std::string& name) { return std::string(MURAVEL_APP_DIR) + "/" + name; }

std::string MakeClip(const std::string& folder, const std::string& size, int seconds) {
  const std::string path = folder + "/clip" + size + "-" + std::to_string(seconds) + "s.mp4";
  if (!mv::testing::RunFfmpeg(
          {"-f", "lavfi", "-i", "testsrc2=size=" + size + ":rate=" + std::to_string(kFps), "-t",
           std::to_string(seconds), "-c:v", "libx264", "-pix_fmt", "yuv420p", "-an", path})) {
    return "";
  }
  return path;
}

// The display's number from DISPLAY (":7" or ":7.0"), or -1.
int DisplayNumber() {
  const char* display = getenv("DISPLAY");
  if (!display || display[0] != ':') return -1;
  return std::atoi(display + 1);
}

// Whether a /proc entry names a process.
bool IsProcess(const fs::path& entry) {
  return entry.filename().string().find_first_not_of("0123456789") == std::string::npos;
}

// The X server of our display: the process holding the listening socket of its number (a lock
// file is not always written, and another server may have started since ours).
pid_t ServerPid() {
  const std::string path = "/tmp/.X11-unix/X" + std::to_string(DisplayNumber());
  std::vector<std::string> sockets;  // "socket:[inode]" of the server's listening sockets
  std::ifstream table("/proc/net/unix");
  for (std::string line; std::getline(table, line);) {
    std::istringstream fields(line);
    std::string slot, refs, protocol, flags, type, state, inode, name;
    fields >> slot >> refs >> protocol >> flags >> type >> state >> inode >> name;
    if (name == path || name == "@" + path) sockets.push_back("socket:[" + inode + "]");
  }
  std::error_code error;
  for (const auto& process : fs::directory_iterator("/proc", error)) {
    if (!IsProcess(process.path())) continue;
    for (const auto& fd : fs::directory_iterator(process.path() / "fd", error)) {
      const std::string target = fs::read_symlink(fd.path(), error).string();
      if (std::find(sockets.begin(), sockets.end(), target) != sockets.end()) {
        return static_cast<pid_t>(std::stol(process.path().filename().string()));
      }
    }
  }
  return -1;
}

// The compositing manager drawing on our display: an xcompmgr whose DISPLAY is ours, or -1.
pid_t CompositorPid() {
  const std::string ours = std::string("DISPLAY=") + (getenv("DISPLAY") ? getenv("DISPLAY") : "");
  std::error_code error;
  for (const auto& entry : fs::directory_iterator("/proc", error)) {
    if (!IsProcess(entry.path())) continue;
    const std::string name = entry.path().filename();
    std::string comm;
    std::getline(std::ifstream(entry.path() / "comm"), comm);
    if (comm != "xcompmgr") continue;
    std::ifstream in(entry.path() / "environ");
    for (std::string variable; std::getline(in, variable, '\0');) {
      if (variable == ours) return static_cast<pid_t>(std::stol(name));
    }
  }
  return -1;
}

// CPU ticks of each of a process's threads, summed by thread name.
std::map<std::string, long> ThreadTicks(pid_t pid) {
  std::map<std::string, long> ticks;
  std::error_code error;
  const fs::path tasks = "/proc/" + std::to_string(pid) + "/task";
  for (const auto& task : fs::directory_iterator(tasks, error)) {
    std::string comm;
    std::getline(std::ifstream(task.path() / "comm"), comm);
    const long used = mv::bench::CpuTicksFromStat(task.path() / "stat");
    if (used >= 0) ticks[comm] += used;
  }
  return ticks;
}

// Where a process's time went over the measured time, by thread name, busiest first.
void PrintThreadShares(const std::map<std::string, long>& before,
                       const std::map<std::string, long>& after, double seconds) {
  std::vector<std::pair<double, std::string>> shares;
  for (const auto& [name, ticks] : after) {
    auto it = before.find(name);
    const long used = ticks - (it == before.end() ? 0 : it->second);
    if (used > 0) shares.emplace_back(mv::bench::TicksToSeconds(used) / seconds * 100, name);
  }
  std::sort(shares.rbegin(), shares.rend());
  std::printf("  by thread:");
  for (const auto& [share, name] : shares) std::printf(" %s %.1f%%", name.c_str(), share);
  std::printf("\n");
}

// One player's run: shares of one core in percent, and the frames it showed of those due.
struct Run {
  double process = 0, server = 0, compositor = 0;
  double shown = 0, due = 0;
  double Total() const { return process + server + compositor; }
  double ShownPercent() const { return due > 0 ? shown / due * 100 : 0; }
};

// Counts frames shown so far; the run's figure is the difference over the measured time.
using FrameReader = std::function<std::optional<double>()>;

std::optional<Run> Measure30s(pid_t player, const FrameReader& frames) {
  mv::SleepMs(kWarmUpMs);
  const pid_t server = ServerPid(), compositor = CompositorPid();
  if (server < 0) std::printf("  (the X server's process was not found: its share reads 0)\n");
  const long before[] = {CpuTicks(player), CpuTicks(server), CpuTicks(compositor)};
  const std::optional<double> framesBefore = frames();
  const auto threadsBefore = ThreadTicks(player);
  const uint64_t start = mv::TickCount64();
  mv::SleepMs(kMeasureMs);
  const long after[] = {CpuTicks(player), CpuTicks(server), CpuTicks(compositor)};
  const std::optional<double> framesAfter = frames();
  const auto threadsAfter = ThreadTicks(player);
  const double seconds = (mv::TickCount64() - start) / 1000.0;
  if (before[0] < 0 || after[0] < 0 || !framesBefore || !framesAfter) return std::nullopt;
  const auto share = [&](int i) {
    return before[i] < 0 || after[i] < 0
               ? 0.0
               : mv::bench::TicksToSeconds(after[i] - before[i]) / seconds * 100;
  };
  Run run{share(0), share(1), share(2), *framesAfter - *framesBefore, seconds * kFps};
  std::printf("  process %.1f%%, server %.1f%%, compositor %.1f%% of a core; %.0f of %.0f frames\n",
              run.process, run.server, run.compositor, run.shown, run.due);
  PrintThreadShares(threadsBefore, threadsAfter, seconds);
  return run;
}

void Stop(pid_t pid) {
  kill(pid, SIGKILL);
  (void)mv::WaitProcess(pid, 5000);
}

// How the screensaver is set up for one run of the engine.
struct EngineCase {
  std::string clip;
  std::string displays = "1920x1080+0+0@60";
  int monitors = 1;
  const char* deskMode = "0";  // the fit mode less one: 0 Stretch, 1 Fill
  std::string label = "engine (screensaver, MuravelVideo.dll, Stretch 1920x1080)";
};

// Starts the screensaver playing the case's clip; its presents count into `presents`.
std::optional<pid_t> StartEngine(const EngineCase& c, const mv::bench::PresentCount& presents) {
  using namespace mv::settings;
  mv::WriteSetting(kScreensaverPlugin, AppFile("MuravelVideo.dll"));
  mv::WriteSettingIn(kVideoSample, kLastVideo, c.clip);
  mv::WriteSettingIn(kVideoSample, kDeskMode, c.deskMode);
  mv::ProcessOptions options;
  options.environment = presents.Environment();
  options.environment.emplace_back("MURAVEL_DISPLAYS", c.displays);
  auto saver = mv::StartProcess(AppFile("MuravelSaver.scr"), {"/s"}, options);
  if (!saver.ok() || !presents.ok()) return std::nullopt;
  return *saver;
}

std::optional<Run> RunEngine(const EngineCase& c, const std::string& home) {
  mv::bench::PresentCount presents(home + "/presents");
  const std::optional<pid_t> saver = StartEngine(c, presents);
  if (!saver) return std::nullopt;
  std::printf("%s:\n", c.label.c_str());
  // Every monitor presents each frame once.
  auto run = Measure30s(*saver, [&] {
    return std::optional<double>(static_cast<double>(presents.now()) / c.monitors);
  });
  Stop(*saver);
  return run;
}

long ResidentKilobytes(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

// The least-squares slope of resident memory over time, in MB an hour.
double SlopeMbPerHour(const std::vector<std::pair<double, double>>& samples) {
  const double n = static_cast<double>(samples.size());
  if (n < 2) return 0;
  double sx = 0, sy = 0, sxx = 0, sxy = 0;
  for (const auto& [seconds, kb] : samples) {
    sx += seconds, sy += kb, sxx += seconds * seconds, sxy += seconds * kb;
  }
  const double denominator = n * sxx - sx * sx;
  if (denominator <= 0) return 0;
  const double kbPerSecond = (n * sxy - sx * sy) / denominator;
  return kbPerSecond * 3600 / 1024;
}

// The engine looping a 10-s clip for `minutes`, resident memory sampled every 10 s; the slope
// counts from minute 2 on, once pools and caches have settled.
void ReportLoopMemory(const std::string& clip, const std::string& home, int minutes) {
  mv::bench::PresentCount presents(home + "/loop-presents");
  EngineCase c{clip};
  const std::optional<pid_t> saver = StartEngine(c, presents);
  if (!saver) {
    std::printf("loop: the screensaver did not start\n");
    return;
  }
  std::printf("loop of a 10-s clip for %d minutes, resident memory every 10 s:\n", minutes);
  std::vector<std::pair<double, double>> late;
  long first = -1, last = -1;
  for (int seconds = 10; seconds <= minutes * 60; seconds += 10) {
    mv::SleepMs(10000);
    last = ResidentKilobytes(*saver);
    if (first < 0) first = last;
    if (seconds >= 120) late.emplace_back(seconds, static_cast<double>(last));
    if (seconds % 60 == 0) std::printf("  minute %d: %ld kB\n", seconds / 60, last);
  }
  const double frames = static_cast<double>(presents.now());
  Stop(*saver);
  std::printf("  %.0f frames presented of %d due\n", frames, minutes * 60 * kFps);
  mv::bench::ReportLimit("video loop of a 10-s 1080p clip for " + std::to_string(minutes) +
                             " min: resident slope after minute 2 vs resident size at 10 s",
                         {SlopeMbPerHour(late), "MB/h"}, {first / 1024.0, "MB"}, 1.0);
}

// One property of a running mpv through its JSON socket, or nothing.
std::optional<double> MpvProperty(const std::string& socketPath, const char* name) {
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  socketPath.copy(address.sun_path, sizeof address.sun_path - 1);
  std::optional<double> value;
  if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
    const std::string ask = std::string(R"({"command":["get_property",")") + name + "\"]}\n";
    char reply[512] = {};
    if (write(fd, ask.data(), ask.size()) == static_cast<ssize_t>(ask.size()) &&
        read(fd, reply, sizeof reply - 1) > 0) {
      const char* data = std::strstr(reply, "\"data\":");
      if (data) value = std::atof(data + 7);
    }
  }
  if (fd >= 0) close(fd);
  return value;
}

std::optional<Run> RunMpv(const std::string& clip, const std::string& home) {
  const std::string socketPath = home + "/mpv.sock";
  auto mpv =
      mv::StartProcess(kMpv, {"--no-config", "--vo=x11", "--no-audio", "--hwdec=no", "--loop=inf",
                              "--fs", "--really-quiet", "--input-ipc-server=" + socketPath, clip});
  if (!mpv.ok()) return std::nullopt;
  std::printf("mpv --vo=x11 --no-audio --hwdec=no --loop=inf --fs:\n");
  const uint64_t start = mv::TickCount64();
  // Frames shown are the frames due less the ones dropped, by the decoder or by the output.
  auto run = Measure30s(*mpv, [&]() -> std::optional<double> {
    const auto decoder = MpvProperty(socketPath, "frame-drop-count");
    const auto output = MpvProperty(socketPath, "vo-drop-frame-count");
    if (!decoder || !output) return std::nullopt;
    return (mv::TickCount64() - start) / 1000.0 * kFps - *decoder - *output;
  });
  Stop(*mpv);
  return run;
}

// The ffmpeg program decoding the clip with `threads` threads and throwing the frames away: the
// share of one core that decoding alone takes at 30 fps.
double DecodeFloor(const std::string& clip, int threads) {
  rusage before{}, after{};
  getrusage(RUSAGE_CHILDREN, &before);
  if (!mv::testing::RunFfmpeg({"-threads", std::to_string(threads), "-i", clip, "-f", "null", "-"}))
    return 0;
  getrusage(RUSAGE_CHILDREN, &after);
  const auto seconds = [](const rusage& r) {
    return r.ru_utime.tv_sec + r.ru_utime.tv_usec / 1e6 + r.ru_stime.tv_sec +
           r.ru_stime.tv_usec / 1e6;
  };
  return (seconds(after) - seconds(before)) / kClipSeconds * 100;
}

void Report(const Run& ours, const std::optional<Run>& mpv, double floor) {
  using mv::bench::PrintRow;
  const bool presentedEnough = ours.ShownPercent() >= 97;
  PrintRow("video 1080p30: frames presented by the engine vs frames due", {ours.shown, "frames"},
           {ours.due, "frames"}, ours.shown / ours.due, ">= 0.97", presentedEnough);
  mv::bench::ReportFigure("video 1080p30: engine process CPU vs ffmpeg -threads 1 -f null",
                          {ours.process, "% core"}, {floor, "% core"});
  if (!mpv) {
    for (const char* figure : {"video 1080p30: engine process CPU vs mpv --vo=x11",
                               "video 1080p30: engine + X server + compositor vs mpv's",
                               "video 1080p30: frames shown by mpv"}) {
      std::printf("BENCH_ROW|%s|not measured|not measured|-|(mpv not installed)|met\n", figure);
    }
    return;
  }
  mv::bench::ReportRatio("video 1080p30: engine process CPU vs mpv --vo=x11",
                         {ours.process, "% core"}, {mpv->process, "% core"}, 0.7);
  mv::bench::ReportRatio("video 1080p30: engine + X server + compositor vs mpv's",
                         {ours.Total(), "% core"}, {mpv->Total(), "% core"}, 1.0);
  mv::bench::ReportFigure("video 1080p30: engine + X server + compositor vs mpv process alone",
                          {ours.Total(), "% core"}, {mpv->process, "% core"});
  mv::bench::ReportFigure("video 1080p30: frames shown by mpv vs frames due",
                          {mpv->shown, "frames"}, {mpv->due, "frames"});
}

// Two monitors showing one video (one conversion, a copy, two presents) against one monitor of
// the same size; and a 720p clip filled to 1080p (scaled in the conversion) against the 1080p
// clip at its own size.
void ReportExtraCases(const std::string& home, const std::string& clip1080, const Run& ours) {
  using mv::bench::ReportFigure;
  EngineCase one{clip1080, "960x1080+0+0@60", 1, "0", "engine, one 960x1080 monitor"};
  EngineCase two{clip1080, "960x1080+0+0@60,960x1080+960+0@60", 2, "0",
                 "engine, two 960x1080 monitors"};
  const std::optional<Run> single = RunEngine(one, home);
  const std::optional<Run> both = RunEngine(two, home);
  if (single && both) {
    ReportFigure("video 1080p30 on two 960x1080 monitors vs one: engine process CPU",
                 {both->process, "% core"}, {single->process, "% core"});
    ReportFigure("video 1080p30 on two 960x1080 monitors vs one: process + server + compositor",
                 {both->Total(), "% core"}, {single->Total(), "% core"});
    ReportFigure("video 1080p30 on two monitors: frames presented on each vs frames due",
                 {both->shown, "frames"}, {both->due, "frames"});
  }
  const std::string clip720 = MakeClip(home, "1280x720", kClipSeconds);
  if (clip720.empty()) return;
  EngineCase scaled{clip720, "1920x1080+0+0@60", 1, "1", "engine, 720p clip on Fill at 1920x1080"};
  if (const std::optional<Run> fill = RunEngine(scaled, home)) {
    ReportFigure("video 720p30 on Fill at 1080p vs 1080p30 on Stretch: engine process CPU",
                 {fill->process, "% core"}, {ours.process, "% core"});
    ReportFigure("video 720p30 on Fill at 1080p: frames presented vs frames due",
                 {fill->shown, "frames"}, {fill->due, "frames"});
  }
}

struct Options {
  int loopMinutes = 10;
  bool stagesOnly = false;
};

constexpr const char* kUsage =
    "usage: video_playback_bench [--loop-minutes N] [--stages]\n"
    "  Plays a 1080p30 clip through the screensaver against mpv and the ffmpeg program's\n"
    "  decode floor, then two monitors against one, a 720p clip on Fill, the cost of each\n"
    "  stage of both ways a frame takes, and a loop of a 10-s clip with its resident memory\n"
    "  sampled (N minutes, default 10; 0 leaves it out). Needs a private display\n"
    "  (scripts/with-display). --stages measures the stages alone.\n";

std::optional<Options> ParseOptions(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--stages") {
      options.stagesOnly = true;
    } else if (arg == "--loop-minutes" && i + 1 < argc) {
      options.loopMinutes = std::atoi(argv[++i]);
      if (options.loopMinutes < 0 || options.loopMinutes > 24 * 60) return std::nullopt;
    } else {
      return std::nullopt;
    }
  }
  return options;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::string(argv[1]) == "--help") {
    std::printf("%s", kUsage);
    return 0;
  }
  const std::optional<Options> options = ParseOptions(argc, argv);
  if (!options) {
    std::fprintf(stderr, "%s", kUsage);
    return 2;
  }
  if (DisplayNumber() < 0) {
    std::fprintf(stderr,
                 "video_playback_bench: needs a private X display (scripts/with-display)\n");
    return 1;
  }
  mv::testing::PrivateHome home("muravel-video-bench");
  const std::string clip = MakeClip(home.root(), "1920x1080", kClipSeconds);
  if (clip.empty()) {
    std::fprintf(stderr, "video_playback_bench: the ffmpeg program could not make the clip\n");
    return 1;
  }
  if (options->stagesOnly) return mv::bench::ReportVideoStages(clip) ? 0 : 1;
  const std::optional<Run> ours = RunEngine({clip}, home.root());
  if (!ours) {
    std::fprintf(stderr, "video_playback_bench: the screensaver did not run\n");
    return 1;
  }
  std::optional<Run> mpv;
  if (access(kMpv, X_OK) == 0) {
    mpv = RunMpv(clip, home.root());
  } else {
    std::printf("mpv is not installed: its figures are not measured\n");
  }
  const double floor = DecodeFloor(clip, 1);
  std::printf("decode floor: ffmpeg -threads 1 %.1f%%, -threads 2 %.1f%% of a core at 30 fps\n",
              floor, DecodeFloor(clip, 2));
  Report(*ours, mpv, floor);
  ReportExtraCases(home.root(), clip, *ours);
  if (!mv::bench::ReportVideoStages(clip)) std::printf("stages: no device\n");
  if (options->loopMinutes > 0) {
    const std::string loopClip = MakeClip(home.root(), "1920x1080", 10);
    if (!loopClip.empty()) ReportLoopMemory(loopClip, home.root(), options->loopMinutes);
  }
  return 0;
}
