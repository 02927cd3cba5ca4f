// What the engine in the desktop shell costs while it stands still, measured from the outside on
// one 1920 x 1080 monitor with the test pattern plug-in drawing at 60 frames per second.
//
//   pause_bench   needs an X display (scripts/with-display)
//
// The CPU time of explorer.exe with the engine over 10 seconds in three states: running,
// paused by the user's pause code (104) and paused for a maximised window of another program
// (this one). Each is measured beside a `sleep` process over the same 10 seconds, the least a
// process costs, as the scheduler counts time on a core (exact, where clock ticks would be
// samples of 10 ms). Targets: paused costs at most 0.3 % of a core above the sleeping process and
// at most 5 % of the running figure.
//
// One pause decision: the decision as the shell engine takes it every 300 ms (the walk over the
// desktop's windows, which finds the maximised one, the settings, the power source, the
// foreground test), run in this process against the same desktop; the median of 2000.

#include <signal.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "bench/common/private_home.h"
#include "bench/common/process_cpu.h"
#include "bench/common/report.h"
#include "common/control_names.h"
#include "common/settings_names.h"
#include "common/store/settings_store.h"
#include "engine/core/pause_decision.h"
#include "hosts/testing/desktop_session.h"
#include "platform/base/process.h"
#include "platform/base/ticks.h"
#include "platform/windowing/windowing.h"

namespace {

namespace notify = mv::control::notify;
using mv::testing::DesktopSession;

constexpr uint32_t kSeconds = 10;
constexpr uint32_t kSettleMs = 3000;  // past the start, its snapshot and the pause's own work
constexpr int kDecisions = 2000;

mv::LRESULT Notify(int32_t code) {
  mv::LRESULT answer = 0;
  mv::SendMessageTimeout(mv::FindWindow(mv::control::kDesktopWindowClass, nullptr),
                         mv::RegisterWindowMessage(mv::control::kNotifyMessage),
                         static_cast<mv::WPARAM>(code), notify::kUserValue, mv::SMTO_ABORTIFHUNG,
                         5000, &answer);
  return answer;
}

bool AnswerBecomes(mv::LRESULT answer) {
  return mv::testing::WaitUntil([&] { return Notify(notify::kQueryPause) == answer; }, 15000);
}

struct Share {
  double shell = -1;  // % of a core
  double sleeper = -1;
};

// Both processes over the same kSeconds, after the state settled.
Share MeasureBeside(pid_t shell, pid_t sleeper) {
  mv::SleepMs(kSettleMs);
  const long long shellBefore = mv::bench::CpuNanoseconds(shell);
  const long long sleepBefore = mv::bench::CpuNanoseconds(sleeper);
  mv::SleepMs(kSeconds * 1000);
  const long long shellAfter = mv::bench::CpuNanoseconds(shell);
  const long long sleepAfter = mv::bench::CpuNanoseconds(sleeper);
  if (shellBefore < 0 || shellAfter < 0 || sleepBefore < 0 || sleepAfter < 0) return {};
  auto percent = [](long long ns) { return static_cast<double>(ns) / 1e9 * 100.0 / kSeconds; };
  return {percent(shellAfter - shellBefore), percent(sleepAfter - sleepBefore)};
}

// Median microseconds of one decision in this process (not attached: the decision's questions,
// without a loop to pause).
double DecisionMicroseconds() {
  std::vector<double> times;
  for (int i = 0; i < kDecisions; ++i) {
    auto start = std::chrono::steady_clock::now();
    mv::engine::RunPauseDecision();
    times.push_back(
        std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start)
            .count());
  }
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

mv::HWND MaximisedWindow() {
  mv::WNDCLASS windowClass;
  windowClass.className = "PauseBenchEditor";
  windowClass.procedure = mv::DefWindowProc;
  mv::RegisterClass(windowClass);
  mv::HWND window = mv::CreateWindowEx(0, "PauseBenchEditor", "editor", mv::WS_OVERLAPPEDWINDOW,
                                       100, 100, 800, 600, mv::HWND());
  mv::ShowWindow(window, mv::SW_MAXIMIZE);
  return window;
}

void ReportPaused(const char* what, const Share& paused, const Share& running) {
  std::printf("%s: explorer.exe %.3f %% of a core, sleep %.3f %%\n", what, paused.shell,
              paused.sleeper);
  using mv::bench::Measure;
  mv::bench::ReportLimit(std::string("pause: ") + what + ", above sleep",
                         {paused.shell - paused.sleeper, "% core"}, {paused.sleeper, "% core"},
                         0.3);
  mv::bench::ReportRatio(std::string("pause: ") + what + " vs running at 60 Hz",
                         {paused.shell, "% core"}, {running.shell, "% core"}, 0.05);
}

}  // namespace

int main() {
  if (!getenv("DISPLAY")) {
    std::fprintf(stderr, "pause_bench: needs an X display (scripts/with-display)\n");
    return 1;
  }
  if (!DesktopSession::ShellBuilt()) {
    std::fprintf(stderr, "pause_bench: the build has no desktop shell yet\n");
    return 0;
  }
  if (mv::bench::UsePrivateHome("muravel-pause-bench").empty()) return 1;
  setenv("MURAVEL_DISPLAYS", "1920x1080+0+0@60", 1);
  setenv("MURAVEL_TEST_PLUGIN_RATE", "60", 1);
  mv::WriteSetting(mv::settings::kPlugin, std::string(MURAVEL_APP_DIR) + "/TestPattern.dll");

  DesktopSession session;
  auto sleeper = mv::StartProcess("/bin/sleep", {"120"});
  if (!sleeper.ok() || !session.StartShell() ||
      session.Start("MuravelLauncher.exe", {"START"}) <= 0 || !DesktopSession::WaitForEngine() ||
      !AnswerBecomes(notify::kQueryPauseRunning)) {
    std::fprintf(stderr, "pause_bench: the engine did not start in the shell\n");
    return 1;
  }
  const Share running = MeasureBeside(session.shell(), sleeper.value());
  std::printf("running at 60 Hz: explorer.exe %.3f %% of a core, sleep %.3f %%\n", running.shell,
              running.sleeper);

  Notify(notify::kPause);
  const bool userPaused = AnswerBecomes(notify::kQueryPauseUser);
  const Share byUser = MeasureBeside(session.shell(), sleeper.value());
  Notify(notify::kResume);

  mv::HWND editor = MaximisedWindow();
  const bool maxPaused = AnswerBecomes(notify::kQueryPauseDetached);
  const Share byWindow = MeasureBeside(session.shell(), sleeper.value());
  const double decision = DecisionMicroseconds();
  mv::DestroyWindow(editor);
  kill(sleeper.value(), SIGKILL);
  (void)mv::WaitProcess(sleeper.value(), 5000);

  using mv::bench::Measure;
  mv::bench::ReportFigure("pause: running at 60 Hz", {running.shell, "% core"},
                          {running.sleeper, "% core"});
  ReportPaused("paused by 104", byUser, running);
  ReportPaused("paused for a maximised window", byWindow, running);
  std::printf("one pause decision: %.1f us (median of %d)\n", decision, kDecisions);
  mv::bench::ReportFigure("pause: one decision", {decision, "us"}, {300000, "us period"});
  const bool measured =
      userPaused && maxPaused && running.shell >= 0 && byUser.shell >= 0 && byWindow.shell >= 0;
  if (!measured) std::fprintf(stderr, "pause_bench: a state was not reached or not measured\n");
  return measured ? 0 : 1;
}
