// Generated picture sequences through the encoder and back through the decoder.

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "hybrid/qla/encoder.h"
#include "hybrid/qla/stream.h"
#include "hybrid/tests/sample_sequences.h"

namespace mv::qla {
namespace {

using samples::Corpus;
using samples::Frame;
using samples::Sequence;

// Each corpus sequence is encoded, every frame is decoded in order and then in reverse and must
// match exactly, and every kind in kEncoderKinds must be chosen somewhere in the corpus.
TEST(RoundTrip, DecodingGivesBackThePremultipliedPixels) {
  // Counts are summed over all sequences, so a kind only needs to appear in one of them.
  std::array<uint64_t, kCodeKindCount> corpus_counts{};
  for (const Sequence& seq : Corpus()) {
    SCOPED_TRACE(seq.name);
    StreamEncoder encoder(seq.width, seq.height);
    for (const Frame& frame : seq.frames) ASSERT_TRUE(encoder.AddFrame(frame).ok());
    for (int k = 0; k < kCodeKindCount; ++k) corpus_counts[k] += encoder.counts()[k];

    const std::string bytes = encoder.Finish();
    auto stream = AnimationStream::FromBytes(bytes);
    ASSERT_TRUE(stream.ok());
    ASSERT_EQ(stream->frame_count(), seq.frames.size());
    ASSERT_EQ(stream->width(), seq.width);
    // In order, then backwards (every frame a jump).
    for (int pass = 0; pass < 2; ++pass) {
      for (size_t k = 0; k < seq.frames.size(); ++k) {
        // The second pass runs backwards (for 3 frames: 2, 1, 0), so each decode is a jump that
        // makes the decoder rebuild the frame before it.
        const size_t f = pass == 0 ? k : seq.frames.size() - 1 - k;
        // The fill value shows any pixel the decode left unwritten as a mismatch.
        Frame out(stream->pixel_count(), 0x5A5A5A5A);
        ASSERT_TRUE(stream->DecodeFrame(static_cast<int>(f), out));
        ASSERT_EQ(out, seq.frames[f]) << "frame " << f << " pass " << pass;
      }
    }
    // Every frame accounts for exactly its pixels and takes fewer words than it has pixels.
    for (size_t f = 0; f < seq.frames.size(); ++f) {
      const FrameLayout layout = stream->InspectFrame(static_cast<int>(f));
      EXPECT_EQ(layout.pixels, stream->pixel_count());
      if (f > 0) {
        // Frame 0 is exempt; with 16 pixels and 2 pixels a word, a later frame must take under 8
        // words.
        EXPECT_LT(layout.words * seq.pixels_per_word, stream->pixel_count()) << "frame " << f;
      }
    }
  }
  for (CodeKind kind : kEncoderKinds) {
    EXPECT_GT(corpus_counts[static_cast<int>(kind)], 0u) << CodeKindName(kind) << " never chosen";
  }
}

TEST(RoundTrip, RefusesFramesItCannotStore) {
  StreamEncoder encoder(4, 2);
  // A 4 x 2 encoder takes 8 pixels, so 7 is refused.
  EXPECT_EQ(encoder.AddFrame(Frame(7)).error().code, kEncoderBadSize);
  // The frame's size matches, but a side above 4000 is still refused.
  StreamEncoder too_wide(4001, 1);
  EXPECT_EQ(too_wide.AddFrame(Frame(4001)).error().code, kEncoderBadSize);
  StreamEncoder tiny(1, 1);
  for (uint32_t f = 0; f < kMaxFrames; ++f) ASSERT_TRUE(tiny.AddFrame(Frame{f}).ok());
  EXPECT_EQ(tiny.AddFrame(Frame{1}).error().code, kEncoderTooManyFrames);
}

TEST(RoundTrip, PremultiplyRoundsAndUnpremultiplyUndoesIt) {
  EXPECT_EQ(Premultiply(0x80FF4020), 0x80802010u);  // 255*128/255, 64*128/255 = 32.1, 16.06
  EXPECT_EQ(Premultiply(0x00FFFFFF), 0u);
  EXPECT_EQ(Unpremultiply(0x80802010), 0x80FF4020u);
  EXPECT_EQ(Unpremultiply(0x00123456), 0u);
  // Alpha starts at 1 because alpha 0 premultiplies to 0 whatever the colour.
  for (uint32_t a = 1; a < 256; a += 17) {
    for (uint32_t c = 0; c < 256; c += 5) {
      const uint32_t p = Premultiply(a << 24 | c << 16 | c << 8 | c);
      EXPECT_EQ(Premultiply(Unpremultiply(p)), p) << a << " " << c;
    }
  }
}

}  // namespace
}  // namespace mv::qla
