#pragma once

// The diagnostic log: when the library refuses to play or extract something it appends an entry
// that support can read later, with the time, the reason, the graphics adapter, whether the
// desktop is composited and whether the engine is there.

#include <cstdint>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include "platform/base/export.h"

namespace mv::nuvra {

inline constexpr char kLogFileName[] = "muravel_log.txt";

struct GraphicsAdapter {
  std::string caption;
  std::string driverVersion;
  uint64_t memoryBytes = 0;
};

// Where the entry's facts come from. Each member may be left empty for the default: the local
// clock, /sys/class/drm, composition reported off, and no engine window found.
struct LogEnvironment {
  std::function<std::tm()> now;
  std::function<std::vector<GraphicsAdapter>()> adapters;
  std::function<bool()> compositionEnabled;
  std::function<bool()> engineWindowExists;
};

// Replaces the sources of the log's facts (tests fix the clock; the applying code, which knows
// about windows, tells composition and the engine window).
MV_EXPORT void SetLogEnvironment(LogEnvironment environment);

// The adapters the kernel's DRM devices describe, in card order.
MV_EXPORT std::vector<GraphicsAdapter> DrmAdapters(const std::string& drmFolder = "/sys/class/drm");

// The text of one entry.
MV_EXPORT std::string FormatLogEntry(const std::string& message, const std::tm& when,
                                     const std::vector<GraphicsAdapter>& adapters, bool composition,
                                     bool engineLoaded, bool engineWindow);

// Appends an entry to the log in the log folder. Never fails loudly: an entry that cannot be
// written is dropped.
MV_EXPORT void WriteLogEntry(const std::string& message);

}  // namespace mv::nuvra
