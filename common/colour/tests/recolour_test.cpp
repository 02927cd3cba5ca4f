/*
 * Tests the recolouring against values worked by hand. The helpers pack colours into blue, green,
 * red, alpha bytes, run Recolour over a single row and unpack the result. The cases cover the hue
 * model conversions, hue distance, every mode's pixel rule, saturation scaling, row padding and
 * alpha, and settings read from the store. Expected bytes include the code's truncations, so any
 * change to the arithmetic's order shows up here.
 */
#include "common/colour/recolour.h"

#include <gtest/gtest.h>

#include <vector>

#include "common/store/settings_store.h"
#include "platform/base/testing/private_home.h"

namespace mv::colour {
namespace {

// Byte order matches what Recolour reads: p[0] blue, p[1] green, p[2] red, then alpha, which
// Recolour leaves as it is.
std::vector<uint8_t> Row(const std::vector<Rgb>& colours, uint8_t alpha = 255) {
  std::vector<uint8_t> bytes;
  for (const Rgb& c : colours) bytes.insert(bytes.end(), {c.blue, c.green, c.red, alpha});
  return bytes;
}

// One row, so the pitch is just the row's byte size; alpha is dropped on the way back.
std::vector<Rgb> Recoloured(const std::vector<Rgb>& colours, const RecolourSettings& settings) {
  std::vector<uint8_t> bytes = Row(colours);
  Recolour(bytes.data(), static_cast<int>(colours.size()), 1, bytes.size(), settings);
  std::vector<Rgb> out;
  for (size_t i = 0; i < bytes.size(); i += 4)
    out.push_back({bytes[i + 2], bytes[i + 1], bytes[i]});
  return out;
}

TEST(Recolour, HueModelConversions) {
  struct Case {
    Rgb rgb;
    Hsl hsl;
  };
  // For {200, 40, 40}: max 200, min 40, sum 240, d 160, lightness 240/510 (at most 0.5) so
  // saturation 160/240; red leads, giving (40 - 40) * 60 / 160 + 360, which wraps to hue 0.
  const Case cases[] = {
      {{200, 40, 40}, {240 / 510.0, 160 / 240.0, 0}},
      {{40, 200, 40}, {240 / 510.0, 160 / 240.0, 120}},
      {{255, 0, 255}, {0.5, 1, 300}},  // red and blue tie: red holds the maximum
      {{255, 255, 0}, {0.5, 1, 60}},   // red and green tie: red again, 420 wraps to 60
      {{255, 136, 0}, {0.5, 1, 32}},
      {{128, 128, 128}, {128 / 255.0, 0, 0}},
  };
  for (const Case& c : cases) {
    Hsl hsl = RgbToHsl(c.rgb);
    EXPECT_DOUBLE_EQ(hsl.lightness, c.hsl.lightness);
    EXPECT_DOUBLE_EQ(hsl.saturation, c.hsl.saturation);
    EXPECT_DOUBLE_EQ(hsl.hue, c.hsl.hue);
  }
  // With lightness 0.5 and saturation 1, m2 = 1 and m1 = 0, so green at hue 120 is m2 and red
  // (240) and blue (0) are m1.
  EXPECT_EQ(HslToRgb({0.5, 1, 120}), (Rgb{0, 255, 0}));
  // A saturation of 0 takes the grey path, so the hue of 77 plays no part.
  EXPECT_EQ(HslToRgb({128 / 255.0, 0, 77}), (Rgb{128, 128, 128}));
}

TEST(Recolour, HueDistanceGoesTheShortWayRound) {
  EXPECT_EQ(HueDistance(350, 10), 20);
  EXPECT_EQ(HueDistance(10, 350), 20);
  EXPECT_EQ(HueDistance(0, 180), 180);
  // 0 - 190.5 truncates to -190, so the distance is 190, which is more than 180 and becomes 170.
  EXPECT_EQ(HueDistance(0, 190.5), 170);  // the difference is truncated before the turn
}

// Worked by hand from the hue model's arithmetic, truncations included.
TEST(Recolour, EveryModeOnGoldenPixels) {
  RecolourSettings off;
  RecolourSettings smart;  // base 0, blended, range 10 widened to 32
  smart.hue = 120;
  smart.range = 10;
  RecolourSettings smartWide = smart;  // range 40 widened to 128
  smartWide.hue = 240;
  smartWide.range = 40;
  RecolourSettings shift = smart;  // the range as stored, hues moved by 120
  shift.autoRange = 0;
  shift.range = 90;
  RecolourSettings colourise;
  colourise.hue = 200;
  colourise.smartRecolouring = 0;
  RecolourSettings greyed = colourise;
  greyed.satScale = 0;
  RecolourSettings onlyGreen;
  onlyGreen.hue = 120;
  onlyGreen.onlyColoured = 1;
  RecolourSettings onlyExact = onlyGreen;
  onlyExact.range = 0;

  // Settings are held by reference; the locals above outlive the array.
  struct Case {
    const char* what;
    const RecolourSettings& settings;
    std::vector<Rgb> in, out;
  };
  // At the edge, {255, 136, 0} has hue 32, exactly the widened range, so w = 1 and the old colour
  // comes back whole. Colourise's repeated {10, 20, 30} exercises the per-run cache.
  const Case cases[] = {
      {"off", off, {{200, 40, 40}, {1, 2, 3}}, {{200, 40, 40}, {1, 2, 3}}},
      // 200 * 0.7843... lands a hair under 200 in doubles: the channel truncates to 199.
      {"smart, at the base hue", smart, {{200, 40, 40}}, {{40, 199, 40}}},
      // Hue 20 is 20 from the base: w = 20/32 of the old colour stays.
      {"smart, blended", smart, {{255, 85, 0}}, {{159, 148, 0}}},
      {"smart, outside 32", smart, {{255, 170, 0}}, {{255, 170, 0}}},
      {"smart, at the edge", smart, {{255, 136, 0}}, {{255, 136, 0}}},
      {"smart, range 40 is 128", smartWide, {{170, 255, 0}}, {{106, 159, 95}}},
      {"shift", shift, {{200, 40, 40}, {170, 255, 0}}, {{40, 199, 40}, {0, 170, 255}}},
      {"shift, outside", shift, {{40, 40, 200}}, {{40, 40, 200}}},
      {"colourise",
       colourise,
       {{200, 40, 40}, {10, 20, 30}, {10, 20, 30}},
       {{40, 146, 199}, {10, 23, 30}, {10, 23, 30}}},
      {"colourise keeps grey and magenta",
       colourise,
       {{128, 128, 128}, {255, 0, 255}},
       {{128, 128, 128}, {255, 0, 255}}},
      {"saturation 0", greyed, {{200, 40, 40}}, {{120, 120, 120}}},
      {"only coloured",
       onlyGreen,
       {{0, 255, 0}, {255, 255, 0}, {200, 40, 40}},
       {{0, 255, 0}, {169, 169, 84}, {120, 120, 120}}},
      {"only coloured, range 0",
       onlyExact,
       {{0, 255, 0}, {200, 40, 40}},
       {{0, 255, 0}, {120, 120, 120}}},
  };
  for (const Case& c : cases) EXPECT_EQ(Recoloured(c.in, c.settings), c.out) << c.what;
}

TEST(Recolour, SaturationScaleIsClampedAndOnlyChangesWhenNot128) {
  RecolourSettings doubled;
  doubled.hue = 200;
  doubled.smartRecolouring = 0;
  doubled.satScale = 256;
  // S = 50/250 doubled to 0.4: the hue moves and the colour gets stronger.
  EXPECT_EQ(Recoloured({{150, 100, 100}}, doubled), (std::vector<Rgb>{{75, 141, 174}}));
  doubled.satScale = 100000;  // clamped to 1
  EXPECT_EQ(Recoloured({{150, 100, 100}}, doubled), (std::vector<Rgb>{{0, 166, 250}}));
}

TEST(Recolour, KeepsAlphaAndRowPadding) {
  RecolourSettings colourise;
  colourise.hue = 200;
  colourise.smartRecolouring = 0;
  // Two rows of one pixel each, 8 bytes apart: the padding must not be touched.
  std::vector<uint8_t> bytes = {40, 40, 200, 7, 0xAA, 0xBB, 0xCC, 0xDD,
                                40, 40, 200, 9, 0xAA, 0xBB, 0xCC, 0xDD};
  // Width 1 with a pitch of 8 leaves four padding bytes after each pixel.
  Recolour(bytes.data(), 1, 2, 8, colourise);
  const std::vector<uint8_t> expected = {199, 146, 40, 7, 0xAA, 0xBB, 0xCC, 0xDD,
                                         199, 146, 40, 9, 0xAA, 0xBB, 0xCC, 0xDD};
  EXPECT_EQ(bytes, expected);
  // A width of 0 returns before any pixel is read.
  Recolour(bytes.data(), 0, 2, 8, colourise);  // nothing to do, and no division by zero
  EXPECT_EQ(bytes, expected);
}

TEST(Recolour, SettingsComeFromThePicturesOwnSection) {
  testing::PrivateHome home("colour-test");
  const std::string picture = "/home/ann/Pictures/red.png";
  EXPECT_EQ(ColourSectionName(picture), "_home_ann_Pictures_red.png");
  std::vector<uint8_t> bytes = Row({{200, 40, 40}});
  RecolourPicture(bytes.data(), 1, 1, 4, picture);
  EXPECT_EQ(bytes, Row({{200, 40, 40}})) << "a picture without settings is left alone";

  // Only Hue and SmartRecolouring are written; every other key falls back to its default.
  WriteIniSetting(ColourSectionName(picture), "Hue", "200", "Colours");
  WriteIniSetting(ColourSectionName(picture), "SmartRecolouring", "0", "Colours");
  RecolourSettings read = ReadRecolourSettings(picture);
  EXPECT_EQ(read.hue, 200);
  EXPECT_EQ(read.smartRecolouring, 0);
  // Range was never written, so it stays at the default of 90.
  EXPECT_EQ(read.range, 90);
  RecolourPicture(bytes.data(), 1, 1, 4, picture);
  EXPECT_EQ(bytes, Row({{40, 146, 199}}));
  // A path with no Hue key reads as kRecolourOff, and ReadRecolourSettings stops there.
  EXPECT_EQ(ReadRecolourSettings("/home/ann/Pictures/other.png").hue, kRecolourOff);
}

}  // namespace
}  // namespace mv::colour
