#include "engine/core/seams.h"

#include "engine/core/plugin_host.h"

namespace mv::engine {

void WritePauseSnapshot() {}
void WriteSnapshot() {}

bool RunningOnBattery() { return false; }
void DecideMaximisedReason() {}
bool DesktopOccluded() { return false; }

bool IconViewMessage(HWND, UINT, WPARAM, LPARAM, LRESULT*) { return false; }
bool IconListMessage(HWND, UINT, WPARAM, LPARAM, LRESULT*) { return false; }

}  // namespace mv::engine
