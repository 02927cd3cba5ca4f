#pragma once

// Screen capture from an X display: what the screen shows (the root window, after the
// compositing manager has drawn it) or one window's own contents, as a Picture.
//
// A composited display needs a moment after each change before the screen shows it, so a
// capture is repeated until two consecutive captures agree (every settleIntervalMs, for at most
// settleTimeoutMs). A screen that never settles (a playing video) gives the last capture.

#include <cstdint>
#include <string>

#include "platform/base/expected.h"
#include "platform/base/export.h"
#include "platform/media/picture.h"

namespace mv {

struct CaptureOptions {
  std::string display;  // X display name; empty: the DISPLAY environment variable
  int settleTimeoutMs = 2000;
  int settleIntervalMs = 50;
  bool requireSettled = false;  // fail instead of giving a picture that kept changing
};

// The whole screen (the default screen's root window), opaque.
MV_EXPORT Expected<Picture> CaptureScreen(const CaptureOptions& options = {});

// One window by its X window id: its contents at its own size. The window must be mapped. A
// window with an alpha channel (32-bit visual) keeps its alpha.
MV_EXPORT Expected<Picture> CaptureWindow(uint32_t window, const CaptureOptions& options = {});

// Captures the window (0: the whole screen) and writes it as a PNG file, atomically.
MV_EXPORT Expected<void> CaptureToPng(uint32_t window, const std::string& path,
                                      const CaptureOptions& options = {});

}  // namespace mv
