// Pictures in memory: making, converting from decoded frames, scaling and composing.

extern "C" {
#include <libavutil/error.h>
#include <libavutil/mem.h>
#include <libavutil/pixdesc.h>
}

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>

#include "platform/media/picture.h"
#include "platform/media/picture_internal.h"

namespace mv {
namespace media {

std::string AvErrorText(int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(code, text, sizeof text);
  return text;
}

Expected<void> CheckPictureSize(int width, int height, int maxWidth, int maxHeight,
                                int64_t maxPixels) {
  if (width < 1 || height < 1)
    return Error{kPictureBadArgument, "picture size " + std::to_string(width) + " x " +
                                          std::to_string(height) + " is not a size"};
  if (width > maxWidth || height > maxHeight || int64_t{width} * height > maxPixels)
    return Error{kPictureTooLarge,
                 "picture of " + std::to_string(width) + " x " + std::to_string(height) +
                     " pixels is above the limit of " + std::to_string(maxWidth) + " x " +
                     std::to_string(maxHeight) + ", " + std::to_string(maxPixels) + " pixels"};
  return {};
}

Picture AllocatePicture(int width, int height) {
  Picture picture;
  picture.width = width;
  picture.height = height;
  picture.pitch = width * 4;
  picture.pixels.assign(static_cast<size_t>(picture.pitch) * height, 0);
  return picture;
}

Expected<std::string> ReadFilePrefix(const std::string& path, size_t limit) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return ErrnoError("cannot open " + path);
  std::string bytes(limit, '\0');
  size_t have = 0;
  while (have < limit) {
    const ssize_t n = read(fd, bytes.data() + have, limit - have);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      Error error = ErrnoError("cannot read " + path);
      close(fd);
      return error;
    }
    if (n == 0) break;
    have += static_cast<size_t>(n);
  }
  close(fd);
  bytes.resize(have);
  return bytes;
}

namespace {

// Where B, G, R and A sit inside one pixel of a packed 8-bit format; -1 for a missing alpha,
// which reads as opaque.
struct PackedLayout {
  int bytesPerPixel, b, g, r, a;
};

bool PackedLayoutOf(AVPixelFormat format, PackedLayout& layout) {
  switch (format) {
    case AV_PIX_FMT_BGRA:
      layout = {4, 0, 1, 2, 3};
      return true;
    case AV_PIX_FMT_BGR0:
      layout = {4, 0, 1, 2, -1};
      return true;
    case AV_PIX_FMT_RGBA:
      layout = {4, 2, 1, 0, 3};
      return true;
    case AV_PIX_FMT_RGB0:
      layout = {4, 2, 1, 0, -1};
      return true;
    case AV_PIX_FMT_ARGB:
      layout = {4, 3, 2, 1, 0};
      return true;
    case AV_PIX_FMT_ABGR:
      layout = {4, 1, 2, 3, 0};
      return true;
    case AV_PIX_FMT_0RGB:
      layout = {4, 3, 2, 1, -1};
      return true;
    case AV_PIX_FMT_0BGR:
      layout = {4, 1, 2, 3, -1};
      return true;
    case AV_PIX_FMT_BGR24:
      layout = {3, 0, 1, 2, -1};
      return true;
    case AV_PIX_FMT_RGB24:
      layout = {3, 2, 1, 0, -1};
      return true;
    case AV_PIX_FMT_GRAY8:
      layout = {1, 0, 0, 0, -1};
      return true;
    case AV_PIX_FMT_YA8:
      layout = {2, 0, 0, 0, 1};
      return true;
    default:
      return false;
  }
}

// Same-size conversions of the 8-bit formats decoders give for pictures are plain byte moves;
// doing them here keeps them exact (a round trip gives back every bit, alpha included).
bool CopyExactly(const AVFrame& frame, Picture& out) {
  const auto format = static_cast<AVPixelFormat>(frame.format);
  if (format == AV_PIX_FMT_PAL8) {
    uint32_t palette[256];  // 0xAARRGGBB in native order, as FFmpeg stores it
    std::memcpy(palette, frame.data[1], sizeof palette);
    for (int y = 0; y < out.height; ++y) {
      const uint8_t* src = frame.data[0] + static_cast<ptrdiff_t>(y) * frame.linesize[0];
      uint8_t* dst = out.Row(y);
      for (int x = 0; x < out.width; ++x, dst += 4) {
        const uint32_t c = palette[src[x]];
        dst[0] = c & 0xff, dst[1] = c >> 8 & 0xff, dst[2] = c >> 16 & 0xff, dst[3] = c >> 24;
      }
    }
    return true;
  }
  PackedLayout l;
  if (!PackedLayoutOf(format, l)) return false;
  for (int y = 0; y < out.height; ++y) {
    const uint8_t* src = frame.data[0] + static_cast<ptrdiff_t>(y) * frame.linesize[0];
    uint8_t* dst = out.Row(y);
    if (format == AV_PIX_FMT_BGRA) {
      std::memcpy(dst, src, static_cast<size_t>(out.width) * 4);
      continue;
    }
    for (int x = 0; x < out.width; ++x, src += l.bytesPerPixel, dst += 4) {
      dst[0] = src[l.b], dst[1] = src[l.g], dst[2] = src[l.r];
      dst[3] = l.a < 0 ? 255 : src[l.a];
    }
  }
  return true;
}

// The "J" formats are the full-range forms of YUV that JPEG decoders report; swscale wants the
// plain format and the range stated separately.
AVPixelFormat WithoutFullRangeAlias(AVPixelFormat format, bool& fullRange) {
  switch (format) {
    case AV_PIX_FMT_YUVJ420P:
      fullRange = true;
      return AV_PIX_FMT_YUV420P;
    case AV_PIX_FMT_YUVJ422P:
      fullRange = true;
      return AV_PIX_FMT_YUV422P;
    case AV_PIX_FMT_YUVJ444P:
      fullRange = true;
      return AV_PIX_FMT_YUV444P;
    case AV_PIX_FMT_YUVJ440P:
      fullRange = true;
      return AV_PIX_FMT_YUV440P;
    case AV_PIX_FMT_YUVJ411P:
      fullRange = true;
      return AV_PIX_FMT_YUV411P;
    default:
      return format;
  }
}

bool IsYuv(AVPixelFormat format) {
  const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(format);
  return d && !(d->flags & AV_PIX_FMT_FLAG_RGB) && !(d->flags & AV_PIX_FMT_FLAG_PAL) &&
         d->nb_components >= 3;
}

Expected<void> ConvertWithSwscale(const AVFrame& frame, Picture& out) {
  bool fullRange = frame.color_range == AVCOL_RANGE_JPEG;
  const AVPixelFormat source =
      WithoutFullRangeAlias(static_cast<AVPixelFormat>(frame.format), fullRange);
  const bool scaling = frame.width != out.width || frame.height != out.height;
  // Area averaging for strong reductions (thumbnails) avoids the aliasing bicubic shows there.
  const bool strongReduction = out.width * 2 < frame.width && out.height * 2 < frame.height;
  const int flags = !scaling ? SWS_POINT : strongReduction ? SWS_AREA : SWS_BICUBIC;
  SwsPtr sws(sws_getContext(frame.width, frame.height, source, out.width, out.height,
                            AV_PIX_FMT_BGRA, flags, nullptr, nullptr, nullptr));
  if (!sws) {
    const char* name = av_get_pix_fmt_name(source);
    return Error{kPictureCodecFailed,
                 std::string("no conversion from pixel format ") + (name ? name : "?")};
  }
  if (IsYuv(source)) {
    const int* table = sws_getCoefficients(SWS_CS_DEFAULT);
    sws_setColorspaceDetails(sws.get(), table, fullRange ? 1 : 0, table, 1, 0, 1 << 16, 1 << 16);
  }
  // swscale's vector code writes whole blocks and may run past the end of a row, so it writes
  // into rows padded to 64 bytes (plus a spare row) and the result is copied out.
  const size_t rowBytes = static_cast<size_t>(out.width) * 4;
  const size_t paddedPitch = (rowBytes + 63) & ~size_t{63};
  std::unique_ptr<uint8_t, decltype(&av_free)> padded(
      static_cast<uint8_t*>(av_malloc(paddedPitch * (out.height + 1))), &av_free);
  if (!padded) return Error{ENOMEM, "out of memory for pixel conversion"};
  uint8_t* planes[4] = {padded.get(), nullptr, nullptr, nullptr};
  int strides[4] = {static_cast<int>(paddedPitch), 0, 0, 0};
  if (sws_scale(sws.get(), frame.data, frame.linesize, 0, frame.height, planes, strides) <= 0)
    return Error{kPictureCodecFailed, "pixel conversion failed"};
  for (int y = 0; y < out.height; ++y)
    std::memcpy(out.Row(y), padded.get() + paddedPitch * y, rowBytes);
  return {};
}

}  // namespace

Expected<void> FrameToPicture(const AVFrame& frame, Picture& out) {
  if (frame.width == out.width && frame.height == out.height && CopyExactly(frame, out)) return {};
  return ConvertWithSwscale(frame, out);
}

}  // namespace media

Expected<Picture> MakePicture(int width, int height) {
  const DecodeOptions caps;
  if (auto ok =
          media::CheckPictureSize(width, height, caps.maxWidth, caps.maxHeight, caps.maxPixels);
      !ok)
    return ok.error();
  return media::AllocatePicture(width, height);
}

PictureSize FitInside(int width, int height, int boxWidth, int boxHeight, bool enlarge) {
  if (width < 1 || height < 1 || boxWidth < 1 || boxHeight < 1) return {};
  if (!enlarge && width <= boxWidth && height <= boxHeight) return {width, height};
  // Compare the aspect ratios by cross-multiplying, so no rounding decides which side binds.
  PictureSize size;
  if (int64_t{width} * boxHeight >= int64_t{height} * boxWidth) {
    size.width = boxWidth;
    size.height = static_cast<int>(std::llround(double(height) * boxWidth / width));
  } else {
    size.height = boxHeight;
    size.width = static_cast<int>(std::llround(double(width) * boxHeight / height));
  }
  size.width = std::clamp(size.width, 1, boxWidth);
  size.height = std::clamp(size.height, 1, boxHeight);
  return size;
}

Expected<Picture> ScalePicture(const Picture& source, int width, int height) {
  if (source.empty() || source.pitch < source.width * 4 ||
      source.pixels.size() < static_cast<size_t>(source.pitch) * source.height)
    return Error{kPictureBadArgument, "cannot scale an empty or inconsistent picture"};
  auto out = MakePicture(width, height);
  if (!out) return out.error();
  // swscale's vector code may read a little past the end of a row, as decoders' padded frames
  // allow; a picture has no such padding, so its rows go into a frame that has.
  media::FramePtr frame(av_frame_alloc());
  if (!frame) return Error{ENOMEM, "out of memory"};
  frame->width = source.width;
  frame->height = source.height;
  frame->format = AV_PIX_FMT_BGRA;
  if (av_frame_get_buffer(frame.get(), 64) < 0) return Error{ENOMEM, "out of memory"};
  for (int y = 0; y < source.height; ++y)
    std::memcpy(frame->data[0] + static_cast<ptrdiff_t>(y) * frame->linesize[0], source.Row(y),
                static_cast<size_t>(source.width) * 4);
  if (auto ok = media::FrameToPicture(*frame, *out); !ok) return ok.error();
  return out;
}

void ComposeOverColour(Picture& picture, uint32_t rgb) {
  const unsigned back[3] = {rgb & 0xff, rgb >> 8 & 0xff, rgb >> 16 & 0xff};
  for (int y = 0; y < picture.height; ++y) {
    uint8_t* p = picture.Row(y);
    for (int x = 0; x < picture.width; ++x, p += 4) {
      const unsigned a = p[3];
      for (int c = 0; c < 3; ++c)
        p[c] = static_cast<uint8_t>((p[c] * a + back[c] * (255 - a) + 127) / 255);
      p[3] = 255;
    }
  }
}

}  // namespace mv
