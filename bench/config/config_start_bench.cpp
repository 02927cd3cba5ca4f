// The configuration window against a bare Qt window: from the program's start to its window's
// first paint (each program ends there), in a private home with a few packages in the gallery.
// Rounds alternate so both meet the same caches; the figure is the median of each.

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/common/private_home.h"
#include "bench/common/program_runs.h"
#include "bench/common/report.h"

extern char** environ;

namespace {

constexpr int kRounds = 9;

}  // namespace

int main() {
  std::string home = mv::bench::UsePrivateHome("config-start-bench");
  if (home.empty() || !getenv("DISPLAY")) {
    std::fprintf(stderr, "config_start_bench: needs a display and a private home\n");
    return 1;
  }
  std::string documents = home + "/documents";
  setenv("XDG_DOCUMENTS_DIR", documents.c_str(), 1);
  std::filesystem::create_directories(documents + "/Halvorne/Nuvras");
  for (int i = 0; i < 12; ++i) {
    std::ofstream(documents + "/Halvorne/Nuvras/Scene " + std::to_string(i) + ".nuvra") << "x";
  }
  std::string config = std::string(MURAVEL_APP_DIR) + "/MuravelConfig.exe";
  std::vector<double> ours, bare;
  bool ok = true;
  for (int round = 0; round < kRounds && ok; ++round) {
    bare.push_back(mv::bench::TimeRun({BARE_QT_WINDOW}));
    ours.push_back(mv::bench::TimeRun({config, "--exit-after-paint"}));
    ok = bare.back() > 0 && ours.back() > 0;
  }
  std::error_code ignored;
  std::filesystem::remove_all(home, ignored);
  if (!ok) {
    std::fprintf(stderr, "config_start_bench: a run failed\n");
    return 1;
  }
  std::printf("configuration window %.1f ms, bare Qt window %.1f ms (medians of %d)\n",
              mv::bench::Median(ours), mv::bench::Median(bare), kRounds);
  mv::bench::ReportRatio("config window: start to first paint", {mv::bench::Median(ours), "ms"},
                         {mv::bench::Median(bare), "ms (bare Qt)"}, 2.0);
  return 0;
}
