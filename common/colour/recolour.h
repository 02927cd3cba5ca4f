#pragma once

// Recolouring of still pictures in the hue-saturation-lightness model: hues shifted near a base
// hue, the whole picture set to one hue, or everything but the colours near one hue turned grey,
// with an optional change of saturation. It runs once per picture load, on the processor, over
// 32-bit pixels stored as blue, green, red, alpha; alpha is never changed.
//
// The arithmetic is kept exactly as the colour page's users know it, truncations included, in
// double precision and without fused multiply-adds (the file is built with -ffp-contract=off),
// so a result is the same byte on every machine: the colour page's preview and the engine's
// picture must never differ by one.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/base/export.h"

namespace mv::colour {

// One picture's recolouring, as the colour page stores it (defaults: off).
struct RecolourSettings {
  int hue = -20;             // target hue in degrees; -20 switches recolouring off
  int smartRecolouring = 1;  // 1: change only the hues near `base`; else colourise everything
  int onlyColoured = 0;      // 1: keep the colours near `hue`, turn the rest grey
  int satScale = 128;        // saturation in 1/128 steps (128 leaves it alone)
  int base = 0;              // the hue smart mode picks out
  int autoRange = 1;         // 1: smart mode widens the range to a step and blends by distance
  int range = 90;            // hue distance in degrees that counts as near
};

inline constexpr int kRecolourOff = -20;

// Lightness and saturation in 0..1, hue in degrees, 0 <= hue < 360.
struct Hsl {
  double lightness = 0;
  double saturation = 0;
  double hue = 0;
};

struct Rgb {
  uint8_t red = 0;
  uint8_t green = 0;
  uint8_t blue = 0;
  bool operator==(const Rgb&) const = default;
};

MV_EXPORT Hsl RgbToHsl(Rgb rgb);
MV_EXPORT Rgb HslToRgb(const Hsl& hsl);

// The distance of two hues in whole degrees, at most 180 (350 and 10 are 20 apart).
MV_EXPORT double HueDistance(double base, double hue);

// The settings key of a picture's recolouring: its full path with every '/' turned into '_',
// a section of the ini file "Colours" in the settings store.
MV_EXPORT std::string ColourSectionName(std::string_view picturePath);
MV_EXPORT RecolourSettings ReadRecolourSettings(std::string_view picturePath);

// Transforms width x height pixels in place; rows start `pitch` bytes apart (at least width * 4).
MV_EXPORT void Recolour(uint8_t* pixels, int width, int height, size_t pitch,
                        const RecolourSettings& settings);

// Reads the picture's settings and transforms its pixels; a picture without settings is left
// as it is.
MV_EXPORT void RecolourPicture(uint8_t* pixels, int width, int height, size_t pitch,
                               std::string_view picturePath);

}  // namespace mv::colour
