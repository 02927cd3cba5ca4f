// The engine in the desktop shell, measured from the outside on two 960 x 1080 monitors.
//
//   desktopshell_bench   needs an X display with a compositing manager (scripts/with-display)
//
// Round trip: MURAVEL_NOTIFY 106 sent to "NDesk" in the shell and answered, the median of block
// means, against the same registered message sent to `winmsg window --reply 2`, a window that
// answers at once from a process of its own: at most 1.3 times that.
//
// Drawing: the engine brought in through the global hook draws the test pattern at 30 frames per
// second for 10 seconds. Reported: the icon list's paints per presented frame (the icons must
// never repaint with the picture: 0) and the shell process's CPU over that time.

#include <signal.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "bench/common/present_count.h"
#include "bench/common/process_cpu.h"
#include "bench/common/report.h"
#include "common/control_names.h"
#include "common/settings_names.h"
#include "common/store/settings_store.h"
#include "hosts/testing/desktop_session.h"
#include "platform/base/testing/private_home.h"
#include "platform/base/ticks.h"
#include "platform/desktop-shell/shell_messages.h"
#include "platform/windowing/windowing.h"

namespace {

using mv::HWND;
using mv::testing::DesktopSession;
using mv::testing::WaitUntil;

constexpr int kRoundTrips = 300;  // a block
constexpr int kBlocks = 11;
constexpr uint32_t kDrawSeconds = 10;

mv::LRESULT Send(HWND hwnd, mv::UINT message, mv::WPARAM wParam = 0, mv::LPARAM lParam = 0) {
  mv::LRESULT answer = -100;
  mv::SendMessageTimeout(hwnd, message, wParam, lParam, mv::SMTO_ABORTIFHUNG, 5000, &answer);
  return answer;
}

// Mean microseconds of one 106 query to hwnd; negative when an answer was not `expected`.
double RoundTripUs(HWND hwnd, mv::LRESULT expected) {
  const mv::UINT notify = mv::RegisterWindowMessage(mv::control::kNotifyMessage);
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < kRoundTrips; ++i) {
    if (Send(hwnd, notify, mv::control::notify::kQueryPause) != expected) return -1;
  }
  const std::chrono::duration<double, std::micro> took = std::chrono::steady_clock::now() - start;
  return took.count() / kRoundTrips;
}

// The two round trips in alternating blocks, so a load that comes and goes on the machine weighs
// on both alike: the median block of each, ours and then the baseline's.
std::pair<double, double> RoundTripsUs(DesktopSession& session, HWND desk) {
  // A window of another process that answers every message with 2 at once.
  pid_t replier = session.Start("winmsg", {"window", "--class", "MvBenchReply", "--reply", "2"});
  HWND window;
  if (replier <= 0 || !WaitUntil(
                          [&] {
                            window = mv::FindWindow("MvBenchReply", nullptr);
                            return static_cast<bool>(window);
                          },
                          10000)) {
    return {-1, -1};
  }
  std::vector<double> ours, baseline;
  for (int block = 0; block < kBlocks; ++block) {
    ours.push_back(RoundTripUs(desk, mv::control::notify::kQueryPauseRunning));
    baseline.push_back(RoundTripUs(window, 2));
  }
  kill(replier, SIGTERM);
  const auto median = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
  };
  return {median(ours), median(baseline)};
}

struct DrawFigures {
  double listPaintsPerFrame = -1;
  double frames = 0;
  double shellCpuPercent = -1;
};

DrawFigures MeasureDrawing(DesktopSession& session, const mv::bench::PresentCount& presents) {
  HWND progman = mv::FindWindow("Progman", nullptr);
  HWND desk = mv::FindWindow(mv::control::kDesktopWindowClass, nullptr);
  HWND view = mv::FindWindowEx(desk, HWND(), "SHELLDLL_DefView", nullptr);
  HWND list = view ? mv::GetWindow(view, mv::GW_CHILD) : HWND();
  DrawFigures figures;
  if (!progman || !list) return figures;
  const auto paints = [&] {
    return static_cast<uint32_t>(Send(list, mv::shell::kMsgListPaintCount));
  };
  const uint32_t paintsBefore = paints();
  const uint64_t framesBefore = presents.now();
  const long cpuBefore = mv::bench::CpuTicks(session.shell());
  mv::SleepMs(kDrawSeconds * 1000);
  const long cpuAfter = mv::bench::CpuTicks(session.shell());
  figures.frames = static_cast<double>(presents.now() - framesBefore);
  const uint32_t paintsDuring = paints() - paintsBefore;
  if (figures.frames > 0) figures.listPaintsPerFrame = paintsDuring / figures.frames;
  if (cpuBefore >= 0 && cpuAfter >= 0) {
    figures.shellCpuPercent = 100 * mv::bench::TicksToSeconds(cpuAfter - cpuBefore) / kDrawSeconds;
  }
  return figures;
}

}  // namespace

int main() {
  if (!getenv("DISPLAY")) {
    std::fprintf(stderr, "desktopshell_bench: needs an X display (scripts/with-display)\n");
    return 1;
  }
  mv::testing::PrivateHome home("muravel-desktopshell-bench");
  setenv("MURAVEL_DISPLAYS", "960x1080+0+0@60,960x1080+960+0@60", 1);
  mv::WriteSetting(mv::settings::kPlugin, std::string(MURAVEL_APP_DIR) + "/TestPattern.dll");
  DesktopSession session;
  mv::bench::PresentCount presents(home.root() + "/presents");
  mv::ProcessOptions options;
  options.environment = presents.Environment();
  if (!presents.ok() || !session.StartShell(options)) {
    std::fprintf(stderr, "desktopshell_bench: the shell did not start\n");
    return 1;
  }
  session.Start("shellhook", {"add", session.Path("muracore.dll"), "CBTProc"});
  HWND desk = DesktopSession::WaitForEngine();
  const mv::UINT notify = mv::RegisterWindowMessage(mv::control::kNotifyMessage);
  if (!desk || !WaitUntil([&] { return Send(desk, notify, mv::control::notify::kQueryPause) == 2; },
                          15000)) {
    std::fprintf(stderr, "desktopshell_bench: the engine did not attach in the shell\n");
    return 1;
  }
  mv::SleepMs(3000);  // past the start and the wallpaper snapshot after it

  const auto [ours, baseline] = RoundTripsUs(session, desk);
  const DrawFigures drawing = MeasureDrawing(session, presents);
  std::printf(
      "round trip: NDesk %.1f us, winmsg window %.1f us; %.0f presents (both monitors) in %u s, "
      "shell CPU %.2f %%\n",
      ours, baseline, drawing.frames, kDrawSeconds, drawing.shellCpuPercent);

  using mv::bench::Measure;
  mv::bench::ReportRatio("106 round trip: NDesk in the shell vs a bare replying window",
                         {ours, "us"}, {baseline, "us"}, 1.3);
  mv::bench::ReportLimit("icon list paints per presented frame at 30 Hz",
                         {drawing.listPaintsPerFrame, "paints"}, {drawing.frames, "presents"}, 0);
  mv::bench::ReportFigure("shell CPU while the engine draws at 30 Hz",
                          {drawing.shellCpuPercent, "% core"},
                          {drawing.frames / kDrawSeconds, "presents/s"});
  const bool measured =
      ours > 0 && baseline > 0 && drawing.listPaintsPerFrame >= 0 && drawing.shellCpuPercent >= 0;
  return measured ? 0 : 1;
}
