#pragma once

// Restarting the engine with the current settings, the reload request that other processes send,
// and the forced reload that a plug-in asks for.

#include <cstdint>

#include "platform/windowing/types.h"

namespace mv::engine {

// Stops the loop, frees the renderer and the device, and starts again on the same parent window.
// Runs on the entry thread. Returns non-zero.
int32_t ReloadSettings();

// Re-reads the renderer's answers and the video speed without a restart; returns the tick at
// which the next wallpaper snapshot is due.
int32_t ForceReloadOfSettings();

// "Settings changed, restart" arriving at an engine window (render host, screensaver). Requests
// that follow an accepted one within 251 milliseconds are duplicates and are dropped; one that
// comes later while the restart still runs is remembered and honoured if that restart fails.
void HandleReloadRequest(HWND window);

// The timer that a restart's attachment may leave on the window.
inline constexpr uintptr_t kAttachTimer = 45;

}  // namespace mv::engine
