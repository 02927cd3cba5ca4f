/*
 * Gives the random switcher, wallpaper snapshot, battery balloon and icon hooks bodies that do
 * nothing, so icon messages always pass on.
 */
#include "engine/core/seams.h"

#include "engine/core/plugin_host.h"

namespace mv::engine {

void StartRandomBackgroundThread() {}
void RecordSwitcherStartTime() {}
bool FirstStartRandomPick() { return false; }

void WritePauseSnapshot() {}
void WriteSnapshot() {}

void ShowBatteryBalloon() {}
void OnBatteryIconCallback(LPARAM) {}

bool IconViewMessage(HWND, UINT, WPARAM, LPARAM, LRESULT*) { return false; }
bool IconListMessage(HWND, UINT, WPARAM, LPARAM, LRESULT*) { return false; }

}  // namespace mv::engine
