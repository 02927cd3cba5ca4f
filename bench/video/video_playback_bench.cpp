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

std::string MakeClip(const std::string& folder) {
  const std::string path = folder + "/clip1080p30.mp4";
  if (!mv::testing::RunFfmpeg({"-f", "lavfi", "-i", "testsrc2=size=1920x1080:rate=30", "-t",
                               std::to_string(kClipSeconds), "-c:v", "libx264", "-pix_fmt",
                               "yuv420p", "-an", path})) {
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

std::optional<Run> RunEngine(const std::string& clip, const std::string& home) {
  using namespace mv::settings;
  mv::WriteSetting(kScreensaverPlugin, AppFile("MuravelVideo.dll"));
  mv::WriteSettingIn(kVideoSample, kLastVideo, clip);
  mv::WriteSettingIn(kVideoSample, kDeskMode, "0");  // Stretch: the frame at the monitor's size
  mv::bench::PresentCount presents(home + "/presents");
  mv::ProcessOptions options;
  options.environment = presents.Environment();
  options.environment.emplace_back("MURAVEL_DISPLAYS", "1920x1080+0+0@60");
  auto saver = mv::StartProcess(AppFile("MuravelSaver.scr"), {"/s"}, options);
  if (!saver.ok() || !presents.ok()) return std::nullopt;
  std::printf("engine (screensaver, MuravelVideo.dll, Stretch 1920x1080):\n");
  auto run = Measure30s(*saver, [&] { return std::optional<double>(presents.now()); });
  Stop(*saver);
  return run;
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

}  // namespace

int main() {
  if (DisplayNumber() < 0) {
    std::fprintf(stderr,
                 "video_playback_bench: needs a private X display (scripts/with-display)\n");
    return 1;
  }
  mv::testing::PrivateHome home("muravel-video-bench");
  const std::string clip = MakeClip(home.root());
  if (clip.empty()) {
    std::fprintf(stderr, "video_playback_bench: the ffmpeg program could not make the clip\n");
    return 1;
  }
  const std::optional<Run> ours = RunEngine(clip, home.root());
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
  return 0;
}
