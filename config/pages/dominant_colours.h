// The colours a picture is mostly made of, offered by the colour page as the hues to recolour.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace mv::config {

struct DominantColour {
  int hue = 0;    // degrees, 0..359: the middle of the colour's span of hues
  int range = 0;  // degrees, 20..100: half the span, the hue distance that counts as this colour
  bool operator==(const DominantColour&) const = default;
};

inline constexpr int kMaxDominantColours = 5;

// Up to five dominant colours of width x height pixels stored as blue, green, red, alpha, rows
// `pitch` bytes apart, strongest first. Grey pixels (channels within 5 of each other) have no
// hue and count for nothing, so a grey picture has none. Hues are weighed by saturation and
// gathered on a circle of 4-degree bins, so a colour on both sides of 0 degrees stays one colour.
std::vector<DominantColour> DominantColours(const uint8_t* pixels, int width, int height,
                                            size_t pitch);

// Where the hue slider settles: a position just below 0 is neither a hue nor "off", so it moves
// to 0 when it is nearer 0 and to -20 (off) otherwise.
int SnappedHue(int position);

}  // namespace mv::config
