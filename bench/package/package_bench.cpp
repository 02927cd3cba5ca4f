// package_bench [MEGABYTES]: extracts and builds a single-video package of 300 MB (or the size
// given) and compares each with a plain read/write copy of the same bytes on the same disk, in
// the same run. Each measurement runs in a child process, so its peak memory is its own.
//
// Extraction decrypts only the first 2 MiB of a file; the rest is copied as it is, so it should
// run close to the plain copy. Neither may hold the package in memory: their peak resident size
// stays a few MiB above the program's own.
//
// Files live in a private folder under /tmp, deleted at the end. The page cache is warm for all
// contenders alike (the source was just written).

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "bench/common/report.h"
#include "package/builder.h"
#include "package/extract.h"
#include "platform/base/paths.h"
#include "platform/media/picture.h"

using namespace mv;
using namespace mv::nuvra;

namespace {

constexpr size_t kBuffer = 1 << 20;

struct Measurement {
  double seconds = 0;
  long peakKiB = 0;
  bool ok = false;
};

// Runs work in a child and reports its wall time and peak resident size.
Measurement InChild(const std::function<bool()>& work) {
  auto start = std::chrono::steady_clock::now();
  pid_t pid = fork();
  if (pid == 0) _exit(work() ? 0 : 1);
  int status = 0;
  struct rusage usage {};
  if (wait4(pid, &status, 0, &usage) != pid) return {};
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return {seconds, usage.ru_maxrss, WIFEXITED(status) && WEXITSTATUS(status) == 0};
}

bool PlainCopy(const std::string& from, const std::string& to) {
  int in = open(from.c_str(), O_RDONLY | O_CLOEXEC);
  int out = open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (in < 0 || out < 0) return false;
  std::unique_ptr<char[]> buffer(new char[kBuffer]);
  bool ok = true;
  for (;;) {
    ssize_t n = read(in, buffer.get(), kBuffer);
    if (n <= 0) {
      ok = n == 0;
      break;
    }
    if (write(out, buffer.get(), size_t(n)) != n) {
      ok = false;
      break;
    }
  }
  close(in);
  return close(out) == 0 && ok;
}

bool WriteContent(const std::string& path, size_t bytes) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  std::unique_ptr<uint32_t[]> block(new uint32_t[kBuffer / 4]);
  uint32_t x = 12345;
  for (size_t done = 0; done < bytes; done += kBuffer) {
    for (size_t i = 0; i < kBuffer / 4; ++i) block[i] = x = x * 1664525u + 1013904223u;
    size_t n = std::min(kBuffer, bytes - done);
    if (write(fd, block.get(), n) != ssize_t(n)) return false;
  }
  return close(fd) == 0;
}

// Contenders take turns, five rounds, and each keeps its best round: the machine is shared, and
// the best round is the one least disturbed by others.
struct Contender {
  const char* label;
  std::function<bool()> work;
  std::function<void()> cleanup;
  Measurement best;
};

bool RunRounds(std::vector<Contender>& contenders, int rounds) {
  for (int round = 0; round < rounds; ++round) {
    for (Contender& c : contenders) {
      c.cleanup();
      Measurement m = InChild(c.work);
      if (!m.ok) {
        std::fprintf(stderr, "%s failed\n", c.label);
        return false;
      }
      long peak = std::max(c.best.peakKiB, m.peakKiB);
      if (!c.best.ok || m.seconds < c.best.seconds) c.best = m;
      c.best.peakKiB = peak;
    }
  }
  return true;
}

void Report(const char* label, const Measurement& m, double megabytes) {
  std::printf("%-34s %7.3f s  %8.1f MB/s  peak %6.1f MiB\n", label, m.seconds,
              megabytes / m.seconds, m.peakKiB / 1024.0);
}

// Building encrypts the first 2 MiB of each file and copies the rest, so both directions should
// run near the speed of a plain copy, and neither may hold the package in memory.
void ReportRows(const std::vector<Contender>& c, const Measurement& idle) {
  using mv::bench::Measure;
  mv::bench::ReportRatio("package build vs plain copy", {c[1].best.seconds, "s"},
                         {c[0].best.seconds, "s"}, 2.0);
  mv::bench::ReportRatio("package extract vs plain copy", {c[3].best.seconds, "s"},
                         {c[2].best.seconds, "s"}, 1.5);
  const Measure idlePeak{idle.peakKiB / 1024.0, "MiB"};
  for (int i : {1, 3}) {
    mv::bench::ReportLimit(std::string(c[i].label) + ": peak memory over an idle child",
                           {(c[i].best.peakKiB - idle.peakKiB) / 1024.0, "MiB"}, idlePeak, 16);
  }
}

}  // namespace

int main(int argc, char** argv) {
  size_t megabytes = argc > 1 ? size_t(std::atoi(argv[1])) : 300;
  char pattern[] = "/tmp/nuvra-bench-XXXXXX";
  if (!mkdtemp(pattern)) return 1;
  std::string work = pattern;
  setenv("XDG_DATA_HOME", (work + "/data").c_str(), 1);
  setenv("XDG_STATE_HOME", (work + "/state").c_str(), 1);
  setenv("XDG_CONFIG_HOME", (work + "/config").c_str(), 1);

  std::string video = work + "/clip.avi";
  std::string copy = work + "/copy.avi";
  std::string package = work + "/clip.nuvra";
  std::string preview = work + "/preview.png";
  if (!WriteContent(video, megabytes << 20)) return 1;
  auto picture = MakePicture(64, 36);
  if (!picture || !SavePng(*picture, preview)) return 1;
  double size = double(megabytes << 20) / 1e6;

  auto removeCopy = [&] { unlink(copy.c_str()); };
  auto removeCache = [&] { std::filesystem::remove_all(work + "/data"); };
  BuildRequest request;
  request.output = package;
  request.name = u"Bench";
  request.description = u"A package for the benchmark";
  request.contentList = video;
  request.preview = preview;

  std::printf("package_bench: %zu MiB single-video package, files in %s\n", megabytes,
              work.c_str());
  // The package must exist before the extraction rounds start.
  if (!BuildPackage(request)) return 1;
  std::vector<Contender> contenders = {
      {"plain read/write copy (video)", [&] { return PlainCopy(video, copy); }, removeCopy},
      {"build package", [&] { return BuildPackage(request).ok(); },
       [&] { unlink(package.c_str()); }},
      {"plain read/write copy (package)", [&] { return PlainCopy(package, copy); }, removeCopy},
      {"extract package (empty cache)", [&] { return ExtractPackage(package).ok(); }, removeCache},
  };
  bool ok = RunRounds(contenders, 5);
  std::vector<Contender> reuse = {
      {"extract package (cache reused)", [&] { return ExtractPackage(package).ok(); }, [] {}}};
  ok = ok && RunRounds(reuse, 3);
  Measurement idle = InChild([] { return true; });
  for (const Contender& c : contenders) Report(c.label, c.best, size);
  Report(reuse[0].label, reuse[0].best, size);
  std::printf("%-34s %7s     %8s       peak %6.1f MiB\n", "idle child", "", "",
              idle.peakKiB / 1024.0);
  ReportRows(contenders, idle);

  std::filesystem::remove_all(work);
  return ok ? 0 : 1;
}
