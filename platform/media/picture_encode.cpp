// Writing pictures: BMP by hand (two fixed headers and the rows), PNG through FFmpeg's encoder.

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/opt.h>
}

#include <cerrno>
#include <cstring>

#include "platform/base/paths.h"
#include "platform/media/picture.h"
#include "platform/media/picture_internal.h"

namespace mv {
namespace {

// The two headers together are 54 bytes, which is also where the pixel rows start in the file.
constexpr size_t kBmpFileHeaderSize = 14;
constexpr size_t kBmpInfoHeaderSize = 40;
constexpr uint32_t kBmpPixelsPerMetre = 2835;  // 72 dots per inch

// Writes into bytes that already exist: out must be sized beforehand, since indexing does not grow
// the string.
void PutLe16(std::string& out, size_t at, uint16_t v) {
  out[at] = static_cast<char>(v & 0xff);
  out[at + 1] = static_cast<char>(v >> 8);
}
void PutLe32(std::string& out, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) out[at + i] = static_cast<char>(v >> (8 * i) & 0xff);
}

// Both encoders read width * 4 bytes from each row at Row(y), so this check keeps every read
// inside pixels. It refuses a pitch below width * 4 and a buffer shorter than pitch * height.
Expected<void> CheckUsable(const Picture& picture) {
  if (picture.empty() || picture.pitch < picture.width * 4 ||
      picture.pixels.size() < static_cast<size_t>(picture.pitch) * picture.height)
    return Error{kPictureBadArgument, "cannot encode an empty or inconsistent picture"};
  return {};
}

}  // namespace

Expected<std::string> EncodeBmp(const Picture& picture) {
  if (auto ok = CheckUsable(picture); !ok) return ok.error();
  // Sizes are computed in 64 bits because the BMP size fields hold only 32; for 100 x 50 pixels:
  // rowBytes 400, imageBytes 20000, fileBytes 20054.
  const uint64_t rowBytes = uint64_t{4} * picture.width;
  const uint64_t imageBytes = rowBytes * picture.height;
  const uint64_t fileBytes = kBmpFileHeaderSize + kBmpInfoHeaderSize + imageBytes;
  if (fileBytes > UINT32_MAX) return Error{kPictureTooLarge, "picture too large for a bitmap"};

  // Zero-filled, so the reserved words and the colour counts need no writes of their own.
  std::string out(fileBytes, '\0');
  // BITMAPFILEHEADER: "BM", file size, two reserved words, offset of the pixels.
  out[0] = 'B', out[1] = 'M';
  PutLe32(out, 2, static_cast<uint32_t>(fileBytes));
  PutLe32(out, 10, kBmpFileHeaderSize + kBmpInfoHeaderSize);
  // BITMAPINFOHEADER: a positive height means rows bottom-up, which every reader accepts.
  const size_t h = kBmpFileHeaderSize;
  PutLe32(out, h + 0, kBmpInfoHeaderSize);
  PutLe32(out, h + 4, static_cast<uint32_t>(picture.width));
  PutLe32(out, h + 8, static_cast<uint32_t>(picture.height));
  PutLe16(out, h + 12, 1);   // planes
  PutLe16(out, h + 14, 32);  // bits per pixel
  PutLe32(out, h + 16, 0);   // BI_RGB
  PutLe32(out, h + 20, static_cast<uint32_t>(imageBytes));
  PutLe32(out, h + 24, kBmpPixelsPerMetre);
  PutLe32(out, h + 28, kBmpPixelsPerMetre);
  // Colours used and important colours stay 0: no palette.

  char* pixels = out.data() + kBmpFileHeaderSize + kBmpInfoHeaderSize;
  // Rows are 4-byte pixels, so each is already a multiple of 4 bytes and needs no BMP row padding.
  // Picture row y lands at file row height-1-y: with height 3, the top row becomes the last.
  for (int y = 0; y < picture.height; ++y)
    std::memcpy(pixels + (picture.height - 1 - y) * rowBytes, picture.Row(y), rowBytes);
  return out;
}

Expected<std::string> EncodePng(const Picture& picture) {
  if (auto ok = CheckUsable(picture); !ok) return ok.error();
  const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_PNG);
  if (!codec) return Error{kPictureCodecFailed, "no PNG encoder"};
  media::CodecContextPtr context(avcodec_alloc_context3(codec));
  media::FramePtr frame(av_frame_alloc());
  media::PacketPtr packet(av_packet_alloc());
  if (!context || !frame || !packet) return Error{ENOMEM, "out of memory for the PNG encoder"};
  context->width = picture.width;
  context->height = picture.height;
  // RGBA byte order, the reverse of Picture's BGR, so the copy loop below swaps bytes 0 and 2 of
  // each pixel.
  context->pix_fmt = AV_PIX_FMT_RGBA;
  context->time_base = AVRational{1, 1};
  // Paeth prediction makes screenshots and thumbnails far smaller than none, at a modest cost.
  av_opt_set(context->priv_data, "pred", "paeth", 0);
  if (int rc = avcodec_open2(context.get(), codec, nullptr); rc < 0)
    return Error{kPictureCodecFailed, "cannot open the PNG encoder: " + media::AvErrorText(rc)};

  frame->width = picture.width;
  frame->height = picture.height;
  frame->format = AV_PIX_FMT_RGBA;
  // The frame's linesize may be padded beyond width * 4, so rows below are addressed through
  // linesize[0], not a packed stride.
  if (av_frame_get_buffer(frame.get(), 0) < 0) return Error{ENOMEM, "out of memory for a frame"};
  for (int y = 0; y < picture.height; ++y) {
    const uint8_t* src = picture.Row(y);
    uint8_t* dst = frame->data[0] + static_cast<ptrdiff_t>(y) * frame->linesize[0];
    for (int x = 0; x < picture.width; ++x, src += 4, dst += 4)
      dst[0] = src[2], dst[1] = src[1], dst[2] = src[0], dst[3] = src[3];
  }

  // Sending nullptr after the frame flushes the encoder, so the single packet can be received at
  // once. rc keeps the first failure and skips the remaining steps.
  int rc = avcodec_send_frame(context.get(), frame.get());
  if (rc >= 0) rc = avcodec_send_frame(context.get(), nullptr);
  if (rc >= 0) rc = avcodec_receive_packet(context.get(), packet.get());
  if (rc < 0) return Error{kPictureCodecFailed, "PNG encoding failed: " + media::AvErrorText(rc)};
  return std::string(reinterpret_cast<const char*>(packet->data), packet->size);
}

// Encoding finishes before any file is touched, so an encoding error leaves the disk unchanged.
Expected<void> SaveBmp(const Picture& picture, const std::string& path) {
  auto bytes = EncodeBmp(picture);
  if (!bytes) return bytes.error();
  return WriteFileAtomically(path, *bytes);
}

Expected<void> SavePng(const Picture& picture, const std::string& path) {
  auto bytes = EncodePng(picture);
  if (!bytes) return bytes.error();
  return WriteFileAtomically(path, *bytes);
}

}  // namespace mv
