// Decoded frames for their consumers: the planes as they are, or BGRA converted and scaled in
// one pass into the consumer's memory, with the scaler kept from frame to frame.

extern "C" {
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
}

#include <algorithm>
#include <cstring>

#include "platform/media/video_internal.h"

namespace mv {
namespace media {
namespace {

constexpr int kLargestTargetSide = 16384;

bool SameRect(const FrameRect& a, const FrameRect& b) {
  return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

// The source rectangle to scale from: the whole frame when empty, its left and top moved to
// where chroma samples sit. Fails when it leaves the frame.
Expected<FrameRect> SourceRect(const AVFrame& frame, FrameRect rect) {
  if (rect.empty()) return FrameRect{0, 0, frame.width, frame.height};
  if (rect.left < 0 || rect.top < 0 || rect.right > frame.width || rect.bottom > frame.height)
    return Error{kVideoBadArgument, "the source rectangle leaves the frame"};
  const AVPixFmtDescriptor* format = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(frame.format));
  if (!format || (format->flags & (AV_PIX_FMT_FLAG_BITSTREAM | AV_PIX_FMT_FLAG_HWACCEL)))
    return Error{kVideoBadArgument, "frames of this pixel format cannot be cropped"};
  rect.left &= ~((1 << format->log2_chroma_w) - 1);
  rect.top &= ~((1 << format->log2_chroma_h) - 1);
  return rect;
}

// The frame's planes moved to the rectangle's top-left corner.
void CroppedPlanes(const AVFrame& frame, const FrameRect& rect, const uint8_t* planes[4],
                   int pitches[4]) {
  const AVPixFmtDescriptor* format = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(frame.format));
  int steps[4] = {};
  av_image_fill_max_pixsteps(steps, nullptr, format);
  for (int p = 0; p < 4; ++p) {
    planes[p] = frame.data[p];
    pitches[p] = frame.linesize[p];
    if (!planes[p]) continue;
    // Planes 1 and 2 carry chroma in YUV formats; in RGB and grey formats they are subsampled
    // by 0, so the shifts are harmless there.
    const bool chroma = (p == 1 || p == 2) && !(format->flags & AV_PIX_FMT_FLAG_RGB);
    const int x = chroma ? rect.left >> format->log2_chroma_w : rect.left;
    const int y = chroma ? rect.top >> format->log2_chroma_h : rect.top;
    planes[p] += static_cast<ptrdiff_t>(y) * pitches[p] + static_cast<ptrdiff_t>(x) * steps[p];
  }
}

int SwsColourspace(const AVFrame& frame) {
  return MatrixOf(frame) == YuvMatrix::kBt709 ? SWS_CS_ITU709 : SWS_CS_ITU601;
}

Expected<void> CheckTarget(const FrameTarget& target) {
  if (!target.pixels || target.width < 1 || target.height < 1 ||
      target.width > kLargestTargetSide || target.height > kLargestTargetSide ||
      target.pitch < target.width * 4)
    return Error{kVideoBadArgument, "the conversion target has no memory or no sensible size"};
  return {};
}

}  // namespace

bool HasYuv420Planes(const AVFrame& frame) {
  return frame.format == AV_PIX_FMT_YUV420P || frame.format == AV_PIX_FMT_YUVJ420P;
}

// Streams rarely say which matrix they use; untagged ones follow the usual rule of players:
// high definition is BT.709, standard definition BT.601.
YuvMatrix MatrixOf(const AVFrame& frame) {
  switch (frame.colorspace) {
    case AVCOL_SPC_BT470BG:
    case AVCOL_SPC_SMPTE170M:
    case AVCOL_SPC_FCC:
      return YuvMatrix::kBt601;
    case AVCOL_SPC_UNSPECIFIED:
    case AVCOL_SPC_RESERVED:
      return frame.height > 576 ? YuvMatrix::kBt709 : YuvMatrix::kBt601;
    default:
      return YuvMatrix::kBt709;
  }
}

bool FullRangeOf(const AVFrame& frame) {
  return frame.color_range == AVCOL_RANGE_JPEG || frame.format == AV_PIX_FMT_YUVJ420P ||
         frame.format == AV_PIX_FMT_YUVJ422P || frame.format == AV_PIX_FMT_YUVJ444P;
}

FrameConverter::Entry* FrameConverter::Find(const AVFrame& frame, const FrameRect& source,
                                            const FrameTarget& target) {
  const int width = source.right - source.left, height = source.bottom - source.top;
  Entry* oldest = &entries_[0];
  for (Entry& e : entries_) {
    if (e.scaler && e.format == frame.format && e.colorspace == frame.colorspace &&
        e.range == frame.color_range && e.sourceWidth == width && e.sourceHeight == height &&
        e.targetWidth == target.width && e.targetHeight == target.height)
      return &e;
    if (e.lastUse < oldest->lastUse) oldest = &e;
  }
  // A new size: the least recently used scaler makes room (made once per size, not per frame).
  const auto format = static_cast<AVPixelFormat>(frame.format);
  SwsPtr scaler(sws_getContext(width, height, format, target.width, target.height, AV_PIX_FMT_BGRA,
                               SWS_BILINEAR, nullptr, nullptr, nullptr));
  if (!scaler) return nullptr;
  const bool yuv = !(av_pix_fmt_desc_get(format)->flags & AV_PIX_FMT_FLAG_RGB);
  if (yuv)
    sws_setColorspaceDetails(scaler.get(), sws_getCoefficients(SwsColourspace(frame)),
                             FullRangeOf(frame), sws_getCoefficients(SWS_CS_DEFAULT), 1, 0, 1 << 16,
                             1 << 16);
  *oldest = Entry{frame.format, frame.colorspace, frame.color_range, width,
                  height,       target.width,     target.height,     std::move(scaler)};
  return oldest;
}

// The same frame and source at the same size went to another target during this hand-out.
bool FrameConverter::CopyEarlier(uint64_t serial, const FrameRect& source,
                                 const FrameTarget& target) {
  for (const Entry& e : entries_) {
    if (!e.pixels || e.serial != serial || !SameRect(e.source, source) ||
        e.targetWidth != target.width || e.targetHeight != target.height)
      continue;
    if (e.pixels != target.pixels) {
      for (int y = 0; y < target.height; ++y)
        std::memcpy(target.pixels + static_cast<size_t>(y) * target.pitch,
                    e.pixels + static_cast<size_t>(y) * e.pitch, size_t(target.width) * 4);
    }
    return true;
  }
  return false;
}

Expected<void> FrameConverter::Convert(const AVFrame& frame, uint64_t serial,
                                       const FrameTarget& target) {
  if (auto ok = CheckTarget(target); !ok) return ok;
  auto source = SourceRect(frame, target.source);
  if (!source) return source.error();
  if (CopyEarlier(serial, *source, target)) return {};
  Entry* entry = Find(frame, *source, target);
  if (!entry) return Error{kVideoCodecFailed, "cannot set up the conversion of this frame"};
  const uint8_t* planes[4];
  int pitches[4];
  CroppedPlanes(frame, *source, planes, pitches);
  uint8_t* destination[4] = {target.pixels};
  int destinationPitch[4] = {target.pitch};
  sws_scale(entry->scaler.get(), planes, pitches, 0, source->bottom - source->top, destination,
            destinationPitch);
  entry->lastUse = ++uses_;
  entry->serial = serial;
  entry->source = *source;
  entry->pixels = target.pixels;
  entry->pitch = target.pitch;
  return {};
}

void FrameConverter::Clear() {
  for (Entry& e : entries_) e = Entry{};
  uses_ = 0;
}

}  // namespace media

int VideoFrame::width() const { return impl_.frame.frame->width; }
int VideoFrame::height() const { return impl_.frame.frame->height; }
int64_t VideoFrame::timeUs() const { return impl_.frame.timeUs; }
int64_t VideoFrame::durationUs() const { return impl_.frame.durationUs; }

bool VideoFrame::Planes(FramePlanes& planes) const {
  const AVFrame& frame = *impl_.frame.frame;
  if (!media::HasYuv420Planes(frame)) return false;
  for (int p = 0; p < 3; ++p) {
    planes.data[p] = frame.data[p];
    planes.pitch[p] = frame.linesize[p];
    planes.width[p] = p == 0 ? frame.width : (frame.width + 1) / 2;
    planes.height[p] = p == 0 ? frame.height : (frame.height + 1) / 2;
  }
  planes.matrix = media::MatrixOf(frame);
  planes.fullRange = media::FullRangeOf(frame);
  return true;
}

Expected<void> VideoFrame::Convert(const FrameTarget& target) const {
  return impl_.converter.Convert(*impl_.frame.frame, impl_.serial, target);
}

}  // namespace mv
