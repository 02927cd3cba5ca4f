#pragma once

// The box in which the icon list takes a new name for an icon: a one-line "Edit" control, a
// child of the list over the icon's label.
//
// It keeps its text as its window text (WM_SETTEXT / WM_GETTEXT). Typed characters (WM_CHAR)
// go at the end, Backspace takes the last one away; each change reaches the list as WM_COMMAND
// with EN_CHANGE. Enter and Escape end it: the list gets kMsgRenameEnd with wParam 1 (take the
// name) or 0 (give up) and destroys the box.
//
// It draws like the system's edit controls, so another painter can take over its look by
// subclassing it: its 1-pixel frame in WM_NCPAINT, which it sends itself before every paint,
// and the inside in WM_PAINT. WM_PAINT with a paint::Painter* in wParam draws into that painter
// instead of the window (a buffered paint of a subclass); otherwise it paints the window.

#include <string_view>

#include "platform/windowing/types.h"

namespace mv::shell {

inline constexpr const char* kRenameBoxClass = "Edit";

// Creates the box over area (the list's client coordinates) with the text selected to be
// replaced, and gives it the keyboard. Null when it cannot be made.
HWND CreateRenameBox(HWND list, const RECT& area, std::string_view text);

}  // namespace mv::shell
