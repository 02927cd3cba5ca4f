#pragma once

// The desktop icons on the engine's desktop window: their opacity at rest and while the pointer
// is over them, how their labels and the rename box are drawn on the glass, and the icon list
// kept without a background of its own.
//
// The icons' opacity is the opacity of the whole desktop window: at 255 it is not layered, below
// it is layered with that constant alpha (the compositing manager's window opacity). When the
// pointer comes onto the icon list (its hit test), the opacity fades from NormalIconTrans to
// MouseoverIconTrans in 130 ms; a 50 ms timer on the list fades it back once the pointer is
// elsewhere, the left button is up and no menu ("#32768") lies under it. Fades run on the
// shell's thread that owns the list, inside those messages, one at a time.
//
// IconViewMessage and IconListMessage (seams.h) are the engine's part of the shell's icon view
// and list procedures; they act only while the engine is attached.

#include <cstdint>
#include <vector>

#include "platform/windowing/types.h"

namespace mv::engine {

inline constexpr uintptr_t kIconFadeOutTimer = 6564;
inline constexpr uint32_t kIconFadeMs = 130;
inline constexpr uint32_t kIconFadeOutCheckMs = 50;
// The rename box's frame is drawn only up to this size; anything larger is no rename box.
inline constexpr int kRenameFrameLimit = 8192;

// Opacity a on the desktop window: above 254 not layered; otherwise layered with alpha a.
void ApplyIconOpacity(HWND desktop, int opacity);

// The opacity elapsedMs into a fade from one opacity to another (the end value from
// kIconFadeMs on).
int IconFadeStep(int from, int to, uint32_t elapsedMs);

// What the label fix does to the pixels of a label (0xAARRGGBB, premultiplied): a pixel that
// carries colour but alpha 0 (text drawn by a painter that knows no alpha) becomes opaque.
// Returns how many pixels it changed.
int MendGlassPixels(std::vector<uint32_t>& argb);

}  // namespace mv::engine
