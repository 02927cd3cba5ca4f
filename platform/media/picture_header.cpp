// Recognising a picture and reading its size from the header, without decoding anything.
// This is the first line of defence for the size caps: a header is read by hand here, so a
// hostile size is refused before any codec sees the data.

#include <climits>
#include <cstring>

#include "platform/media/picture.h"
#include "platform/media/picture_internal.h"

namespace mv {
namespace {

const uint8_t* Bytes(std::string_view s) { return reinterpret_cast<const uint8_t*>(s.data()); }

uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
uint32_t Le32(const uint8_t* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}
uint16_t Be16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }
uint32_t Be32(const uint8_t* p) {
  return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | uint32_t{p[3]};
}

constexpr uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};

// Sizes a BITMAPFILEHEADER may be followed by: the OS/2 core header and the Windows
// BITMAPINFOHEADER with its later extensions.
bool IsBmpInfoHeaderSize(uint32_t size) {
  return size == 12 || size == 40 || size == 52 || size == 56 || size == 64 || size == 108 ||
         size == 124;
}

bool IsBmp(std::string_view b) {
  return b.size() >= 18 && b[0] == 'B' && b[1] == 'M' && IsBmpInfoHeaderSize(Le32(Bytes(b) + 14));
}

// TGA has no signature, so a header is accepted only when every field agrees with the kinds
// of TGA we read: true colour (types 2 and 10) at 15, 16, 24 or 32 bits, grey (3 and 11) at
// 8 bits or colour-mapped (1 and 9) at 8 bits with its map, a colour map that is either absent
// or fully described, and a pixel data area that fits the file for uncompressed pictures.
// Anything else is left unrecognised rather than guessed.
bool IsTga(std::string_view b) {
  if (b.size() < 18) return false;
  const uint8_t* h = Bytes(b);
  const unsigned idLength = h[0], mapType = h[1], type = h[2];
  const unsigned mapLength = Le16(h + 5), mapDepth = h[7];
  const unsigned width = Le16(h + 12), height = Le16(h + 14), depth = h[16], descriptor = h[17];
  const bool trueColour =
      (type == 2 || type == 10) && (depth == 15 || depth == 16 || depth == 24 || depth == 32);
  const bool grey = (type == 3 || type == 11) && depth == 8;
  const bool mapped = (type == 1 || type == 9) && depth == 8 && mapType == 1;
  if (!trueColour && !grey && !mapped) return false;
  if (mapType > 1) return false;
  if (mapType == 0 && mapLength != 0) return false;
  if (mapType == 1 &&
      (mapLength == 0 || (mapDepth != 15 && mapDepth != 16 && mapDepth != 24 && mapDepth != 32)))
    return false;
  if (width == 0 || height == 0) return false;
  if ((descriptor & 0xc0) != 0) return false;  // interleaving: long obsolete, never written
  if ((descriptor & 0x0f) > 8) return false;   // more alpha bits than a pixel holds
  const uint64_t mapBytes = mapType ? uint64_t{mapLength} * ((mapDepth + 7) / 8) : 0;
  const uint64_t dataStart = 18 + idLength + mapBytes;
  if (type <= 3) return dataStart + uint64_t{width} * height * ((depth + 7) / 8) <= b.size();
  return dataStart < b.size();
}

Error Damaged(const char* format, const char* what) {
  return Error{kPictureDamaged, std::string(format) + " header: " + what};
}

Expected<PictureInfo> ProbePng(std::string_view b) {
  // The signature, then IHDR, which the format requires to come first.
  if (b.size() < 8 + 8 + 13 || Be32(Bytes(b) + 8) != 13 || std::memcmp(b.data() + 12, "IHDR", 4))
    return Damaged("PNG", "no image header chunk");
  const uint32_t width = Be32(Bytes(b) + 16), height = Be32(Bytes(b) + 20);
  if (width == 0 || height == 0 || width > INT_MAX || height > INT_MAX)
    return Damaged("PNG", "impossible size");
  return PictureInfo{PictureFormat::kPng, static_cast<int>(width), static_cast<int>(height)};
}

Expected<PictureInfo> ProbeBmp(std::string_view b) {
  const uint8_t* h = Bytes(b);
  const uint32_t infoSize = Le32(h + 14);
  int64_t width = 0, height = 0;
  if (infoSize == 12) {
    if (b.size() < 26) return Damaged("BMP", "truncated");
    width = Le16(h + 18);
    height = Le16(h + 20);
  } else {
    if (b.size() < 26) return Damaged("BMP", "truncated");
    width = static_cast<int32_t>(Le32(h + 18));
    height = static_cast<int32_t>(Le32(h + 22));
    if (height < 0) height = -height;  // a negative height means rows stored top-down
  }
  if (width <= 0 || height <= 0 || width > INT_MAX || height > INT_MAX)
    return Damaged("BMP", "impossible size");
  return PictureInfo{PictureFormat::kBmp, static_cast<int>(width), static_cast<int>(height)};
}

Expected<PictureInfo> ProbeGif(std::string_view b) {
  if (b.size() < 10) return Damaged("GIF", "truncated");
  const int width = Le16(Bytes(b) + 6), height = Le16(Bytes(b) + 8);
  if (width == 0 || height == 0) return Damaged("GIF", "impossible size");
  return PictureInfo{PictureFormat::kGif, width, height};
}

// Start-of-frame markers carry the size: C0 to CF, except C4 (Huffman tables), C8 (reserved)
// and CC (arithmetic coding conditions).
bool IsStartOfFrame(uint8_t marker) {
  return marker >= 0xc0 && marker <= 0xcf && marker != 0xc4 && marker != 0xc8 && marker != 0xcc;
}

Expected<PictureInfo> ProbeJpeg(std::string_view b) {
  const uint8_t* p = Bytes(b);
  size_t pos = 2;
  while (pos < b.size()) {
    if (p[pos] != 0xff) return Damaged("JPEG", "segment without a marker");
    while (pos < b.size() && p[pos] == 0xff) ++pos;  // fill bytes
    if (pos >= b.size()) break;
    const uint8_t marker = p[pos++];
    if (marker == 0x01 || (marker >= 0xd0 && marker <= 0xd7)) continue;  // no length follows
    if (marker == 0xd9 || marker == 0xda) return Damaged("JPEG", "no frame header before data");
    if (pos + 2 > b.size()) break;
    const size_t length = Be16(p + pos);
    if (length < 2) return Damaged("JPEG", "segment length below 2");
    if (IsStartOfFrame(marker)) {
      if (length < 8 || pos + 7 > b.size()) break;
      const int height = Be16(p + pos + 3), width = Be16(p + pos + 5);
      // A height of 0 defers the size to a later DNL marker: rare, and a way to hide the size
      // from this check, so it is refused.
      if (width == 0 || height == 0) return Damaged("JPEG", "frame without a size");
      return PictureInfo{PictureFormat::kJpeg, width, height};
    }
    pos += length;
  }
  return Damaged("JPEG", "truncated before the frame header");
}

Expected<PictureInfo> ProbeTga(std::string_view b) {
  const uint8_t* h = Bytes(b);
  return PictureInfo{PictureFormat::kTga, Le16(h + 12), Le16(h + 14)};
}

}  // namespace

PictureFormat DetectPictureFormat(std::string_view b) {
  const uint8_t* p = Bytes(b);
  if (b.size() >= 3 && p[0] == 0xff && p[1] == 0xd8 && p[2] == 0xff) return PictureFormat::kJpeg;
  if (b.size() >= 8 && std::memcmp(p, kPngSignature, 8) == 0) return PictureFormat::kPng;
  if (b.size() >= 6 && (b.substr(0, 6) == "GIF87a" || b.substr(0, 6) == "GIF89a"))
    return PictureFormat::kGif;
  if (IsBmp(b)) return PictureFormat::kBmp;
  if (IsTga(b)) return PictureFormat::kTga;  // last: it has no magic of its own
  return PictureFormat::kUnknown;
}

const char* PictureFormatName(PictureFormat format) {
  switch (format) {
    case PictureFormat::kJpeg:
      return "JPEG";
    case PictureFormat::kPng:
      return "PNG";
    case PictureFormat::kBmp:
      return "BMP";
    case PictureFormat::kGif:
      return "GIF";
    case PictureFormat::kTga:
      return "TGA";
    case PictureFormat::kUnknown:
      break;
  }
  return "unknown";
}

Expected<PictureInfo> ProbePicture(std::string_view bytes) {
  switch (DetectPictureFormat(bytes)) {
    case PictureFormat::kJpeg:
      return ProbeJpeg(bytes);
    case PictureFormat::kPng:
      return ProbePng(bytes);
    case PictureFormat::kBmp:
      return ProbeBmp(bytes);
    case PictureFormat::kGif:
      return ProbeGif(bytes);
    case PictureFormat::kTga:
      return ProbeTga(bytes);
    case PictureFormat::kUnknown:
      break;
  }
  return Error{kPictureNotRecognised,
               bytes.empty() ? "empty file, not a picture" : "not a picture in a format we read"};
}

Expected<PictureInfo> ProbePictureFile(const std::string& path) {
  // Headers sit at the start, except JPEG's frame header, which may follow large metadata
  // segments (embedded thumbnails and colour profiles); 1 MiB covers them in practice.
  auto bytes = media::ReadFilePrefix(path, 1u << 20);
  if (!bytes) return bytes.error();
  return ProbePicture(*bytes);
}

}  // namespace mv
