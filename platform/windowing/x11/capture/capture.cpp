/*
 * Captures the whole X screen or one shown window as a BGRA Picture, and can write it to a PNG
 * file. Each public call opens its own xcb connection, which closes when the call returns, and
 * picks the screen that the display name selects. It then describes what to read as a Source:
 * either the root window with the screen's size and visual, or the window's own geometry and
 * visual. GrabSettled reads the Source one or more times through GrabOnce, which converts one
 * Z-format image into straight-alpha BGRA.
 */
#include "platform/windowing/x11/capture/capture.h"

#include <xcb/xcb.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "platform/base/ticks.h"

namespace mv {
namespace {

// Codes carried in the Error of a failed capture, so callers can tell the cases apart.
enum CaptureErrorCode : int {
  kCaptureNoDisplay = 2101,    // cannot connect to the X display
  kCaptureNoWindow = 2102,     // no such window, or it is not mapped
  kCaptureUnsupported = 2103,  // a pixel layout we do not convert
  kCaptureFailed = 2104,       // the server refused to hand out the pixels
  kCaptureUnsettled = 2105,    // the picture kept changing (with requireSettled)
};

std::string Hex(uint32_t id) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%x", id);
  return text;
}

// Closes the xcb connection when a Connection goes out of scope, on every return path.
struct ConnectionClose {
  void operator()(xcb_connection_t* c) const { xcb_disconnect(c); }
};
using Connection = std::unique_ptr<xcb_connection_t, ConnectionClose>;
// xcb replies are allocated with malloc, so Reply releases them with std::free.
template <typename T>
using Reply = std::unique_ptr<T, decltype(&std::free)>;
template <typename T>
Reply<T> Own(T* reply) {
  return Reply<T>(reply, &std::free);
}

// What is needed to turn one drawable's pixels into BGRA.
struct Source {
  xcb_drawable_t drawable = 0;
  int width = 0, height = 0;
  int depth = 0;
  const xcb_visualtype_t* visual = nullptr;
};

// Searches every screen, depth and visual of the setup; nullptr when no visual has that id.
const xcb_visualtype_t* FindVisual(const xcb_setup_t* setup, xcb_visualid_t id) {
  for (auto s = xcb_setup_roots_iterator(setup); s.rem; xcb_screen_next(&s))
    for (auto d = xcb_screen_allowed_depths_iterator(s.data); d.rem; xcb_depth_next(&d))
      for (auto v = xcb_depth_visuals_iterator(d.data); v.rem; xcb_visualtype_next(&v))
        if (v.data->visual_id == id) return v.data;
  return nullptr;
}

const xcb_format_t* FindFormat(const xcb_setup_t* setup, int depth) {
  for (auto f = xcb_setup_pixmap_formats_iterator(setup); f.rem; xcb_format_next(&f))
    if (f.data->depth == depth) return f.data;
  return nullptr;
}

// An empty display name lets xcb use DISPLAY; the error text then names DISPLAY's value, or says
// it is unset.
Expected<Connection> Connect(const std::string& display, xcb_screen_t*& screen) {
  int number = 0;
  Connection c(xcb_connect(display.empty() ? nullptr : display.c_str(), &number));
  if (xcb_connection_has_error(c.get())) {
    const char* name = display.empty() ? std::getenv("DISPLAY") : display.c_str();
    return Error{kCaptureNoDisplay,
                 std::string("cannot open X display ") + (name ? name : "(DISPLAY is not set)")};
  }
  auto it = xcb_setup_roots_iterator(xcb_get_setup(c.get()));
  // xcb_connect reports the screen number the display name chose; the roots iterator is advanced
  // that many times, and a name pointing past the last screen fails.
  for (int i = 0; i < number && it.rem; ++i) xcb_screen_next(&it);
  if (!it.rem) return Error{kCaptureNoDisplay, "the X display has no such screen"};
  screen = it.data;
  return c;
}

Expected<Source> DescribeWindow(xcb_connection_t* c, xcb_window_t window) {
  auto attributes =
      Own(xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, window), nullptr));
  auto geometry = Own(xcb_get_geometry_reply(c, xcb_get_geometry(c, window), nullptr));
  // A null reply means the server knows no such window.
  if (!attributes || !geometry) return Error{kCaptureNoWindow, "no window " + Hex(window)};
  // Only a viewable window is accepted: one that is mapped itself and whose ancestors are all
  // mapped.
  if (attributes->map_state != XCB_MAP_STATE_VIEWABLE)
    return Error{kCaptureNoWindow, "window " + Hex(window) + " is not shown"};
  Source source;
  source.drawable = window;
  source.width = geometry->width;
  source.height = geometry->height;
  source.depth = geometry->depth;
  source.visual = FindVisual(xcb_get_setup(c), attributes->visual);
  if (!source.visual) return Error{kCaptureUnsupported, "window " + Hex(window) + " has no visual"};
  return source;
}

// Bit position of the mask's lowest set bit, for example 16 for 0xff0000; an empty mask gives 0.
int ShiftOf(uint32_t mask) { return mask ? __builtin_ctz(mask) : 0; }

// Reads one Z-format image of the whole drawable and converts it. Only 8-bit-per-channel true
// colour at 32 bits per pixel is read: every X server in use today offers it for depths 24 and
// 32, which is what desktops and our windows run at.
Expected<Picture> GrabOnce(xcb_connection_t* c, const Source& source) {
  const xcb_setup_t* setup = xcb_get_setup(c);
  const xcb_format_t* format = FindFormat(setup, source.depth);
  const xcb_visualtype_t* v = source.visual;
  if (!format || format->bits_per_pixel != 32 || v->_class != XCB_VISUAL_CLASS_TRUE_COLOR ||
      v->bits_per_rgb_value != 8)
    return Error{kCaptureUnsupported,
                 "cannot read pixels of depth " + std::to_string(source.depth)};
  auto picture = MakePicture(source.width, source.height);
  if (!picture) return picture.error();

  xcb_generic_error_t* error = nullptr;
  // The plane mask ~0u asks for all planes; any X error comes back in error, which is freed here.
  auto image = Own(xcb_get_image_reply(
      c,
      xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, source.drawable, 0, 0,
                    static_cast<uint16_t>(source.width), static_cast<uint16_t>(source.height), ~0u),
      &error));
  if (!image) {
    const int code = error ? error->error_code : 0;
    std::free(error);
    return Error{kCaptureFailed,
                 "the X server gave no pixels (error " + std::to_string(code) + ")"};
  }
  const size_t stride = static_cast<size_t>(source.width) * 4;  // 32-bit pixels need no pad
  const uint8_t* data = xcb_get_image_data(image.get());
  // For example, a 100x50 window needs at least 400 * 50 = 20000 bytes.
  if (static_cast<size_t>(xcb_get_image_data_length(image.get())) < stride * source.height)
    return Error{kCaptureFailed, "the X server gave too few pixels"};

  // Each pixel is put together from its four bytes in the server's byte order before the channels
  // are taken out with the visual's masks.
  const bool msbFirst = setup->image_byte_order == XCB_IMAGE_ORDER_MSB_FIRST;
  const int rs = ShiftOf(v->red_mask), gs = ShiftOf(v->green_mask), bs = ShiftOf(v->blue_mask);
  // Alpha is whatever the colour masks leave. For masks 0xff0000, 0xff00 and 0xff that is
  // 0xff000000, shift 24. Only depth 32 reads alpha; depth 24 is treated as opaque.
  const uint32_t alphaMask = ~(v->red_mask | v->green_mask | v->blue_mask);
  const bool hasAlpha = source.depth == 32;
  const int as = ShiftOf(alphaMask);
  for (int y = 0; y < source.height; ++y) {
    const uint8_t* p = data + stride * y;
    uint8_t* out = picture->Row(y);
    for (int x = 0; x < source.width; ++x, p += 4, out += 4) {
      const uint32_t pixel = msbFirst ? uint32_t{p[0]} << 24 | p[1] << 16 | p[2] << 8 | p[3]
                                      : uint32_t{p[3]} << 24 | p[2] << 16 | p[1] << 8 | p[0];
      uint32_t b = pixel >> bs & 0xff, g = pixel >> gs & 0xff, r = pixel >> rs & 0xff;
      const uint32_t a = hasAlpha ? pixel >> as & 0xff : 255;
      // A 32-bit window holds premultiplied colours; a Picture holds straight ones.
      if (a != 255 && a != 0) {
        b = std::min<uint32_t>(255, (b * 255 + a / 2) / a);
        g = std::min<uint32_t>(255, (g * 255 + a / 2) / a);
        r = std::min<uint32_t>(255, (r * 255 + a / 2) / a);
      }
      out[0] = static_cast<uint8_t>(b), out[1] = static_cast<uint8_t>(g);
      out[2] = static_cast<uint8_t>(r), out[3] = static_cast<uint8_t>(a);
    }
  }
  return picture;
}

// Two pictures are the same only when their sizes and whole pixel buffers are equal.
bool SamePixels(const Picture& a, const Picture& b) {
  return a.width == b.width && a.height == b.height && a.pixels == b.pixels;
}

// Grabs, then regrabs every settleIntervalMs (at least 1 ms) until two grabs in a row match, and
// returns the later one. Any grab error ends the loop at once. A timeout of 0 or less skips the
// loop: the first grab is returned, or kCaptureUnsettled when requireSettled is set. Otherwise,
// once the time runs out, the last grab is returned.
Expected<Picture> GrabSettled(xcb_connection_t* c, const Source& source,
                              const CaptureOptions& options) {
  auto previous = GrabOnce(c, source);
  if (!previous) return previous;
  const uint64_t start = TickCount64();
  const uint32_t interval = static_cast<uint32_t>(std::max(1, options.settleIntervalMs));
  // The timeout is counted from after the first grab.
  while (TickCount64() - start < static_cast<uint64_t>(std::max(0, options.settleTimeoutMs))) {
    SleepMs(interval);
    auto current = GrabOnce(c, source);
    if (!current) return current;
    if (SamePixels(*current, *previous)) return current;
    previous = std::move(current);
  }
  if (options.requireSettled)
    return Error{kCaptureUnsettled, "the picture kept changing for " +
                                        std::to_string(options.settleTimeoutMs) + " ms"};
  return previous;
}

}  // namespace

Expected<Picture> CaptureScreen(const CaptureOptions& options) {
  xcb_screen_t* screen = nullptr;
  auto c = Connect(options.display, screen);
  if (!c) return c.error();
  Source source;
  source.drawable = screen->root;
  source.width = screen->width_in_pixels;
  source.height = screen->height_in_pixels;
  source.depth = screen->root_depth;
  source.visual = FindVisual(xcb_get_setup(c->get()), screen->root_visual);
  if (!source.visual) return Error{kCaptureUnsupported, "the root window has no visual"};
  return GrabSettled(c->get(), source, options);
}

// The window may belong to any client; an unknown or unviewable window fails before any pixels are
// read.
Expected<Picture> CaptureWindow(uint32_t window, const CaptureOptions& options) {
  xcb_screen_t* screen = nullptr;
  auto c = Connect(options.display, screen);
  if (!c) return c.error();
  auto source = DescribeWindow(c->get(), window);
  if (!source) return source.error();
  return GrabSettled(c->get(), *source, options);
}

Expected<void> CaptureToPng(uint32_t window, const std::string& path,
                            const CaptureOptions& options) {
  // A window id of 0 captures the whole screen.
  auto picture = window ? CaptureWindow(window, options) : CaptureScreen(options);
  if (!picture) return picture.error();
  return SavePng(*picture, path);
}

}  // namespace mv
