#include "engine/core/attach.h"

#include <malloc.h>
#include <unistd.h>

#include "common/control_names.h"
#include "engine/core/engine_start.h"
#include "engine/core/engine_state.h"
#include "engine/core/preview.h"
#include "engine/core/seams.h"
#include "platform/windowing/displays.h"
#include "platform/windowing/windowing.h"

namespace mv::engine {
namespace {

HWND AsHwnd(Window window) { return HWND(static_cast<uint32_t>(window)); }

bool EndsProcessOnFinalDetach(const EngineState& s) {
  return s.role == Role::kRenderHost || s.role == Role::kScreensaver;
}

void PlaceHostScreenWindows(EngineState& s) {
  RECT virtualScreen = VirtualScreenRect();
  HWND first = AsHwnd(s.slots[0].window);
  // The render host of all monitors moves the other monitors' windows up into the shell window
  // (the parent of the monitor window it was given). The screensaver's window is top-level, so
  // its monitor windows stay inside it.
  HWND grandparent = GetParent(GetParent(first));
  bool hoist = RendersAllMonitors(s) && !s.screensaver.load() && grandparent;
  for (int i = 0; i < s.screenCount.load(); ++i) {
    ScreenSlot& slot = s.slots[i];
    HWND window = AsHwnd(slot.window);
    int x = slot.monitor.left - virtualScreen.left;
    int y = slot.monitor.top - virtualScreen.top;
    if (i == 0 && !s.screensaver.load()) x = y = 0;  // the host window is slot 0's monitor
    if (i > 0 && hoist) SetParent(window, grandparent);
    MoveWindow(window, x, y, slot.monitor.width(), slot.monitor.height(), false);
  }
}

void RegisterWithShellEngine(EngineState& s) {
  HWND desktop = FindWindow(control::kDesktopWindowClass, control::kDesktopWindowTitle);
  if (!desktop) return;
  UINT message = RegisterWindowMessage(control::kRegisterMessage);
  LRESULT ignored = 0;
  SendMessageTimeout(desktop, message, static_cast<WPARAM>(s.monitorNumber.load()),
                     static_cast<LPARAM>(s.slots[0].window), SMTO_ABORTIFHUNG | SMTO_BLOCK,
                     control::kDestroyTimeoutMs, &ignored);
}

}  // namespace

void AttachEngine() {
  EngineState& s = State();
  if (s.inShell.load()) {
    ShellAttach();
    return;
  }
  if (s.role == Role::kConfiguration) {
    AttachPreview();
    return;
  }
  s.detached.store(control::notify::kAttached);
  PlaceHostScreenWindows(s);
  if (s.hostWindow) ShowWindowAsync(AsHwnd(s.hostWindow), SW_SHOWNA);
  // The screensaver is no render host: registered as the host of all monitors it would take the
  // place of the real one in the shell engine's table, and be ended by the next shell start.
  if (!s.screensaver.load()) RegisterWithShellEngine(s);
  malloc_trim(0);
}

void DetachEngine(bool final) {
  EngineState& s = State();
  s.timerResolutionHeld.store(false);
  if (s.inShell.load()) {
    ShellDetach(final);
    return;
  }
  for (ScreenSlot& slot : s.slots) {
    if (!slot.window) continue;
    ShowWindow(AsHwnd(slot.window), SW_HIDE);
    DestroyWindow(AsHwnd(slot.window));
    slot.window = 0;
  }
  ReleaseGraphicsObject();
  s.detached.store(control::notify::kDetached);
  if (EndsProcessOnFinalDetach(s)) _exit(0);
}

}  // namespace mv::engine
