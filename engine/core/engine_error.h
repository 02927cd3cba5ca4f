#pragma once

// The engine keeps no log; its three start failures go to the configuration window, which shows
// the matching message when it is open.

#include <cstdint>

namespace mv::engine {

inline constexpr int32_t kErrorVideo = 1;       // value -10: the video did not play
inline constexpr int32_t kErrorPluginLoad = 2;  // value: the system's error code
inline constexpr int32_t kErrorDevice = 3;      // value: the device layer's result

// Sends the report to the configuration window if one exists; nothing otherwise.
void ReportEngineError(int32_t code, int32_t value);

}  // namespace mv::engine
