#include "common/colour/recolour.h"

#include <algorithm>
#include <cmath>

#include "common/store/settings_store.h"

namespace mv::colour {
namespace {

constexpr std::string_view kColoursIni = "Colours";

// A hue below 0 or above 359 is brought back by one turn, once.
double WrapHue(double hue) {
  if (hue < 0) return hue + 360;
  if (hue > 359) return hue - 360;
  return hue;
}

// The channel value of the hue model's piecewise ramp at hue h, times 255, truncated.
uint8_t Channel(double m1, double m2, double h) {
  while (h < 0) h += 360;
  while (h >= 360) h -= 360;
  double value = m1;
  if (h < 60) {
    value = m1 + (m2 - m1) * h / 60;
  } else if (h < 180) {
    value = m2;
  } else if (h < 240) {
    value = m1 + (m2 - m1) * (240 - h) / 60;
  }
  return static_cast<uint8_t>(static_cast<int>(value * 255));
}

double ScaleSaturation(double saturation, int satScale) {
  if (satScale == 128) return saturation;
  return std::clamp(saturation * satScale / 128, 0.0, 1.0);
}

// What every pixel pass needs: the settings resolved into the base hue, shift and range.
struct Pass {
  const RecolourSettings& settings;
  double base = 0;
  double shift = 0;
  double range = 0;
};

int EffectiveRange(const RecolourSettings& settings) {
  int range = settings.range;
  if (settings.onlyColoured == 1 || settings.autoRange != 1) return range;
  if (range <= 16) return 32;
  if (range <= 32) return 64;
  return 128;
}

uint8_t ToByte(double value) { return static_cast<uint8_t>(static_cast<int>(value)); }

// Colours near the base hue fade to their grey with distance; the rest turn grey.
Rgb KeepOnlyColoured(const Pass& pass, Rgb old) {
  Hsl hsl = RgbToHsl(old);
  double distance = HueDistance(pass.base, hsl.hue);
  hsl.saturation = 0;
  Rgb grey = HslToRgb(hsl);
  if (distance > pass.range) return grey;
  // A stored range of 0 leaves only the exact base hue, which keeps its colour.
  double w = distance == 0 ? 0 : distance / pass.range;
  auto blend = [w](uint8_t was, uint8_t g) {
    return ToByte(static_cast<int>(was * (1 - w)) % 256 + g * w);
  };
  return {blend(old.red, grey.red), blend(old.green, grey.green), blend(old.blue, grey.blue)};
}

// Smart mode with the widened range: the new hue blends in, fully at the base hue.
Rgb RecolourNearBlended(const Pass& pass, Rgb old) {
  Hsl hsl = RgbToHsl(old);
  double distance = HueDistance(pass.base, hsl.hue);
  if (distance > pass.range) return old;
  hsl.hue = WrapHue(pass.settings.hue);
  hsl.saturation = ScaleSaturation(hsl.saturation, pass.settings.satScale);
  Rgb fresh = HslToRgb(hsl);
  double w = distance / pass.range;
  auto blend = [w](uint8_t was, uint8_t now) {
    return ToByte(static_cast<int>(was * w) % 256 + now * (1 - w));
  };
  return {blend(old.red, fresh.red), blend(old.green, fresh.green), blend(old.blue, fresh.blue)};
}

// Smart mode with the range as stored: near hues move by the shift.
Rgb ShiftNear(const Pass& pass, Rgb old) {
  Hsl hsl = RgbToHsl(old);
  if (HueDistance(pass.base, hsl.hue) > pass.range) return old;
  hsl.hue = WrapHue(hsl.hue + pass.shift);
  hsl.saturation = ScaleSaturation(hsl.saturation, pass.settings.satScale);
  return HslToRgb(hsl);
}

// Colourise: one hue for everything but pure magenta, lightness kept.
Rgb Colourise(const Pass& pass, Rgb old) {
  if (old == Rgb{255, 0, 255}) return old;
  Hsl hsl = RgbToHsl(old);
  hsl.hue = WrapHue(pass.settings.hue);
  hsl.saturation = ScaleSaturation(hsl.saturation, pass.settings.satScale);
  return HslToRgb(hsl);
}

using PixelRule = Rgb (*)(const Pass&, Rgb);

PixelRule RuleFor(const RecolourSettings& settings) {
  if (settings.onlyColoured == 1) return KeepOnlyColoured;
  if (settings.smartRecolouring != 1) return Colourise;
  return settings.autoRange == 1 ? RecolourNearBlended : ShiftNear;
}

}  // namespace

Hsl RgbToHsl(Rgb rgb) {
  const int r = rgb.red, g = rgb.green, b = rgb.blue;
  const int max = std::max({r, g, b});
  const int min = std::min({r, g, b});
  Hsl hsl;
  if (max == min) {
    hsl.lightness = min / 255.0;
    return hsl;
  }
  const int sum = max + min;
  const int d = max - min;
  hsl.lightness = sum / 510.0;
  hsl.saturation =
      hsl.lightness <= 0.5 ? static_cast<double>(d) / sum : static_cast<double>(d) / (510 - sum);
  // Ties go to red, then green, then blue.
  double hue;
  if (b > std::max(r, g)) {
    hue = (r - g) * 60.0 / d + 240;
  } else if (g > r) {
    hue = (b - r) * 60.0 / d + 120;
  } else {
    hue = (g - b) * 60.0 / d + 360;
  }
  if (hue >= 360) hue -= 360;
  hsl.hue = hue;
  return hsl;
}

Rgb HslToRgb(const Hsl& hsl) {
  const double l = hsl.lightness, s = hsl.saturation;
  if (s == 0) {
    uint8_t grey = ToByte(l * 255);
    return {grey, grey, grey};
  }
  const double m2 = l <= 0.5 ? l * (1 + s) : l + s - l * s;
  const double m1 = 2 * l - m2;
  return {Channel(m1, m2, hsl.hue + 120), Channel(m1, m2, hsl.hue), Channel(m1, m2, hsl.hue - 120)};
}

double HueDistance(double base, double hue) {
  double d = std::fabs(std::trunc(base - hue));
  if (d > 180) d = std::fabs(d - 360);
  return d;
}

std::string ColourSectionName(std::string_view picturePath) {
  std::string section(picturePath);
  std::replace(section.begin(), section.end(), '/', '_');
  return section;
}

RecolourSettings ReadRecolourSettings(std::string_view picturePath) {
  const std::string section = ColourSectionName(picturePath);
  RecolourSettings s;
  auto read = [&](std::string_view key, int fallback) {
    return ReadIniSetting(section, key, fallback, kColoursIni);
  };
  s.hue = read("Hue", s.hue);
  if (s.hue == kRecolourOff) return s;
  s.smartRecolouring = read("SmartRecolouring", s.smartRecolouring);
  s.onlyColoured = read("OnlyColoured", s.onlyColoured);
  s.satScale = read("SatScale", s.satScale);
  s.base = read("Base", s.base);
  s.autoRange = read("AutoRange", s.autoRange);
  s.range = read("Range", s.range);
  return s;
}

void Recolour(uint8_t* pixels, int width, int height, size_t pitch,
              const RecolourSettings& settings) {
  if (width <= 0 || height <= 0 || settings.hue == kRecolourOff) return;
  const bool smart = settings.smartRecolouring == 1;
  Pass pass{settings};
  pass.base = settings.onlyColoured == 1 ? settings.hue : settings.base;
  pass.shift = smart ? settings.hue - pass.base : settings.hue;
  pass.range = EffectiveRange(settings);
  const PixelRule rule = RuleFor(settings);
  // Runs of equal pixels are common in drawn pictures: each colour is worked out once per run.
  Rgb last{}, lastResult{};
  bool haveLast = false;
  for (int y = 0; y < height; ++y) {
    uint8_t* p = pixels + static_cast<size_t>(y) * pitch;
    for (int x = 0; x < width; ++x, p += 4) {
      const Rgb old{p[2], p[1], p[0]};
      if (!haveLast || !(old == last)) {
        last = old;
        lastResult = rule(pass, old);
        haveLast = true;
      }
      p[0] = lastResult.blue;
      p[1] = lastResult.green;
      p[2] = lastResult.red;
    }
  }
}

void RecolourPicture(uint8_t* pixels, int width, int height, size_t pitch,
                     std::string_view picturePath) {
  Recolour(pixels, width, height, pitch, ReadRecolourSettings(picturePath));
}

}  // namespace mv::colour
