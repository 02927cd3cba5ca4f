#include "engine/core/seams.h"

#include "engine/core/plugin_host.h"

namespace mv::engine {

bool RunningOnBattery() { return false; }
void DecideMaximisedReason() {}
bool DesktopOccluded() { return false; }

}  // namespace mv::engine
