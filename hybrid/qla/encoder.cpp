/*
 * Encodes frames into a QLA1 stream, each coded against the frame before it. AddFrame checks the
 * size and the frame limit, opens a frame on the writer and runs a FrameCoder over the pixels.
 * Only after that does it keep the frame as previous_ and rebuild match_table_, which maps hashes
 * of four-pixel groups to their positions in that frame. FrameCoder walks the frame greedily: it
 * uses clear runs, copies from the previous frame and fills where they pay, and otherwise grey
 * runs, RGB runs and literal pixels. Premultiply and Unpremultiply convert between straight and
 * premultiplied alpha.
 */
#include "hybrid/qla/encoder.h"

#include <algorithm>
#include <cmath>

#include "hybrid/qla/stream.h"

namespace mv::qla {

// Each colour channel is scaled by alpha / 255 with rounding: channel 200 at alpha 128 gives
// (25600 + 127) / 255 = 100.
uint32_t Premultiply(uint32_t straight) {
  const uint32_t a = straight >> 24;
  auto scale = [a](uint32_t c) { return (c * a + 127) / 255; };
  return a << 24 | scale(straight >> 16 & 0xFF) << 16 | scale(straight >> 8 & 0xFF) << 8 |
         scale(straight & 0xFF);
}

uint32_t Unpremultiply(uint32_t premultiplied) {
  const uint32_t a = premultiplied >> 24;
  // Zero alpha gives 0 whatever the channels hold. Otherwise each channel is divided back with
  // rounding and clamped to 255: 100 at alpha 128 gives (25500 + 64) / 128 = 199.
  if (a == 0) return 0;
  auto scale = [a](uint32_t c) { return std::min<uint32_t>(255, (c * 255 + a / 2) / a); };
  return a << 24 | scale(premultiplied >> 16 & 0xFF) << 16 | scale(premultiplied >> 8 & 0xFF) << 8 |
         scale(premultiplied & 0xFF);
}

namespace {

// 65280 pixels, the most that hh * 255 + nn can express.
constexpr uint32_t kMaxClearRun = 255 * 255 + 255;  // hh and nn both 255
constexpr uint32_t kMaxCount = 255;                 // nn of the single-byte runs
constexpr uint32_t kMaxRgbRun = 85;  // 3 bytes a pixel must stay inside the 256-byte window
constexpr uint32_t kMaxGreyAlphaRun = 510;
constexpr uint32_t kMaxGreyMaskRun = 1020;
constexpr int kHashBits = 20;
constexpr int32_t kNoPosition = -1;

uint32_t AlphaOf(uint32_t p) { return p >> 24; }
uint32_t LevelOf(uint32_t p) { return p & 0xFF; }
bool IsGrey(uint32_t p) { return (p >> 16 & 0xFF) == (p & 0xFF) && (p >> 8 & 0xFF) == (p & 0xFF); }
bool IsOpaque(uint32_t p) { return AlphaOf(p) == 0xFF; }

// The alpha a GreyMaskRun without a fixed alpha gives level v.
uint32_t MaskAlpha(uint32_t v) { return static_cast<uint32_t>(std::sqrt(v * 255.0) + 0.5); }

uint32_t HashQuad(const uint32_t* p) {
  const uint64_t h = (p[0] * 0x9E3779B97F4A7C15ull) ^ (p[1] * 0xC2B2AE3D27D4EB4Full) ^
                     (p[2] * 0x165667B19E3779F9ull) ^ (p[3] * 0x27D4EB2F165667C5ull);
  // The top kHashBits bits of the folded value are kept, so every index is below 1 << 20, the size
  // of the match table.
  return static_cast<uint32_t>((h ^ (h >> 29)) >> (64 - kHashBits));
}

// How many pixels from `at` satisfy `keep`, up to `limit`.
template <typename Keep>
uint32_t RunLength(const uint32_t* pixels, uint64_t at, uint64_t end, uint32_t limit, Keep keep) {
  uint32_t n = 0;
  while (n < limit && at + n < end && keep(pixels[at + n])) ++n;
  return n;
}

// Callers bound limit so that neither pointer reads past the end of its frame.
uint32_t MatchLength(const uint32_t* a, const uint32_t* b, uint32_t limit) {
  uint32_t n = 0;
  while (n < limit && a[n] == b[n]) ++n;
  return n;
}

// A candidate code: the pixels it covers, the words it costs (code plus payload) and, for offset
// copies, the source index.
struct Choice {
  CodeKind kind = CodeKind::Literal;
  uint32_t pixels = 0;
  uint32_t words = 1;
  uint32_t from = 0;

  // More pixels per word wins; between equals, the longer run.
  bool BetterThan(const Choice& other) const {
    // Compares pixels per word by cross-multiplying. For example, 6 pixels in 2 words against 4
    // pixels in 1 word gives 6 against 8, so the 4-pixel run wins.
    const uint64_t mine = uint64_t{pixels} * other.words;
    const uint64_t theirs = uint64_t{other.pixels} * words;
    return mine != theirs ? mine > theirs : pixels > other.pixels;
  }
};

}  // namespace

// Codes one frame against the previous one.
class StreamEncoder::FrameCoder {
 public:
  // prev_ is null for the first frame, which turns off every copy from the previous frame.
  FrameCoder(StreamEncoder& encoder, const uint32_t* pixels)
      : writer_(encoder.writer_),
        cur_(pixels),
        prev_(encoder.previous_.empty() ? nullptr : encoder.previous_.data()),
        table_(encoder.match_table_),
        total_(uint64_t{encoder.width_} * encoder.height_) {}

  void Run() {
    // position_ always moves on: a run covers at least 2 pixels, and EncodeDetail writes at least
    // one.
    while (position_ < total_) {
      const Choice choice = BestRunAt(position_);
      if (choice.pixels > 0) {
        Emit(choice);
        continue;
      }
      // Detail up to where a run pays off again.
      const uint64_t end = std::min<uint64_t>(position_ + kMaxGreyMaskRun, total_);
      uint64_t q = position_ + 1;
      while (q < end && BestRunAt(q).pixels == 0) ++q;
      EncodeDetail(q);
    }
  }

 private:
  // The best copy or fill starting at p that beats literal pixels, or none (0 pixels).
  Choice BestRunAt(uint64_t p) {
    // A candidate counts only if it reaches its own minimum length, set about where it becomes
    // shorter than literals, and beats the best so far.
    Choice best{CodeKind::Literal, 0, 1, 0};
    auto consider = [&best](const Choice& c, uint32_t at_least) {
      if (c.pixels >= at_least && (best.pixels == 0 || c.BetterThan(best))) best = c;
    };
    const uint32_t px = cur_[p];
    if (px == 0) {
      const uint32_t zeros =
          RunLength(cur_, p, total_, kMaxClearRun, [](uint32_t v) { return v == 0; });
      consider({CodeKind::ClearRun, zeros, 1, 0}, 2);
    }
    // Single-byte counts cap copies and fills at 255 pixels, or at what is left of the frame.
    const uint32_t room = static_cast<uint32_t>(std::min<uint64_t>(kMaxCount, total_ - p));
    if (prev_ != nullptr) {
      consider({CodeKind::PreviousFrameCopy, MatchLength(cur_ + p, prev_ + p, room), 1, 0}, 3);
      // There are two sources: the offset of the last offset copy, which follows steady motion,
      // and the table's position for this quad. A hash hit is only a guess; MatchLength counts the
      // real match, so a collision only yields a short or empty run.
      for (int64_t from : {static_cast<int64_t>(p) + last_delta_, MatchCandidate(p)}) {
        // The same position is skipped because PreviousFrameCopy covers it in one word instead of
        // two.
        if (from < 0 || static_cast<uint64_t>(from) >= total_ || static_cast<uint64_t>(from) == p) {
          continue;
        }
        // The run must end before the frame's last pixel: a run reaching the end is read as
        // starting at pixel 0.
        const uint32_t limit = static_cast<uint32_t>(
            std::min<uint64_t>(room, total_ - 1 - static_cast<uint64_t>(from)));
        const uint32_t n = MatchLength(cur_ + p, prev_ + from, limit);
        consider({CodeKind::PreviousFrameOffsetCopy, n, 2, static_cast<uint32_t>(from)}, 4);
      }
    }
    const uint32_t same =
        RunLength(cur_, p, total_, kMaxCount, [px](uint32_t v) { return v == px; });
    // Opaque grey fills cost one word and other colours cost two. Zero pixels are left to
    // ClearRun.
    if (IsOpaque(px) && IsGrey(px)) {
      consider({CodeKind::GreyFill, same, 1, 0}, 3);
    } else if (px != 0) {
      consider({CodeKind::ColourFill, same, 2, 0}, 4);
    }
    return best;
  }

  int64_t MatchCandidate(uint64_t p) const {
    // Hashing needs four pixels from p, so near the end of the frame there is no table candidate.
    if (p + 4 > total_) return kNoPosition;
    return table_[HashQuad(cur_ + p)];
  }

  void Emit(const Choice& c) {
    switch (c.kind) {
      case CodeKind::ClearRun: {
        // For 600 pixels, hh = 2 and nn = 600 - 510 = 90. The cap keeps the largest run, 65280, at
        // hh 255 and nn 255.
        const uint32_t hh = std::min<uint32_t>(c.pixels / 255, 255);
        writer_.ClearRun(hh, c.pixels - hh * 255);
        break;
      }
      case CodeKind::PreviousFrameCopy:
        writer_.PreviousFrameCopy(c.pixels);
        break;
      case CodeKind::PreviousFrameOffsetCopy:
        writer_.PreviousFrameOffsetCopy(c.pixels, c.from);
        break;
      case CodeKind::GreyFill:
        // Fills take the run's first pixel, which is still at position_ because position_ moves
        // only after the write.
        writer_.GreyFill(LevelOf(cur_[position_]), c.pixels);
        break;
      case CodeKind::ColourFill:
        writer_.ColourFill(c.pixels, cur_[position_]);
        break;
      default:
        break;
    }
    if (c.kind == CodeKind::PreviousFrameOffsetCopy) {
      // The distance from source to destination is kept so the next position can try the same
      // shift.
      last_delta_ = static_cast<int64_t>(c.from) - static_cast<int64_t>(position_);
    }
    position_ += c.pixels;
  }

  // Pixels up to q that no copy or fill covers: grey runs, RGB runs and literals.
  void EncodeDetail(uint64_t q) {
    while (position_ < q) {
      const uint32_t px = cur_[position_];
      // Grey runs are tried first, then RGB runs, and a pixel neither can take goes out as a
      // literal.
      if (IsGrey(px) && EmitGreyRun(q)) continue;
      if (IsOpaque(px) && EmitRgbRun(q)) continue;
      writer_.Pixel(px);
      ++position_;
    }
  }

  bool EmitGreyRun(uint64_t q) {
    const uint64_t s = position_;
    const uint32_t alpha = AlphaOf(cur_[s]);
    auto grey_at = [alpha](uint32_t v) { return IsGrey(v) && AlphaOf(v) == alpha; };
    auto mask_form = [](uint32_t v) { return IsGrey(v) && AlphaOf(v) == MaskAlpha(LevelOf(v)); };
    // Counts are rounded down to multiples of 4 because each payload word holds four levels. A
    // zero alpha gets no fixed-alpha form.
    uint32_t fixed = alpha != 0 ? RunLength(cur_, s, q, kMaxGreyMaskRun, grey_at) & ~3u : 0;
    uint32_t masked = RunLength(cur_, s, q, kMaxGreyMaskRun, mask_form) & ~3u;
    if (std::max(fixed, masked) >= 8) {
      // At least 8 pixels (two payload words) are needed. On a tie the fixed-alpha form wins.
      const bool use_fixed = fixed >= masked;
      const uint32_t n = use_fixed ? fixed : masked;
      std::vector<uint8_t> levels(n);
      for (uint32_t k = 0; k < n; ++k) levels[k] = static_cast<uint8_t>(LevelOf(cur_[s + k]));
      // Alpha 0 marks the mask form, which is unambiguous because fixed runs never have alpha 0.
      writer_.GreyMaskRun(use_fixed ? alpha : 0, levels);
      position_ += n;
      return true;
    }
    // The count is made even because each payload word carries two level-and-alpha pairs. For
    // example, 7 greys give 6 pixels in 3 words, and fewer than 4 pixels fall through.
    const uint32_t greys = RunLength(cur_, s, q, kMaxGreyAlphaRun, IsGrey) & ~1u;
    if (greys < 4) return false;
    std::vector<uint8_t> bytes(2 * greys);
    for (uint32_t k = 0; k < greys; ++k) {
      bytes[2 * k] = static_cast<uint8_t>(LevelOf(cur_[s + k]));
      bytes[2 * k + 1] = static_cast<uint8_t>(AlphaOf(cur_[s + k]));
    }
    writer_.PayloadRun(kGreyAlphaRunTag, greys / 2, bytes);
    position_ += greys;
    return true;
  }

  bool EmitRgbRun(uint64_t q) {
    const uint64_t s = position_;
    const uint32_t opaque = RunLength(cur_, s, q, kMaxRgbRun, IsOpaque);
    // RgbRun gives 4 * nn / 3 pixels for nn payload words; take the largest that fits.
    uint32_t nn = opaque * 3 / 4 + 1;
    while (nn > 0 && 4 * nn / 3 > opaque) --nn;
    const uint32_t n = 4 * nn / 3;
    if (n < 8) return false;  // below 8 pixels literals are as short
    // Three bytes per pixel: alpha is dropped because every pixel in the run is opaque.
    std::vector<uint8_t> bytes(3 * n);
    for (uint32_t k = 0; k < n; ++k) {
      const uint32_t v = cur_[s + k];
      bytes[3 * k] = static_cast<uint8_t>(v >> 16);
      bytes[3 * k + 1] = static_cast<uint8_t>(v >> 8);
      bytes[3 * k + 2] = static_cast<uint8_t>(v);
    }
    writer_.PayloadRun(kRgbRunTag, nn, bytes);
    position_ += n;
    return true;
  }

 private:
  StreamWriter& writer_;
  const uint32_t* cur_;
  const uint32_t* prev_;
  const std::vector<int32_t>& table_;
  uint64_t total_;
  uint64_t position_ = 0;
  int64_t last_delta_ = 0;
};

StreamEncoder::StreamEncoder(uint32_t width, uint32_t height)
    : width_(width), height_(height), writer_(width, height) {}
StreamEncoder::~StreamEncoder() = default;
StreamEncoder::StreamEncoder(StreamEncoder&&) noexcept = default;

Expected<void> StreamEncoder::AddFrame(std::span<const uint32_t> pixels) {
  if (width_ == 0 || height_ == 0 || width_ > kMaxSide || height_ > kMaxSide) {
    return Error{kEncoderBadSize, "frame sides must be 1 to 4000 pixels"};
  }
  if (pixels.size() != size_t{width_} * height_) {
    return Error{kEncoderBadSize, "frame has a different size from the stream"};
  }
  if (frame_count() >= kMaxFrames) {
    return Error{kEncoderTooManyFrames, "a stream holds at most 500 frames"};
  }
  writer_.BeginFrame();
  // The frame is coded before previous_ is replaced, so the copies refer to the frame before it.
  FrameCoder(*this, pixels.data()).Run();
  previous_.assign(pixels.begin(), pixels.end());
  // The table is rebuilt each frame so it holds only positions in the frame just added. A later
  // position overwrites an earlier one that has the same hash.
  match_table_.assign(size_t{1} << kHashBits, kNoPosition);
  for (size_t q = 0; q + 4 <= previous_.size(); ++q) {
    const uint32_t* quad = previous_.data() + q;
    if (quad[0] == quad[1] && quad[1] == quad[2] && quad[2] == quad[3]) continue;  // fills do these
    match_table_[HashQuad(quad)] = static_cast<int32_t>(q);
  }
  return {};
}

}  // namespace mv::qla
