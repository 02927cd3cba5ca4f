/*
 * Builds sample pictures and encoded files for the tests: pixel patterns written straight into
 * BGRA rows, and PNG, GIF and TGA files assembled byte by byte. The blank PNG carries a hand-built
 * zlib stream of zero bytes, written through BitWriter with fixed Huffman codes and wrapped in
 * chunks with their CRCs. JPEGs come from FFmpeg's MJPEG encoder after a swscale conversion to
 * planar YUV. RunFfmpeg starts the ffmpeg program with quiet flags and waits for it to exit.
 */
#include "platform/media/tests/sample_pictures.h"

#include "platform/base/process.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libswscale/swscale.h>
}

#include <cstdlib>
#include <map>
#include <stdexcept>
#include <string_view>

namespace mv::testing {
namespace {

// Little-endian 16 bits, as the GIF and TGA headers below store them.
void Put16(std::string& out, unsigned v) {
  out += static_cast<char>(v & 0xff);
  out += static_cast<char>(v >> 8 & 0xff);
}

// Pixels lie in memory as blue, green, red, alpha, the byte order of a little-endian 0xAARRGGBB.
void PutPixel(Picture& p, int x, int y, uint32_t argb) {
  uint8_t* q = p.Row(y) + x * 4;
  q[0] = argb & 0xff, q[1] = argb >> 8 & 0xff, q[2] = argb >> 16 & 0xff, q[3] = argb >> 24;
}

void PutBe32(std::string& out, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>(v >> shift & 0xff);
}

// Bitwise reflected CRC-32; 0u - (crc & 1) is all ones when the low bit is set, so the polynomial
// is applied only then.
uint32_t Crc32(std::string_view bytes) {
  uint32_t crc = 0xffffffffu;
  for (char c : bytes) {
    crc ^= static_cast<uint8_t>(c);
    for (int bit = 0; bit < 8; ++bit) crc = crc >> 1 ^ (0xedb88320u & (0u - (crc & 1)));
  }
  return ~crc;
}

// The CRC covers type and data but not the length, which is why body leaves the length out.
void PutChunk(std::string& png, const char* type, const std::string& data) {
  const std::string body = type + data;
  PutBe32(png, static_cast<uint32_t>(data.size()));
  png += body;
  PutBe32(png, Crc32(body));
}

// Deflate's bit order: values least significant bit first, Huffman codes most significant first.
class BitWriter {
 public:
  void Put(uint32_t value, int count) {
    for (int i = 0; i < count; ++i) Bit(value >> i & 1);
  }
  void Code(uint32_t code, int length) {
    for (int i = length - 1; i >= 0; --i) Bit(code >> i & 1);
  }
  std::string Finish() {
    // A partly filled last byte is kept, with its unused high bits zero.
    if (used_) out_ += static_cast<char>(byte_);
    return out_;
  }

 private:
  // Bits fill each byte from its lowest bit upward.
  void Bit(uint32_t bit) {
    byte_ |= bit << used_;
    if (++used_ == 8) {
      out_ += static_cast<char>(byte_);
      byte_ = used_ = 0;
    }
  }
  std::string out_;
  uint32_t byte_ = 0;
  int used_ = 0;
};

// A zlib stream of count zero bytes: one literal 0, then copies of 258 bytes from distance 1 in
// a block with the fixed codes, the few left over as literals.
std::string ZlibZeros(uint64_t count) {
  BitWriter bits;
  bits.Put(1, 1);  // the final block
  bits.Put(1, 2);  // fixed Huffman codes
  constexpr uint32_t kLiteralZero = 0x30, kLength258 = 0xc5, kDistance1 = 0, kEnd = 0;
  uint64_t left = count;
  // The first zero has to be a literal, so that each distance-1 copy has an earlier byte to
  // repeat.
  if (left > 0) {
    bits.Code(kLiteralZero, 8);
    --left;
  }
  // Example: a count of 600 gives one literal, two copies of 258 (516 bytes), then 83 literals.
  for (; left >= 258; left -= 258) {
    bits.Code(kLength258, 8);
    bits.Code(kDistance1, 5);
  }
  for (; left > 0; --left) bits.Code(kLiteralZero, 8);
  // The end-of-block code is the 7-bit code 0.
  bits.Code(kEnd, 7);
  std::string stream = "\x78\x01" + bits.Finish();
  // With every byte zero, A stays 1 and B grows by 1 per byte, so B is count mod 65521.
  PutBe32(stream, static_cast<uint32_t>(count % 65521) << 16 | 1);  // Adler-32 of zeros
  return stream;
}

}  // namespace

std::string MakeBlankPng(uint32_t width, uint32_t height) {
  std::string png("\x89PNG\r\n\x1a\n", 8);
  std::string header;
  PutBe32(header, width);
  PutBe32(header, height);
  header += std::string("\x08\x00\x00\x00\x00", 5);  // 8-bit grey, no interlacing
  PutChunk(png, "IHDR", header);
  // Each row is a filter byte (zero) followed by width grey samples, hence height x (width + 1);
  // 64-bit arithmetic keeps sizes like 8192 x 8193 exact.
  PutChunk(png, "IDAT", ZlibZeros(uint64_t{height} * (uint64_t{width} + 1)));
  PutChunk(png, "IEND", "");
  return png;
}

Picture PatternPicture(int width, int height, bool opaque) {
  Picture p = MakePicture(width, height).value();
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      // Each channel mixes x and y differently, so swapped channels, rows or columns change the
      // result; the masks wrap values into a byte.
      const uint32_t b = (x * 7 + y * 3) & 0xff, g = (x * 13 ^ y * 5) & 0xff;
      const uint32_t r = (255 - x * 11 + y) & 0xff, a = opaque ? 255 : (x * 29 + y * 17 + 1) & 0xff;
      PutPixel(p, x, y, a << 24 | r << 16 | g << 8 | b);
    }
  return p;
}

Picture GradientPicture(int width, int height) {
  Picture p = MakePicture(width, height).value();
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      // Red rises across the picture, green rises downward and blue stays constant: smooth content
      // that JPEG reproduces closely.
      const uint32_t r = x * 255 / width, g = y * 255 / height, b = 128;
      PutPixel(p, x, y, 0xff000000u | r << 16 | g << 8 | b);
    }
  return p;
}

Picture SplitPicture(int width, int height, uint32_t left, uint32_t right) {
  Picture p = MakePicture(width, height).value();
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) PutPixel(p, x, y, x < width / 2 ? left : right);
  return p;
}

std::string MakeJpeg(const Picture& picture, int quality) {
  const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_MJPEG);
  AVCodecContext* c = avcodec_alloc_context3(codec);
  c->width = picture.width;
  c->height = picture.height;
  c->pix_fmt = AV_PIX_FMT_YUVJ420P;
  c->time_base = AVRational{1, 25};
  // QSCALE with global_quality fixes the quantiser at quality times FF_QP2LAMBDA instead of aiming
  // at a bit rate.
  c->flags |= AV_CODEC_FLAG_QSCALE;
  c->global_quality = FF_QP2LAMBDA * quality;
  if (avcodec_open2(c, codec, nullptr) < 0) throw std::runtime_error("mjpeg encoder");
  AVFrame* f = av_frame_alloc();
  f->width = picture.width;
  f->height = picture.height;
  f->format = AV_PIX_FMT_YUVJ420P;
  f->quality = c->global_quality;
  av_frame_get_buffer(f, 0);
  SwsContext* sws =
      sws_getContext(picture.width, picture.height, AV_PIX_FMT_BGRA, picture.width, picture.height,
                     AV_PIX_FMT_YUV420P, SWS_BICUBIC, nullptr, nullptr, nullptr);
  const int* table = sws_getCoefficients(SWS_CS_DEFAULT);
  // The 1 arguments select full range for both source and destination, so the YUVJ frame's values
  // are not squeezed into limited range.
  sws_setColorspaceDetails(sws, table, 1, table, 1, 0, 1 << 16, 1 << 16);
  const uint8_t* src[4] = {picture.pixels.data()};
  const int stride[4] = {picture.pitch};
  sws_scale(sws, src, stride, 0, picture.height, f->data, f->linesize);
  sws_freeContext(sws);
  AVPacket* pkt = av_packet_alloc();
  avcodec_send_frame(c, f);
  // Sending nullptr after the frame flushes the encoder, so its packet can be received right away.
  avcodec_send_frame(c, nullptr);
  if (avcodec_receive_packet(c, pkt) < 0) throw std::runtime_error("mjpeg encoding");
  std::string out(reinterpret_cast<const char*>(pkt->data), pkt->size);
  av_packet_free(&pkt);
  av_frame_free(&f);
  avcodec_free_context(&c);
  return out;
}

// LZW at the narrowest code width GIF allows for a 256-colour table (9 bits): every pixel is a
// literal code and a clear code follows every 200 literals, so the decoder's table never grows
// far enough to widen the codes. Bigger than real GIFs, but a valid stream.
std::string MakeGif(const std::vector<Picture>& frames) {
  const Picture& first = frames.at(0);
  std::map<uint32_t, int> index;  // RGB -> palette index; 255 is kept for transparency
  bool transparent = false;
  for (const Picture& f : frames)
    for (int y = 0; y < f.height; ++y)
      for (int x = 0; x < f.width; ++x) {
        const uint32_t argb = f.ArgbAt(x, y);
        // Fully transparent pixels take no palette entry; they are written as index 255.
        if (argb >> 24 == 0) {
          transparent = true;
        } else if (!index.count(argb & 0xffffff)) {
          const int next = static_cast<int>(index.size());
          // At most 255 opaque colours fit, in entries 0 to 254.
          if (next >= 255) throw std::runtime_error("too many colours for a GIF");
          index[argb & 0xffffff] = next;
        }
      }
  std::string out = "GIF89a";
  Put16(out, first.width);
  Put16(out, first.height);
  out += static_cast<char>(0xf7);  // global colour table of 256 entries
  out += '\0';
  out += '\0';
  std::string table(256 * 3, '\0');
  for (auto [rgb, i] : index) {
    table[i * 3] = static_cast<char>(rgb >> 16 & 0xff);
    table[i * 3 + 1] = static_cast<char>(rgb >> 8 & 0xff);
    table[i * 3 + 2] = static_cast<char>(rgb & 0xff);
  }
  out += table;
  for (const Picture& f : frames) {
    // Graphic control: 10/100 s delay, disposal "leave in place", optional transparent index.
    out += "\x21\xf9\x04";
    out += static_cast<char>(0x04 | (transparent ? 1 : 0));
    Put16(out, 10);
    // The transparent index 255 is declared for every frame once any frame had a transparent
    // pixel.
    out += static_cast<char>(transparent ? 255 : 0);
    out += '\0';
    // Image descriptor that places the frame at the origin with its own width and height.
    out += '\x2c';
    Put16(out, 0);
    Put16(out, 0);
    Put16(out, f.width);
    Put16(out, f.height);
    out += '\0';
    out += '\x08';  // minimum code size
    std::string codes;
    uint32_t bits = 0;
    int count = 0;
    // Packs each 9-bit code low bit first and flushes whole bytes; at most 16 bits are pending, so
    // the 32-bit buffer cannot overflow.
    auto emit = [&](unsigned code) {
      bits |= code << count;
      count += 9;
      while (count >= 8) {
        codes += static_cast<char>(bits & 0xff);
        bits >>= 8;
        count -= 8;
      }
    };
    int literals = 0;
    // For a minimum code size of 8, 256 is the clear code and 257 the end code; starting with
    // clear resets the decoder's table.
    emit(256);
    for (int y = 0; y < f.height; ++y)
      for (int x = 0; x < f.width; ++x) {
        // After a clear the decoder's table starts at 258, and 200 literals keep its next entry
        // well below 512, where codes would widen.
        if (literals == 200) emit(256), literals = 0;
        const uint32_t argb = f.ArgbAt(x, y);
        emit(argb >> 24 == 0 ? 255 : index[argb & 0xffffff]);
        ++literals;
      }
    emit(257);
    if (count > 0) codes += static_cast<char>(bits & 0xff);
    // The data goes out in sub-blocks of at most 255 bytes, each preceded by its length; the zero
    // byte after the loop ends the frame.
    for (size_t at = 0; at < codes.size(); at += 255) {
      const size_t n = std::min<size_t>(255, codes.size() - at);
      out += static_cast<char>(n);
      out += codes.substr(at, n);
    }
    out += '\0';
  }
  // The trailer byte ends the file after the last frame.
  out += ';';
  return out;
}

std::string MakeTga(const Picture& picture, int bits, bool rle, bool topDown) {
  const int bytes = bits / 8;
  std::string out;
  out += '\0';                             // no image id
  out += '\0';                             // no colour map
  // Type 10 is the run-length coded form of type 2.
  out += static_cast<char>(rle ? 10 : 2);  // true colour
  out += std::string(5, '\0');             // colour map fields
  Put16(out, 0);
  Put16(out, 0);
  Put16(out, picture.width);
  Put16(out, picture.height);
  out += static_cast<char>(bits);
  // Descriptor byte: 8 alpha bits for 32-bit pixels, and 0x20 for top-down row order.
  out += static_cast<char>((bits == 32 ? 8 : 0) | (topDown ? 0x20 : 0));
  auto pixel = [&](int x, int y) {
    const uint8_t* p = picture.Row(y) + x * 4;
    // The first bytes of a BGRA pixel; for 24 bits this drops alpha.
    return std::string(reinterpret_cast<const char*>(p), bytes);
  };
  for (int i = 0; i < picture.height; ++i) {
    // Without topDown, the bottom row goes first.
    const int y = topDown ? i : picture.height - 1 - i;
    int x = 0;
    while (x < picture.width) {
      if (!rle) {
        out += pixel(x++, y);
        continue;
      }
      int run = 1;
      while (x + run < picture.width && run < 128 && pixel(x + run, y) == pixel(x, y)) ++run;
      if (run >= 2) {
        out += static_cast<char>(0x80 | (run - 1));
        out += pixel(x, y);
        x += run;
        continue;
      }
      int raw = 1;
      // A raw packet grows until the next two pixels are equal, so a run can start there; the last
      // pixel of a row always joins it.
      while (x + raw < picture.width && raw < 128 &&
             (x + raw + 1 >= picture.width || pixel(x + raw, y) != pixel(x + raw + 1, y)))
        ++raw;
      // Header count - 1 with the high bit clear, followed by the pixels themselves.
      out += static_cast<char>(raw - 1);
      for (int k = 0; k < raw; ++k) out += pixel(x + k, y);
      x += raw;
    }
  }
  return out;
}

std::string MakeGreyTga(const Picture& picture) {
  std::string out;
  out += '\0';
  out += '\0';
  out += '\x03';
  out += std::string(5, '\0');
  Put16(out, 0);
  Put16(out, 0);
  Put16(out, picture.width);
  Put16(out, picture.height);
  out += '\x08';
  out += '\x20';  // top-down
  for (int y = 0; y < picture.height; ++y)
    for (int x = 0; x < picture.width; ++x) out += static_cast<char>(picture.Row(y)[x * 4 + 1]);
  return out;
}

bool RunFfmpeg(std::vector<std::string> arguments) {
  // Errors only on the log, no reading from stdin, and existing output files are overwritten
  // without a prompt.
  arguments.insert(arguments.begin(), {"-hide_banner", "-loglevel", "error", "-nostdin", "-y"});
  auto pid = StartProcess(kFfmpegProgram, arguments);
  if (!pid) return false;
  auto status = WaitProcess(*pid, 120000);
  // False when the process cannot start, the wait fails or the exit status is not zero.
  return status && *status == 0;
}

}  // namespace mv::testing
