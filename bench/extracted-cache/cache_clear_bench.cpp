// cache_clear_bench [FILES]: clears an extracted-data cache of 10,000 files (or the number given)
// in 100 package folders, each with a subfolder and a link, keeping one folder in use, and
// compares it with rm -rf (or, where the system has no rm, the library's remove_all) of an
// identical tree made in the same run. The clear opens every folder relative to its parent and
// checks each entry without following links, which should cost little beyond what rm does. The best of five rounds of each is compared.
//
// Files live in a private folder under /tmp, deleted at the end.

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "bench/common/report.h"
#include "config/pages/extracted_cache.h"
#include "platform/base/process.h"

namespace fs = std::filesystem;

namespace {

constexpr int kFolders = 100;
constexpr int kRounds = 5;

// A cache like a user's: package folders of small files, a data subfolder in each, and a link.
void MakeCache(const fs::path& root, int files) {
  int perFolder = std::max(1, files / kFolders);
  for (int f = 0; f < kFolders; ++f) {
    fs::path folder = root / ("Package " + std::to_string(f) + " {0000}");
    fs::create_directories(folder / "data");
    for (int i = 0; i < perFolder; ++i) {
      fs::path file = folder / (i % 2 ? "data" : "") / ("part" + std::to_string(i) + ".bin");
      int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
      if (fd >= 0) {
        (void)!write(fd, "content", 7);
        close(fd);
      }
    }
    fs::create_symlink("/tmp", folder / "link");
  }
}

// rm -rf where the system has rm; otherwise the library's remove_all, which makes the same
// calls in-process (and so is, if anything, the stricter baseline).
std::string FindRm() {
  for (const char* path : {"/usr/bin/rm", "/bin/rm"}) {
    if (access(path, X_OK) == 0) return path;
  }
  return {};
}

void RemoveTree(const std::string& rm, const fs::path& tree) {
  if (rm.empty()) {
    fs::remove_all(tree);
    return;
  }
  auto started = mv::StartProcess(rm, {rm, "-rf", tree.string()});
  if (started) (void)mv::WaitProcess(*started, -1);
}

template <typename Work>
double Seconds(Work work) {
  auto start = std::chrono::steady_clock::now();
  work();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  int files = argc > 1 ? std::atoi(argv[1]) : 10000;
  std::string pattern = (fs::temp_directory_path() / "cache-clear-XXXXXX").string();
  if (!mkdtemp(pattern.data())) return 1;
  fs::path base = pattern;
  std::string rm = FindRm();
  std::string baselineName = rm.empty() ? "remove_all" : "rm -rf";
  double ours = 1e9, baseline = 1e9;
  for (int round = 0; round < kRounds; ++round) {
    fs::path cache = base / "cache", copy = base / "copy";
    MakeCache(cache, files);
    MakeCache(copy, files);
    std::vector<std::string> keep = {(cache / "Package 0 {0000}").string()};
    ours = std::min(ours, Seconds([&] { mv::config::ClearExtractedData(cache.string(), keep); }));
    baseline = std::min(baseline, Seconds([&] { RemoveTree(rm, copy); }));
    if (fs::exists(copy) || !fs::exists(cache / "Package 0 {0000}") ||
        fs::exists(cache / "Package 1 {0000}")) {
      std::fprintf(stderr, "cache_clear_bench: a tree was not cleared as expected\n");
      fs::remove_all(base);
      return 1;
    }
    fs::remove_all(cache);
  }
  fs::remove_all(base);
  std::printf("clear %d files: %.1f ms, %s: %.1f ms\n", files, ours * 1e3, baselineName.c_str(),
              baseline * 1e3);
  mv::bench::ReportRatio(
      "clearing a cache of " + std::to_string(files) + " files vs " + baselineName,
      {ours * 1e3, "ms"}, {baseline * 1e3, "ms"}, 1.5);
  return 0;
}
