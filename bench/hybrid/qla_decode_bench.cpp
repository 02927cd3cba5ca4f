// Decoding a 1920 x 1080, 100-frame stream made by the encoder, frame after frame as the player
// does, in frames per second and bytes of decoded pixels per second, against a memcpy of one
// frame (the least any decoder must do to hand a frame over). The typical scene is the one of
// scene_frames.h; the busy one changes every pixel in every frame.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#define MURAVEL_BENCH_WITH_GBENCH
#include "bench/common/report.h"
#include "bench/hybrid/scene_frames.h"
#include "hybrid/qla/encoder.h"
#include "hybrid/qla/stream.h"

namespace {

constexpr uint32_t kWidth = 1920;
constexpr uint32_t kHeight = 1080;
constexpr int kFrames = 100;

using mv::bench::Noise;
using mv::bench::TypicalSceneFrame;

std::string g_stream;       // the typical scene (scene_frames.h)
std::string g_busy_stream;  // every pixel new in every frame: the decoder's slowest case

// Opaque noise with a little structure, different in every frame: RGB runs and literals only.
std::vector<uint32_t> MakeBusyFrame(int f) {
  std::vector<uint32_t> frame(size_t{kWidth} * kHeight);
  for (uint32_t i = 0; i < frame.size(); ++i) {
    frame[i] = 0xFF000000u | (Noise(i + f * 7919u) & 0x3F3F3F) | ((i + f) & 0x80) << 16;
  }
  return frame;
}

std::string BuildStream(const char* name, std::vector<uint32_t> (*make)(int)) {
  const auto start = std::chrono::steady_clock::now();
  mv::qla::StreamEncoder encoder(kWidth, kHeight);
  for (int f = 0; f < kFrames; ++f) {
    if (!encoder.AddFrame(make(f))) std::abort();
  }
  std::string stream = encoder.Finish();
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::fprintf(stderr, "%s stream: %d frames of %ux%u, %.1f MB (raw %.1f MB), encoded in %.1f s\n",
               name, kFrames, kWidth, kHeight, stream.size() / 1e6,
               kFrames * 4.0 * kWidth * kHeight / 1e6, seconds);
  for (int k = 0; k < mv::qla::kCodeKindCount; ++k) {
    if (encoder.counts()[k] == 0) continue;
    std::fprintf(stderr, "  %-24s %llu\n", mv::qla::CodeKindName(static_cast<mv::qla::CodeKind>(k)),
                 static_cast<unsigned long long>(encoder.counts()[k]));
  }
  return stream;
}

void SetFrameCounters(benchmark::State& state) {
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * int64_t{kWidth} * kHeight * 4);
  state.counters["fps"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void DecodeInOrder(benchmark::State& state, const std::string& bytes) {
  auto stream = mv::qla::AnimationStream::FromBytes(bytes);
  if (!stream) {
    state.SkipWithError("stream does not open");
    return;
  }
  std::vector<uint32_t> out(stream->pixel_count());
  int frame = 0;
  for (auto _ : state) {
    stream->DecodeFrame(frame, out);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
    frame = (frame + 1) % kFrames;
  }
  SetFrameCounters(state);
}

void BM_QlaDecodeInOrder(benchmark::State& state) { DecodeInOrder(state, g_stream); }
BENCHMARK(BM_QlaDecodeInOrder)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_QlaDecodeBusyInOrder(benchmark::State& state) { DecodeInOrder(state, g_busy_stream); }
BENCHMARK(BM_QlaDecodeBusyInOrder)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_MemcpyFrame(benchmark::State& state) {
  std::vector<uint32_t> source = TypicalSceneFrame(0);
  std::vector<uint32_t> out(source.size());
  for (auto _ : state) {
    std::memcpy(out.data(), source.data(), source.size() * 4);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  SetFrameCounters(state);
}
BENCHMARK(BM_MemcpyFrame)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  g_stream = BuildStream("typical", TypicalSceneFrame);
  g_busy_stream = BuildStream("busy", MakeBusyFrame);
  mv::bench::RowCollector runs;
  benchmark::RunSpecifiedBenchmarks(&runs);
  benchmark::Shutdown();
  // A frame must decode well inside a 60 Hz frame; copying a frame is the floor.
  const mv::bench::Measure copy{runs.Time("BM_MemcpyFrame/real_time"), "ms"};
  mv::bench::ReportLimit("QLA 1920x1080 frame decode, typical stream",
                         {runs.Time("BM_QlaDecodeInOrder/real_time"), "ms"}, copy, 16.7);
  mv::bench::ReportLimit("QLA 1920x1080 frame decode, every pixel changing",
                         {runs.Time("BM_QlaDecodeBusyInOrder/real_time"), "ms"}, copy, 16.7);
  return 0;
}
