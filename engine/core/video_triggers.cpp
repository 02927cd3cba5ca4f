/*
 * Picks the video that a time-of-day trigger file names for the current local time, and plays it
 * in place of the caller's path. ApplyTriggers reads the trigger file's path from the settings
 * value that TriggerValueName chooses, takes the time from LocalTimeOfDay, and passes both to
 * ApplyTriggerFile. ApplyTriggerFile reads the file, lets ChooseTriggerVideo pick a name, and
 * keeps that name only if it resolves inside the file's folder, fits the path buffer and exists.
 * Any failure along the way returns the caller's path unchanged.
 */
#include "engine/core/video_triggers.h"

#include <tinyxml2.h>

#include <atomic>
#include <ctime>

#include "common/settings_names.h"
#include "common/store/settings_store.h"
#include "platform/base/paths.h"
#include "platform/base/text.h"

namespace mv::engine {
namespace {

namespace names = mv::settings;

// The configuration application's preview has a trigger file of its own.
constexpr std::string_view kPreviewXML = "PreviewXML";
// Trigger files are a few lines; anything much larger is not one.
constexpr size_t kMaxTriggerFileBytes = 1 << 20;

// Null means the system clock. The value is atomic so that a test can swap the clock while engine
// threads read it.
std::atomic<TimeSource> g_timeSource{nullptr};

// A trigger at 7:30 has started at 7:30 and at 8:00 but not at 7:29. Only the same day is
// compared.
bool HasStarted(int hour, int minute, TimeOfDay now) {
  return hour < now.hour || (hour == now.hour && now.minute >= minute);
}

}  // namespace

std::string ChooseTriggerVideo(std::string_view xml, TimeOfDay now) {
  tinyxml2::XMLDocument document;
  if (document.Parse(xml.data(), xml.size()) != tinyxml2::XML_SUCCESS) return {};
  const tinyxml2::XMLElement* root = document.RootElement();
  const tinyxml2::XMLElement* set = root ? root->FirstChildElement("triggerset") : nullptr;
  if (!set) return {};
  const char* started = nullptr;
  const char* last = nullptr;
  for (const tinyxml2::XMLElement* trigger = set->FirstChildElement("trigger"); trigger;
       trigger = trigger->NextSiblingElement("trigger")) {
    const char* video = trigger->Attribute("video");
    // A trigger without a video is skipped outright, so it never becomes `last` either.
    if (!video) continue;
    // tinyxml2's IntAttribute gives 0 for a missing or non-numeric attribute, so such a trigger
    // counts as midnight and has always started.
    if (HasStarted(trigger->IntAttribute("Hour"), trigger->IntAttribute("Minute"), now)) {
      // A later started trigger overwrites an earlier one. With 06:00 a and 18:00 b, 12:00 chooses
      // a, and 05:00 finds nothing started and falls back to `last`, which is b.
      started = video;
    }
    last = video;
  }
  const char* chosen = started ? started : last;
  return chosen ? std::string(chosen) : std::string();
}

std::string ApplyTriggerFile(const std::string& path, const std::string& triggerFile,
                             TimeOfDay now) {
  if (triggerFile.empty()) return path;
  const std::string file = ToSlashes(triggerFile);
  auto text = ReadWholeFile(file, kMaxTriggerFileBytes);
  if (!text) return path;
  const std::string video = ChooseTriggerVideo(*text, now);
  if (video.empty()) return path;
  // JoinInside gives nothing for a name that leads out of the folder.
  auto inside = JoinInside(DirName(file), video);
  if (!inside || !FitsVideoPathBuffer(*inside) || !FileExists(*inside)) return path;
  return *inside;
}

bool FitsVideoPathBuffer(const std::string& path) {
  // Counts UTF-16 code units, so a character outside the Basic Multilingual Plane counts twice.
  return Utf8ToUtf16(path).size() <= kMaxVideoPathChars;
}

std::string TriggerValueName(const EngineState& s) {
  // The configuration role's preview wins over any monitor number or screensaver flag.
  if (s.role == Role::kConfiguration) return std::string(kPreviewXML);
  const int32_t n = s.monitorNumber.load();
  if (n > 0) return names::MonitorValueName(names::kLastXML, n);
  if (s.screensaver.load()) return std::string(names::kScreenSaverLastXML);
  return std::string(names::kLastXML);
}

TimeOfDay LocalTimeOfDay() {
  if (TimeSource source = g_timeSource.load()) return source();
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  return {local.tm_hour, local.tm_min};
}

void SetTimeSourceForTesting(TimeSource source) { g_timeSource.store(source); }

std::string ApplyTriggers(const std::string& path) {
  // An unset value reads as empty, and ApplyTriggerFile then keeps `path`.
  const std::string triggerFile =
      ReadPathSetting(names::kVideoSample, TriggerValueName(State()), "");
  return ApplyTriggerFile(path, triggerFile, LocalTimeOfDay());
}

}  // namespace mv::engine
