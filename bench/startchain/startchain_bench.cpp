// What the start chain costs, measured from the outside on a 1920 x 1080 monitor.
//
//   startchain_bench [ROUNDS]   needs an X display (scripts/with-display); default 5 rounds
//
// Start to first frame: from `MuravelLauncher.exe START` beside a running desktop shell until
// the first frame is presented (counted in the device layer's swap, present_count.h), the median
// of ROUNDS starts. The waits the design prescribes on the way are named and left out of the
// figure that has the target: the chain may add at most 300 ms beyond them. Baselines of the
// same run: `explorer.exe` alone until its desktop is painted, and `MuravelSaver.scr /s` until
// its first frame.
//
// Idle CPU: the plug-in answers "unchanged" at 60 frames per second, so the engine wakes for
// every frame and draws none. The shell with the engine over 10 seconds, less the shell alone
// over 10 seconds, against the screensaver with the same plug-in: at most 1.2 times the
// screensaver, and below 1 % of a core.

#include <signal.h>
#include <stdlib.h>
#include <xcb/xcb.h>
#include <xcb/xcb_image.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "bench/common/present_count.h"
#include "bench/common/process_cpu.h"
#include "bench/common/program_runs.h"
#include "bench/common/report.h"
#include "common/settings_names.h"
#include "common/store/settings_store.h"
#include "hosts/testing/desktop_session.h"
#include "platform/base/process.h"
#include "platform/base/testing/private_home.h"
#include "platform/base/ticks.h"
#include "platform/windowing/windowing.h"

namespace {

using mv::testing::DesktopSession;

constexpr uint32_t kStartTimeoutMs = 20000;
constexpr uint32_t kIdleSeconds = 10;
constexpr uint32_t kSettleMs = 3000;  // past the start and the wallpaper snapshot 1.5 s after it

// A fixed wait the design puts on a path: a sleep or a poll that a faster program would still
// have to sit through.
struct PrescribedWait {
  const char* what;
  uint32_t ms;
};
// With the shell up, the hook reaches it at once (the client retries only while no shell runs),
// and the engine's first look finds the shell's windows (the 1-second looks and 200 ms retries
// come only while they are missing): nothing on this path waits by design.
const std::vector<PrescribedWait> kChainWaits = {
    {"hook registration with the running shell (retries only without a shell)", 0},
    {"shell entry thread's first look for the shell's windows (1 s looks, 200 ms retries "
     "only while they are missing)",
     0},
};
const std::vector<PrescribedWait> kSaverWaits = {
    {"SetupScreenRender's pause before the host entry thread", 200},
};

uint32_t Sum(const std::vector<PrescribedWait>& waits) {
  uint32_t total = 0;
  for (const PrescribedWait& wait : waits) total += wait.ms;
  return total;
}

// Milliseconds from start until done() holds, polled every millisecond; -1 on timeout.
double MsUntil(uint64_t start, const std::function<bool()>& done) {
  while (!done()) {
    if (mv::TickCount64() - start > kStartTimeoutMs) return -1;
    mv::SleepMs(1);
  }
  return static_cast<double>(mv::TickCount64() - start);
}

// One pixel of the screen as the display shows it, or 0 when it cannot be read.
class ScreenPixel {
 public:
  ScreenPixel() : connection_(xcb_connect(nullptr, nullptr)) {
    root_ = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data->root;
  }
  ~ScreenPixel() { xcb_disconnect(connection_); }
  uint32_t At(int16_t x, int16_t y) {
    xcb_image_t* image =
        xcb_image_get(connection_, root_, x, y, 1, 1, UINT32_MAX, XCB_IMAGE_FORMAT_Z_PIXMAP);
    if (!image) return 0;
    uint32_t pixel = xcb_image_get_pixel(image, 0, 0) & 0xFFFFFF;
    xcb_image_destroy(image);
    return pixel;
  }

 private:
  xcb_connection_t* connection_;
  xcb_window_t root_ = 0;
};

// The desktop shell alone: start until its desktop shows at the middle of the screen.
double ShellPaints() {
  ScreenPixel screen;
  const uint32_t before = screen.At(960, 540);
  DesktopSession session;
  const uint64_t start = mv::TickCount64();
  if (session.Start("explorer.exe") <= 0) return -1;
  return MsUntil(
      start, [&] { return mv::FindWindow("Progman", nullptr) && screen.At(960, 540) != before; });
}

// `MuravelLauncher.exe START` beside a running shell, to the first frame presented.
double ChainFirstFrame(const std::string& folder) {
  mv::bench::PresentCount presents(folder + "/chain-presents");
  mv::ProcessOptions options;
  options.environment = presents.Environment();
  DesktopSession session;
  if (!presents.ok() || !session.StartShell(options)) return -1;
  mv::SleepMs(500);  // the shell settles
  const uint64_t start = mv::TickCount64();
  if (session.Start("MuravelLauncher.exe", {"START"}) <= 0) return -1;
  return MsUntil(start, [&] { return presents.now() > 0; });
}

// `MuravelSaver.scr /s` to its first frame.
double SaverFirstFrame(const std::string& folder) {
  mv::bench::PresentCount presents(folder + "/saver-presents");
  mv::ProcessOptions options;
  options.environment = presents.Environment();
  DesktopSession session;
  const uint64_t start = mv::TickCount64();
  if (!presents.ok() || session.Start("MuravelSaver.scr", {"/s"}, options) <= 0) return -1;
  return MsUntil(start, [&] { return presents.now() > 0; });
}

// Share of a core (in percent) a process uses over the idle measuring time.
double IdleCpuPercent(pid_t pid) {
  mv::SleepMs(kSettleMs);
  const long before = mv::bench::CpuTicks(pid);
  mv::SleepMs(kIdleSeconds * 1000);
  const long after = mv::bench::CpuTicks(pid);
  if (before < 0 || after < 0) return -1;
  return mv::bench::TicksToSeconds(after - before) * 100.0 / kIdleSeconds;
}

struct IdleFigures {
  double shellAlone = -1;
  double shellWithEngine = -1;
  double saver = -1;
};

IdleFigures MeasureIdle() {
  setenv("MURAVEL_TEST_PLUGIN_ANSWER", "-2", 1);
  setenv("MURAVEL_TEST_PLUGIN_RATE", "60", 1);
  IdleFigures idle;
  {
    DesktopSession session;
    if (session.StartShell()) idle.shellAlone = IdleCpuPercent(session.shell());
  }
  {
    DesktopSession session;
    if (session.StartShell() && session.Start("MuravelLauncher.exe", {"START"}) > 0 &&
        DesktopSession::WaitForEngine()) {
      idle.shellWithEngine = IdleCpuPercent(session.shell());
    }
  }
  {
    DesktopSession session;
    pid_t saver = session.Start("MuravelSaver.scr", {"/s"});
    if (saver > 0) idle.saver = IdleCpuPercent(saver);
  }
  unsetenv("MURAVEL_TEST_PLUGIN_ANSWER");
  unsetenv("MURAVEL_TEST_PLUGIN_RATE");
  return idle;
}

void PrintWaits(const char* path, const std::vector<PrescribedWait>& waits) {
  std::printf("prescribed waits, %s:\n", path);
  for (const PrescribedWait& wait : waits) std::printf("  %5u ms  %s\n", wait.ms, wait.what);
}

}  // namespace

int main(int argc, char** argv) {
  if (!getenv("DISPLAY")) {
    std::fprintf(stderr, "startchain_bench: needs an X display (scripts/with-display)\n");
    return 1;
  }
  if (!DesktopSession::ShellBuilt()) {
    std::fprintf(stderr, "startchain_bench: the build has no desktop shell yet\n");
    return 0;
  }
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  mv::testing::PrivateHome home("muravel-startchain-bench");
  setenv("MURAVEL_DISPLAYS", "1920x1080+0+0@60", 1);
  const std::string plugin = std::string(MURAVEL_APP_DIR) + "/TestPattern.dll";
  mv::WriteSetting(mv::settings::kPlugin, plugin);
  mv::WriteSetting(mv::settings::kScreensaverPlugin, plugin);

  // The three starts take turns, so a load that rises or falls meanwhile weighs on all alike.
  std::vector<double> shell, chain, saver;
  for (int round = 0; round < rounds; ++round) {
    shell.push_back(ShellPaints());
    chain.push_back(ChainFirstFrame(home.root()));
    saver.push_back(SaverFirstFrame(home.root()));
    std::printf(
        "round %d: shell painted %.0f ms, chain first frame %.0f ms, saver first frame "
        "%.0f ms\n",
        round + 1, shell.back(), chain.back(), saver.back());
  }
  PrintWaits("start chain", kChainWaits);
  PrintWaits("screensaver", kSaverWaits);
  const double chainMs = mv::bench::Median(chain), saverMs = mv::bench::Median(saver),
               shellMs = mv::bench::Median(shell);
  const double chainBeyond = chainMs - Sum(kChainWaits);
  const double saverBeyond = saverMs - Sum(kSaverWaits);

  const IdleFigures idle = MeasureIdle();
  const double engineInShell = idle.shellWithEngine - idle.shellAlone;
  std::printf("idle: shell alone %.2f %%, shell with the engine %.2f %%, screensaver %.2f %%\n",
              idle.shellAlone, idle.shellWithEngine, idle.saver);

  using mv::bench::Measure;
  mv::bench::ReportLimit("start chain: START to first frame beyond prescribed waits",
                         {chainBeyond, "ms"}, {saverBeyond, "ms"}, 300);
  mv::bench::ReportFigure("start chain: logon (shell, then START) to first frame",
                          {shellMs + chainMs, "ms"}, {shellMs, "ms"});
  mv::bench::ReportFigure("screensaver /s to first frame", {saverMs, "ms"}, {shellMs, "ms"});
  mv::bench::ReportRatio("idle at 60 Hz unchanged: engine in the shell vs screensaver",
                         {engineInShell, "% core"}, {idle.saver, "% core"}, 1.2);
  mv::bench::ReportLimit("idle at 60 Hz unchanged: engine in the shell", {engineInShell, "% core"},
                         {idle.saver, "% core"}, 1.0);
  const bool measured = chainMs >= 0 && saverMs >= 0 && shellMs >= 0 && idle.shellAlone >= 0 &&
                        idle.shellWithEngine >= 0 && idle.saver >= 0;
  return measured ? 0 : 1;
}
