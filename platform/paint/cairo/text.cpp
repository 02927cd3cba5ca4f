#include "platform/paint/cairo/text.h"

#include <pango/pangocairo.h>

#include <string>

#include "platform/paint/cairo/handles.h"

namespace mv::paint::cairo {
namespace {

// Text arrives from file names and settings: anything past a NUL is not part of a C string
// anywhere else in the system, and bytes that are not UTF-8 become U+FFFD instead of making
// Pango complain on every paint.
std::string ValidText(std::string_view utf8) {
  utf8 = utf8.substr(0, utf8.find('\0'));
  gchar* valid = g_utf8_make_valid(utf8.data(), static_cast<gssize>(utf8.size()));
  std::string text(valid);
  g_free(valid);
  return text;
}

// Greyscale antialiasing: subpixel colour fringes would show on glass, where the pixels behind
// the text are not the ones the fringes were made for. Hinted metrics keep measuring on an
// image surface and drawing on a window surface in step.
void SetFontOptions(PangoContext* pango) {
  cairo_font_options_t* options = cairo_font_options_create();
  cairo_font_options_set_antialias(options, CAIRO_ANTIALIAS_GRAY);
  cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_SLIGHT);
  cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_ON);
  pango_cairo_context_set_font_options(pango, options);
  cairo_font_options_destroy(options);
}

Layout MakeLayout(cairo_t* context, std::string_view utf8, const TextStyle& style, int maxWidth) {
  Layout layout(pango_cairo_create_layout(context));
  SetFontOptions(pango_layout_get_context(layout.get()));
  pango_layout_context_changed(layout.get());
  Font font(pango_font_description_from_string(style.font.c_str()));
  pango_layout_set_font_description(layout.get(), font.get());
  pango_layout_set_single_paragraph_mode(layout.get(), TRUE);
  std::string text = ValidText(utf8);
  pango_layout_set_text(layout.get(), text.data(), static_cast<int>(text.size()));
  if (style.ellipsis && maxWidth > 0) {
    pango_layout_set_width(layout.get(), maxWidth * PANGO_SCALE);
    pango_layout_set_ellipsize(layout.get(), PANGO_ELLIPSIZE_END);
  }
  return layout;
}

// The line's logical extent, relative to the layout's left edge.
PangoRectangle LineExtent(PangoLayout* layout) {
  PangoRectangle logical{};
  if (PangoLayoutLine* line = pango_layout_get_line_readonly(layout, 0)) {
    pango_layout_line_get_pixel_extents(line, nullptr, &logical);
  }
  return logical;
}

void SetColor(cairo_t* context, Color color) {
  cairo_set_source_rgba(context, color.red / 255.0, color.green / 255.0, color.blue / 255.0,
                        color.alpha / 255.0);
}

}  // namespace

void DrawLine(cairo_t* context, std::string_view utf8, const RECT& box, const TextStyle& style) {
  if (box.empty()) return;
  Layout layout = MakeLayout(context, utf8, style, box.width());
  PangoRectangle extent = LineExtent(layout.get());
  int x = box.left - extent.x;
  if (style.align == TextAlign::kCenter) x += (box.width() - extent.width) / 2;
  if (style.align == TextAlign::kRight) x += box.width() - extent.width;

  cairo_save(context);
  cairo_rectangle(context, box.left, box.top, box.width(), box.height());
  cairo_clip(context);
  if (style.shadow) {
    SetColor(context, style.shadow->color);
    cairo_move_to(context, x + style.shadow->dx, box.top + style.shadow->dy);
    pango_cairo_show_layout(context, layout.get());
  }
  SetColor(context, style.color);
  cairo_move_to(context, x, box.top);
  pango_cairo_show_layout(context, layout.get());
  cairo_restore(context);
}

SIZE MeasureLine(cairo_t* context, std::string_view utf8, const TextStyle& style, int maxWidth) {
  Layout layout = MakeLayout(context, utf8, style, maxWidth);
  int height = 0;
  pango_layout_get_pixel_size(layout.get(), nullptr, &height);
  return SIZE{LineExtent(layout.get()).width, height};
}

}  // namespace mv::paint::cairo
