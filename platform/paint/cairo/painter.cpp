/*
 * Paints one window through an off-screen buffer. Painter::Open clips the requested rectangle to
 * the client area, makes a clip-sized buffer seeded with what the window shows, and gives it a
 * context translated so drawing uses client coordinates. Fill, DrawPicture, DrawIcon, DrawText,
 * ReadPixels and WritePixels all work on that buffer, and Finish, also run by move assignment and
 * the destructor, copies it onto the window in one fill and flushes the X connection. When the
 * clip is empty or there is no display, the painter has no context and the drawing calls draw
 * nothing. MeasureText lays text out without a window.
 */
#include <cairo-xcb.h>
#include <xcb/xcb_aux.h>

#include <algorithm>
#include <cstdio>
#include <string>

#include "platform/paint/cairo/handles.h"
#include "platform/paint/cairo/sources.h"
#include "platform/paint/cairo/text.h"
#include "platform/paint/paint.h"
#include "platform/windowing/windowing.h"
#include "platform/windowing/x11/connection.h"

namespace mv::paint {

// Open either leaves window, buffer and context all null or sets all three; Finish clears them, so
// a second Finish returns at once.
struct Painter::State {
  RECT clip;
  cairo::Surface window;   // null when there is nothing to draw
  cairo::Surface buffer;   // the clip rectangle, off screen
  cairo::Context context;  // draws into buffer, in client coordinates
};

namespace {

// For example a {0,0,100,100} and b {50,50,200,80} give {50,50,100,80}; disjoint rectangles give a
// default RECT rather than inverted edges.
RECT Intersect(const RECT& a, const RECT& b) {
  RECT r{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
         std::min(a.bottom, b.bottom)};
  return r.empty() ? RECT{} : r;
}

Error CairoError(const char* what, cairo_status_t status) {
  return Error{kPaintFailed, std::string(what) + ": " + cairo_status_to_string(status)};
}

std::string Hex(HWND hwnd) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%x", hwnd.id);
  return text;
}

// Cairo's surface on the window itself, on the window's own visual, so a glass window keeps
// its alpha channel.
Expected<cairo::Surface> WindowSurface(HWND hwnd, const RECT& client) {
  // A zero visual id is taken as no window, so the lookup on the screen is skipped.
  xcb_visualid_t visualId = x11::VisualOf(hwnd);
  xcb_visualtype_t* visual =
      visualId ? xcb_aux_find_visual_by_id(x11::Screen(), visualId) : nullptr;
  if (!visual) return Error{kPaintNoWindow, "no window " + Hex(hwnd) + " to paint"};
  // The surface covers the whole client area, not only the clip, so window and client coordinates
  // are the same.
  cairo::Surface surface(cairo_xcb_surface_create(x11::Connection(), x11::WindowId(hwnd), visual,
                                                  client.width(), client.height()));
  if (auto status = cairo_surface_status(surface.get()); status != CAIRO_STATUS_SUCCESS)
    return CairoError("window surface", status);
  return surface;
}

// Scales 8-bit channels to Cairo's 0 to 1 range; 128 becomes about 0.502.
void SetColor(cairo_t* context, Color color) {
  cairo_set_source_rgba(context, color.red / 255.0, color.green / 255.0, color.blue / 255.0,
                        color.alpha / 255.0);
}

}  // namespace

Expected<Painter> Painter::Open(HWND hwnd, const RECT& clip) {
  RECT client;
  if (!IsWindow(hwnd) || !GetClientRect(hwnd, &client))
    return Error{kPaintNoWindow, "no window " + Hex(hwnd) + " to paint"};
  auto state = std::make_unique<State>();
  state->clip = Intersect(clip, client);
  // Without a display the window layer keeps windows in the process only; their painting
  // quietly goes nowhere, so the logic above it runs the same in tests without one.
  if (state->clip.empty() || !HasDisplay() || !x11::Connection()) {
    // This painter keeps its clip but has no surfaces, so drawing calls return without touching
    // anything.
    return Painter(std::move(state));
  }

  auto window = WindowSurface(hwnd, client);
  if (!window) return window.error();
  const RECT& r = state->clip;
  // The buffer has the window's content type, so an alpha channel survives, and is only as large
  // as the clip.
  cairo::Surface buffer(cairo_surface_create_similar(
      window->get(), cairo_surface_get_content(window->get()), r.width(), r.height()));
  cairo::Context context(cairo_create(buffer.get()));
  // The buffer starts as what the window shows, so what is not drawn over stays as it was.
  cairo_set_operator(context.get(), CAIRO_OPERATOR_SOURCE);
  cairo_set_source_surface(context.get(), window->get(), -r.left, -r.top);
  cairo_paint(context.get());
  cairo_set_operator(context.get(), CAIRO_OPERATOR_OVER);
  // After this, client point (r.left, r.top) maps to the buffer's origin: with a clip left of 40,
  // drawing at x = 45 lands at buffer x = 5.
  cairo_translate(context.get(), -r.left, -r.top);
  // Failures in creating the buffer or context surface here through the context's status.
  if (auto status = cairo_status(context.get()); status != CAIRO_STATUS_SUCCESS)
    return CairoError("paint buffer", status);
  state->window = std::move(*window);
  state->buffer = std::move(buffer);
  state->context = std::move(context);
  return Painter(std::move(state));
}

Painter::Painter(std::unique_ptr<State> state) : state_(std::move(state)) {}
Painter::Painter(Painter&& other) noexcept = default;

// Pending drawing of this painter reaches its window before the other's state replaces it;
// Finish's error is dropped.
Painter& Painter::operator=(Painter&& other) noexcept {
  if (this != &other) {
    (void)Finish();
    state_ = std::move(other.state_);
  }
  return *this;
}

// Errors are discarded here; callers that need them call Finish themselves.
Painter::~Painter() { (void)Finish(); }

// A moved-from painter has no state and reports an empty clip.
RECT Painter::clip() const { return state_ ? state_->clip : RECT{}; }

Expected<void> Painter::Finish() {
  // Nothing was opened, or Finish already ran.
  if (!state_ || !state_->context) return {};
  cairo::Context context = std::move(state_->context);
  cairo_status_t status = cairo_status(context.get());
  // The drawing context is released before the buffer is read back.
  context.reset();
  // The window is updated only if every drawing step succeeded; otherwise it keeps its old
  // contents.
  if (status == CAIRO_STATUS_SUCCESS) {
    const RECT& r = state_->clip;
    cairo::Context show(cairo_create(state_->window.get()));
    cairo_set_operator(show.get(), CAIRO_OPERATOR_SOURCE);
    // The buffer's origin is placed at the clip's top-left in window coordinates.
    cairo_set_source_surface(show.get(), state_->buffer.get(), r.left, r.top);
    cairo_rectangle(show.get(), r.left, r.top, r.width(), r.height());
    cairo_fill(show.get());
    status = cairo_status(show.get());
  }
  // Surfaces are released and the connection flushed whether or not the copy succeeded.
  state_->buffer.reset();
  cairo_surface_flush(state_->window.get());
  state_->window.reset();
  xcb_flush(x11::Connection());
  if (status != CAIRO_STATUS_SUCCESS) return CairoError("painting", status);
  return {};
}

// kReplace writes the colour, alpha included, straight into the pixels; otherwise it is composited
// over them. Save and restore keep the operator and source from reaching later calls.
void Painter::Fill(const RECT& rect, Color color, Blend blend) {
  cairo_t* context = state_ ? state_->context.get() : nullptr;
  if (!context || rect.empty()) return;
  cairo_save(context);
  cairo_set_operator(context,
                     blend == Blend::kReplace ? CAIRO_OPERATOR_SOURCE : CAIRO_OPERATOR_OVER);
  SetColor(context, color);
  cairo_rectangle(context, rect.left, rect.top, rect.width(), rect.height());
  cairo_fill(context);
  cairo_restore(context);
}

// The area is cut to the clip and the returned area is the part actually read, as packed ARGB32
// rows of width times four bytes.
Expected<Painter::Pixels> Painter::ReadPixels(const RECT& area) const {
  Pixels pixels;
  cairo_t* context = state_ ? state_->context.get() : nullptr;
  if (!context) return pixels;
  pixels.area = Intersect(area, state_->clip);
  if (pixels.area.empty()) return pixels;
  const RECT& r = pixels.area;
  pixels.argb.assign(static_cast<size_t>(r.width()) * r.height(), 0);
  cairo::Surface image(cairo_image_surface_create_for_data(
      reinterpret_cast<unsigned char*>(pixels.argb.data()), CAIRO_FORMAT_ARGB32, r.width(),
      r.height(), r.width() * 4));
  cairo::Context copy(cairo_create(image.get()));
  cairo_set_operator(copy.get(), CAIRO_OPERATOR_SOURCE);
  // The buffer holds the clip rectangle from its own origin.
  cairo_set_source_surface(copy.get(), state_->buffer.get(), state_->clip.left - r.left,
                           state_->clip.top - r.top);
  cairo_paint(copy.get());
  cairo_surface_flush(image.get());
  if (auto status = cairo_status(copy.get()); status != CAIRO_STATUS_SUCCESS)
    return CairoError("reading pixels", status);
  return pixels;
}

Expected<void> Painter::WritePixels(const Pixels& pixels) {
  const RECT& r = pixels.area;
  if (r.empty()) return {};
  // The size check comes before the no-context return, so a bad argument is reported even without
  // a display.
  if (pixels.argb.size() != static_cast<size_t>(r.width()) * r.height())
    return Error{kPaintBadArgument, "pixels do not fill their area"};
  cairo_t* context = state_ ? state_->context.get() : nullptr;
  if (!context) return {};
  // Cairo reads premultiplied pixels; a colour above its alpha would overflow when blended.
  std::vector<uint32_t> clean(pixels.argb);
  // Each channel is clamped to the alpha: 0x80FF0000 becomes 0x80800000.
  for (uint32_t& p : clean) {
    uint32_t a = p >> 24;
    uint32_t red = std::min((p >> 16) & 0xFF, a), green = std::min((p >> 8) & 0xFF, a),
             blue = std::min(p & 0xFF, a);
    p = (a << 24) | (red << 16) | (green << 8) | blue;
  }
  cairo::Surface image(cairo_image_surface_create_for_data(
      reinterpret_cast<unsigned char*>(clean.data()), CAIRO_FORMAT_ARGB32, r.width(), r.height(),
      r.width() * 4));
  cairo_save(context);
  cairo_set_operator(context, CAIRO_OPERATOR_SOURCE);
  cairo_rectangle(context, r.left, r.top, r.width(), r.height());
  // Without the clip, the SOURCE operator would also clear the buffer outside the image, where the
  // source is transparent.
  cairo_clip(context);
  cairo_set_source_surface(context, image.get(), r.left, r.top);
  cairo_paint(context);
  cairo_restore(context);
  // The image's memory goes with this call: the buffer must have its copy now.
  cairo_surface_flush(state_->buffer.get());
  image.reset();
  if (auto status = cairo_status(context); status != CAIRO_STATUS_SUCCESS)
    return CairoError("writing pixels", status);
  return {};
}

Expected<void> Painter::DrawPicture(const PictureView& picture, const RECT& dest, uint8_t opacity) {
  // The picture is checked before anything else, so a bad picture is reported even when nothing
  // would be drawn.
  auto source = cairo::PictureSource::Of(picture);
  if (!source) return source.error();
  cairo_t* context = state_ ? state_->context.get() : nullptr;
  if (!context || dest.empty() || opacity == 0) return {};
  cairo_save(context);
  cairo_rectangle(context, dest.left, dest.top, dest.width(), dest.height());
  cairo_clip(context);
  cairo_translate(context, dest.left, dest.top);
  // Maps the picture onto dest: a 100 x 50 picture into a 200 x 200 box scales by 2 across and 4
  // down.
  cairo_scale(context, static_cast<double>(dest.width()) / picture.width,
              static_cast<double>(dest.height()) / picture.height);
  cairo_set_source_surface(context, source->surface(), 0, 0);
  // Edge pixels repeat outward, so a scaled picture's border does not fade into nothing.
  cairo_pattern_set_extend(cairo_get_source(context), CAIRO_EXTEND_PAD);
  cairo_pattern_set_filter(cairo_get_source(context), CAIRO_FILTER_GOOD);
  // An opacity of 128 paints at about half strength.
  cairo_paint_with_alpha(context, opacity / 255.0);
  cairo_restore(context);
  return {};
}

void Painter::DrawText(std::string_view utf8, const RECT& box, const TextStyle& style) {
  if (cairo_t* context = state_ ? state_->context.get() : nullptr) {
    cairo::DrawLine(context, utf8, box, style);
  }
}

Expected<void> Painter::DrawIcon(std::string_view name, const RECT& box, uint8_t opacity) {
  // The icon is loaded at the box's shorter side, then fitted and centred.
  const int side = std::min(box.width(), box.height());
  if (side <= 0) return {};
  auto icon = cairo::LoadIcon(name, side);
  if (!icon) return icon.error();
  const Picture& picture = **icon;
  PictureSize fit = FitInside(picture.width, picture.height, box.width(), box.height());
  // A 60 x 40 fit in a 100 x 60 box is placed 20 in from the left and 10 down.
  RECT dest{box.left + (box.width() - fit.width) / 2, box.top + (box.height() - fit.height) / 2, 0,
            0};
  dest.right = dest.left + fit.width;
  dest.bottom = dest.top + fit.height;
  // The view marks the icon's pixels as straight, not premultiplied, alpha.
  PictureView view{picture.pixels.data(), picture.width, picture.height, picture.pitch,
                   PixelAlpha::kStraight};
  return DrawPicture(view, dest, opacity);
}

Expected<SIZE> MeasureText(std::string_view utf8, const TextStyle& style, int maxWidth) {
  // A 1 x 1 image surface only provides a context for text layout; nothing drawn on it is shown.
  cairo::Surface surface(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1, 1));
  cairo::Context context(cairo_create(surface.get()));
  if (auto status = cairo_status(context.get()); status != CAIRO_STATUS_SUCCESS)
    return CairoError("measuring text", status);
  return cairo::MeasureLine(context.get(), utf8, style, maxWidth);
}

}  // namespace mv::paint
