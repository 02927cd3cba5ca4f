#pragma once

// Still pictures: decoding JPEG, PNG, BMP, GIF (first frame) and TGA into 32-bit BGRA pixels,
// scaling them, and encoding BMP and PNG.
//
// A picture's format is told by its content, never by its name: a PNG called "a.jpg" is a PNG.
// JPEG, PNG, BMP and GIF carry magic bytes; TGA has none and is recognised last, by a header
// that makes sense as a TGA header.
//
// Pictures come from outside (packages, wallpaper folders), so every size is checked against
// the caps of DecodeOptions before anything is allocated for the pixels, and a damaged or
// hostile picture gives an Error, never a crash. Every function here is safe to call from
// several threads at once.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/expected.h"
#include "platform/base/export.h"

namespace mv {

// Pixels in memory order B, G, R, A (8 bits each), straight (not premultiplied) alpha, rows
// top-down, each row `pitch` bytes apart (at least width * 4; pictures made here use exactly
// width * 4, but code reading a Picture honours pitch).
struct Picture {
  int width = 0;
  int height = 0;
  int pitch = 0;
  std::vector<uint8_t> pixels;

  bool empty() const { return width <= 0 || height <= 0; }
  uint8_t* Row(int y) { return pixels.data() + static_cast<size_t>(y) * pitch; }
  const uint8_t* Row(int y) const { return pixels.data() + static_cast<size_t>(y) * pitch; }
  // The pixel at (x, y) as 0xAARRGGBB.
  uint32_t ArgbAt(int x, int y) const {
    const uint8_t* p = Row(y) + static_cast<size_t>(x) * 4;
    return uint32_t{p[3]} << 24 | uint32_t{p[2]} << 16 | uint32_t{p[1]} << 8 | p[0];
  }
};

enum class PictureFormat { kUnknown, kJpeg, kPng, kBmp, kGif, kTga };

// Error codes of this module (Error::code); file errors carry their errno value instead.
enum PictureErrorCode : int {
  kPictureNotRecognised = 2001,  // no known format: not a picture, or one we do not read
  kPictureTooLarge = 2002,       // above a size cap
  kPictureDamaged = 2003,        // recognised, but its data is broken or truncated
  kPictureBadArgument = 2004,    // an empty picture or nonsensical sizes were passed in
  kPictureCodecFailed = 2005,    // the codec library could not be set up
};

// What a picture's header says, read without decoding it.
struct PictureInfo {
  PictureFormat format = PictureFormat::kUnknown;
  int width = 0;
  int height = 0;
};

struct DecodeOptions {
  // Caps on the picture's own size, checked against its header before decoding starts, so a
  // small file that claims a huge picture costs nothing. Each use passes the caps of what it
  // shows (a preview, an animation frame) through Within; the defaults are those of still
  // backgrounds: they admit any real wallpaper (8K and well beyond) and refuse a header that
  // would make the decoder allocate gigabytes.
  int maxWidth = 16384;
  int maxHeight = 16384;
  int64_t maxPixels = int64_t{64} << 20;

  // Options whose caps are a box of maxWidth x maxHeight (and its area).
  static DecodeOptions Within(int maxWidth, int maxHeight) {
    DecodeOptions options;
    options.maxWidth = maxWidth;
    options.maxHeight = maxHeight;
    options.maxPixels = int64_t{maxWidth} * maxHeight;
    return options;
  }

  // When both are above 0, the picture is scaled to fit inside this box keeping its aspect
  // ratio (at least 1 pixel each way). JPEG is then decoded at a reduced resolution where the
  // codec offers one, which makes thumbnails of big photographs cheap.
  int scaleToFitWidth = 0;
  int scaleToFitHeight = 0;
  // Whether a picture smaller than the box is enlarged to fit it (thumbnail grids want this;
  // a cache of "at most this size" does not).
  bool enlargeToFit = false;
};

// The format of bytes by content, or kUnknown.
MV_EXPORT PictureFormat DetectPictureFormat(std::string_view bytes);
// "JPEG", "PNG", "BMP", "GIF", "TGA" or "unknown".
MV_EXPORT const char* PictureFormatName(PictureFormat format);

// Format and size from the header alone. Fails for unknown formats and headers that give no
// sane size (zero or negative sides); does not apply the caps.
MV_EXPORT Expected<PictureInfo> ProbePicture(std::string_view bytes);
MV_EXPORT Expected<PictureInfo> ProbePictureFile(const std::string& path);

// Decodes a whole picture held in memory (for example a preview inside a package). GIF gives its
// first frame. A 32-bit bitmap whose fourth bytes are all zero reads as opaque: most writers
// leave that byte unused, so only a bitmap that sets it somewhere is taken to carry alpha.
MV_EXPORT Expected<Picture> DecodePicture(std::string_view bytes,
                                          const DecodeOptions& options = {});
MV_EXPORT Expected<Picture> DecodePicture(const uint8_t* data, size_t size,
                                          const DecodeOptions& options = {});
// Decodes a picture file. Its header is checked against the caps before the file is read
// whole; files above 256 MiB are refused unread.
MV_EXPORT Expected<Picture> DecodePictureFile(const std::string& path,
                                              const DecodeOptions& options = {});

// A new picture of the given size, every pixel transparent black. Fails above the default
// caps of DecodeOptions or for sides below 1.
MV_EXPORT Expected<Picture> MakePicture(int width, int height);

// The largest size with source's aspect ratio that fits in the box (each side at least 1).
// Without enlarge, a source that already fits keeps its own size.
struct PictureSize {
  int width = 0;
  int height = 0;
};
MV_EXPORT PictureSize FitInside(int width, int height, int boxWidth, int boxHeight,
                                bool enlarge = true);

// A copy of source resampled to exactly width x height (bicubic; alpha is resampled like the
// colours).
MV_EXPORT Expected<Picture> ScalePicture(const Picture& source, int width, int height);

// Lays picture over an opaque colour (0xRRGGBB; the alpha byte is ignored): the result is
// opaque everywhere, as a picture drawn on that background would look.
MV_EXPORT void ComposeOverColour(Picture& picture, uint32_t rgb);

// Encoders. BMP: Windows bitmap, BITMAPFILEHEADER + 40-byte BITMAPINFOHEADER, 32 bits per pixel
// BI_RGB, rows bottom-up, the fourth byte of each pixel holding alpha. PNG: 8-bit RGBA.
// The results are the file's bytes.
MV_EXPORT Expected<std::string> EncodeBmp(const Picture& picture);
MV_EXPORT Expected<std::string> EncodePng(const Picture& picture);

// Encodes and writes a file atomically (temporary name and rename): a failed save leaves the
// previous file as it was.
MV_EXPORT Expected<void> SaveBmp(const Picture& picture, const std::string& path);
MV_EXPORT Expected<void> SavePng(const Picture& picture, const std::string& path);

}  // namespace mv
