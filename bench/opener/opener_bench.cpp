// The package opener against cp: storing a 300 MiB package in the shared package folder, end to
// end (NuvraTasks.exe started, copy, rename, settings, the configuration application started),
// against `cp` copying the same file on the same file system, in the same run. Rounds
// alternate, so both meet the same page cache; the figure is the median of each.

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
#include "platform/base/known_folders.h"
#include "platform/base/testing/application_copy.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

constexpr size_t kPackageBytes = 300u << 20;
constexpr int kRounds = 7;

// A file with the package's leading bytes and varied content after them.
bool WritePackage(const std::string& path) {
  std::ofstream out(path, std::ios::binary);
  out.write("\x0c\0\0\0HV\\Nuvra\\06\0", 16);
  std::vector<uint32_t> block(1 << 18);
  uint32_t x = 2463534242u;
  for (size_t written = 16; written < kPackageBytes; written += block.size() * 4) {
    for (uint32_t& word : block) word = (x ^= x << 13, x ^= x >> 17, x ^= x << 5);
    out.write(reinterpret_cast<const char*>(block.data()),
              static_cast<std::streamsize>(std::min(block.size() * 4, kPackageBytes - written)));
  }
  return static_cast<bool>(out);
}

}  // namespace

int main() {
  std::string home = mv::bench::UsePrivateHome("opener-bench");
  std::string bench = fs::path(MURAVEL_BENCH_DIR).string();
  std::string app =
      mv::testing::MakeApplicationCopy(MURAVEL_APP_DIR, bench, "MuravelConfig.exe", "/bin/true");
  std::string source = home + "/Big Scene.nuvra";
  if (home.empty() || app.empty() || !WritePackage(source)) {
    std::fprintf(stderr, "opener_bench: cannot prepare the folders and the package\n");
    return 1;
  }
  std::string stored = mv::SharedPackageFolder() + "/BIG SCENE.NUVRA";
  std::string copied = home + "/copied.nuvra";
  std::vector<double> ours, cp;
  bool ok = true;
  for (int round = 0; round < kRounds && ok; ++round) {
    fs::remove(stored);
    fs::remove(copied);
    cp.push_back(mv::bench::TimeRun({"/bin/cp", source, copied}));
    ours.push_back(mv::bench::TimeRun({app + "/NuvraTasks.exe", source}));
    ok = cp.back() > 0 && ours.back() > 0 && fs::file_size(stored) == kPackageBytes;
  }
  std::error_code ignored;
  fs::remove_all(app, ignored);
  fs::remove_all(home, ignored);
  if (!ok) {
    std::fprintf(stderr, "opener_bench: a run failed\n");
    return 1;
  }
  std::printf("opener %.1f ms, cp %.1f ms (medians of %d)\n", mv::bench::Median(ours),
              mv::bench::Median(cp), kRounds);
  mv::bench::ReportRatio("opener: store a 300 MiB package, time", {mv::bench::Median(ours), "ms"},
                         {mv::bench::Median(cp), "ms (cp)"}, 1.2);
  return 0;
}
