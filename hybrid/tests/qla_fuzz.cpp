// Opens hostile bytes as an animation stream and decodes every frame, in order and by jumps, into
// a buffer and over the frame the stream holds.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "hybrid/qla/stream.h"

namespace {
// Big frames and long streams only make each run slower, not the parsing any different.
constexpr uint64_t kMaxPixels = 1u << 16;
constexpr uint32_t kMaxFramesDecoded = 40;
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size >= 12) {
    uint32_t width, height;
    std::memcpy(&width, data + 4, 4);
    std::memcpy(&height, data + 8, 4);
    if (uint64_t{std::min(width, 4000u)} * std::min(height, 4000u) > kMaxPixels) return 0;
  }
  auto stream =
      mv::qla::AnimationStream::FromBytes(std::string(reinterpret_cast<const char*>(data), size));
  if (!stream) return 0;
  std::vector<uint32_t> frame(stream->pixel_count());
  const uint32_t frames = std::min(stream->frame_count(), kMaxFramesDecoded);
  for (uint32_t f = 0; f < frames; ++f) stream->DecodeFrame(static_cast<int>(f), frame);
  // Jumps make the decoder rebuild the previous frame; -1 and N fall back to frame 0.
  stream->DecodeFrame(static_cast<int>(frames) / 2, frame);
  stream->DecodeFrame(-1, frame);
  stream->DecodeFrame(static_cast<int>(stream->frame_count()), frame);
  (void)stream->InspectFrame(static_cast<int>(frames) - 1);
  std::vector<uint8_t> surface(3 * 5 * 4);
  stream->DecodeFrameInto(0, surface.data(), 3, 5, 12);
  // Decoding over the held frame, frame after frame (each way it takes), then by jumps.
  mv::qla::FrameChanges changes;
  for (uint32_t f = 0; f < frames; ++f) stream->DecodeFrameInCache(static_cast<int>(f), changes);
  stream->DecodeFrameInCache(static_cast<int>(frames) / 2, changes);
  stream->DecodeFrameInCache(0, changes);
  return 0;
}
