#pragma once

// The display-server side of the window layer, for other backends only (the graphics layer's
// EGL on the same connection). Nothing above the platform backends includes this header.
//
// The connection belongs to the window layer: never close it, never wait for events on it (the
// layer's reader thread takes every event), and flush after requests that must reach the server.

#include <xcb/xcb.h>

#include "platform/base/export.h"
#include "platform/windowing/types.h"

namespace mv::x11 {

// The process's one connection, opened on first use; null without a display.
MV_EXPORT xcb_connection_t* Connection();
MV_EXPORT int ScreenNumber();
MV_EXPORT xcb_screen_t* Screen();

// The window id of a window handle (the handle's value) and back.
inline xcb_window_t WindowId(HWND hwnd) { return hwnd.id; }
inline HWND FromWindowId(xcb_window_t window) { return HWND(window); }

// The visual a window was created with (the 32-bit ARGB visual for WS_EX_GLASS windows), and
// the ARGB visual itself (0 when the screen has none).
MV_EXPORT xcb_visualid_t VisualOf(HWND hwnd);
MV_EXPORT xcb_visualid_t ArgbVisual();

}  // namespace mv::x11
