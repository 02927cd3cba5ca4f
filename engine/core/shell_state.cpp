/*
 * Holds the process-wide shell record and the window-class checks shared by the shell engine. A
 * null window never matches a class.
 */
#include "engine/core/shell_state.h"

#include <string>

#include "common/control_names.h"
#include "platform/base/text.h"
#include "platform/windowing/windowing.h"

namespace mv::engine {

ShellState& Shell() {
  // The record is allocated once and never freed, so it stays valid for threads that still read it
  // during exit.
  static ShellState* shell = new ShellState;
  return *shell;
}

bool Attached() { return State().detached.load() == control::notify::kAttached; }

bool HasClass(HWND window, std::string_view name) {
  return window && EqualNoCase(GetClassName(window), name);
}

bool IsViewHostClass(HWND window) {
  if (!window) return false;
  std::string name = GetClassName(window);
  return EqualNoCase(name, control::kShellWindowClass) ||
         EqualNoCase(name, control::kWorkerWindowClass);
}

}  // namespace mv::engine
