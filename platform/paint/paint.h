#pragma once

// Painting windows with the CPU: the stand-in shell's wallpaper and icons, icon labels and the
// rename box on the desktop glass.
//
// Painting follows WM_PAINT, as on Windows: a window procedure answers WM_PAINT by opening a
// Painter for its window and the rectangle that needs painting (the invalid region's bounds),
// draws, and lets the Painter go. Everything drawn lands in an off-screen copy of that rectangle
// first and reaches the window in one step when the Painter finishes, so a compositing manager
// never shows a half-drawn label; whatever is not drawn over keeps what the window showed.
//
// Coordinates are the window's client coordinates; nothing is drawn outside the clip rectangle.
// A window on the 32-bit glass visual (WS_EX_GLASS) keeps per-pixel alpha: pixels filled with
// alpha 0 let what lies below show through where a compositing manager blends the window. An
// opaque window stays opaque: alpha blends there, and a translucent colour that replaces pixels
// lands as that colour over black.
//
// A Painter belongs to the thread that opened it, inside that thread's WM_PAINT handling.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/expected.h"
#include "platform/base/export.h"
#include "platform/windowing/types.h"

namespace mv::paint {

// Error codes of this layer (Error::code).
enum PaintErrorCode : int {
  kPaintNoWindow = 2201,        // the window does not exist
  kPaintBadArgument = 2202,     // a picture view or icon name that cannot be right
  kPaintIconNotFound = 2203,    // no PNG of that icon name in the theme, its parents or hicolor
  kPaintIconUnreadable = 2204,  // the theme's file for the icon is not a picture we read
  kPaintFailed = 2205,          // the drawing library gave up (out of memory, server refused)
};

// A colour with straight (not premultiplied) alpha.
struct Color {
  uint8_t red = 0;
  uint8_t green = 0;
  uint8_t blue = 0;
  uint8_t alpha = 255;

  // From 0xAARRGGBB.
  static constexpr Color Argb(uint32_t argb) {
    return Color{static_cast<uint8_t>(argb >> 16), static_cast<uint8_t>(argb >> 8),
                 static_cast<uint8_t>(argb), static_cast<uint8_t>(argb >> 24)};
  }
  // From a Windows colour value (0x00BBGGRR), as custom-draw notifications carry them.
  static constexpr Color FromColorRef(COLORREF value, uint8_t alpha = 255) {
    return Color{static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
                 static_cast<uint8_t>(value >> 16), alpha};
  }
  friend constexpr bool operator==(const Color&, const Color&) = default;
};

inline constexpr Color kTransparent{0, 0, 0, 0};

// How a picture's fourth byte is to be read.
enum class PixelAlpha {
  kStraight,       // colours are not multiplied by alpha (pictures of the media layer)
  kPremultiplied,  // colours are already multiplied by alpha
  kOpaque,         // the fourth byte means nothing; every pixel is opaque
};

// Pixels someone else owns, in memory order B, G, R, A, rows top-down, `pitch` bytes apart.
// The pixels must stay alive and unchanged while a draw call reads them.
struct PictureView {
  const uint8_t* pixels = nullptr;
  int width = 0;
  int height = 0;
  int pitch = 0;
  PixelAlpha alpha = PixelAlpha::kStraight;
};

// A copy of the text drawn again under it, moved by (dx, dy).
struct TextShadow {
  Color color{0, 0, 0, 255};
  int dx = 1;
  int dy = 1;
};

enum class TextAlign { kLeft, kCenter, kRight };

struct TextStyle {
  // A font description: family, optional style words and size in points ("DejaVu Sans 10",
  // "DejaVu Sans Bold 9"). A family the machine lacks falls back to the nearest installed one.
  std::string font = "DejaVu Sans 10";
  Color color{255, 255, 255, 255};
  std::optional<TextShadow> shadow;
  TextAlign align = TextAlign::kLeft;
  // A line longer than its box ends in "…" inside the box; without it the line is cut at the
  // box's edge.
  bool ellipsis = true;
};

// The size of one line of text in this style: its logical width (after ellipsis when maxWidth is
// above 0 and the style asks for it) and the line's height.
MV_EXPORT Expected<SIZE> MeasureText(std::string_view utf8, const TextStyle& style,
                                     int maxWidth = 0);

// The theme DrawIcon reads its icons from.
inline constexpr const char* kIconThemeName = "Adwaita";

class MV_EXPORT Painter {
 public:
  // Opens a painter on a window for a rectangle in its client coordinates (WM_PAINT's invalid
  // rectangle; the client rectangle repaints everything). The rectangle is cut to the client
  // area; an empty one gives a painter that draws nothing, and so does every window while the
  // window layer has no display (argument checks and icon look-ups still answer).
  static Expected<Painter> Open(HWND hwnd, const RECT& clip);

  Painter(Painter&& other) noexcept;
  Painter& operator=(Painter&& other) noexcept;
  ~Painter();  // finishes, when Finish was not called

  // Shows what was drawn in the window. Later draw calls do nothing. kPaintFailed when the
  // drawing library gave up on any call since Open (nothing is shown then).
  Expected<void> Finish();

  // The rectangle this painter draws in, in client coordinates.
  RECT clip() const;

  // Replace: the pixels become exactly the colour, alpha included (a glass window turns
  // transparent under kTransparent). Over: the colour is blended over what is there.
  enum class Blend { kReplace, kOver };
  void Fill(const RECT& rect, Color color, Blend blend = Blend::kReplace);

  // What was drawn so far in area (cut to the clip), as 32-bit pixels 0xAARRGGBB with
  // premultiplied alpha, rows top-down, area.width() pixels each: what a 32-bit bitmap copied out
  // of a drawing surface holds on Windows. Empty (and area empty) when the painter draws nothing.
  // Painting with alpha that way, a pixel with alpha 0 is always black.
  struct Pixels {
    RECT area;
    std::vector<uint32_t> argb;
  };
  Expected<Pixels> ReadPixels(const RECT& area) const;
  // Replaces pixels.area with the pixels (premultiplied; a colour channel above alpha is taken
  // as alpha). A size that does not match the area is refused.
  Expected<void> WritePixels(const Pixels& pixels);

  // The whole picture scaled into dest (smoothly, both ways), blended over what is there with
  // its alpha, times opacity / 255. A view with no pixels, sides below 1, a pitch shorter than
  // a row, or sides above 16384 is refused.
  Expected<void> DrawPicture(const PictureView& picture, const RECT& dest, uint8_t opacity = 255);

  // One line of text at the top of box, aligned in it, cut to it. Line breaks in the text are
  // shown as glyphs, never as new lines; bytes that are not UTF-8 show as U+FFFD, and nothing
  // after a NUL is drawn.
  void DrawText(std::string_view utf8, const RECT& box, const TextStyle& style);

  // A freedesktop icon by name ("folder", "user-trash") from kIconThemeName, its parent themes
  // and hicolor: the PNG nearest in size to the box's smaller side, scaled to fit the box keeping
  // its shape and centred in it. kPaintIconNotFound names the icon when there is none.
  Expected<void> DrawIcon(std::string_view name, const RECT& box, uint8_t opacity = 255);

 private:
  struct State;
  explicit Painter(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace mv::paint
