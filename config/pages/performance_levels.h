// The quality levels of the Performance page: what each level stores in PerformanceSetting, the
// values the engine reads from it, and the level a computer gets before anyone chose one.
//
// The flags: any of 0xF000 turns smoothing off; 2, 4 and 8 shrink the back buffer to 75%, 50%
// and 25% of the screen. The engine never reads the flags; it reads NoAA, OverrideBack,
// BackWidth and BackHeight, which the page derives from them when the level changes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mv::config {

struct QualityLevel {
  std::string_view name;
  std::string_view description;
  uint32_t flags;
};

inline constexpr int kQualityLevelCount = 6;
inline constexpr uint32_t kNoSmoothingFlags = 0xF000;

// Level 0 (best quality) to 5 (best performance); a level outside that range is clamped.
const QualityLevel& QualityLevelAt(int level);

// The level of any stored flags, also of values no level stores: one for "no smoothing", plus the
// scale bits 2 and 4 as they are, plus 6 for a quarter-size buffer; clamped to 0..5.
int LevelOfFlags(uint32_t flags);

// What the engine reads, as stored texts. backScale is empty when the buffer keeps the screen's
// size: OverrideBack is then "0" and BackWidth and BackHeight are deleted.
struct RendererValues {
  std::string noAA;          // "1" or "0"
  std::string overrideBack;  // "1" or "0"
  std::string backScale;     // "0.75", "0.50", "0.25" or empty
};
RendererValues RendererValuesOf(uint32_t flags);

// The level the largest graphics adapter suggests: a card with 1 to 127 MB of its own memory
// gets the lightest level; anything else, and no answer at all, the best quality.
int DetectedLevel(const std::vector<uint64_t>& adapterMemoryBytes);
// The same for the kernel's DRM devices below drmFolder.
int DetectLevel(const std::string& drmFolder = "/sys/class/drm");

}  // namespace mv::config
