// Painting into windows of this process through WM_PAINT, read back from the display server.
// The windows are glass (32-bit) so their alpha channel can be read back as well.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/paint/icon_theme.h"
#include "platform/paint/paint.h"
#include "platform/paint/tests/paint_test_util.h"

namespace mv::paint::testing {
namespace {

// Every test here paints real windows and reads them back, so it is skipped when no X display is
// reachable.
class PainterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!HasDisplay()) GTEST_SKIP() << "needs an X display";
  }

  // A transparent glass window of the given size, drawn by draw.
  std::unique_ptr<PaintedWindow> Glass(int width, int height, PaintedWindow::Draw draw) {
    // Each paint first clears its clip to transparent, because a glass window keeps the alpha of
    // whatever was there; the test's draw then runs on top.
    auto clear = [draw = std::move(draw)](Painter& painter) {
      painter.Fill(painter.clip(), kTransparent);
      if (draw) draw(painter);
    };
    // The rectangle places the window at (20, 20) on screen; the sizes given to Glass become its
    // width and height.
    return std::make_unique<PaintedWindow>(WS_EX_GLASS, WS_POPUP,
                                           RECT{20, 20, 20 + width, 20 + height}, HWND(), clear);
  }
};

// The bounds of the pixels a predicate picks inside area (default: everywhere), or an empty
// rectangle.
RECT BoundsOf(const Picture& picture, const std::function<bool(uint32_t)>& pick,
              RECT area = RECT{0, 0, 1 << 15, 1 << 15}) {
  // Starts inverted (left at the width, right at 0) so the first picked pixel replaces every edge;
  // if none is picked it stays empty and RECT{} comes back. Picks at (3,4) and (5,4) give
  // {3,4,6,5}.
  RECT bounds{picture.width, picture.height, 0, 0};
  // The default area of 1 << 15 on each side is cut to the picture by these min calls.
  for (int y = area.top; y < std::min(area.bottom, picture.height); ++y) {
    for (int x = area.left; x < std::min(area.right, picture.width); ++x) {
      if (!pick(picture.ArgbAt(x, y))) continue;
      bounds = RECT{std::min(bounds.left, x), std::min(bounds.top, y),
                    std::max(bounds.right, x + 1), std::max(bounds.bottom, y + 1)};
    }
  }
  return bounds.empty() ? RECT{} : bounds;
}

// Right and bottom are exclusive, so equal edges still count as inside.
bool Inside(const RECT& inner, const RECT& outer) {
  return inner.left >= outer.left && inner.top >= outer.top && inner.right <= outer.right &&
         inner.bottom <= outer.bottom;
}

TEST_F(PainterTest, FillsKeepAlphaBlendAndStayInsideTheInvalidRectangle) {
  const uint32_t halfRed = 0x80FF0000, halfBlue = 0x800000FF, green = 0xFF00C000;
  auto window = Glass(80, 40, [&](Painter& painter) {
    painter.Fill(painter.clip(), Color::Argb(halfRed));
    // Over(halfBlue, halfRed): sa = da ≈ 0.502, alpha 0.502 + 0.502 × 0.498 ≈ 0.752, about 192;
    // red 255 × 0.25 / 0.752 ≈ 85, blue 255 × 0.502 / 0.752 ≈ 170, so about 0xC05500AA.
    painter.Fill(RECT{40, 0, 80, 40}, Color::Argb(halfBlue), Painter::Blend::kOver);
  });
  Picture first = window->Capture();
  EXPECT_TRUE(Near(first.ArgbAt(10, 10), halfRed, 2)) << std::hex << first.ArgbAt(10, 10);
  EXPECT_TRUE(Near(first.ArgbAt(60, 10), Over(halfBlue, halfRed), 2))
      << std::hex << first.ArgbAt(60, 10) << " want " << Over(halfBlue, halfRed);

  // WM_PAINT for the left half only: a fill of everything changes only that half.
  window->set_draw([&](Painter& painter) { painter.Fill(RECT{0, 0, 80, 40}, Color::Argb(green)); });
  const RECT left{0, 0, 40, 40};
  ASSERT_TRUE(window->Repaint(&left));
  Picture second = window->Capture();
  // (39, 39) is the last pixel inside the left half, so the fill reached the edge of the invalid
  // rectangle.
  EXPECT_TRUE(Near(second.ArgbAt(39, 39), green, 0)) << std::hex << second.ArgbAt(39, 39);
  EXPECT_EQ(second.ArgbAt(40, 0), first.ArgbAt(40, 0));
  EXPECT_EQ(second.ArgbAt(79, 39), first.ArgbAt(79, 39));

  // Painting outside WM_PAINT that covers part of its rectangle keeps the rest as it was.
  {
    // This painter is opened outside any WM_PAINT, on the whole client area.
    auto painter = Painter::Open(window->hwnd(), RECT{0, 0, 80, 40});
    ASSERT_TRUE(painter);
    painter->Fill(RECT{0, 0, 10, 10}, Color::Argb(0xFF0000FF));
    ASSERT_TRUE(painter->Finish());
  }
  Picture third = window->Capture();
  EXPECT_EQ(third.ArgbAt(5, 5), 0xFF0000FFu);
  EXPECT_EQ(third.ArgbAt(20, 20), second.ArgbAt(20, 20));
  EXPECT_EQ(third.ArgbAt(60, 10), second.ArgbAt(60, 10));
}

TEST_F(PainterTest, OpaqueWindowsBlendButStayOpaque) {
  const uint32_t base = 0xFF204060, veil = 0x80FFFFFF;
  // Extended style 0 gives a window without an alpha channel, whose capture reads as opaque.
  PaintedWindow window(0, WS_POPUP, RECT{20, 20, 60, 40}, HWND(), [&](Painter& painter) {
    painter.Fill(painter.clip(), Color::Argb(base));
    painter.Fill(RECT{20, 0, 40, 20}, Color::Argb(veil), Painter::Blend::kOver);
  });
  Picture shot = window.Capture();
  EXPECT_EQ(shot.ArgbAt(5, 5), base);
  // Over(veil, base) with da = 1 keeps alpha 255; each channel becomes 255 × 0.502 + c × 0.498, so
  // 0x20 turns into about 0x90, 0x40 into 0xA0, 0x60 into 0xB0.
  EXPECT_TRUE(Near(shot.ArgbAt(30, 5), Over(veil, base), 2)) << std::hex << shot.ArgbAt(30, 5);
}

TEST_F(PainterTest, PicturesScaleWithTheirAlphaAndAnOpacity) {
  // Quadrants: opaque red, half-transparent green, transparent, opaque blue.
  const uint32_t quadrant[4] = {0xFFFF0000, 0x8000FF00, 0x00000000, 0xFF0000FF};
  std::vector<uint8_t> pixels(4 * 4 * 4);
  for (int y = 0; y < 4; ++y) {
    for (int x = 0; x < 4; ++x) {
      // The index picks the 2 × 2 quadrant: x = 3, y = 1 gives 0 × 2 + 1, the half-transparent
      // green.
      const uint32_t argb = quadrant[(y / 2) * 2 + x / 2];
      uint8_t* p = &pixels[(y * 4 + x) * 4];
      // Bytes are stored blue, green, red, alpha, the little-endian order of 0xAARRGGBB.
      p[0] = argb & 0xFF, p[1] = argb >> 8 & 0xFF, p[2] = argb >> 16 & 0xFF, p[3] = argb >> 24;
    }
  }
  const PictureView view{pixels.data(), 4, 4, 16, PixelAlpha::kStraight};
  auto window = Glass(120, 60, [&](Painter& painter) {
    EXPECT_TRUE(painter.DrawPicture(view, RECT{10, 10, 50, 50}));
    EXPECT_TRUE(painter.DrawPicture(view, RECT{70, 10, 110, 50}, 128));
  });
  Picture shot = window->Capture();
  // Each 4-pixel picture becomes 40 pixels, so each quadrant covers 20; these points are the
  // quadrant centres of the first copy, and x + 60 the same points of the second.
  const int centres[4][2] = {{20, 20}, {40, 20}, {20, 40}, {40, 40}};
  for (int i = 0; i < 4; ++i) {
    const auto [x, y] = centres[i];
    EXPECT_TRUE(Near(shot.ArgbAt(x, y), quadrant[i], 2))
        << i << ": " << std::hex << shot.ArgbAt(x, y);
    // Over a transparent destination only alpha changes: opaque red at opacity 128 expects
    // 0x80FF0000, and the transparent quadrant expects 0.
    const uint32_t half = Over(quadrant[i], 0, 128 / 255.0);
    EXPECT_TRUE(Near(shot.ArgbAt(x + 60, y), half, 3))
        << i << " at opacity 128: " << std::hex << shot.ArgbAt(x + 60, y) << " want " << half;
  }
  // Scaled edges repeat inward and stop at the destination: nothing lands outside it.
  EXPECT_EQ(shot.ArgbAt(9, 20) >> 24, 0u);
  // x = 50 is the destination's exclusive right edge, so the first pixel past it.
  EXPECT_EQ(shot.ArgbAt(50, 20) >> 24, 0u);
  EXPECT_EQ(shot.ArgbAt(20, 9) >> 24, 0u);
}

TEST_F(PainterTest, PictureViewsSayHowToReadTheirFourthByte) {
  struct Case {
    const char* name;
    PixelAlpha alpha;
    uint8_t bgra[4];
    uint32_t shown;
  };
  // The premultiplied red 100 at alpha 128 unpremultiplies to 100 × 255 / 128 ≈ 199, 0xC7; the
  // straight 200 is 0xC8 as given.
  const Case cases[] = {
      {"straight", PixelAlpha::kStraight, {0, 0, 200, 128}, 0x80C80000},
      {"premultiplied", PixelAlpha::kPremultiplied, {0, 0, 100, 128}, 0x80C70000},
      {"opaque ignores the byte", PixelAlpha::kOpaque, {0, 0, 200, 0}, 0xFFC80000},
  };
  for (const Case& c : cases) {
    // A pitch that is no multiple of four bytes takes the copying path for every mode.
    for (int pitch : {4, 6}) {
      // Two rows of one pixel each; with pitch 6 each row carries two bytes of padding after its
      // four colour bytes.
      std::vector<uint8_t> bytes(static_cast<size_t>(pitch) * 2);
      std::copy(c.bgra, c.bgra + 4, bytes.begin());
      std::copy(c.bgra, c.bgra + 4, bytes.begin() + pitch);
      const PictureView view{bytes.data(), 1, 2, pitch, c.alpha};
      auto window = Glass(20, 20, [&](Painter& painter) {
        EXPECT_TRUE(painter.DrawPicture(view, RECT{0, 0, 20, 20}));
      });
      // Both rows hold the same colour, so any pixel of the stretched 20 × 20 picture shows it.
      const uint32_t shown = window->Capture().ArgbAt(10, 10);
      EXPECT_TRUE(Near(shown, c.shown, 2))
          << c.name << " pitch " << pitch << ": " << std::hex << shown;
    }
  }
}

TEST_F(PainterTest, BrokenPictureViewsAreRefused) {
  std::vector<uint8_t> bytes(64 * 4);
  // Null data, zero width, negative height, a pitch shorter than four bytes per pixel, a negative
  // pitch, and a 20000-pixel-wide view; each must fail with kPaintBadArgument.
  const PictureView cases[] = {
      {nullptr, 4, 4, 16},      {bytes.data(), 0, 4, 16},  {bytes.data(), 4, -1, 16},
      {bytes.data(), 4, 4, 15}, {bytes.data(), 4, 4, -16}, {bytes.data(), 20000, 1, 80000},
  };
  auto window = Glass(20, 20, [&](Painter& painter) {
    for (const PictureView& view : cases) {
      auto drawn = painter.DrawPicture(view, RECT{0, 0, 20, 20});
      EXPECT_FALSE(drawn) << view.width << "x" << view.height << " pitch " << view.pitch;
      if (!drawn) {
        EXPECT_EQ(drawn.error().code, kPaintBadArgument);
      }
    }
  });
  // Zero is the transparent clear, so none of the refused views left a pixel.
  EXPECT_EQ(window->Capture().ArgbAt(10, 10), 0u);
}

TEST_F(PainterTest, TextLabelsHaveTheirColourAndShadowInsideTheirBox) {
  const RECT box{10, 5, 190, 35};
  TextStyle style;
  style.font = "DejaVu Sans Bold 14";
  style.color = Color::Argb(0xFFFFC800);
  style.shadow = TextShadow{Color::Argb(0xFF000000), 2, 2};
  auto window = Glass(200, 40, [&](Painter& painter) { painter.DrawText("Muravel", box, style); });
  Picture shot = window->Capture();

  // Each channel may be off by 8 to allow for antialiased edges.
  auto isText = [](uint32_t p) { return Near(p, 0xFFFFC800, 8); };
  auto isShadow = [](uint32_t p) { return Near(p, 0xFF000000, 8); };
  const RECT text = BoundsOf(shot, isText), shadow = BoundsOf(shot, isShadow);
  ASSERT_FALSE(text.empty()) << "no pixel in the text colour";
  ASSERT_FALSE(shadow.empty()) << "no pixel in the shadow colour";
  // The shadow is the same glyphs moved by (2, 2), partly under the text.
  EXPECT_NEAR(shadow.right, text.right + 2, 1);
  EXPECT_NEAR(shadow.bottom, text.bottom + 2, 1);
  // Every pixel with any alpha, faint edges and shadow included, must lie inside the box.
  EXPECT_TRUE(Inside(BoundsOf(shot, [](uint32_t p) { return (p >> 24) != 0; }), box));
}

TEST_F(PainterTest, TextAlignsInItsBoxAndLongLinesEndInAnEllipsis) {
  const std::string label = "A label far too long for the box it has to live in";
  TextStyle style;
  const SIZE full = MeasureText(label, style).value_or(SIZE{});
  // The third argument is the width available; with the ellipsis on, the result must fit in 100.
  const SIZE cut = MeasureText(label, style, 100).value_or(SIZE{});
  EXPECT_GT(full.cx, 100);
  EXPECT_LE(cut.cx, 100);
  EXPECT_GT(cut.cx, 60) << "the ellipsis keeps as much text as fits";
  EXPECT_EQ(cut.cy, full.cy);
  style.ellipsis = false;
  // Without the ellipsis the width limit no longer shortens the measured line.
  EXPECT_EQ(MeasureText(label, style, 100).value_or(SIZE{}).cx, full.cx);

  struct Case {
    TextAlign align;
    const char* text;
  };
  const Case cases[] = {{TextAlign::kLeft, "Ab"},
                        {TextAlign::kCenter, "Ab"},
                        {TextAlign::kRight, "Ab"},
                        {TextAlign::kCenter, label.c_str()}};
  const RECT box{20, 5, 120, 30};
  for (const Case& c : cases) {
    TextStyle caseStyle;
    caseStyle.align = c.align;
    auto window =
        Glass(140, 35, [&](Painter& painter) { painter.DrawText(c.text, box, caseStyle); });
    // Alpha above 64 leaves out faint antialiased pixels that could stray past the glyph edges.
    const RECT ink = BoundsOf(window->Capture(), [](uint32_t p) { return (p >> 24) > 64; });
    ASSERT_FALSE(ink.empty()) << c.text;
    EXPECT_TRUE(Inside(ink, box)) << c.text;
    const int width = MeasureText(c.text, caseStyle, box.width()).value_or(SIZE{}).cx;
    // Centre puts the line at box.left + (100 − width) / 2; with a width of 30 that is 20 + 35 =
    // 55. The long label is measured with the ellipsis at 100 pixels, as it is drawn.
    const int expectedLeft = c.align == TextAlign::kLeft    ? box.left
                             : c.align == TextAlign::kRight ? box.right - width
                                                            : box.left + (box.width() - width) / 2;
    // Glyph ink sits a pixel or two inside the line's logical box.
    EXPECT_NEAR(ink.left, expectedLeft, 3) << c.text << " align " << static_cast<int>(c.align);
  }
}

TEST_F(PainterTest, IconsComeFromTheInstalledThemeAtTheirOwnPixels) {
  auto file = IconTheme::Load(kIconThemeName).Find("folder", 48);
  ASSERT_TRUE(file) << file.error().message;
  auto expected = DecodePictureFile(*file);
  ASSERT_TRUE(expected);
  ASSERT_EQ(expected->width, 48);

  // The draw runs inside the window's constructor, during its first WM_PAINT, so the result is
  // kept here and checked after the capture.
  Expected<void> missing;
  auto window = Glass(120, 56, [&](Painter& painter) {
    EXPECT_TRUE(painter.DrawIcon("folder", RECT{4, 4, 52, 52}));
    // A box wider than tall gets the icon at its height, centred.
    EXPECT_TRUE(painter.DrawIcon("folder", RECT{60, 4, 116, 36}));
    missing = painter.DrawIcon("no-such-icon-anywhere", RECT{60, 40, 76, 56});
  });
  Picture shot = window->Capture();
  int compared = 0;
  for (int y = 0; y < 48; ++y) {
    for (int x = 0; x < 48; ++x) {
      // Compare as the window holds them, premultiplied, so faint edge pixels count as faint.
      const uint32_t want = Over(expected->ArgbAt(x, y), 0), got = shot.ArgbAt(x + 4, y + 4);
      const int wantAlpha = ChannelOf(want, 24), gotAlpha = ChannelOf(got, 24);
      ASSERT_NEAR(gotAlpha, wantAlpha, 1) << x << "," << y;
      for (int shift = 0; shift < 24; shift += 8) {
        // Multiplying by alpha makes faint pixels compare as faint: red 255 and 200 at alpha 10
        // become 10 and 7, within 2.
        ASSERT_NEAR(ChannelOf(got, shift) * gotAlpha / 255,
                    ChannelOf(want, shift) * wantAlpha / 255, 2)
            << x << "," << y;
      }
      // Counts the fully opaque pixels of the icon file, so the check below can show the
      // comparison covered a body of solid pixels.
      compared += wantAlpha == 255;
    }
  }
  EXPECT_GT(compared, 500) << "the icon has a body of opaque pixels";
  const RECT fitted = BoundsOf(
      shot, [](uint32_t p) { return (p >> 24) != 0; }, RECT{56, 0, 120, 38});
  // The box {60, 4, 116, 36} is 56 by 32, so a 32-pixel icon centred in it spans 60 + (56 − 32) /
  // 2 = 72 to 104.
  EXPECT_TRUE(Inside(fitted, RECT{72, 4, 104, 36}))
      << fitted.left << "," << fitted.top << " " << fitted.right << "," << fitted.bottom;
  EXPECT_GT(fitted.width(), 24) << "the 32-pixel icon fills most of its square";

  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code, kPaintIconNotFound);
  EXPECT_NE(missing.error().message.find("no-such-icon-anywhere"), std::string::npos);
  // (68, 48) lies inside the box given for the missing icon.
  EXPECT_EQ(shot.ArgbAt(68, 48) >> 24, 0u) << "a missing icon draws nothing";
}

TEST_F(PainterTest, OpeningNeedsAWindowAndAnEmptyClipDrawsNothing) {
  auto window = Glass(
      20, 20, [](Painter& painter) { painter.Fill(painter.clip(), Color::Argb(0xFF102030)); });
  // The window is 20 × 20, so this rectangle lies wholly outside it and the painter's clip comes
  // out empty.
  auto outside = Painter::Open(window->hwnd(), RECT{30, 30, 60, 60});
  ASSERT_TRUE(outside);
  EXPECT_TRUE(outside->clip().empty());
  outside->Fill(RECT{0, 0, 20, 20}, kTransparent);
  EXPECT_TRUE(outside->Finish());
  // The fill through the empty clip left the earlier colour in place.
  EXPECT_EQ(window->Capture().ArgbAt(5, 5), 0xFF102030u);

  HWND gone = window->hwnd();
  // Resetting destroys the window through PaintedWindow's destructor, leaving gone a handle to no
  // window.
  window.reset();
  auto refused = Painter::Open(gone, RECT{0, 0, 10, 10});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, kPaintNoWindow);
}

}  // namespace
}  // namespace mv::paint::testing
