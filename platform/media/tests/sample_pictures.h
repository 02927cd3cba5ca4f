#pragma once

// Writers of test pictures in the formats the media layer reads but does not write. They are
// independent of the decoders under test: GIF and TGA are written by hand, JPEG by FFmpeg's
// encoder. Used by the tests and by the fuzz seed writer.

#include <string>
#include <vector>

#include "platform/media/picture.h"

namespace mv::testing {

// A picture whose every pixel differs from its neighbours in each channel, alpha included
// (so swapped channels, flipped rows or a wrong pitch all show).
Picture PatternPicture(int width, int height, bool opaque = false);

// A smooth opaque picture (JPEG reproduces it closely).
Picture GradientPicture(int width, int height);

// Halves of two solid colours (0xAARRGGBB), left and right.
Picture SplitPicture(int width, int height, uint32_t left, uint32_t right);

// Baseline JPEG at the given quality scale (2 = best .. 31), 4:2:0.
std::string MakeJpeg(const Picture& picture, int quality = 2);

// A GIF holding the frames in order, all of the first frame's size. Pixels must be opaque or
// fully transparent and use at most 255 distinct colours over all frames.
std::string MakeGif(const std::vector<Picture>& frames);

// TGA: 32 bits (with alpha) or 24 bits, raw or run-length coded, rows bottom-up unless
// topDown. greyTga writes an 8-bit grey picture from the green channel.
std::string MakeTga(const Picture& picture, int bits, bool rle, bool topDown);
std::string MakeGreyTga(const Picture& picture);

// A black 8-bit grey PNG of any size, written by hand without holding its pixels: its data is one
// deflate block of repeats, so even 8192 x 8192 takes a few hundred kilobytes. The small file
// that claims a huge picture, as hostile previews and frames do.
std::string MakeBlankPng(uint32_t width, uint32_t height);

// The program that writes what nothing of ours writes (and the speed our decoders are held
// against): /usr/bin/ffmpeg run with these arguments, quietly, overwriting its output, waited
// for at most two minutes. Whether it ran and succeeded.
inline constexpr const char* kFfmpegProgram = "/usr/bin/ffmpeg";
bool RunFfmpeg(std::vector<std::string> arguments);

}  // namespace mv::testing
