// "MuravelConfig.exe APPLYNUVRA" applying a still image, from its start until it has posted its
// notice to the engine and ended, against `reg add` writing one value: both are a program start,
// a look at the settings and a write, so the apply's own work is what the ratio shows. The
// engine's window is played by winmsg, so the query and the posts really happen. Rounds
// alternate; the figures are medians.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "bench/common/private_home.h"
#include "bench/common/program_runs.h"
#include "bench/common/report.h"
#include "common/settings_names.h"
#include "common/store/settings_store.h"
#include "platform/windowing/windowing.h"

extern char** environ;

namespace {

constexpr int kRounds = 15;
const std::string kApp = MURAVEL_APP_DIR;

}  // namespace

int main() {
  namespace names = mv::settings;
  std::string home = mv::bench::UsePrivateHome("config-apply-bench");
  if (home.empty() || !mv::HasDisplay()) {
    std::fprintf(stderr, "config_apply_bench: needs a private home and a display\n");
    return 1;
  }
  // The engine's window: answers the pause query "running", so the apply posts its two
  // settings-only notices.
  int pipe[2];
  if (pipe2(pipe, O_CLOEXEC) != 0) return 1;
  pid_t engine = mv::bench::SpawnQuiet(
      {kApp + "/winmsg", "window", "--class", "NDesk", "--reply", "2"}, pipe[1]);
  close(pipe[1]);
  char id[32] = {};
  bool engineUp = engine > 0 && read(pipe[0], id, sizeof id - 1) > 0;
  std::string picture = home + "/still.png";
  std::ofstream(picture) << "picture";
  mv::WriteSetting(names::kPlugin, home + "/before.png");
  std::vector<double> ours, reg;
  bool ok = engineUp;
  for (int round = 0; round < kRounds && ok; ++round) {
    mv::WriteSetting(names::kNuvraToApply, picture);
    ours.push_back(mv::bench::TimeRun({kApp + "/MuravelConfig.exe", "APPLYNUVRA"}));
    reg.push_back(mv::bench::TimeRun({kApp + "/reg", "add", "HKCU\\SOFTWARE\\Halvorne\\Muravel",
                                      "Bench", std::to_string(round)}));
    ok = ours.back() > 0 && reg.back() > 0;
  }
  if (engine > 0) {
    kill(engine, SIGKILL);
    waitpid(engine, nullptr, 0);
  }
  if (!ok) {
    std::fprintf(stderr, "config_apply_bench: a run failed\n");
    return 1;
  }
  std::printf("APPLYNUVRA %.1f ms, reg add %.1f ms (medians of %d)\n", mv::bench::Median(ours),
              mv::bench::Median(reg), kRounds);
  mv::bench::ReportRatio("config: APPLYNUVRA of a still image, run time",
                         {mv::bench::Median(ours), "ms"}, {mv::bench::Median(reg), "ms (reg add)"},
                         3.0);
  return 0;
}
