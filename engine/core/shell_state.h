#pragma once

// What the shell engine keeps about the shell's desktop windows and its own desktop window, and
// the flags of attachment. The shell entry thread writes most of it; the render thread (the
// frame check) and the shell's own threads (the taskbar and icon subclasses) read the flags
// without locks, so every field several threads touch is an atomic.

#include <atomic>
#include <cstdint>
#include <string_view>

#include "engine/core/engine_state.h"
#include "platform/windowing/types.h"

namespace mv::engine {

struct ShellState {
  // Windows. The shell window, view host, icon view and icon list live in EngineState.
  std::atomic<uint32_t> desktopWindow{0};  // the engine's "NDesk"
  std::atomic<uint32_t> viewParent{0};     // the icon view's parent when the engine found it
  std::atomic<uint32_t> glassParent{0};    // glass extended during show-desktop, to be reset
  std::atomic<uint32_t> taskbar{0};

  // Attachment flags.
  std::atomic<bool> subclassesQuiet{false};  // the shell subclasses pass everything on
  std::atomic<bool> reattachNeeded{false};
  std::atomic<bool> showDesktopInProgress{false};
  std::atomic<bool> desktopShown{false};
  std::atomic<bool> iconViewDocked{false};  // the view carries "HVDesktopDock"

  // The icon list's double-click memory, kept by the icon subclass: a count raised by 4000 at
  // each double click and the tick of the last one (0 none); a button press clears both.
  std::atomic<uint32_t> listDoubleClicks{0};
  std::atomic<uint32_t> listDoubleClickTick{0};

  // The procedures the engine's subclasses replaced.
  std::atomic<WNDPROC> desktopClassProc{nullptr};
  std::atomic<WNDPROC> iconViewProc{nullptr};
  std::atomic<WNDPROC> iconListProc{nullptr};
};

// The process-wide record; never destroyed.
ShellState& Shell();

inline HWND AsWindow(uint32_t id) { return HWND(id); }
inline HWND AsWindow(const std::atomic<Window>& window) {
  return HWND(static_cast<uint32_t>(window.load()));
}
inline HWND DesktopHwnd() { return HWND(Shell().desktopWindow.load()); }

// Whether the engine is attached to the desktop (detached is 0).
bool Attached();

// Whether the window's class is name, compared without regard to case.
bool HasClass(HWND window, std::string_view name);
// "Progman" or "WorkerW": a window that may host the icon view.
bool IsViewHostClass(HWND window);

}  // namespace mv::engine
