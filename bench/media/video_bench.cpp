// Video in the media layer at 1080p30 H.264: what decoding and converting a frame cost, next to
// the ffmpeg program doing the same work on the same clip in the same run.
//
// Figures are processor time per frame (all threads of the process, or of the ffmpeg program),
// which a busy machine disturbs less than wall time; each is the best of a few runs. Decoding is
// measured by playing the whole clip at the highest rate, so that pacing never waits; the
// ffmpeg figures include its start-up (some tens of milliseconds over the whole clip).
// Run: build/bench/video_bench. The clip (testsrc2, 10 s, no audio) is made by the ffmpeg
// program at start; a synthetic picture, so it decodes faster than filmed content of the same
// size would.

#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "bench/common/report.h"
#include "platform/media/picture.h"
#include "platform/media/tests/sample_pictures.h"
#include "platform/media/video.h"

namespace {

using mv::bench::Measure;
using mv::testing::kFfmpegProgram;
using mv::testing::RunFfmpeg;
using Clock = std::chrono::steady_clock;

constexpr int kWidth = 1920, kHeight = 1080, kSeconds = 10, kFps = 30;
constexpr int kFrames = kSeconds * kFps;
constexpr int kRuns = 3;

double Seconds(const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; }

double CpuSeconds(int who) {
  rusage usage{};
  getrusage(who, &usage);
  return Seconds(usage.ru_utime) + Seconds(usage.ru_stime);
}

double ThreadCpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return t.tv_sec + t.tv_nsec / 1e9;
}

// Counts frames and converts each into its targets, timing every conversion on its own.
class BenchSink : public mv::VideoSink {
 public:
  explicit BenchSink(std::vector<mv::PictureSize> sizes) {
    for (const mv::PictureSize& size : sizes)
      pictures_.push_back(mv::MakePicture(size.width, size.height).value());
    convertSeconds_.assign(pictures_.size(), 0);
  }

  void PresentFrame(const mv::VideoFrame& frame) override {
    for (size_t i = 0; i < pictures_.size(); ++i) {
      mv::Picture& p = pictures_[i];
      const double before = ThreadCpuSeconds();
      if (!frame.Convert({p.pixels.data(), p.pitch, p.width, p.height})) failed_ = true;
      convertSeconds_[i] += ThreadCpuSeconds() - before;
    }
    std::lock_guard lock(mutex_);
    ++frames_;
  }
  void StreamEnded() override { Finish(); }
  void PlaybackFailed(const mv::Error&) override {
    failed_ = true;
    Finish();
  }

  bool WaitForEnd() {
    std::unique_lock lock(mutex_);
    return ended_.wait_for(lock, std::chrono::minutes(2), [&] { return done_; });
  }
  int frames() {
    std::lock_guard lock(mutex_);
    return frames_;
  }
  bool failed() const { return failed_; }
  // CPU milliseconds per frame that target i's conversions took.
  double ConvertMs(size_t i) { return convertSeconds_[i] * 1e3 / std::max(frames(), 1); }

 private:
  void Finish() {
    std::lock_guard lock(mutex_);
    done_ = true;
    ended_.notify_all();
  }
  std::vector<mv::Picture> pictures_;
  std::vector<double> convertSeconds_;
  std::mutex mutex_;
  std::condition_variable ended_;
  int frames_ = 0;
  bool done_ = false;
  bool failed_ = false;
};

struct PlayResult {
  double cpuMsPerFrame = 0;       // the whole process
  std::vector<double> convertMs;  // per target
};

// Plays the whole clip as fast as it decodes.
PlayResult PlayThrough(const std::string& clip, int threads,
                       const std::vector<mv::PictureSize>& targets) {
  mv::VideoOptions options;
  options.decodeThreads = threads;
  mv::VideoPlayer player(options);
  BenchSink sink(targets);
  player.AddSink(sink);
  const double before = CpuSeconds(RUSAGE_SELF);
  if (!player.Open(clip)) return {};
  player.SetRate(mv::VideoPlayer::kMaxRate);
  player.Play();
  if (!sink.WaitForEnd() || sink.failed() || sink.frames() != kFrames) {
    std::fprintf(stderr, "video_bench: playback gave %d frames\n", sink.frames());
    return {};
  }
  player.Close();
  PlayResult result{(CpuSeconds(RUSAGE_SELF) - before) * 1e3 / kFrames, {}};
  for (size_t i = 0; i < targets.size(); ++i) result.convertMs.push_back(sink.ConvertMs(i));
  return result;
}

PlayResult BestOf(const std::string& clip, int threads,
                  const std::vector<mv::PictureSize>& targets) {
  PlayResult best;
  for (int run = 0; run < kRuns; ++run) {
    PlayResult r = PlayThrough(clip, threads, targets);
    if (r.cpuMsPerFrame <= 0) continue;
    if (best.cpuMsPerFrame <= 0 || r.cpuMsPerFrame < best.cpuMsPerFrame)
      best.cpuMsPerFrame = r.cpuMsPerFrame;
    if (best.convertMs.empty()) best.convertMs = r.convertMs;
    for (size_t i = 0; i < r.convertMs.size(); ++i)
      best.convertMs[i] = std::min(best.convertMs[i], r.convertMs[i]);
  }
  return best;
}

// The ffmpeg program decoding the clip with `threads` threads, frames thrown away as they are
// (-f null) or after conversion to BGRA: CPU milliseconds per frame, best of a few runs.
double FfmpegMsPerFrame(const std::string& clip, int threads, bool bgra) {
  double best = 0;
  for (int run = 0; run < kRuns; ++run) {
    std::vector<std::string> args = {"-threads", std::to_string(threads), "-i", clip};
    if (bgra) args.insert(args.end(), {"-pix_fmt", "bgra"});
    args.insert(args.end(), {"-f", "null", "-"});
    const double before = CpuSeconds(RUSAGE_CHILDREN);
    if (!RunFfmpeg(args)) return 0;
    const double ms = (CpuSeconds(RUSAGE_CHILDREN) - before) * 1e3 / kFrames;
    if (best == 0 || ms < best) best = ms;
  }
  return best;
}

// Playing at rate 1 for a few seconds, converting each frame to BGRA at its size: the share of
// one core the process takes, in percent.
double RealTimeShare(const std::string& clip) {
  mv::VideoPlayer player;
  BenchSink sink({{kWidth, kHeight}});
  player.AddSink(sink);
  if (!player.Open(clip)) return 0;
  const double before = CpuSeconds(RUSAGE_SELF);
  const Clock::time_point start = Clock::now();
  player.Play();
  sink.WaitForEnd();
  const double wall = std::chrono::duration<double>(Clock::now() - start).count();
  const double cpu = CpuSeconds(RUSAGE_SELF) - before;
  player.Close();
  return cpu / wall * 100;
}

long ResidentKilobytes() {
  long pages = 0, resident = 0;
  if (FILE* statm = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(statm, "%ld %ld", &pages, &resident) != 2) resident = 0;
    std::fclose(statm);
  }
  return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

// Loops the clip at the highest rate, converting every frame, and reads resident memory after
// the second lap and after the last: frames come from one pool for every lap and seek, so
// nothing should grow. Gives the growth a lap in kilobytes, and the resident size at lap 2.
std::pair<double, double> LoopGrowth(const std::string& clip, int laps) {
  mv::VideoPlayer player;
  BenchSink sink({{kWidth, kHeight}});
  player.AddSink(sink);
  if (!player.Open(clip)) return {};
  player.SetLoop(true);
  player.SetRate(mv::VideoPlayer::kMaxRate);
  player.Play();
  const auto waitForLap = [&](int lap) {
    while (sink.frames() < lap * kFrames)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
  };
  waitForLap(2);
  const long atLap2 = ResidentKilobytes();
  waitForLap(laps);
  const long atEnd = ResidentKilobytes();
  player.Close();
  return {static_cast<double>(atEnd - atLap2) / (laps - 2), static_cast<double>(atLap2)};
}

std::string MakeClip() {
  char pattern[] = "/tmp/mvvideo-bench-XXXXXX";
  if (!mkdtemp(pattern)) return {};
  const std::string clip = std::string(pattern) + "/testsrc2-1080p30.mp4";
  const std::string source = "testsrc2=size=" + std::to_string(kWidth) + "x" +
                             std::to_string(kHeight) + ":rate=" + std::to_string(kFps);
  if (!RunFfmpeg({"-f", "lavfi", "-i", source, "-t", std::to_string(kSeconds), "-c:v", "libx264",
                  "-preset", "veryfast", "-pix_fmt", "yuv420p", clip}))
    return {};
  return clip;
}

}  // namespace

int main() {
  if (access(kFfmpegProgram, X_OK) != 0) {
    std::fprintf(stderr, "video_bench: needs the ffmpeg program to make its clip\n");
    return 1;
  }
  const std::string clip = MakeClip();
  if (clip.empty()) {
    std::fprintf(stderr, "video_bench: the ffmpeg program could not make the clip\n");
    return 1;
  }
  std::printf("clip: %dx%d, %d fps, %d s, H.264, %ju bytes\n", kWidth, kHeight, kFps, kSeconds,
              static_cast<uintmax_t>(std::filesystem::file_size(clip)));

  using mv::bench::ReportFigure;
  using mv::bench::ReportRatio;
  for (int threads : {1, 2}) {
    const double ours = BestOf(clip, threads, {}).cpuMsPerFrame;
    const double theirs = FfmpegMsPerFrame(clip, threads, false);
    ReportRatio("video decode 1080p30 H.264, " + std::to_string(threads) +
                    " thread(s): CPU a frame vs ffmpeg -threads " + std::to_string(threads) +
                    " -f null",
                Measure{ours, "ms"}, Measure{theirs, "ms"}, 1.15);
  }

  // Conversions: full size, scaled to 720p in the same pass, and a second target of the full
  // size, which gets a copy of the first one's pixels.
  const PlayResult converted = BestOf(clip, 1, {{kWidth, kHeight}, {1280, 720}, {kWidth, kHeight}});
  const double theirs = FfmpegMsPerFrame(clip, 1, true) - FfmpegMsPerFrame(clip, 1, false);
  if (converted.convertMs.size() == 3) {
    ReportRatio("video to BGRA 1080p: CPU a frame vs the ffmpeg program's (bgra less null)",
                Measure{converted.convertMs[0], "ms"}, Measure{theirs, "ms"}, 1.25);
    ReportFigure("video to BGRA scaled to 1280x720 in the same pass vs at 1080p",
                 Measure{converted.convertMs[1], "ms"}, Measure{converted.convertMs[0], "ms"});
    ReportFigure("second 1080p target of the same frame (a copy) vs its conversion",
                 Measure{converted.convertMs[2], "ms"}, Measure{converted.convertMs[0], "ms"});
  }

  // What playing costs in real time: decode and one conversion, against the decode floor.
  const double floorShare = FfmpegMsPerFrame(clip, 1, false) * kFps / 10;
  ReportFigure(
      "video playback 1080p30 at rate 1 with BGRA conversion: % of a core vs ffmpeg "
      "decode floor (-threads 1)",
      Measure{RealTimeShare(clip), "%"}, Measure{floorShare, "%"});
  const auto [growth, resident] = LoopGrowth(clip, 12);
  mv::bench::ReportLimit(
      "video loop of 10 laps at the highest rate: resident growth a lap vs "
      "resident size at lap 2",
      Measure{growth, "KB"}, Measure{resident, "KB"}, 64);
  std::filesystem::remove_all(std::filesystem::path(clip).parent_path());
  return 0;
}
