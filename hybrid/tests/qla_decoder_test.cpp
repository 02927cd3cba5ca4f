// The decoder against streams laid down word by word, with every expectation worked out by hand
// from the format's rules (the arithmetic is in the comments).

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "hybrid/qla/stream.h"
#include "hybrid/qla/writer.h"

namespace mv::qla {
namespace {

constexpr uint32_t S = 0x5A5A5A5A;  // what the output buffer held before: "not written"
constexpr uint32_t A = 0xFF0000A1, B = 0xFF0000B2, C = 0xFF0000C3, D = 0xFF0000D4, E = 0xFF0000E5;

struct Spot {
  size_t index;
  uint32_t pixel;
};

struct DecodeCase {
  const char* name;
  uint32_t width, height;
  std::function<void(StreamWriter&)> write;
  std::vector<int> decode;         // frames decoded in this order; the last one is checked
  std::vector<uint32_t> expected;  // whole frame, when given
  std::vector<Spot> spots = {};    // single pixels, for big frames
  bool decoded = true;             // what DecodeFrame reports
};

std::vector<uint8_t> Bytes(std::initializer_list<int> values) {
  return std::vector<uint8_t>(values.begin(), values.end());
}

const DecodeCase kCases[] = {
    // 255 * 255 + 255 = 65280 transparent pixels (not 65535): the literal lands on index 65280.
    {"ClearRunCountsIn255s",
     256,
     256,
     [](StreamWriter& w) {
       w.BeginFrame();
       w.ClearRun(255, 255);
       w.Pixel(E);
     },
     {0},
     {},
     {{0, 0}, {65279, 0}, {65280, E}, {65281, S}, {65535, S}}},
    // hh = 0: alpha = int(sqrt(v * 255) + 0.5): v 255 -> 255, 0 -> 0, 1 -> int(15.97 + .5) = 16,
    // 128 -> int(180.67 + .5) = 181 (0xB5).
    {"GreyMaskRunAlphaFromLevel",
     4,
     1,
     [](StreamWriter& w) {
       w.BeginFrame();
       w.GreyMaskRun(0, Bytes({255, 0, 1, 128}));
     },
     {0},
     {0xFFFFFFFF, 0x00000000, 0x10010101, 0xB5808080}},
    {"GreyMaskRunFixedAlpha",
     4,
     1,
     [](StreamWriter& w) {
       w.BeginFrame();
       w.GreyMaskRun(0x80, Bytes({10, 20, 30, 40}));
     },
     {0},
     {0x800A0A0A, 0x80141414, 0x801E1E1E, 0x80282828}},
    // Four pixels a word: a run longer than the frame ends it, and nothing runs past it.
    {"GreyMaskRunEndsTheFrame",
     3,
     1,
     [](StreamWriter& w) {
       w.BeginFrame();
       w.GreyMaskRun(0xFF, Bytes({1, 2, 3, 4}));
       w.Pixel(E);
     },
     {0},
     {0xFF010101, 0xFF020202, 0xFF030303}},
    // (255, 0, 0): L = 255/510 = .5, S = 1, hue (0 - 0) * 60 / 255 + 360 = 360 -> 0.
    // Lightness 64/255 <= .5: m2 = 2L = 128/255, m1 = 0; red f(120) = m2 -> 128; green f(0) = m1;
    // blue f(-120 + 360 = 240) = m1.
    // (0, 128, 255): blue holds the maximum; hue (0 - 128) * 60 / 255 + 240 = 209.88, L = .5,
    // S = 1. Lightness 200/255 > .5: m2 = L + S - L * S, which in doubles is just below 1, so
    // blue f(89.88) = m2 gives 254, not 255; m1 = 2L - m2 = .5686 -> red f(329.88) = 145;
    // green f(209.88) = m1 + (m2 - m1) * 30.12 / 60 = .7852 -> 200.
    {"ShadePairRunKeepsHueAndSaturation",
     4,
     1,
     [](StreamWriter& w) {
       w.BeginFrame();
       w.PayloadRun(kShadePairRunTag, 2, Bytes({255, 0, 0, 64, 0, 128, 255, 200}));
     },
     {0},
     {0xFFFF0000, 0xFF800000, 0xFF0080FF, 0xFF91C8FE}},
    // Grey base: saturation 0, every lightness l gives int(l / 255 * 255) on all channels.
    // nn = 2 gives 8 * 2 / 3 = 5 pixels: the second group of 4 reads bytes 6..11, two from the
    // payload and four from the next word, and is cut at the frame's last pixel (index 4).
    {"ShadeQuadRunLastGroupStopsAtFrameEnd",
     5,
     1,
     [](StreamWriter& w) {
       w.BeginFrame();
       w.PayloadRun(kShadeQuadRunTag, 2, Bytes({100, 100, 100, 0, 255, 51, 7, 7}));
       w.PayloadWord(0x33221107);  // bytes 7, 17, 34, 51: b and l1..l3 of the second group
     },
     {0},
     {0xFF646464, 0xFF000000, 0xFFFFFFFF, 0xFF333333, 0xFF070707}},
    // nn = 1 gives 4 / 3 = 1 pixel, but the group of two is written whole: l2 and a2 are the
    // first bytes of the next word (01 FF of 0x00FFFF01). (200, 100, 50): L = 250/510, S = .6,
    // hue (100 - 50) * 60 / 150 + 360 - 360 = 20. Lightness 1/255: m2 = 1.6 L, m1 = .4 L;
    // red f(140) = m2 -> int(1.6) = 1; green f(20) = .8 L -> 0; blue f(260) = m1 -> 0.
    // The surplus pixel stays because the PreviousFrameCopy that follows skips in frame 0.
    {"ShadePairAlphaRunWritesTheWholeGroup",
     3,
     1,
     [](StreamWriter& w) {
       w.BeginFrame();
       w.PayloadRun(kShadePairAlphaRunTag, 1, Bytes({200, 100, 50, 0x40}));
       w.PreviousFrameCopy(1);
       w.Pixel(E);
     },
     {0},
     {0x40C86432, 0xFF010000, E}},
    // nn = 66: 88 pixels from 264 payload bytes, but the byte counter is 8 bits: pixel 85 takes
    // bytes 255, 0, 1 and pixels 86, 87 take bytes 2..7 again. Byte k holds (7k + 3) mod 256
    // for k < 256 and 0xEE beyond.
    {"RgbRunByteCounterWraps",
     88,
     1,
     [](StreamWriter& w) {
       std::vector<uint8_t> payload(264, 0xEE);
       for (int k = 0; k < 256; ++k) payload[k] = static_cast<uint8_t>(7 * k + 3);
       w.BeginFrame();
       w.PayloadRun(kRgbRunTag, 66, payload);
     },
     {0},
     {},
     {{0, 0xFF030A11}, {84, 0xFFE7EEF5}, {85, 0xFFFC030A}, {86, 0xFF11181F}, {87, 0xFF262D34}}},
    {"GreyAlphaRun",
     2,
     1,
     [](StreamWriter& w) {
       w.BeginFrame();
       w.PayloadRun(kGreyAlphaRunTag, 1, Bytes({10, 20, 30, 255}));
     },
     {0},
     {0x140A0A0A, 0xFF1E1E1E}},
    // A literal that looks like a code word travels as a ColourFill of 1; other alpha-0 words
    // are literals.
    {"FillsAndLiterals",
     7,
     1,
     [](StreamWriter& w) {
       w.BeginFrame();
       w.GreyFill(0x7F, 3);
       w.ColourFill(2, 0x00EBEB05);
       w.Word(0x00123456);
       w.Pixel(0x00FFFF01);
     },
     {0},
     {0xFF7F7F7F, 0xFF7F7F7F, 0xFF7F7F7F, 0x00EBEB05, 0x00EBEB05, 0x00123456, 0x00FFFF01}},
    {"PreviousFrameCopyInFrameZeroWritesNothing",
     4,
     1,
     [](StreamWriter& w) {
       w.BeginFrame();
       w.GreyFill(9, 1);
       w.PreviousFrameCopy(2);
       w.GreyFill(8, 1);
     },
     {0},
     {0xFF090909, S, S, 0xFF080808}},
    // The offset keeps its low 24 bits; frame 1 copies B C from offset 1, then D from its place.
    {"PreviousFrameOffsetCopy",
     4,
     1,
     [](StreamWriter& w) {
       w.BeginFrame();
       for (uint32_t p : {A, B, C, D}) w.Pixel(p);
       w.BeginFrame();
       w.PreviousFrameOffsetCopy(2, 0xAB000001);
       w.Pixel(E);
       w.PreviousFrameCopy(1);
     },
     {0, 1},
     {B, C, E, D}},
    // Source 2..5 overlaps the destination 4..7: copied as it stood (C D and two unwritten
    // pixels), not repeated as C D C D.
    {"FrameBackCopyOverlapping",
     8,
     1,
     [](StreamWriter& w) {
       w.BeginFrame();
       for (uint32_t p : {A, B, C, D}) w.Pixel(p);
       w.FrameBackCopy(4, 2);
     },
     {0},
     {A, B, C, D, C, D, S, S}},
    // A source run that reaches the frame's end (2 + 2 >= 4) starts at pixel 0 instead.
    {"FrameBackCopyReachingTheEndStartsAtZero",
     4,
     1,
     [](StreamWriter& w) {
       w.BeginFrame();
       w.Pixel(A);
       w.Pixel(B);
       w.FrameBackCopy(2, 2);
     },
     {0},
     {A, B, A, B}},
    // Words 0 and 1 are no frame's; the frame starts at word 2 and copies them (0 + 2 < 3).
    {"StreamCopy",
     2,
     1,
     [](StreamWriter& w) {
       w.PayloadWord(A);
       w.PayloadWord(B);
       w.BeginFrame();
       w.StreamCopy(2, 0);
     },
     {0},
     {A, B}},
    // 0xFFFFFFFF + 2 wraps to 1 in 32 bits, which is below the payload's index 3; in 64 bits it
    // is not, so the run is skipped. Likewise 3 + 2 is not below 5, the second payload's index.
    {"StreamCopyConditionCannotWrap",
     5,
     1,
     [](StreamWriter& w) {
       w.PayloadWord(A);
       w.PayloadWord(B);
       w.BeginFrame();
       w.StreamCopy(2, 0xFFFFFFFF);
       w.StreamCopy(2, 3);
       w.Pixel(E);
     },
     {0},
     {S, S, S, S, E}},
    {"IndexOutsideTheFramesDecodesFrameZero",
     1,
     1,
     [](StreamWriter& w) {
       w.BeginFrame();
       w.Pixel(A);
       w.BeginFrame();
       w.Pixel(B);
     },
     {1, -1},
     {A}},
    {"IndexNDecodesFrameZero",
     1,
     1,
     [](StreamWriter& w) {
       w.BeginFrame();
       w.Pixel(A);
       w.BeginFrame();
       w.Pixel(B);
     },
     {2},
     {A}},
    // A run longer than what is left of the frame fills the rest and stops.
    {"RunsClampToTheFrame",
     3,
     1,
     [](StreamWriter& w) {
       w.BeginFrame();
       w.ClearRun(0, 200);
       w.Pixel(E);
     },
     {0},
     {0, 0, 0}},
    {"OffsetPastTheDataWritesNothing",
     2,
     1,
     [](StreamWriter& w) {
       w.AddFrameOffset(9);  // the block has 2 words, 8 bytes
       w.Pixel(A);
       w.Pixel(B);
     },
     {0},
     {S, S},
     {},
     false},
};

void PrintTo(const DecodeCase& c, std::ostream* os) { *os << c.name; }

class DecodeTable : public testing::TestWithParam<DecodeCase> {};

TEST_P(DecodeTable, GivesTheWorkedOutPixels) {
  const DecodeCase& c = GetParam();
  StreamWriter writer(c.width, c.height);
  c.write(writer);
  auto stream = AnimationStream::FromBytes(writer.Finish());
  ASSERT_TRUE(stream.ok()) << stream.error().message;
  // One spare pixel past the frame shows any write beyond its end.
  std::vector<uint32_t> out(stream->pixel_count() + 1, S);
  bool decoded = false;
  for (int frame : c.decode) {
    std::fill(out.begin(), out.end(), S);
    decoded = stream->DecodeFrame(frame, out);
  }
  EXPECT_EQ(decoded, c.decoded);
  EXPECT_EQ(out.back(), S) << "wrote past the frame";
  out.pop_back();
  if (!c.expected.empty()) {
    EXPECT_EQ(out, c.expected);
  }
  for (const Spot& spot : c.spots) {
    EXPECT_EQ(out[spot.index], spot.pixel) << "pixel " << spot.index;
  }
}

INSTANTIATE_TEST_SUITE_P(Words, DecodeTable, testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

void PutLe32(std::string& bytes, size_t at, uint32_t value) {
  std::memcpy(bytes.data() + at, &value, 4);
}

TEST(StreamHeader, CountAbove500IsOneFrameWhoseDataFollowsTheFirstOffset) {
  StreamWriter writer(1, 1);
  writer.BeginFrame();
  writer.Pixel(A);
  std::string bytes = writer.Finish();
  PutLe32(bytes, 12, 501);
  auto stream = AnimationStream::FromBytes(bytes);
  ASSERT_TRUE(stream.ok());
  EXPECT_EQ(stream->frame_count(), 1u);
  EXPECT_EQ(stream->data_length(), 4u);
  std::vector<uint32_t> out(1, S);
  EXPECT_TRUE(stream->DecodeFrame(0, out));
  EXPECT_EQ(out[0], A);
}

TEST(StreamHeader, SidesAbove4000AreCapped) {
  auto stream = AnimationStream::FromBytes(StreamWriter(5000, 1).Finish());
  ASSERT_TRUE(stream.ok());
  EXPECT_EQ(stream->width(), 4000u);
  auto tall = AnimationStream::FromBytes(StreamWriter(1, 0xFFFFFFFF).Finish());
  ASSERT_TRUE(tall.ok());
  EXPECT_EQ(tall->height(), 4000u);
  EXPECT_EQ(stream->frame_count(), 0u);
  std::vector<uint32_t> out(stream->pixel_count());
  EXPECT_FALSE(stream->DecodeFrame(0, out)) << "a stream without frames has nothing to decode";
}

TEST(StreamHeader, RefusesWhatIsNoStream) {
  StreamWriter writer(1, 1);
  for (int f = 0; f < 3; ++f) writer.BeginFrame();
  const std::string whole = writer.Finish();  // 16 + 12 bytes, no data
  std::string wrong_magic = whole;
  wrong_magic[3] = '2';
  EXPECT_EQ(AnimationStream::FromBytes(whole.substr(0, 15)).error().code, kStreamNotQla);
  EXPECT_EQ(AnimationStream::FromBytes(wrong_magic).error().code, kStreamNotQla);
  // Shorter than the offset table: refused rather than read with a negative data length.
  EXPECT_EQ(AnimationStream::FromBytes(whole.substr(0, 27)).error().code, kStreamTruncated);
  EXPECT_TRUE(AnimationStream::FromBytes(whole).ok());
  EXPECT_FALSE(AnimationStream::Open("/nonexistent/a.qla").ok());
}

// Bytes missing at the end of the data read as 0, the same as a zero-padded block would give.
TEST(TruncatedData, MissingBytesReadAsZero) {
  // A ColourFill whose payload word lost two bytes: 0xFF332211 -> 0x00002211.
  StreamWriter fill(2, 1);
  fill.BeginFrame();
  fill.ColourFill(2, 0xFF332211);
  const std::string fill_bytes = fill.Finish();
  auto cut_fill = AnimationStream::FromBytes(fill_bytes.substr(0, fill_bytes.size() - 2));
  ASSERT_TRUE(cut_fill.ok());
  std::vector<uint32_t> out(2, S);
  cut_fill->DecodeFrame(0, out);
  EXPECT_EQ(out, (std::vector<uint32_t>{0x00002211, 0x00002211}));

  // A mask run whose payload is gone altogether: levels 0 with the run's alpha.
  StreamWriter mask(4, 1);
  mask.BeginFrame();
  mask.Word(kGreyMaskRunTag | 0x4001);
  auto cut_mask = AnimationStream::FromBytes(mask.Finish());
  ASSERT_TRUE(cut_mask.ok());
  std::vector<uint32_t> mask_out(4, S);
  cut_mask->DecodeFrame(0, mask_out);
  EXPECT_EQ(mask_out, std::vector<uint32_t>(4, 0x40000000));
}

// A frame decoded without its predecessor in the cache gives the same picture as decoding every
// frame in order: the missing frames are decoded first, back to one that stands on its own.
TEST(PreviousFrame, JumpsGiveWhatInOrderDecodingGives) {
  StreamWriter writer(3, 1);
  writer.BeginFrame();  // 0: A B C
  for (uint32_t p : {A, B, C}) writer.Pixel(p);
  writer.BeginFrame();  // 1: D B C
  writer.Pixel(D);
  writer.PreviousFrameCopy(2);
  writer.BeginFrame();  // 2: D E C
  writer.PreviousFrameCopy(1);
  writer.Pixel(E);
  writer.PreviousFrameCopy(1);
  writer.BeginFrame();  // 3: E E E, stands on its own
  writer.ColourFill(3, E);
  writer.BeginFrame();  // 4: E A E
  writer.PreviousFrameCopy(1);
  writer.Pixel(A);
  writer.PreviousFrameCopy(1);
  const std::string bytes = writer.Finish();
  const std::vector<std::vector<uint32_t>> frames = {
      {A, B, C}, {D, B, C}, {D, E, C}, {E, E, E}, {E, A, E}};

  for (std::vector<int> order : {std::vector<int>{2, 1, 4, 0, 3, 2}, {4, 4, 2, 2, 1}}) {
    auto stream = AnimationStream::FromBytes(bytes);
    ASSERT_TRUE(stream.ok());
    for (int frame : order) {
      std::vector<uint32_t> out(3, S);
      ASSERT_TRUE(stream->DecodeFrame(frame, out));
      EXPECT_EQ(out, frames[frame]) << "frame " << frame;
      EXPECT_EQ(stream->cached_frame(), frame);
    }
  }
}

// Rebuilding the frames before a jump has a budget: without one, a 2 KB stream whose 499 frames
// share one short run of previous-frame copies made a single frame of a million pixels cost
// hundreds of frame copies on the render thread. Past the budget the copies are skipped.
TEST(PreviousFrame, RebuildingAfterAJumpStaysWithinItsBudget) {
  StreamWriter writer(1000, 1000);
  writer.BeginFrame();  // 0: transparent
  for (int i = 0; i < 16; ++i) writer.ClearRun(255, 255);
  const uint32_t shared = writer.word_index();
  writer.GreyFill(0x80, 255);
  for (int i = 0; i < 4; ++i) writer.PreviousFrameCopy(255);
  for (int frame = 1; frame < 500; ++frame) writer.AddFrameOffset(shared);
  const std::string bytes = writer.Finish();
  ASSERT_LT(bytes.size(), 3000u);
  auto stream = AnimationStream::FromBytes(bytes);
  ASSERT_TRUE(stream.ok());
  std::vector<uint32_t> out(stream->pixel_count(), S);

  // A near jump is rebuilt from frame 0: the copied pixels are frame 0's.
  ASSERT_TRUE(stream->DecodeFrame(10, out));
  EXPECT_EQ(stream->last_decode_work().frames, 11u);
  EXPECT_FALSE(stream->last_decode_work().previous_missing);
  EXPECT_EQ(out[0], 0xFF808080u);
  EXPECT_EQ(out[300], 0u);

  // A far one would take 488 frames: the frame is decoded alone, its copies skipped.
  std::fill(out.begin(), out.end(), S);
  ASSERT_TRUE(stream->DecodeFrame(499, out));
  const DecodeWork& work = stream->last_decode_work();
  EXPECT_EQ(work.frames, 1u);
  EXPECT_TRUE(work.previous_missing);
  EXPECT_LE(work.units, kCatchUpBudget);
  EXPECT_EQ(out[0], 0xFF808080u);
  EXPECT_EQ(out[300], S);
  EXPECT_EQ(stream->cached_frame(), 499);

  // A budget of nothing rebuilds nothing, even for a near jump.
  auto strict = AnimationStream::FromBytes(bytes);
  ASSERT_TRUE(strict.ok());
  strict->set_catch_up_budget(0);
  ASSERT_TRUE(strict->DecodeFrame(2, out));
  EXPECT_EQ(strict->last_decode_work().frames, 1u);
}

// A texture of another size gets the frame row by row, clipped, with its own pitch.
TEST(DecodeInto, SurfaceOfAnotherSizeIsClippedRowByRow) {
  StreamWriter writer(3, 2);
  writer.BeginFrame();
  for (uint32_t p : {A, B, C, D, E, A}) writer.Pixel(p);
  auto stream = AnimationStream::FromBytes(writer.Finish());
  ASSERT_TRUE(stream.ok());

  std::vector<uint32_t> narrow(2 * 4, S);  // 2 x 3 pixels with a pitch of 4 pixels
  ASSERT_TRUE(stream->DecodeFrameInto(0, reinterpret_cast<uint8_t*>(narrow.data()), 2, 3, 16));
  EXPECT_EQ(narrow, (std::vector<uint32_t>{A, B, S, S, D, E, S, S}));

  std::vector<uint32_t> wide(4 * 1, S);  // 4 x 1
  ASSERT_TRUE(stream->DecodeFrameInto(0, reinterpret_cast<uint8_t*>(wide.data()), 4, 1, 16));
  EXPECT_EQ(wide, (std::vector<uint32_t>{A, B, C, S}));
}

}  // namespace
}  // namespace mv::qla
