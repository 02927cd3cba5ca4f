/*
 * Thin wrappers through which the engine core asks the windowing layer about composition and
 * refresh rate, handles sent messages and reports errors.
 */
#include "engine/core/platform_glue.h"

#include "common/control_names.h"
#include "engine/core/engine_error.h"
#include "platform/windowing/displays.h"
#include "platform/windowing/windowing.h"

namespace mv::engine {

bool CompositionEnabled() { return DwmIsCompositionEnabled(); }

int32_t DisplayRefreshRate() {
  std::vector<MonitorDescription> monitors = DescribeDisplays();
  for (const MonitorDescription& monitor : monitors) {
    if (monitor.primary) return monitor.refreshHz;
  }
  // With no primary monitor, the first one is used; with none at all, 0.
  return monitors.empty() ? 0 : monitors.front().refreshHz;
}

void HandleSentMessages() {
  MSG msg;
  // PM_NOREMOVE dispatches sent messages as a side effect, leaving posted ones queued.
  PeekMessage(&msg, HWND(), 0, 0, PM_NOREMOVE);
}

void ReportEngineError(int32_t code, int32_t value) {
  HWND config = FindWindow(control::kConfigWindowClass, control::kConfigWindowTitle);
  // With no configuration window, the error is dropped.
  if (!config) return;
  LRESULT ignored = 0;
  // A hung configuration window must not hold up an engine start.
  SendMessageTimeout(config, control::kEngineErrorReport, static_cast<WPARAM>(code), value,
                     SMTO_ABORTIFHUNG | SMTO_BLOCK, 5000, &ignored);
}

}  // namespace mv::engine
