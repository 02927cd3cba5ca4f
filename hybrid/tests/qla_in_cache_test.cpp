// Decoding over the frame the stream holds: the pixels must be those DecodeFrame gives, in any
// order of frames, and a caller that keeps the last frame and replaces only what each decode
// reports as changed must hold every frame exactly.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "hybrid/qla/encoder.h"
#include "hybrid/qla/stream.h"
#include "hybrid/qla/writer.h"
#include "hybrid/tests/sample_sequences.h"

namespace mv::qla {
namespace {

using Pixels = std::vector<uint32_t>;

// Replaces in `held` what the decode reported and expects that to give `now`; each reported
// span must start and end at a pixel that did change.
void ExpectChangesLeadTo(Pixels& held, std::span<const uint32_t> now, const FrameChanges& changes,
                         uint32_t width) {
  if (changes.everything) {
    held.assign(now.begin(), now.end());
    return;
  }
  ASSERT_EQ(changes.rows.size() * width, now.size());
  for (size_t y = 0; y < changes.rows.size(); ++y) {
    const FrameChanges::Span span = changes.rows[y];
    ASSERT_LE(span.first, span.last);
    ASSERT_LE(span.last, width);
    const size_t row = y * width;
    if (span.first < span.last) {
      EXPECT_NE(held[row + span.first], now[row + span.first]) << "row " << y;
      EXPECT_NE(held[row + span.last - 1], now[row + span.last - 1]) << "row " << y;
    }
    std::copy(now.begin() + row + span.first, now.begin() + row + span.last,
              held.begin() + row + span.first);
  }
  EXPECT_TRUE(std::equal(held.begin(), held.end(), now.begin(), now.end()))
      << "a change went unreported";
}

// Our encoder's sequences: frames that follow, a repeat, a loop back, a jump and on.
TEST(InCache, EncodedSequencesGiveEveryFrameAndWhatChanged) {
  for (const samples::Sequence& seq : samples::Corpus()) {
    SCOPED_TRACE(seq.name);
    StreamEncoder encoder(seq.width, seq.height);
    for (const samples::Frame& frame : seq.frames) ASSERT_TRUE(encoder.AddFrame(frame).ok());
    auto stream = AnimationStream::FromBytes(encoder.Finish());
    ASSERT_TRUE(stream.ok());
    const int last = static_cast<int>(seq.frames.size()) - 1;
    struct Step {
      int frame;
      bool everything;  // whether the decode may have nothing to compare with
    };
    const Step steps[] = {{0, true},  {1, false},   {2, false}, {2, false},
                          {0, false}, {last, true}, {1, true},  {2, false}};
    Pixels held;
    for (const Step& step : steps) {
      SCOPED_TRACE("frame " + std::to_string(step.frame));
      FrameChanges changes;
      ASSERT_TRUE(stream->DecodeFrameInCache(step.frame, changes));
      const std::span<const uint32_t> now = stream->cached_pixels();
      ASSERT_TRUE(std::equal(now.begin(), now.end(), seq.frames[step.frame].begin(),
                             seq.frames[step.frame].end()));
      EXPECT_EQ(stream->cached_frame(), step.frame);
      if (!step.everything) {
        EXPECT_FALSE(changes.everything);
      }
      ExpectChangesLeadTo(held, now, changes, seq.width);
    }
  }
}

// Every code word, including those our encoder never writes: runs that write past their count
// and copies that read pixels not yet written take another way than the rest, and every way
// must give DecodeFrame's pixels. A frame beyond the data fails and changes nothing.
TEST(InCache, EveryCodeGivesWhatDecodeFrameGives) {
  constexpr uint32_t A = 0xFF0000A1, B = 0xFF0000B2, C = 0xFF0000C3, D = 0xFF0000D4, E = 0xFF0000E5;
  const std::vector<uint8_t> bytes = {10, 20, 30, 40, 50, 60, 70, 80, 90, 100, 110, 120};
  StreamWriter w(8, 4);  // 32 pixels a frame
  w.BeginFrame();        // 0: every kind that writes its own pixels
  const uint32_t first_word = w.word_index();
  for (uint32_t p : {A, B, C}) w.Pixel(p);
  w.ColourFill(5, D);
  w.GreyFill(0x80, 4);
  w.ClearRun(0, 4);
  w.PayloadRun(kRgbRunTag, 3, bytes);        // 4 pixels
  w.PayloadRun(kGreyAlphaRunTag, 2, bytes);  // 4 pixels
  w.GreyMaskRun(0, std::vector<uint8_t>{0, 1, 128, 255});
  w.StreamCopy(4, first_word);
  w.BeginFrame();  // 1: copies of the frame before, in place and moved, and back in this one
  w.PreviousFrameCopy(2);
  w.PreviousFrameOffsetCopy(4, 0);  // reads pixels this run overwrites
  w.Pixel(E);
  w.Pixel(E);
  w.FrameBackCopy(4, 0);
  w.PreviousFrameCopy(10);
  w.PreviousFrameOffsetCopy(10, 20);
  w.BeginFrame();  // 2: a lightness run's last group runs 2 pixels past its count
  w.PayloadRun(kShadeQuadRunTag, 1, bytes);  // 2 pixels, written as 4
  w.PreviousFrameCopy(30);
  w.BeginFrame();  // 3: a copy that reads pixels of this frame not yet written
  w.Pixel(A);
  w.FrameBackCopy(4, 0);
  w.ColourFill(27, B);
  w.BeginFrame();  // 4: stands on its own
  w.ColourFill(32, C);
  w.AddFrameOffset(1u << 30);  // 5: beyond the data
  const std::string file = w.Finish();

  auto stream = AnimationStream::FromBytes(file);
  auto reference = AnimationStream::FromBytes(file);
  ASSERT_TRUE(stream.ok() && reference.ok());
  Pixels out(32, 0), held;
  for (int frame : {0, 1, 2, 3, 4, 5, 0, 1, 1, 4, 2, 3}) {
    SCOPED_TRACE("frame " + std::to_string(frame));
    FrameChanges changes;
    const bool decoded = stream->DecodeFrameInCache(frame, changes);
    // The reference decodes into the frame it gave last, as the cache does.
    ASSERT_EQ(decoded, reference->DecodeFrame(frame, out));
    if (!decoded) {
      EXPECT_EQ(stream->cached_frame(), reference->cached_frame());
      continue;
    }
    const std::span<const uint32_t> now = stream->cached_pixels();
    ASSERT_TRUE(std::equal(now.begin(), now.end(), out.begin(), out.end()));
    ExpectChangesLeadTo(held, now, changes, 8);
  }
}

// A jump decodes through DecodeFrame and so keeps to its catch-up budget. Past it, the frame's
// previous-frame copies leave the frame held before the jump, not what an earlier decode left
// in working space, and everything is reported changed.
TEST(InCache, JumpsKeepToTheCatchUpBudget) {
  constexpr uint32_t A = 0xFF0000A1, B = 0xFF0000B2, C = 0xFF0000C3;
  StreamWriter w(4, 2);
  w.BeginFrame();  // 0
  w.ColourFill(8, A);
  const uint32_t shared = w.word_index();
  w.BeginFrame();  // 1 and 2: one pixel, the rest from the frame before
  w.Pixel(B);
  w.PreviousFrameCopy(7);
  w.AddFrameOffset(shared);
  w.BeginFrame();  // 3
  w.ColourFill(8, C);
  const std::string file = w.Finish();

  struct Case {
    uint64_t budget;
    uint32_t rest;  // what frame 2's copies give after the jump from frame 3
    uint32_t frames;
  };
  for (const Case c : {Case{kCatchUpBudget, A, 3}, Case{0, C, 1}}) {
    SCOPED_TRACE(c.budget);
    auto stream = AnimationStream::FromBytes(file);
    ASSERT_TRUE(stream.ok());
    stream->set_catch_up_budget(c.budget);
    FrameChanges changes;
    for (int frame : {0, 3, 2}) ASSERT_TRUE(stream->DecodeFrameInCache(frame, changes));
    EXPECT_TRUE(changes.everything);
    EXPECT_EQ(stream->last_decode_work().frames, c.frames);
    EXPECT_EQ(stream->last_decode_work().previous_missing, c.rest != A);
    const Pixels expected = {B, c.rest, c.rest, c.rest, c.rest, c.rest, c.rest, c.rest};
    const std::span<const uint32_t> now = stream->cached_pixels();
    EXPECT_TRUE(std::equal(now.begin(), now.end(), expected.begin(), expected.end()));
  }
}

}  // namespace
}  // namespace mv::qla
