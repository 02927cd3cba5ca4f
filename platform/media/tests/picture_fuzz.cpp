// Fuzzes the picture decoders through the module's own entry points: header probing, decoding
// at full size and decoding scaled to a thumbnail (the JPEG reduced-resolution path).

extern "C" {
#include <libavutil/log.h>
}

#include <cstddef>
#include <cstdint>

#include "platform/media/picture.h"

namespace {

void CheckShape(const mv::Expected<mv::Picture>& picture) {
  if (!picture) return;
  const mv::Picture& p = *picture;
  if (p.empty() || p.pitch < p.width * 4 ||
      p.pixels.size() != static_cast<size_t>(p.pitch) * p.height)
    __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool quiet = (av_log_set_level(AV_LOG_QUIET), true);
  (void)quiet;
  // Small caps keep each run fast; the size checks themselves are what is under test.
  mv::DecodeOptions options;
  options.maxWidth = 2048;
  options.maxHeight = 2048;
  options.maxPixels = 1 << 20;
  auto info = mv::ProbePicture(std::string_view(reinterpret_cast<const char*>(data), size));
  auto full = mv::DecodePicture(data, size, options);
  CheckShape(full);
  if (full && info && (full->width != info->width || full->height != info->height))
    __builtin_trap();
  options.scaleToFitWidth = 37;
  options.scaleToFitHeight = 23;
  auto scaled = mv::DecodePicture(data, size, options);
  CheckShape(scaled);
  if (scaled && (scaled->width > 37 || scaled->height > 23)) __builtin_trap();
  return 0;
}
