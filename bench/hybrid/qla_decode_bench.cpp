// Decoding a 1920 x 1080, 100-frame stream made by the encoder, frame after frame as the player
// does, in frames per second and bytes of decoded pixels per second, against a memcpy of one
// frame (the least any decoder must do to hand a frame over).
//
// The scene is what layered animations typically hold: a still, textured backdrop over the
// upper half, a flat sky band, a transparent lower half with sprites moving across it, and a
// small area of fresh detail every frame.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#define MURAVEL_BENCH_WITH_GBENCH
#include "bench/common/report.h"
#include "hybrid/qla/encoder.h"
#include "hybrid/qla/stream.h"

namespace {

constexpr uint32_t kWidth = 1920;
constexpr uint32_t kHeight = 1080;
constexpr int kFrames = 100;

std::string g_stream;       // the typical scene below
std::string g_busy_stream;  // every pixel new in every frame: the decoder's slowest case

uint32_t Noise(uint32_t x) {
  x ^= x >> 16;
  x *= 0x7FEB352Du;
  x ^= x >> 15;
  x *= 0x846CA68Bu;
  return x ^ (x >> 16);
}

std::vector<uint32_t> MakeFrame(int f) {
  std::vector<uint32_t> frame(size_t{kWidth} * kHeight, 0);
  for (uint32_t y = 0; y < kHeight / 2; ++y) {
    for (uint32_t x = 0; x < kWidth; ++x) {
      uint32_t& px = frame[y * kWidth + x];
      if (y < 120) {
        px = 0xFF6090C0;  // sky
      } else {
        const uint32_t n = Noise(y * kWidth + x) & 0x1F;
        px = 0xFF000000u | (80 + n) << 16 | (60 + (x >> 4) % 64) << 8 | (40 + (y & 63));
      }
    }
  }
  for (int s = 0; s < 6; ++s) {  // sprites: soft-edged discs
    const int cx = (150 + 300 * s + 9 * f * (s + 1)) % static_cast<int>(kWidth);
    const int cy = 620 + 70 * s;
    for (int dy = -40; dy <= 40; ++dy) {
      for (int dx = -40; dx <= 40; ++dx) {
        const int x = cx + dx, y = cy + dy;
        const int d2 = dx * dx + dy * dy;
        if (x < 0 || x >= static_cast<int>(kWidth) || y >= static_cast<int>(kHeight) || d2 > 1600) {
          continue;
        }
        const uint32_t alpha = d2 > 1300 ? 128 : 255;
        frame[y * kWidth + x] = mv::qla::Premultiply(alpha << 24 | (40u * s + 30) << 16 |
                                                     static_cast<uint32_t>(dx + 100) << 8 |
                                                     static_cast<uint32_t>(dy + 100));
      }
    }
  }
  for (uint32_t y = 300; y < 400; ++y) {  // fresh detail
    for (uint32_t x = 1500; x < 1700; ++x) {
      frame[y * kWidth + x] = 0xFF000000u | (Noise(x * 31 + y * 7 + f * 100003) & 0xFFFFFF);
    }
  }
  return frame;
}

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
  std::vector<uint32_t> source = MakeFrame(0);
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
  g_stream = BuildStream("typical", MakeFrame);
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
