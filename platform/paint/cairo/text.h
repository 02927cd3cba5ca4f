#pragma once

// One line of text through Pango, drawn into a Cairo context or measured.

#include <cairo.h>

#include <string_view>

#include "platform/paint/paint.h"

namespace mv::paint::cairo {

// Draws at the top of box in the context's user space, cut to box.
void DrawLine(cairo_t* context, std::string_view utf8, const RECT& box, const TextStyle& style);

// The line's logical width and height; maxWidth above 0 ellipsizes when the style asks for it.
SIZE MeasureLine(cairo_t* context, std::string_view utf8, const TextStyle& style, int maxWidth);

}  // namespace mv::paint::cairo
