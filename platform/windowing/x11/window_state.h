#pragma once

// What other processes can read about one of the system's windows: the _MV_WINDOW property
// (styles, the logical size of a window the server only knows as 1x1, and the owner thread).
// Its presence also marks a window as one of the system's own, the only kind a broadcast reaches.

#include <cstdint>
#include <string>

#include "platform/windowing/types.h"

namespace mv::x11 {

struct WindowStateProperty {
  bool present = false;
  uint32_t style = 0;
  uint32_t exStyle = 0;
  bool zeroSize = false;
  bool glass = false;
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t thread = 0;
};

WindowStateProperty ReadWindowState(HWND hwnd);
void WriteWindowState(HWND hwnd, const WindowStateProperty& state);

// Whether the server knows the window (one round trip).
bool WindowExists(HWND hwnd);
// WS_VISIBLE of this window alone: mapped, or meant to be shown while it has no size.
bool HasVisibleBit(HWND hwnd);
void ClearOpacity(HWND hwnd);
bool SendTextToProcess(HWND hwnd, const std::string& text, LRESULT* result);

}  // namespace mv::x11
