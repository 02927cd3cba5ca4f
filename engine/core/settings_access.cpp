/*
 * Reads everything an engine start needs from the settings store, choosing value names by the
 * engine's role: configuration preview, render host of monitor N (monitorNumber above 0),
 * screensaver, or desktop. ReadStartSettings appends the values to StartSettings.values in a fixed
 * order, so readers depend on positions. The count varies by one, because the effect's second
 * value is added only when an effect name was found.
 */
#include "engine/core/settings_access.h"

#include "common/settings_names.h"

namespace mv::engine {
namespace {

namespace names = mv::settings;

std::string ReadProductPath(std::string_view name) {
  // The empty default means an unset value comes back as "", which the callers here treat as "not
  // set".
  return ReadPathSetting(names::kProduct, name, "");
}

// The screensaver's own value when it has one, else the desktop's.
std::string ReadSaverValueOr(const EngineState& s, std::string_view saverName,
                             std::string_view name) {
  // Only the screensaver tries its own name. An empty screensaver value falls through to the
  // desktop's name.
  if (s.screensaver.load()) {
    std::string value = ReadProductPath(saverName);
    if (!value.empty()) return value;
  }
  return ReadProductPath(name);
}

// A value by this engine's role: name + N for a render host of monitor N, the screensaver's own
// value (else the desktop's) for the screensaver, the desktop's otherwise.
std::string ReadForThisEngine(const EngineState& s, std::string_view name,
                              std::string_view saverName) {
  int32_t n = s.monitorNumber.load();
  // A render host reads only its monitor's value and never falls back to the desktop's value. A
  // number of 0 or below takes the screensaver/desktop path instead.
  if (n > 0) return ReadProductPath(names::MonitorValueName(name, n));
  return ReadSaverValueOr(s, saverName, name);
}

// The values that decide which monitors render hosts take over.
void AddDelegationValues(StartSettings& read) {
  // Monitor 1 is skipped, so this adds kMaxScreens - 1 values, one for each of monitors 2 up to
  // kMaxScreens.
  for (int monitor = 2; monitor <= kMaxScreens; ++monitor) {
    read.values.push_back(ReadProductPath(names::MonitorValueName(names::kAppliedNuvra, monitor)));
  }
}

void AddEffectValues(StartSettings& read, const std::string& background) {
  // With no background nothing is looked up, but an empty entry is still pushed so the positions
  // after it keep their places.
  std::string effect = background.empty() ? "" : ReadPathSetting(names::kEffects, background, "");
  read.values.push_back(effect);
  if (effect.empty()) return;
  // The second value comes from the background's own subkey under Effects, under the value name
  // given by the effect.
  read.values.push_back(ReadSetting(KeyPath(names::kEffects).Child(background), effect, ""));
}

void AddDeviceOptions(StartSettings& read) {
  for (std::string_view name : {names::kNoAA, names::kCorrectAspect, names::kOverrideBack,
                                names::kBackWidth, names::kBackHeight, names::kAllScreens3D}) {
    read.values.push_back(ReadSetting(names::kProduct, name, ""));
  }
}

}  // namespace

std::string ReadStartPluginPath(const EngineState& s) {
  // The preview returns the renderer it was switched to and reads nothing from the store.
  if (s.role == Role::kConfiguration) return s.previewPluginPath;
  return ReadForThisEngine(s, names::kPlugin, names::kScreensaverPlugin);
}

std::string ReadFallbackPluginPath(const EngineState& s) {
  if (s.role == Role::kConfiguration) return s.previewPluginPath;
  return ReadSaverValueOr(s, names::kScreensaverPlugin, names::kPlugin);
}

std::string ReadLoadPluginPath(const EngineState& s) {
  int32_t n = s.monitorNumber.load();
  // This repeats the render-host read from ReadForThisEngine because the configuration role must
  // not short-circuit a monitor host here.
  if (n > 0) return ReadProductPath(names::MonitorValueName(names::kPlugin, n));
  return ReadStartPluginPath(s);
}

std::string ReadAppliedBackground(const EngineState& s) {
  return ReadForThisEngine(s, names::kAppliedNuvra, names::kScreensaverAppliedNuvra);
}

StartSettings ReadStartSettings(const EngineState& s) {
  StartSettings read;
  read.values.push_back(ReadStartPluginPath(s));
  read.values.push_back(ReadFallbackPluginPath(s));
  read.values.push_back(ReadLoadPluginPath(s));
  AddDelegationValues(read);
  std::string background = ReadAppliedBackground(s);
  read.values.push_back(background);
  AddEffectValues(read, background);
  read.values.push_back(ReadSetting(names::kVideoSample, names::kDeskMode, ""));
  AddDeviceOptions(read);
  return read;
}

}  // namespace mv::engine
