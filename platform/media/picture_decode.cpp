// Decoding a picture: the header check of picture_header.cpp decides the format and refuses
// oversized pictures, then the image codec decodes the whole file as one packet. Every picture
// format we read is a single coded image, so no demuxer is needed; GIF's decoder reads the file
// header from the packet and stops after the first image.

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <algorithm>
#include <climits>
#include <cstring>

#include "platform/base/paths.h"
#include "platform/media/picture.h"
#include "platform/media/picture_internal.h"

namespace mv {
namespace {

using media::AvErrorText;

constexpr size_t kMaxFileBytes = size_t{256} << 20;

AVCodecID CodecOf(PictureFormat format) {
  switch (format) {
    case PictureFormat::kJpeg:
      return AV_CODEC_ID_MJPEG;
    case PictureFormat::kPng:
      return AV_CODEC_ID_PNG;
    case PictureFormat::kBmp:
      return AV_CODEC_ID_BMP;
    case PictureFormat::kGif:
      return AV_CODEC_ID_GIF;
    case PictureFormat::kTga:
      return AV_CODEC_ID_TARGA;
    case PictureFormat::kUnknown:
      break;
  }
  return AV_CODEC_ID_NONE;
}

// A side after decoding at 1/2^shift of the size, rounded up as the decoder rounds it.
int ReducedSide(int side, int shift) { return (side + (1 << shift) - 1) >> shift; }

// JPEG can be decoded at 1/2, 1/4 or 1/8 of its size almost for free; pick the smallest
// reduction that still covers the wanted size, so the final resampling only ever shrinks.
int LowresFor(const AVCodec& codec, const PictureInfo& info, PictureSize wanted) {
  int lowres = 0;
  while (lowres < codec.max_lowres) {
    const int next = lowres + 1;
    if (ReducedSide(info.width, next) < wanted.width ||
        ReducedSide(info.height, next) < wanted.height)
      break;
    lowres = next;
  }
  return lowres;
}

Error Damaged(const PictureInfo& info, const std::string& why) {
  return Error{kPictureDamaged,
               std::string(PictureFormatName(info.format)) + " picture is damaged: " + why};
}

Expected<media::CodecContextPtr> OpenDecoder(const PictureInfo& info, PictureSize wanted) {
  const AVCodec* codec = avcodec_find_decoder(CodecOf(info.format));
  if (!codec) return Error{kPictureCodecFailed, "no decoder for this picture format"};
  media::CodecContextPtr context(avcodec_alloc_context3(codec));
  if (!context) return Error{kPictureCodecFailed, "cannot make a decoder context"};
  // The header check has already applied the caps; the codec's own limit keeps it to the size
  // the header promised, should the data ever disagree. Decoders allocate frames with padded
  // sides (alignment), hence the margin.
  context->max_pixels = (int64_t{info.width} + 256) * (int64_t{info.height} + 256);
  context->thread_count = 1;
  // Broken data is an error, not a picture with grey holes concealed into it. JPEG is the
  // exception: photographs with slightly damaged scan data are common and every viewer shows
  // them, so its decoder conceals; a JPEG cut short is still refused (JpegHasEnd).
  context->err_recognition =
      info.format == PictureFormat::kJpeg ? AV_EF_BUFFER : AV_EF_EXPLODE | AV_EF_BUFFER;
  if (info.format == PictureFormat::kJpeg) context->lowres = LowresFor(*codec, info, wanted);
  if (int rc = avcodec_open2(context.get(), codec, nullptr); rc < 0)
    return Error{kPictureCodecFailed, "cannot open the decoder: " + AvErrorText(rc)};
  return context;
}

Expected<media::FramePtr> DecodeOneFrame(AVCodecContext& context, std::string_view bytes,
                                         const PictureInfo& info) {
  media::PacketPtr packet(av_packet_alloc());
  media::FramePtr frame(av_frame_alloc());
  // av_new_packet zeroes the padding that the bit readers may look into past the end.
  if (!packet || !frame || av_new_packet(packet.get(), static_cast<int>(bytes.size())) < 0)
    return Error{ENOMEM, "out of memory for the picture's data"};
  std::memcpy(packet->data, bytes.data(), bytes.size());
  int rc = avcodec_send_packet(&context, packet.get());
  if (rc < 0) return Damaged(info, AvErrorText(rc));
  rc = avcodec_receive_frame(&context, frame.get());
  if (rc == AVERROR(EAGAIN)) {
    avcodec_send_packet(&context, nullptr);  // drain: a decoder may hold the frame back
    rc = avcodec_receive_frame(&context, frame.get());
  }
  if (rc < 0) return Damaged(info, rc == AVERROR_EOF ? "no image in it" : AvErrorText(rc));
  if ((frame->flags & AV_FRAME_FLAG_CORRUPT) || frame->decode_error_flags)
    return Damaged(info, "decoding errors");
  return frame;
}

// A JPEG whose entropy-coded data ends early still decodes, with the missing part concealed;
// only the end-of-image marker tells a whole file from a cut one. Some writers pad after it,
// so it is looked for near the end rather than exactly at the end.
bool JpegHasEnd(std::string_view bytes) {
  const size_t tail = std::min<size_t>(bytes.size(), 4096);
  const std::string_view end = bytes.substr(bytes.size() - tail);
  return end.find("\xff\xd9") != std::string_view::npos;
}

}  // namespace

Expected<Picture> DecodePicture(std::string_view bytes, const DecodeOptions& options) {
  auto info = ProbePicture(bytes);
  if (!info) return info.error();
  if (auto ok = media::CheckPictureSize(info->width, info->height, options.maxWidth,
                                        options.maxHeight, options.maxPixels);
      !ok)
    return ok.error();
  if (bytes.size() > size_t{INT_MAX} - AV_INPUT_BUFFER_PADDING_SIZE)
    return Error{kPictureTooLarge, "picture file is too large"};
  if (info->format == PictureFormat::kJpeg && !JpegHasEnd(bytes))
    return Damaged(*info, "the data ends before the end of the image");

  PictureSize wanted{info->width, info->height};
  if (options.scaleToFitWidth > 0 && options.scaleToFitHeight > 0)
    wanted = FitInside(info->width, info->height, options.scaleToFitWidth, options.scaleToFitHeight,
                       options.enlargeToFit);
  if (auto ok = media::CheckPictureSize(wanted.width, wanted.height, options.maxWidth,
                                        options.maxHeight, options.maxPixels);
      !ok)
    return ok.error();

  auto context = OpenDecoder(*info, wanted);
  if (!context) return context.error();
  auto frame = DecodeOneFrame(**context, bytes, *info);
  if (!frame) return frame.error();
  const AVFrame& decoded = **frame;
  // The decoder's size must be what the header promised (scaled by lowres); anything else
  // means the header check was fooled, and the caps it applied cannot be trusted.
  const int shift = (*context)->lowres;
  if (decoded.width != ReducedSide(info->width, shift) ||
      decoded.height != ReducedSide(info->height, shift))
    return Damaged(*info, "the image size disagrees with the header");

  Picture picture = media::AllocatePicture(wanted.width, wanted.height);
  if (auto ok = media::FrameToPicture(decoded, picture); !ok) return ok.error();
  return picture;
}

Expected<Picture> DecodePicture(const uint8_t* data, size_t size, const DecodeOptions& options) {
  if (!data && size) return Error{kPictureBadArgument, "no data"};
  return DecodePicture(std::string_view(reinterpret_cast<const char*>(data), size), options);
}

Expected<Picture> DecodePictureFile(const std::string& path, const DecodeOptions& options) {
  // A file too large for its caps is refused from its first bytes, not after reading it all.
  if (auto info = ProbePictureFile(path); info) {
    if (auto ok = media::CheckPictureSize(info->width, info->height, options.maxWidth,
                                          options.maxHeight, options.maxPixels);
        !ok)
      return Error{ok.error().code, path + ": " + ok.error().message};
  }
  auto bytes = ReadWholeFile(path, kMaxFileBytes);
  if (!bytes) return bytes.error();
  auto picture = DecodePicture(*bytes, options);
  if (!picture) return Error{picture.error().code, path + ": " + picture.error().message};
  return picture;
}

}  // namespace mv
