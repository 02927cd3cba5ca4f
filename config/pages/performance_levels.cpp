/*
 * Maps the Performance page's six quality levels to the flags stored for them and back, turns
 * flags into the engine's setting texts, and picks a starting level from the graphics adapters'
 * memory. LevelOfFlags gives back the level of each stored level's flags, and RendererValuesOf
 * ranks the scale bits in the same order.
 */
#include "config/pages/performance_levels.h"

#include <algorithm>

#include "package/diagnostic_log.h"

namespace mv::config {
namespace {

constexpr QualityLevel kLevels[kQualityLevelCount] = {
    {"Top Quality", "Full image sharpness with smoothing", 0},
    {"Regular Quality 1", "Full image sharpness without smoothing", 0xF000},
    {"Regular Quality 2", "Reduced image sharpness (75%) with smoothing", 2},
    {"Regular Quality 3", "Reduced image sharpness (75%) without smoothing", 0xF002},
    {"Regular Quality 4", "Reduced image sharpness (50%) with smoothing", 4},
    {"Compatible Quality", "Reduced image sharpness (50%) without smoothing", 0xF004},
};

constexpr uint64_t kSmallCardMegabytes = 127;

}  // namespace

const QualityLevel& QualityLevelAt(int level) {
  return kLevels[std::clamp(level, 0, kQualityLevelCount - 1)];
}

int LevelOfFlags(uint32_t flags) {
  // Flags 0xF002 give 1 for no smoothing plus 2, level 3; flags 6 give 6 and clamp to 5, as flags
  // 8 do.
  int level = (flags & kNoSmoothingFlags) ? 1 : 0;
  level += static_cast<int>(flags & 6);
  if (flags & 8) level += 6;
  return std::clamp(level, 0, kQualityLevelCount - 1);
}

RendererValues RendererValuesOf(uint32_t flags) {
  RendererValues values;
  values.noAA = (flags & kNoSmoothingFlags) ? "1" : "0";
  // The smallest buffer wins when several scale bits are set, as the level does.
  if (flags & 8) {
    values.backScale = "0.25";
  } else if (flags & 4) {
    values.backScale = "0.50";
  } else if (flags & 2) {
    values.backScale = "0.75";
  }
  values.overrideBack = values.backScale.empty() ? "0" : "1";
  return values;
}

int DetectedLevel(const std::vector<uint64_t>& adapterMemoryBytes) {
  uint64_t largest = 0;
  // Shifting by 20 gives whole megabytes, so a 128 MB card counts 128 and keeps the best level,
  // while one under 1 MB counts 0, as an empty list does.
  for (uint64_t bytes : adapterMemoryBytes) largest = std::max(largest, bytes >> 20);
  return largest >= 1 && largest <= kSmallCardMegabytes ? kQualityLevelCount - 1 : 0;
}

int DetectLevel(const std::string& drmFolder) {
  std::vector<uint64_t> memory;
  for (const nuvra::GraphicsAdapter& adapter : nuvra::DrmAdapters(drmFolder)) {
    memory.push_back(adapter.memoryBytes);
  }
  return DetectedLevel(memory);
}

}  // namespace mv::config
