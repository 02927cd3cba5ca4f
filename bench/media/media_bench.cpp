// Picture decoding throughput of the media layer, next to the ffmpeg program decoding the same
// files to raw BGRA in the same run (its process start-up measured on its own, so it can be
// subtracted), and thumbnail decoding of a 4K JPEG.
//
// Every figure is wall time (the MP/s too), to compare like with like; the CPU column and
// child_cpu_ms show processor time, which a busy machine disturbs less.
// Run: build/bench/media_bench. The 3840 x 2160 test pictures are made by the ffmpeg program
// at start (testsrc2: a synthetic picture, so the PNG compresses better than a photograph and
// decodes faster than one would).

#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#define MURAVEL_BENCH_WITH_GBENCH
#include "bench/common/report.h"
#include "platform/base/paths.h"
#include "platform/base/process.h"
#include "platform/media/picture.h"
#include "platform/media/tests/sample_pictures.h"

namespace {

using mv::testing::kFfmpegProgram;
using mv::testing::RunFfmpeg;
constexpr int kWidth = 3840, kHeight = 2160;

std::string g_folder;
std::string g_jpeg, g_png, g_tinyJpeg;  // paths
std::string g_jpegBytes, g_pngBytes;

bool MakePictures() {
  char pattern[] = "/tmp/mvmedia-bench-XXXXXX";
  if (!mkdtemp(pattern)) return false;
  g_folder = pattern;
  g_jpeg = g_folder + "/testsrc2.jpg";
  g_png = g_folder + "/testsrc2.png";
  g_tinyJpeg = g_folder + "/tiny.jpg";
  const std::string source =
      "testsrc2=size=" + std::to_string(kWidth) + "x" + std::to_string(kHeight);
  return RunFfmpeg({"-f", "lavfi", "-i", source, "-frames:v", "1", "-q:v", "2", g_jpeg}) &&
         RunFfmpeg({"-f", "lavfi", "-i", source, "-frames:v", "1", g_png}) &&
         RunFfmpeg({"-f", "lavfi", "-i", "testsrc2=size=16x16", "-frames:v", "1", g_tinyJpeg});
}

void SetPixelRate(benchmark::State& state, double pixels) {
  state.counters["MP/s"] =
      benchmark::Counter(pixels / 1e6, benchmark::Counter::kIsIterationInvariantRate);
}

void Decode(benchmark::State& state, const std::string* bytes) {
  for (auto _ : state) {
    auto picture = mv::DecodePicture(*bytes);
    if (!picture) state.SkipWithError(picture.error().message.c_str());
    benchmark::DoNotOptimize(picture);
  }
  SetPixelRate(state, double(kWidth) * kHeight);
}

// What the ffmpeg program takes for the same work: decode and convert to BGRA, the result
// thrown away. Wall time includes its process start-up (see FfmpegProgramStartup).
// Its processor time is reported as child_cpu_ms per run: the wall time on a shared machine
// says less than that.
double ChildCpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_CHILDREN, &usage);
  return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
         (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

void FfmpegProgram(benchmark::State& state, const std::string* path, double pixels) {
  const double cpuBefore = ChildCpuSeconds();
  for (auto _ : state) {
    if (!RunFfmpeg({"-i", *path, "-f", "rawvideo", "-pix_fmt", "bgra", "/dev/null"}))
      state.SkipWithError("the ffmpeg program failed");
  }
  SetPixelRate(state, pixels);
  state.counters["child_cpu_ms"] = benchmark::Counter((ChildCpuSeconds() - cpuBefore) * 1e3 /
                                                      static_cast<double>(state.iterations()));
}

void Thumbnail(benchmark::State& state) {
  mv::DecodeOptions options;
  options.scaleToFitWidth = options.scaleToFitHeight = 256;
  for (auto _ : state) {
    auto picture = mv::DecodePicture(g_jpegBytes, options);
    if (!picture || picture->width != 256) state.SkipWithError("thumbnail failed");
    benchmark::DoNotOptimize(picture);
  }
}

// The same thumbnail the plain way: full decode, then resampling.
void ThumbnailByFullDecode(benchmark::State& state) {
  for (auto _ : state) {
    auto full = mv::DecodePicture(g_jpegBytes);
    auto picture = mv::ScalePicture(*full, 256, 144);
    benchmark::DoNotOptimize(picture);
  }
}

void EncodeSnapshot(benchmark::State& state, bool png) {
  const mv::Picture picture = mv::DecodePicture(g_jpegBytes).value();
  for (auto _ : state) {
    auto bytes = png ? mv::EncodePng(picture) : mv::EncodeBmp(picture);
    benchmark::DoNotOptimize(bytes);
  }
  SetPixelRate(state, double(kWidth) * kHeight);
}

// Our decoders against the ffmpeg program's work alone (its start-up taken off), and the
// thumbnail path against decoding in full and scaling.
void ReportRows(const mv::bench::RowCollector& runs) {
  using mv::bench::Measure;
  const double startup = runs.Time("FfmpegProgram/startup_16x16_JPEG/iterations:10/real_time");
  for (const char* format : {"JPEG", "PNG"}) {
    const std::string suffix = std::string(format) + "_3840x2160";
    double ours = runs.Time("Decode/" + suffix + "/real_time");
    double theirs = runs.Time("FfmpegProgram/" + suffix + "/iterations:10/real_time") - startup;
    mv::bench::ReportRatio(std::string(format) + " decode 3840x2160 vs the ffmpeg program",
                           Measure{ours, "ms"}, Measure{theirs, "ms"}, 1.0);
  }
  mv::bench::ReportRatio(
      "JPEG thumbnail 256 vs full decode + scale",
      Measure{runs.Time("Thumbnail/JPEG_3840x2160_to_256/real_time"), "ms"},
      Measure{runs.Time("Thumbnail/JPEG_full_decode_then_scale/real_time"), "ms"}, 0.5);
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (access(kFfmpegProgram, X_OK) != 0 || !MakePictures()) {
    std::fprintf(stderr, "media_bench: needs the ffmpeg program to make its test pictures\n");
    return 1;
  }
  g_jpegBytes = mv::ReadWholeFile(g_jpeg).value();
  g_pngBytes = mv::ReadWholeFile(g_png).value();
  std::printf("test pictures: %dx%d JPEG %zu bytes, PNG %zu bytes\n", kWidth, kHeight,
              g_jpegBytes.size(), g_pngBytes.size());

  const double pixels = double(kWidth) * kHeight;
  benchmark::RegisterBenchmark("Decode/JPEG_3840x2160", Decode, &g_jpegBytes)
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime();
  benchmark::RegisterBenchmark("Decode/PNG_3840x2160", Decode, &g_pngBytes)
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime();
  benchmark::RegisterBenchmark("FfmpegProgram/JPEG_3840x2160", FfmpegProgram, &g_jpeg, pixels)
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime()
      ->Iterations(10);
  benchmark::RegisterBenchmark("FfmpegProgram/PNG_3840x2160", FfmpegProgram, &g_png, pixels)
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime()
      ->Iterations(10);
  benchmark::RegisterBenchmark("FfmpegProgram/startup_16x16_JPEG", FfmpegProgram, &g_tinyJpeg,
                               256.0)
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime()
      ->Iterations(10);
  benchmark::RegisterBenchmark("Thumbnail/JPEG_3840x2160_to_256", Thumbnail)
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime();
  benchmark::RegisterBenchmark("Thumbnail/JPEG_full_decode_then_scale", ThumbnailByFullDecode)
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime();
  benchmark::RegisterBenchmark("Encode/BMP_3840x2160", EncodeSnapshot, false)
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime();
  benchmark::RegisterBenchmark("Encode/PNG_3840x2160", EncodeSnapshot, true)
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime();
  mv::bench::RowCollector collector;
  benchmark::RunSpecifiedBenchmarks(&collector);
  benchmark::Shutdown();
  ReportRows(collector);
  std::filesystem::remove_all(g_folder);
  return 0;
}
