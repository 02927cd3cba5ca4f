#include "engine/core/seams.h"

#include "engine/core/plugin_host.h"

namespace mv::engine {

void StartRandomBackgroundThread() {}
void RecordSwitcherStartTime() {}
bool FirstStartRandomPick() { return false; }

bool RunningOnBattery() { return false; }
void DecideMaximisedReason() {}
bool DesktopOccluded() { return false; }
void ShowBatteryBalloon() {}
void OnBatteryIconCallback(LPARAM) {}

}  // namespace mv::engine
