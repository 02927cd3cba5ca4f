#pragma once

// The plug-in path rules of the engine start: which value names the renderer depends on the
// engine's role and monitor.

#include <string>

#include "common/store/settings_store.h"
#include "engine/core/engine_state.h"

namespace mv::engine {

// The value read first by a start: "Plugin" + N for a render host of monitor N,
// "ScreensaverPlugin" then "Plugin" for the screensaver, "Plugin" otherwise. The preview of the
// configuration application reads nothing: its renderer is the one it was switched to, here
// and in the two below.
std::string ReadStartPluginPath(const EngineState& s);

// When the first read was empty: "Plugin" (the screensaver tries "ScreensaverPlugin" once more).
std::string ReadFallbackPluginPath(const EngineState& s);

// The path the renderer is loaded from: "Plugin" + N for monitor N (no fallback, so a render
// host whose own value is empty does not start), "ScreensaverPlugin" then "Plugin" for the
// screensaver, "Plugin" otherwise.
std::string ReadLoadPluginPath(const EngineState& s);

// The identifier of the background this engine shows ("AppliedNuvra" + N for monitor N,
// "ScreensaverAppliedNuvra" then "AppliedNuvra" for the screensaver, "AppliedNuvra" otherwise);
// its effect and colour settings are keyed by it.
std::string ReadAppliedBackground(const EngineState& s);

// Everything a start of this engine reads from the hive, in a fixed order.
StartSettings ReadStartSettings(const EngineState& s);

}  // namespace mv::engine
