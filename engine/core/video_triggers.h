#pragma once

// Time-of-day triggers of a video background: an XML file that names which video plays from
// which local time on. Its document element holds a `triggerset`, whose `trigger` children carry
// `Hour`, `Minute` and `video` (a file name in the trigger file's own folder), in ascending time
// order. The video of the last trigger that has started today plays; before the first one of
// the day, the last one of the file (it started the evening before).
//
// Trigger files come with downloaded backgrounds, so a trigger's video may only name a file
// inside the trigger file's folder; anything else (an absolute path, a way out through "..",
// a link out of the folder) is ignored as a missing file is, and the caller's path stays.

#include <cstddef>
#include <string>
#include <string_view>

#include "engine/core/engine_state.h"

namespace mv::engine {

// Paths of more than this many UTF-16 characters are refused (a trigger naming one is ignored as a
// missing file is): the settings, the plug-ins and the configuration application keep video paths
// in buffers of this size, so a longer one would reach them cut short and name another file.
inline constexpr size_t kMaxVideoPathChars = 259;
bool FitsVideoPathBuffer(const std::string& path);

struct TimeOfDay {
  int hour = 0;    // 0..23
  int minute = 0;  // 0..59
};

// The trigger file's XML text, evaluated at `now`: the video file name of the trigger in force
// (as written in the file), or empty when the text does not parse or holds no trigger with a
// video.
std::string ChooseTriggerVideo(std::string_view xml, TimeOfDay now);

// The path that plays instead of `path` under the trigger file `triggerFile` at `now`: the
// chosen video inside the trigger file's folder when that file exists, else `path` unchanged
// (also when the trigger file is empty, unreadable or malformed).
std::string ApplyTriggerFile(const std::string& path, const std::string& triggerFile,
                             TimeOfDay now);

// The value of Muravel\VideoSample that names this engine's trigger file: "LastXML" followed by
// N for a render host of monitor N, "ScreenSaverLastXML" for the screensaver, "LastXML"
// otherwise.
std::string TriggerValueName(const EngineState& s);

// The local time now; tests put a clock of their own in its place (null restores the system's).
using TimeSource = TimeOfDay (*)();
TimeOfDay LocalTimeOfDay();
void SetTimeSourceForTesting(TimeSource source);

// ApplyTriggerFile with this engine's trigger file from the settings and the local time.
std::string ApplyTriggers(const std::string& path);

}  // namespace mv::engine
