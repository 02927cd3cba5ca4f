// The trigger reader on any text: it answers a video name or nothing, never more.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "engine/core/video_triggers.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view xml(reinterpret_cast<const char*>(data), size);
  for (mv::engine::TimeOfDay now : {mv::engine::TimeOfDay{0, 0}, mv::engine::TimeOfDay{12, 30}}) {
    (void)mv::engine::ChooseTriggerVideo(xml, now);
  }
  return 0;
}
