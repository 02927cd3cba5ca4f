/*
 * Wraps Cairo surfaces and contexts, Pango layouts and Pango font descriptions in std::unique_ptr,
 * with deleters that call each library's own release function when a handle is reset or goes out
 * of scope. Layout releases through the generic GObject unref, the other three through their
 * type's destroy or free call.
 */
#pragma once

// Owning handles for the drawing libraries' reference-counted objects.

#include <cairo.h>
#include <glib-object.h>
#include <pango/pango.h>

#include <memory>

namespace mv::paint::cairo {

struct SurfaceRelease {
  void operator()(cairo_surface_t* surface) const { cairo_surface_destroy(surface); }
};
struct ContextRelease {
  void operator()(cairo_t* context) const { cairo_destroy(context); }
};
struct GObjectRelease {
  void operator()(void* object) const { g_object_unref(object); }
};
struct FontRelease {
  void operator()(PangoFontDescription* font) const { pango_font_description_free(font); }
};

using Surface = std::unique_ptr<cairo_surface_t, SurfaceRelease>;
using Context = std::unique_ptr<cairo_t, ContextRelease>;
using Layout = std::unique_ptr<PangoLayout, GObjectRelease>;
using Font = std::unique_ptr<PangoFontDescription, FontRelease>;

}  // namespace mv::paint::cairo
