// What the effects, colour and fit pages all ask of their surroundings: the previewed
// background, the platform profile, translated texts and the application's effects folder.
#pragma once

#include <QString>
#include <string>

#include "config/bus/config_bus.h"

namespace mv::config {

// The background the preview shows (PreviewedNuvra, which the window stores on every selection
// change); `fallback`, the entry the page was shown for, until the window has stored one.
std::string PreviewedBackground(const std::string& fallback);
// Whether the platform profile is the newer system (its user interface library exports
// SetWindowRgnEx): combined effects, the placements over several monitors.
bool NewerSystem();
// The application's effects folder, whatever the case of its name on disk.
std::string AppEffectsFolder(const ConfigBus& bus);

}  // namespace mv::config
