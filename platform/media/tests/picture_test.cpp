/*
 * Tests the picture module's public entry points: probing, decoding from bytes and from files,
 * saving, scaling and composing. Inputs come from the sample builders (pattern, gradient and split
 * pictures, and hand-made GIF, TGA, JPEG and blank PNG files) and, when the ffmpeg program is
 * installed, from files it writes; the program's own raw BGRA conversion of each file then gives
 * the expected pixels. The PictureFiles fixture gives each test its own temporary folder and
 * removes it afterwards. Lossless formats are compared bit for bit, JPEG by the largest and mean
 * channel difference, and hostile headers by the exact error code they must produce.
 */
#include "platform/media/picture.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "platform/base/paths.h"
#include "platform/base/process.h"
#include "platform/base/testing/memory_growth.h"
#include "platform/media/tests/sample_pictures.h"

namespace mv {
namespace {

using testing::GradientPicture;
using testing::MakeBlankPng;
using testing::MakeGif;
using testing::MakeGreyTga;
using testing::MakeJpeg;
using testing::MakeTga;
using testing::MeasureInChild;
using testing::PatternPicture;
using testing::SplitPicture;

class PictureFiles : public ::testing::Test {
 protected:
  // mkdtemp replaces the six X's in place, so the pattern has to be a writable array rather than a
  // string literal; folder_ then holds the path of the created folder.
  void SetUp() override {
    char pattern[] = "/tmp/mvmedia-XXXXXX";
    folder_ = mkdtemp(pattern);
  }
  // remove_all also deletes everything a test wrote or renamed into the folder, so tests need no
  // cleanup of their own.
  void TearDown() override { std::filesystem::remove_all(folder_); }
  std::string Path(const std::string& name) const { return folder_ + "/" + name; }

  // Runs the ffmpeg program quietly; false when it is missing or fails.
  static bool Ffmpeg(std::vector<std::string> arguments) {
    // The access check makes a missing or non-executable program return false without starting
    // anything, so callers can skip the test instead of failing it.
    return access(testing::kFfmpegProgram, X_OK) == 0 && testing::RunFfmpeg(std::move(arguments));
  }

  std::string folder_;
};

// The pixels as 0xAARRGGBB, for readable failure messages on small pictures.
std::vector<uint32_t> Pixels(const Picture& p) {
  // Row-major order, so two vectors compare pixel for pixel when the pictures have the same size.
  std::vector<uint32_t> out;
  for (int y = 0; y < p.height; ++y)
    for (int x = 0; x < p.width; ++x) out.push_back(p.ArgbAt(x, y));
  return out;
}

// ASSERT returns from this helper on a size mismatch, so the pixel comparison only runs on
// pictures of equal size.
void ExpectSamePixels(const Picture& a, const Picture& b) {
  ASSERT_EQ(a.width, b.width);
  ASSERT_EQ(a.height, b.height);
  EXPECT_TRUE(Pixels(a) == Pixels(b));
}

// Largest difference of any channel between two pictures of the same size, and the mean.
struct Difference {
  int largest = 0;
  double mean = 0;
};
// Walks every byte of each row, four per pixel, so alpha counts too, and divides the sum by the
// number of channel values; b must be at least as large as a. Example: 2x1 pictures that differ by
// 8 in one byte give largest 8 and mean 8 / 8 = 1.
Difference Compare(const Picture& a, const Picture& b) {
  Difference d;
  double sum = 0;
  for (int y = 0; y < a.height; ++y)
    for (int x = 0; x < a.width * 4; ++x) {
      const int diff = std::abs(a.Row(y)[x] - b.Row(y)[x]);
      d.largest = std::max(d.largest, diff);
      sum += diff;
    }
  d.mean = sum / (4.0 * a.width * a.height);
  return d;
}

// A BMP reader that knows only what a wallpaper bitmap needs (uncompressed 24 and 32 bits, both
// row orders), written from the file layout and nothing else, to check our writer and decoder
// against something that is not FFmpeg.
Picture ReadBmpByHand(const std::string& bytes) {
  // Little-endian readers; each byte passes through uint8_t first, so a char above 127 is not
  // sign-extended into the higher bits.
  auto u16 = [&](size_t at) { return uint32_t(uint8_t(bytes[at])) | uint8_t(bytes[at + 1]) << 8; };
  auto u32 = [&](size_t at) { return u16(at) | u16(at + 2) << 16; };
  EXPECT_EQ(bytes.substr(0, 2), "BM");
  // These offsets follow the BMP file header (pixel data offset at 10) and the BITMAPINFOHEADER
  // after it (width at 18, height at 22, bit count at 28, compression at 30).
  const uint32_t offset = u32(10), bits = u16(28), compression = u32(30);
  const int width = int32_t(u32(18)), rawHeight = int32_t(u32(22));
  EXPECT_TRUE(bits == 24 || bits == 32);
  EXPECT_EQ(compression, 0u);
  // A negative stored height marks top-down rows; its absolute value is the number of rows either
  // way.
  const int height = std::abs(rawHeight);
  // Rows are padded to a multiple of four bytes: a 33-pixel row at 24 bits takes 99 bytes and is
  // stored as 100.
  const size_t stride = (width * bits / 8 + 3) & ~size_t{3};
  Picture p = MakePicture(width, height).value();
  for (int y = 0; y < height; ++y) {
    // With a positive stored height the file holds the bottom row first, so picture row y comes
    // from file row height - 1 - y.
    const size_t row = offset + stride * (rawHeight > 0 ? height - 1 - y : y);
    for (int x = 0; x < width; ++x) {
      const char* s = bytes.data() + row + x * bits / 8;
      uint8_t* d = p.Row(y) + x * 4;
      // File and picture both keep blue, green, red, then alpha, so bytes copy across unchanged;
      // 24-bit pixels have no alpha and become opaque.
      d[0] = s[0], d[1] = s[1], d[2] = s[2], d[3] = bits == 32 ? s[3] : 255;
    }
  }
  return p;
}

// Example from the table: 1920x1080 into a 256 box scales by 256/1920 and gives 256x144; 3x2
// enlarged into 130 gives 130 x 86.67, and the expected 87 shows rounding to nearest. Without
// enlarge, a picture smaller than the box keeps its size; a zero side gives 0x0.
TEST(PictureHeaders, FitInsideKeepsTheAspectRatio) {
  struct Case {
    int w, h, boxW, boxH;
    bool enlarge;
    int wantW, wantH;
  } cases[] = {
      {1920, 1080, 256, 256, false, 256, 144}, {1080, 1920, 256, 256, false, 144, 256},
      {3840, 2160, 256, 256, false, 256, 144}, {1, 1000, 256, 256, false, 1, 256},
      {100, 50, 256, 256, false, 100, 50},     {100, 50, 256, 256, true, 256, 128},
      {3, 2, 130, 130, true, 130, 87},         {0, 10, 256, 256, true, 0, 0},
  };
  for (const Case& c : cases) {
    const PictureSize s = FitInside(c.w, c.h, c.boxW, c.boxH, c.enlarge);
    EXPECT_EQ(s.width, c.wantW) << c.w << "x" << c.h;
    EXPECT_EQ(s.height, c.wantH) << c.w << "x" << c.h;
  }
}

// Lossless formats give back every bit, alpha included, whatever the row length; probing tells
// the size without decoding. Odd widths catch a wrong pitch or row padding.
TEST_F(PictureFiles, LosslessRoundTripsAreExact) {
  struct Case {
    const char* name;
    PictureFormat format;
    std::string (*encode)(const Picture&);
    bool alpha;
  } cases[] = {
      {"png", PictureFormat::kPng, [](const Picture& p) { return EncodePng(p).value(); }, true},
      {"bmp", PictureFormat::kBmp, [](const Picture& p) { return EncodeBmp(p).value(); }, true},
      {"tga32", PictureFormat::kTga, [](const Picture& p) { return MakeTga(p, 32, false, false); },
       true},
      {"tga32-rle-topdown", PictureFormat::kTga,
       [](const Picture& p) { return MakeTga(p, 32, true, true); }, true},
      {"tga24-rle", PictureFormat::kTga,
       [](const Picture& p) { return MakeTga(p, 24, true, false); }, false},
  };
  // Each format is tried at three sizes, including 1x1 as the smallest possible picture.
  for (const Case& c : cases)
    for (auto [w, h] : {std::pair{1, 1}, {37, 23}, {64, 3}}) {
      SCOPED_TRACE(std::string(c.name) + " " + std::to_string(w) + "x" + std::to_string(h));
      // The 24-bit TGA case cannot store alpha, so its source is made opaque; only then can the
      // decoded pixels match bit for bit.
      const Picture source = PatternPicture(w, h, !c.alpha);
      const std::string bytes = c.encode(source);
      // Probing runs on the same bytes before decoding, so its format and size are checked without
      // relying on a decoded picture.
      auto info = ProbePicture(bytes);
      ASSERT_TRUE(info.ok()) << info.error().message;
      EXPECT_EQ(info->format, c.format);
      EXPECT_EQ(info->width, w);
      EXPECT_EQ(info->height, h);
      auto decoded = DecodePicture(bytes);
      ASSERT_TRUE(decoded.ok()) << decoded.error().message;
      ExpectSamePixels(*decoded, source);
    }
}

TEST_F(PictureFiles, SavedFilesDecodeAndAFailedSaveKeepsTheOldFile) {
  const Picture source = PatternPicture(41, 17);
  ASSERT_TRUE(SavePng(source, Path("a.png")).ok());
  ASSERT_TRUE(SaveBmp(source, Path("a.bmp")).ok());
  for (const char* name : {"a.png", "a.bmp"}) {
    auto decoded = DecodePictureFile(Path(name));
    ASSERT_TRUE(decoded.ok()) << decoded.error().message;
    ExpectSamePixels(*decoded, source);
  }
  // An empty Picture must be refused, and the decode on the next line shows that the refusal left
  // the earlier a.bmp readable.
  EXPECT_FALSE(SaveBmp(Picture{}, Path("a.bmp")).ok());
  EXPECT_TRUE(DecodePictureFile(Path("a.bmp")).ok());
  // A path inside a folder that does not exist must fail; the save does not create the folder.
  EXPECT_FALSE(SavePng(source, Path("missing-folder/a.png")).ok());
}

TEST_F(PictureFiles, OurBitmapReadsWithAnIndependentReader) {
  const Picture source = PatternPicture(33, 9);
  const std::string bytes = EncodeBmp(source).value();
  // The 14-byte file header, the 40-byte info header and 33 x 9 pixels at four bytes each; 32-bit
  // rows need no padding, so any palette, extra header or padding would change this size.
  ASSERT_EQ(bytes.size(), 14u + 40u + 33u * 9u * 4u);
  auto u32 = [&](size_t at) {
    uint32_t v;
    std::memcpy(&v, bytes.data() + at, 4);
    return v;
  };
  EXPECT_EQ(u32(2), bytes.size());  // file size
  EXPECT_EQ(u32(10), 54u);          // pixel offset
  EXPECT_EQ(u32(14), 40u);          // BITMAPINFOHEADER
  EXPECT_EQ(int32_t(u32(22)), 9);   // positive height: bottom-up
  // The hand-written reader checks the pixel data separately from the header fields checked above.
  ExpectSamePixels(ReadBmpByHand(bytes), source);
}

TEST_F(PictureFiles, BitmapsFromTheFfmpegProgramDecodeLikeTheIndependentReader) {
  for (const char* format : {"bgra", "bgr24"}) {
    SCOPED_TRACE(format);
    const std::string path = Path(std::string(format) + ".bmp");
    // One frame of the testsrc pattern in each pixel format; if the program cannot run, the whole
    // test is skipped.
    if (!Ffmpeg({"-f", "lavfi", "-i", "testsrc=size=64x48", "-frames:v", "1", "-pix_fmt", format,
                 path}))
      GTEST_SKIP() << "the ffmpeg program is not available";
    auto bytes = ReadWholeFile(path);
    ASSERT_TRUE(bytes.ok());
    auto decoded = DecodePictureFile(path);
    ASSERT_TRUE(decoded.ok()) << decoded.error().message;
    // The hand-written reader serves as the reference here, so decoder and reader must agree on
    // the header choices ffmpeg makes at 24 and 32 bits.
    ExpectSamePixels(*decoded, ReadBmpByHand(*bytes));
  }
}

// Other writers' files, each under a name that lies about its format, come out as the ffmpeg
// program converts them to BGRA: TGA in every kind it writes (run-length coded, with a colour
// map, 15 bits), and the pixel layouts that need a conversion rather than a byte copy.
TEST_F(PictureFiles, OtherWritersPicturesMatchTheFfmpegProgram) {
  struct Case {
    const char* extension;
    const char* pixelFormat;
  } cases[] = {
      {"tga", "bgra"},     {"tga", "bgr24"}, {"tga", "gray"},     {"tga", "pal8"},
      {"tga", "rgb555le"}, {"gif", "pal8"},  {"jpg", "yuvj444p"}, {"jpg", "gray"},
      {"png", "rgba64be"}, {"png", "ya8"},   {"bmp", "rgb565le"}, {"bmp", "pal8"},
  };
  for (const Case& c : cases) {
    const std::string name = std::string(c.pixelFormat) + "." + c.extension;
    SCOPED_TRACE(name);
    // raw will hold the program's own BGRA conversion of the made file, which serves as the
    // expected pixels.
    const std::string made = Path(name), raw = Path(name + ".raw");
    if (!Ffmpeg({"-f", "lavfi", "-i", "testsrc=size=48x32", "-frames:v", "1", "-pix_fmt",
                 c.pixelFormat, made}) ||
        !Ffmpeg({"-i", made, "-f", "rawvideo", "-pix_fmt", "bgra", raw}))
      GTEST_SKIP() << "the ffmpeg program is not available";
    // The new extension matches none of the formats, so only the content can decide how the file
    // is read.
    const std::string misnamed = Path(name + ".jpeg-or-not");
    ASSERT_EQ(rename(made.c_str(), misnamed.c_str()), 0);
    auto decoded = DecodePictureFile(misnamed);
    ASSERT_TRUE(decoded.ok()) << decoded.error().message;
    const std::string expected = ReadWholeFile(raw).value();
    // 48 x 32 pixels at four bytes each; the single memcmp below treats the decoded pixels as
    // tightly packed rows, so it also requires a pitch of exactly 48 x 4.
    ASSERT_EQ(expected.size(), 48u * 32u * 4u);
    EXPECT_EQ(0, std::memcmp(decoded->pixels.data(), expected.data(), expected.size()));
  }
}

TEST_F(PictureFiles, JpegDecodesCloseToItsSource) {
  const Picture source = GradientPicture(160, 120);
  const std::string jpeg = MakeJpeg(source);
  // DetectPictureFormat works from the bytes alone, without decoding.
  EXPECT_EQ(DetectPictureFormat(jpeg), PictureFormat::kJpeg);
  auto decoded = DecodePicture(jpeg);
  ASSERT_TRUE(decoded.ok()) << decoded.error().message;
  ASSERT_EQ(decoded->width, 160);
  ASSERT_EQ(decoded->height, 120);
  const Difference d = Compare(*decoded, source);
  // Lossy coding and the 4:2:0 chroma of the encoder allow small errors: under 2 per channel on
  // average and never more than 16.
  EXPECT_LT(d.mean, 2.0);
  EXPECT_LE(d.largest, 16);
}

// The file after the first image is never needed: the first frame comes back exactly, with its
// transparent pixels, even though the second one differs everywhere.
TEST_F(PictureFiles, GifGivesItsFirstFrame) {
  Picture first = SplitPicture(30, 20, 0xffff0000, 0xff0000ff);
  std::memset(first.Row(0), 0, 4 * 5);  // five transparent pixels top left
  const Picture second = SplitPicture(30, 20, 0xff00ff00, 0xff00ff00);
  auto decoded = DecodePicture(MakeGif({first, second}));
  ASSERT_TRUE(decoded.ok()) << decoded.error().message;
  ASSERT_EQ(decoded->width, 30);
  ASSERT_EQ(decoded->height, 20);
  for (int x = 0; x < 5; ++x) EXPECT_EQ(decoded->ArgbAt(x, 0) >> 24, 0u) << x;
  EXPECT_EQ(decoded->ArgbAt(5, 0), 0xffff0000u);
  // SplitPicture switches colour at width / 2 = 15, so (3, 10) lies in the red left half and (29,
  // 19) in the blue right half.
  EXPECT_EQ(decoded->ArgbAt(3, 10), 0xffff0000u);
  EXPECT_EQ(decoded->ArgbAt(29, 19), 0xff0000ffu);
}

// Formats are told by content: names lie.
TEST_F(PictureFiles, ContentDecidesTheFormatNotTheName) {
  const Picture source = PatternPicture(20, 10);
  const Picture grey = PatternPicture(20, 10, true);
  struct Case {
    const char* name;
    std::string bytes;
    PictureFormat format;
  } cases[] = {
      {"really-a-tga.jpg", MakeTga(source, 32, true, false), PictureFormat::kTga},
      {"grey-tga.png", MakeGreyTga(grey), PictureFormat::kTga},
      {"really-a-png.bmp", EncodePng(source).value(), PictureFormat::kPng},
      {"really-a-bmp", EncodeBmp(source).value(), PictureFormat::kBmp},
      {"really-a-gif.jpg", MakeGif({SplitPicture(8, 8, 0xff102030, 0xff405060)}),
       PictureFormat::kGif},
      {"really-a-jpeg.png", MakeJpeg(GradientPicture(16, 16)), PictureFormat::kJpeg},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case is written under its misleading name, so both probing and decoding go through the
    // file path.
    ASSERT_TRUE(WriteFileAtomically(Path(c.name), c.bytes).ok());
    auto info = ProbePictureFile(Path(c.name));
    ASSERT_TRUE(info.ok()) << info.error().message;
    EXPECT_EQ(info->format, c.format);
    auto decoded = DecodePictureFile(Path(c.name));
    ASSERT_TRUE(decoded.ok()) << decoded.error().message;
  }
  auto grey8 = DecodePictureFile(Path("grey-tga.png"));
  ASSERT_TRUE(grey8.ok());
  // MakeGreyTga stores each pixel's green byte, so the expected grey level is the source's green
  // at (5, 4), repeated in all three channels with opaque alpha.
  const uint32_t g = grey.Row(4)[5 * 4 + 1];
  EXPECT_EQ(grey8->ArgbAt(5, 4), 0xff000000u | g << 16 | g << 8 | g);
  // The run-length coded TGA must also decode exactly, not merely be recognised.
  ExpectSamePixels(DecodePictureFile(Path("really-a-tga.jpg")).value(), source);
}

// Big-endian, as PNG stores its numbers.
std::string Be32(uint32_t v) {
  return {char(v >> 24), char(v >> 16 & 0xff), char(v >> 8 & 0xff), char(v & 0xff)};
}
// Little-endian, as BMP stores its numbers.
std::string Le32(uint32_t v) {
  return {char(v & 0xff), char(v >> 8 & 0xff), char(v >> 16 & 0xff), char(v >> 24)};
}

// Only a signature and an IHDR chunk claiming the given size, with zero in place of the CRC and 64
// zero bytes after it, so the outcome has to be decided by the header.
std::string PngClaiming(uint32_t width, uint32_t height) {
  return std::string("\x89PNG\r\n\x1a\n", 8) + Be32(13) + "IHDR" + Be32(width) + Be32(height) +
         std::string("\x08\x06\x00\x00\x00", 5) + Be32(0) + std::string(64, '\0');
}

// A 54-byte header claiming the given width and height, followed by 64 bytes of pixel data, far
// fewer than any large claimed size would need.
std::string BmpClaiming(int32_t width, int32_t height) {
  std::string b = "BM" + Le32(54 + 64) + Le32(0) + Le32(54) + Le32(40) + Le32(width) +
                  Le32(height) + std::string("\x01\x00\x20\x00", 4) + std::string(24, '\0');
  return b + std::string(64, '\x7f');
}

// Hostile and broken pictures fail with an error, and oversized ones are refused by their
// header (the size error), before a decoder could allocate anything for them.
TEST_F(PictureFiles, HostilePicturesFailCleanly) {
  const std::string png = EncodePng(PatternPicture(64, 64)).value();
  const std::string jpeg = MakeJpeg(GradientPicture(64, 64));
  const std::string bmp = EncodeBmp(PatternPicture(64, 64)).value();
  std::string jpegHuge = jpeg;
  // The start-of-frame marker is followed by a two-byte segment length and a precision byte, so
  // offsets 5 to 8 hold height and width; both are set to 65535.
  const size_t sof = jpegHuge.find("\xff\xc0");
  ASSERT_NE(sof, std::string::npos);
  jpegHuge.replace(sof + 5, 4, "\xff\xff\xff\xff");
  std::string gifHuge = MakeGif({SplitPicture(8, 8, 0xff000000, 0xffffffff)});
  // The GIF screen width and height follow the six-byte signature, at offsets 6 to 9.
  gifHuge.replace(6, 4, "\xff\xff\xff\xff");
  std::string tgaHuge = MakeTga(PatternPicture(4, 4), 32, true, false);
  // Width and height sit at offsets 12 to 15, after the fields MakeTga writes before them.
  tgaHuge.replace(12, 4, "\xff\xff\xff\xff");
  struct Case {
    const char* what;
    std::string bytes;
    int code;
  } cases[] = {
      {"PNG of 100000 x 100000", PngClaiming(100000, 100000), kPictureTooLarge},
      {"PNG with a zero width", PngClaiming(0, 10), kPictureDamaged},
      {"PNG of 2^31 x 1", PngClaiming(0x80000000u, 1), kPictureDamaged},
      {"BMP of 100000 x 100000", BmpClaiming(100000, 100000), kPictureTooLarge},
      {"BMP of 100000 x -100000", BmpClaiming(100000, -100000), kPictureTooLarge},
      {"BMP with a negative width", BmpClaiming(-64, 64), kPictureDamaged},
      {"BMP with an absurd width", BmpClaiming(0x7fffffff, 1), kPictureTooLarge},
      {"BMP with the smallest height", BmpClaiming(8, INT32_MIN), kPictureDamaged},
      {"JPEG of 65535 x 65535", jpegHuge, kPictureTooLarge},
      {"GIF of 65535 x 65535", gifHuge, kPictureTooLarge},
      {"TGA of 65535 x 65535", tgaHuge, kPictureTooLarge},
      {"truncated PNG", png.substr(0, png.size() / 2), kPictureDamaged},
      {"PNG cut in its last data", png.substr(0, png.size() - 30), kPictureDamaged},
      {"truncated JPEG", jpeg.substr(0, jpeg.size() * 2 / 3), kPictureDamaged},
      {"JPEG cut in its header", jpeg.substr(0, 40), kPictureDamaged},
      {"truncated BMP", bmp.substr(0, bmp.size() / 2), kPictureDamaged},
      {"BMP header only", bmp.substr(0, 20), kPictureDamaged},
      {"zero bytes", "", kPictureNotRecognised},
      {"text", "This is a text file, not a picture.\n", kPictureNotRecognised},
  };
  // The codes tell the two kinds of failure apart: 100000 x 100000 is a valid size above the caps,
  // so it is too large, while a zero width, 2^31 (which does not fit a signed 32-bit int) and an
  // INT32_MIN height (whose absolute value does not fit either) make the header damaged.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto decoded = DecodePicture(c.bytes);
    ASSERT_FALSE(decoded.ok());
    EXPECT_EQ(decoded.error().code, c.code) << decoded.error().message;
    EXPECT_FALSE(decoded.error().message.empty());
  }
  // Going through the file path must give the same verdicts as bytes, and a missing file must fail
  // as well.
  ASSERT_TRUE(WriteFileAtomically(Path("note.png"), "just text\n").ok());
  ASSERT_TRUE(WriteFileAtomically(Path("empty.png"), "").ok());
  EXPECT_EQ(DecodePictureFile(Path("note.png")).error().code, kPictureNotRecognised);
  EXPECT_EQ(DecodePictureFile(Path("empty.png")).error().code, kPictureNotRecognised);
  EXPECT_FALSE(DecodePictureFile(Path("absent.png")).ok());
}

TEST_F(PictureFiles, CallersCapsApplyToEveryFormat) {
  // Opaque, so that 24-bit TGA and JPEG can hold it; its 200 x 10 = 2000 pixels are exactly the
  // caps used in the last case.
  const Picture source = PatternPicture(200, 10, true);
  for (const std::string& bytes : {EncodePng(source).value(), EncodeBmp(source).value(),
                                   MakeJpeg(source), MakeTga(source, 24, false, false)}) {
    SCOPED_TRACE(PictureFormatName(DetectPictureFormat(bytes)));
    // Each cap on its own is one below the picture, width 199 or 1999 pixels, and either one must
    // refuse it.
    DecodeOptions narrow;
    narrow.maxWidth = 199;
    EXPECT_EQ(DecodePicture(bytes, narrow).error().code, kPictureTooLarge);
    DecodeOptions few;
    few.maxPixels = 1999;
    EXPECT_EQ(DecodePicture(bytes, few).error().code, kPictureTooLarge);
    // Caps equal to the size are inclusive and let the picture through.
    DecodeOptions exact;
    exact.maxWidth = 200;
    exact.maxHeight = 10;
    exact.maxPixels = 2000;
    EXPECT_TRUE(DecodePicture(bytes, exact).ok());
  }
}

// A few hundred kilobytes of PNG can claim 8192 x 8192. A caller's caps refuse it from the
// header, before the file is read whole or anything is allocated for its pixels.
TEST_F(PictureFiles, CapsRefuseFromTheHeaderBeforeAnyAllocation) {
  // The image data is about 67 million zero bytes (8192 rows of 8193), coded at 13 bits per
  // 258-byte copy, roughly 420 KB.
  const std::string huge = MakeBlankPng(8192, 8192);
  EXPECT_LT(huge.size(), 1u << 20);
  ASSERT_TRUE(WriteFileAtomically(Path("huge.png"), huge).ok());
  auto run = MeasureInChild([&] {
    auto decoded = DecodePictureFile(Path("huge.png"), DecodeOptions::Within(4000, 4000));
    return !decoded.ok() && decoded.error().code == kPictureTooLarge;
  });
  EXPECT_TRUE(run.ok);
  // A grey 8192 x 8192 picture would need 64 MiB and 256 MiB as BGRA, so staying under 16 MiB
  // shows that no pixel buffer was allocated.
  EXPECT_LT(run.growthBytes, 16 << 20);
  // The fixture is a real picture, as a small one shows.
  auto blank = DecodePicture(MakeBlankPng(300, 7));
  ASSERT_TRUE(blank.ok()) << blank.error().message;
  EXPECT_EQ(blank->width, 300);
  EXPECT_EQ(blank->height, 7);
  // Zero grey samples decode as opaque black.
  EXPECT_EQ(blank->ArgbAt(299, 6), 0xff000000u);
}

// Thumbnails: the result has exactly the fitted size and shows the picture the right way round,
// for JPEG (decoded at reduced resolution) as for the others.
TEST_F(PictureFiles, ScaledDecodingFitsTheBox) {
  // 640x480 fits a 100x100 box as 100x75, a factor of 100/640.
  const Picture source = SplitPicture(640, 480, 0xffff0000, 0xff0000ff);
  for (const std::string& bytes : {MakeJpeg(source), EncodePng(source).value()}) {
    SCOPED_TRACE(PictureFormatName(DetectPictureFormat(bytes)));
    DecodeOptions thumb;
    thumb.scaleToFitWidth = 100;
    thumb.scaleToFitHeight = 100;
    auto small = DecodePicture(bytes, thumb);
    ASSERT_TRUE(small.ok()) << small.error().message;
    EXPECT_EQ(small->width, 100);
    EXPECT_EQ(small->height, 75);
    // Each of the four channels may differ by up to 12, to allow for lossy coding and filtering.
    auto near = [](uint32_t a, uint32_t b) {
      for (int s = 0; s < 32; s += 8)
        if (std::abs(int(a >> s & 0xff) - int(b >> s & 0xff)) > 12) return false;
      return true;
    };
    // x = 10 and x = 90 lie well inside the red and blue halves, away from the blended middle; a
    // picture flipped left to right would swap them.
    EXPECT_PRED2(near, small->ArgbAt(10, 40), 0xffff0000u);
    EXPECT_PRED2(near, small->ArgbAt(90, 40), 0xff0000ffu);
  }
  const std::string tiny = EncodePng(PatternPicture(40, 20)).value();
  DecodeOptions box;
  box.scaleToFitWidth = box.scaleToFitHeight = 130;
  // Without enlargeToFit, 40x20 is smaller than the box and keeps its size; with it the picture
  // grows to 130 wide, and half of that for the height gives 65.
  EXPECT_EQ(DecodePicture(tiny, box)->width, 40);
  box.enlargeToFit = true;
  auto enlarged = DecodePicture(tiny, box);
  ASSERT_TRUE(enlarged.ok());
  EXPECT_EQ(enlarged->width, 130);
  EXPECT_EQ(enlarged->height, 65);
}

TEST(Pictures, ScaleAndCompose) {
  const Picture source = SplitPicture(64, 32, 0x80ff0000, 0x00000000);
  auto scaled = ScalePicture(source, 16, 8);
  ASSERT_TRUE(scaled.ok());
  // At (2, 4) only pixels from the red half contribute, so alpha stays near 0x80 and the colour
  // stays exactly red; (14, 4) lies in the fully transparent half.
  EXPECT_NEAR(int(scaled->ArgbAt(2, 4) >> 24), 0x80, 1);
  EXPECT_EQ(scaled->ArgbAt(2, 4) & 0xffffff, 0xff0000u);
  EXPECT_EQ(scaled->ArgbAt(14, 4) >> 24, 0u);
  EXPECT_FALSE(ScalePicture(Picture{}, 16, 8).ok());
  EXPECT_FALSE(ScalePicture(source, 0, 8).ok());

  Picture composed = source;
  ComposeOverColour(composed, 0x202020);
  // Red: 0xff x 128/255 + 0x20 x 127/255 is about 144 = 0x90; green and blue: 0x20 x 127/255 is
  // about 16 = 0x10; the result is opaque.
  EXPECT_EQ(composed.ArgbAt(0, 0), 0xff901010u);  // half red over dark grey
  // A fully transparent pixel leaves only the background colour.
  EXPECT_EQ(composed.ArgbAt(63, 0), 0xff202020u);
  // 10^10 pixels are refused by MakePicture itself.
  EXPECT_FALSE(MakePicture(100000, 100000).ok());
}

}  // namespace
}  // namespace mv
