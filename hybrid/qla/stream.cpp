#include "hybrid/qla/stream.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <utility>

#include "platform/base/paths.h"

namespace mv::qla {

static_assert(std::endian::native == std::endian::little, "streams are read as host words");

const char* CodeKindName(CodeKind kind) {
  static constexpr const char* kNames[kCodeKindCount] = {"ClearRun",
                                                         "ShadeQuadRun",
                                                         "ShadePairAlphaRun",
                                                         "ShadePairRun",
                                                         "RgbRun",
                                                         "GreyAlphaRun",
                                                         "GreyMaskRun",
                                                         "GreyFill",
                                                         "ColourFill",
                                                         "PreviousFrameCopy",
                                                         "PreviousFrameOffsetCopy",
                                                         "FrameBackCopy",
                                                         "StreamCopy",
                                                         "Literal"};
  return kNames[static_cast<int>(kind)];
}

namespace {

// Reads the data block with every access checked: what lies past its end reads as 0, which is
// what a decoder that pads the block with zero bytes would see.
class DataReader {
 public:
  explicit DataReader(std::string_view data) : data_(data) {}

  uint64_t word_count() const { return data_.size() / 4; }

  uint8_t Byte(uint64_t at) const {
    return at < data_.size() ? static_cast<uint8_t>(data_[at]) : 0;
  }

  uint32_t Word(uint64_t index) const {
    const uint64_t at = index * 4;
    if (at + 4 <= data_.size()) {
      uint32_t value;
      std::memcpy(&value, data_.data() + at, 4);
      return value;
    }
    return uint32_t{Byte(at)} | uint32_t{Byte(at + 1)} << 8 | uint32_t{Byte(at + 2)} << 16 |
           uint32_t{Byte(at + 3)} << 24;
  }

  // Whole words [index, index + count), which the caller knows to lie inside the block.
  const char* WordsAt(uint64_t index) const { return data_.data() + index * 4; }

 private:
  std::string_view data_;
};

uint32_t ReadLe32(std::string_view bytes, size_t at) {
  uint32_t value;
  std::memcpy(&value, bytes.data() + at, 4);
  return value;
}

constexpr uint32_t Pixel(uint32_t a, uint32_t r, uint32_t g, uint32_t b) {
  return a << 24 | r << 16 | g << 8 | b;
}

// Lightness runs keep a colour's hue and saturation and change its lightness. The arithmetic is
// done in doubles, step by step as below, so that every decoder agrees to the last bit.
struct Hsl {
  double hue = 0;
  double saturation = 0;
  double lightness = 0;
};

Hsl RgbToHsl(uint32_t r, uint32_t g, uint32_t b) {
  const double rd = r, gd = g, bd = b;
  const double max = std::max({rd, gd, bd});
  const double min = std::min({rd, gd, bd});
  Hsl hsl;
  if (max == min) {
    hsl.lightness = max / 255;
    return hsl;
  }
  const double delta = max - min;
  hsl.lightness = (max + min) / 510;
  hsl.saturation = hsl.lightness <= 0.5 ? delta / (max + min) : delta / (510 - max - min);
  if (r >= g && r >= b) {
    hsl.hue = (gd - bd) * 60 / delta + 360;
  } else if (g >= b) {
    hsl.hue = (bd - rd) * 60 / delta + 120;
  } else {
    hsl.hue = (rd - gd) * 60 / delta + 240;
  }
  if (hsl.hue >= 360) hsl.hue -= 360;
  return hsl;
}

double HueChannel(double m1, double m2, double h) {
  while (h < 0) h += 360;
  while (h >= 360) h -= 360;
  if (h < 60) return m1 + (m2 - m1) * h / 60;
  if (h < 180) return m2;
  if (h < 240) return m1 + (m2 - m1) * (240 - h) / 60;
  return m1;
}

uint32_t ChannelByte(double value) {
  const double scaled = value * 255;
  if (!(scaled > 0)) return 0;
  return scaled >= 255 ? 255 : static_cast<uint32_t>(scaled);
}

// The colour with hsl's hue and saturation and the given lightness, as 0x00RRGGBB.
uint32_t WithLightness(const Hsl& hsl, uint32_t lightness_byte) {
  const double l = lightness_byte / 255.0;
  if (hsl.saturation == 0) {
    const uint32_t v = ChannelByte(l);
    return Pixel(0, v, v, v);
  }
  const double s = hsl.saturation;
  const double m2 = l <= 0.5 ? l * s + l : l + s - l * s;
  const double m1 = 2 * l - m2;
  return Pixel(0, ChannelByte(HueChannel(m1, m2, hsl.hue + 120)),
               ChannelByte(HueChannel(m1, m2, hsl.hue)),
               ChannelByte(HueChannel(m1, m2, hsl.hue - 120)));
}

// Alpha of a GreyMaskRun pixel without a fixed alpha: the rounded square root of v * 255.
const std::array<uint8_t, 256>& MaskAlphaTable() {
  static const std::array<uint8_t, 256> table = [] {
    std::array<uint8_t, 256> t{};
    for (int v = 0; v < 256; ++v) t[v] = static_cast<uint8_t>(std::sqrt(v * 255.0) + 0.5);
    return t;
  }();
  return table;
}

// The payload of the lightness runs and RgbRun is addressed through an 8-bit byte counter, so
// after 256 bytes reading starts again at the payload's first byte.
class WrappingPayload {
 public:
  WrappingPayload(const DataReader& data, uint64_t start) : data_(data), start_(start) {}
  uint32_t Next() { return data_.Byte(start_ + counter_++); }

 private:
  const DataReader& data_;
  uint64_t start_;
  uint8_t counter_ = 0;
};

// Writes the lightness runs. They work in whole groups: the last group is written whole even
// when the count ends inside it (the next code overwrites the surplus), but nothing is written
// past the frame's last pixel (`room`).
void DecodeShadeRun(CodeKind kind, const DataReader& data, uint64_t payload, uint64_t count,
                    uint64_t room, uint32_t* out) {
  const uint64_t group = kind == CodeKind::ShadeQuadRun ? 4 : 2;
  const uint64_t groups = (count + group - 1) / group;
  WrappingPayload bytes(data, payload);
  uint32_t pixels[4];
  for (uint64_t g = 0; g < groups; ++g) {
    const uint32_t r = bytes.Next(), gr = bytes.Next(), b = bytes.Next();
    const Hsl hsl = RgbToHsl(r, gr, b);
    if (kind == CodeKind::ShadeQuadRun) {
      pixels[0] = Pixel(0xFF, r, gr, b);
      for (int k = 1; k < 4; ++k) pixels[k] = 0xFF000000u | WithLightness(hsl, bytes.Next());
    } else if (kind == CodeKind::ShadePairAlphaRun) {
      const uint32_t a1 = bytes.Next();
      const uint32_t l2 = bytes.Next();
      const uint32_t a2 = bytes.Next();
      pixels[0] = Pixel(a1, r, gr, b);
      pixels[1] = a2 << 24 | WithLightness(hsl, l2);
    } else {
      pixels[0] = Pixel(0xFF, r, gr, b);
      pixels[1] = 0xFF000000u | WithLightness(hsl, bytes.Next());
    }
    const uint64_t first = g * group;
    const uint64_t n = std::min(group, room - first);
    std::copy(pixels, pixels + n, out + first);
  }
}

// The detail runs, pixel by pixel into dst (count pixels).
void RgbRunPixels(const DataReader& data, uint64_t payload, uint64_t count, uint32_t* dst) {
  WrappingPayload bytes(data, payload);
  for (uint64_t k = 0; k < count; ++k) {
    const uint32_t r = bytes.Next(), g = bytes.Next(), b = bytes.Next();
    dst[k] = Pixel(0xFF, r, g, b);
  }
}

void GreyAlphaRunPixels(const DataReader& data, uint64_t payload, uint64_t count, uint32_t* dst) {
  for (uint64_t k = 0; k < count; ++k) {
    const uint32_t v = data.Byte(payload + 2 * k);
    dst[k] = Pixel(data.Byte(payload + 2 * k + 1), v, v, v);
  }
}

void GreyMaskRunPixels(const DataReader& data, uint64_t payload, uint64_t count, uint32_t hh,
                       uint32_t* dst) {
  const auto& mask_alpha = MaskAlphaTable();
  for (uint64_t k = 0; k < count; ++k) {
    const uint32_t v = data.Byte(payload + k);
    dst[k] = Pixel(hh != 0 ? hh : mask_alpha[v], v, v, v);
  }
}

// Where a moved run (PreviousFrameOffsetCopy, FrameBackCopy) at word w reads from.
uint64_t RunSource(const DataReader& data, uint64_t w, uint64_t count, uint64_t total) {
  const uint64_t from = data.Word(w + 1) & 0xFFFFFFu;
  return from + count >= total ? 0 : from;  // a run reaching the frame's end starts at 0
}

// Pixels are compared a block at a time with memcmp, which runs at memory speed; only the block
// where the answer lies is walked pixel by pixel.
constexpr size_t kCompareBlock = 64;

// The first index where a and b differ, or n.
size_t FirstDifference(const uint32_t* a, const uint32_t* b, size_t n) {
  size_t i = 0;
  while (i + kCompareBlock <= n && std::memcmp(a + i, b + i, kCompareBlock * 4) == 0) {
    i += kCompareBlock;
  }
  while (i < n && a[i] == b[i]) ++i;
  return i;
}

// One past the last index where a and b differ, or 0.
size_t LastDifference(const uint32_t* a, const uint32_t* b, size_t n) {
  size_t i = n;
  while (i >= kCompareBlock &&
         std::memcmp(a + i - kCompareBlock, b + i - kCompareBlock, kCompareBlock * 4) == 0) {
    i -= kCompareBlock;
  }
  while (i > 0 && a[i - 1] == b[i - 1]) --i;
  return i;
}

// Writes pixels over a frame held in memory, only where they differ from it, and widens each
// row's span of changed columns to take in what it wrote.
class ChangeWriter {
 public:
  ChangeWriter(uint32_t* frame, uint32_t width, std::vector<FrameChanges::Span>& rows)
      : frame_(frame), width_(width), rows_(rows) {}

  void Put(uint64_t pos, const uint32_t* pixels, uint64_t count) {
    ByRow(pos, count, [&pixels](uint32_t* at, size_t n) {
      const auto changed = Replace(at, pixels, n);
      pixels += n;
      return changed;
    });
  }

  void Fill(uint64_t pos, uint32_t value, uint64_t count) {
    // A row of the value to compare with, so fills are compared at memcmp's speed too.
    if (pattern_.empty() || pattern_[0] != value) pattern_.assign(width_, value);
    ByRow(pos, count, [this](uint32_t* at, size_t n) { return Replace(at, pattern_.data(), n); });
  }

 private:
  // Cuts [pos, pos + count) at row ends; write(at, n) writes one piece and answers the part
  // [first, last) of it that changed.
  template <typename Write>
  void ByRow(uint64_t pos, uint64_t count, Write write) {
    while (count > 0) {
      const uint64_t row = pos / width_;
      const uint64_t column = pos % width_;
      const uint64_t n = std::min<uint64_t>(count, width_ - column);
      const auto [first, last] = write(frame_ + pos, static_cast<size_t>(n));
      if (first < last) Widen(rows_[row], column + first, column + last);
      pos += n;
      count -= n;
    }
  }

  // Writes n pixels over `at` where they differ; answers the part [first, last) that did.
  static std::pair<size_t, size_t> Replace(uint32_t* at, const uint32_t* from, size_t n) {
    const size_t first = FirstDifference(from, at, n);
    if (first == n) return {n, n};
    const size_t last = first + LastDifference(from + first, at + first, n - first);
    std::copy(from + first, from + last, at + first);
    return {first, last};
  }

  static void Widen(FrameChanges::Span& span, uint64_t first, uint64_t last) {
    if (span.first == span.last) {
      span = {static_cast<uint32_t>(first), static_cast<uint32_t>(last)};
    } else {
      span.first = std::min(span.first, static_cast<uint32_t>(first));
      span.last = std::max(span.last, static_cast<uint32_t>(last));
    }
  }

  uint32_t* frame_;
  uint32_t width_;
  std::vector<FrameChanges::Span>& rows_;
  std::vector<uint32_t> pattern_;  // see Fill
};

// The most pixels one code word's run gives (GreyMaskRun: four for each of 255 payload words).
constexpr size_t kRunPixels = 4 * 255;

}  // namespace

Expected<AnimationStream> AnimationStream::Open(const std::string& path) {
  auto bytes = ReadWholeFile(path, kMaxFileBytes);
  if (!bytes) return bytes.error();
  return FromBytes(std::move(*bytes));
}

Expected<AnimationStream> AnimationStream::FromBytes(std::string bytes) {
  if (bytes.size() > kMaxFileBytes) {
    return Error{kStreamTooLarge, "animation stream larger than 1 GiB"};
  }
  if (bytes.size() < kHeaderBytes || bytes.compare(0, 4, "QLA1") != 0) {
    return Error{kStreamNotQla, "not a QLA1 animation stream"};
  }
  AnimationStream stream;
  stream.width_ = std::min(ReadLe32(bytes, 4), kMaxSide);
  stream.height_ = std::min(ReadLe32(bytes, 8), kMaxSide);
  uint32_t frames = ReadLe32(bytes, 12);
  if (frames > kMaxFrames) frames = 1;
  const size_t table_end = kHeaderBytes + size_t{4} * frames;
  // A file shorter than its own offset table would otherwise give a negative data length.
  if (bytes.size() < table_end) {
    return Error{kStreamTruncated, "animation stream shorter than its frame table"};
  }
  stream.offsets_.resize(frames);
  for (uint32_t f = 0; f < frames; ++f) stream.offsets_[f] = ReadLe32(bytes, kHeaderBytes + 4 * f);
  stream.bytes_ = std::move(bytes);
  stream.data_begin_ = table_end;
  stream.cache_.assign(stream.pixel_count(), 0);
  return stream;
}

int AnimationStream::NormaliseIndex(int index) const {
  return index < 0 || static_cast<uint32_t>(index) >= frame_count() ? 0 : index;
}

bool AnimationStream::OffsetInsideData(uint32_t frame) const {
  return offsets_[frame] <= data_length();
}

bool AnimationStream::DecodeFrame(int index, std::span<uint32_t> out) {
  work_ = {};
  if (offsets_.empty() || out.size() < pixel_count()) return false;
  const uint32_t frame = NormaliseIndex(index);
  if (!OffsetInsideData(frame)) return false;
  if (frame > 0 && cached_frame_ != static_cast<int>(frame) - 1) CatchUp(frame, out.data());
  return DecodeAndCache(frame, out.data());
}

bool AnimationStream::DecodeAndCache(uint32_t frame, uint32_t* out) {
  if (!OffsetInsideData(frame)) return false;
  const bool have_previous = frame > 0 && cached_frame_ == static_cast<int>(frame) - 1;
  const Decoded decoded = DecodeWords(frame, out, have_previous ? cache_.data() : nullptr);
  std::copy(out, out + pixel_count(), cache_.begin());
  cached_frame_ = static_cast<int>(frame);
  work_.previous_missing = decoded.skipped_previous;  // the frame asked for is decoded last
  ++work_.frames;
  work_.units += decoded.words + decoded.pixels + pixel_count();
  return true;
}

// Walks back from `frame` to the nearest frame that can be decoded without one the cache lacks
// (frame 0, one without previous-frame runs, or the one right after the cached frame), adding
// up what the walk and the decoding would cost. Past the budget nothing is decoded, and the
// frame's previous-frame runs will be skipped.
void AnimationStream::CatchUp(uint32_t frame, uint32_t* scratch) {
  const uint64_t frame_copy = 2 * uint64_t{pixel_count()};  // decoding writes, the cache copies
  uint64_t cost = 0;
  uint32_t first = frame;
  for (;;) {
    const Walk walk = LayoutOf(first, catch_up_budget_ - std::min(cost, catch_up_budget_));
    work_.units += walk.layout.words;
    cost += walk.layout.words;
    if (first != frame) cost += walk.layout.words + frame_copy;
    if (walk.cut || cost > catch_up_budget_) return;
    if (!walk.layout.uses_previous || first == 0 || cached_frame_ == static_cast<int>(first) - 1) {
      break;
    }
    --first;
  }
  for (uint32_t f = first; f < frame; ++f) DecodeAndCache(f, scratch);
}

AnimationStream::Decoded AnimationStream::DecodeWords(uint32_t frame, uint32_t* out,
                                                      const uint32_t* previous) const {
  const DataReader data(std::string_view(bytes_).substr(data_begin_));
  const uint64_t total = pixel_count();
  const uint64_t words = data.word_count();
  Decoded decoded;
  uint64_t pos = 0;
  const uint64_t start = offsets_[frame];
  uint64_t w = start;
  while (pos < total && w < words) {
    const uint32_t word = data.Word(w);
    const CodeKind kind = ClassifyWord(word);
    if (kind == CodeKind::Literal) {
      out[pos++] = word;
      ++w;
      continue;
    }
    const uint32_t nn = word & 0xFF;
    const uint32_t hh = (word >> 8) & 0xFF;
    const uint64_t room = total - pos;
    const uint64_t count = std::min<uint64_t>(PixelsProduced(kind, word), room);
    const uint64_t payload = (w + 1) * 4;  // byte position of the first payload byte
    uint32_t* dst = out + pos;
    switch (kind) {
      case CodeKind::ClearRun:
        std::fill_n(dst, count, 0u);
        break;
      case CodeKind::ShadeQuadRun:
      case CodeKind::ShadePairAlphaRun:
      case CodeKind::ShadePairRun:
        DecodeShadeRun(kind, data, payload, count, room, dst);
        break;
      case CodeKind::RgbRun:
        RgbRunPixels(data, payload, count, dst);
        break;
      case CodeKind::GreyAlphaRun:
        GreyAlphaRunPixels(data, payload, count, dst);
        break;
      case CodeKind::GreyMaskRun:
        GreyMaskRunPixels(data, payload, count, hh, dst);
        break;
      case CodeKind::GreyFill:
        std::fill_n(dst, count, Pixel(0xFF, hh, hh, hh));
        break;
      case CodeKind::ColourFill:
        std::fill_n(dst, count, data.Word(w + 1));
        break;
      case CodeKind::PreviousFrameCopy:
        // Without the previous frame the run's pixels are left as they were.
        if (previous != nullptr) std::copy_n(previous + pos, count, dst);
        decoded.skipped_previous |= previous == nullptr;
        break;
      case CodeKind::PreviousFrameOffsetCopy:
      case CodeKind::FrameBackCopy: {
        const uint64_t from = RunSource(data, w, count, total);
        if (kind == CodeKind::FrameBackCopy) {
          // The source may overlap the pixels being written; it is copied as it stood.
          std::memmove(dst, out + from, count * 4);
        } else if (previous != nullptr) {
          std::copy_n(previous + from, count, dst);
        } else {
          decoded.skipped_previous = true;
        }
        break;
      }
      case CodeKind::StreamCopy: {
        // Only words before the run's own payload word may be copied. In 64 bits the sum
        // cannot wrap round and point far outside the block.
        const uint64_t source = data.Word(w + 1);
        if (source + count < w + 1) std::memcpy(dst, data.WordsAt(source), count * 4);
        break;
      }
      case CodeKind::Literal:
        break;
    }
    pos += count;
    w += 1 + PayloadWords(kind, nn);
  }
  decoded.words = w - start;
  decoded.pixels = pos;
  return decoded;
}

template <typename Visit>
AnimationStream::WalkEnd AnimationStream::WalkFrame(uint32_t frame, Visit&& visit,
                                                    uint64_t max_words) const {
  const DataReader data(std::string_view(bytes_).substr(data_begin_));
  const uint64_t total = pixel_count();
  const uint64_t start = offsets_[frame];
  WalkEnd end{0, start, false};
  uint64_t& pos = end.pixel;
  uint64_t& w = end.word;
  while (pos < total && w < data.word_count()) {
    if (w - start >= max_words) {
      end.cut = true;
      break;
    }
    const uint32_t word = data.Word(w);
    const CodeKind kind = ClassifyWord(word);
    const uint64_t count = std::min<uint64_t>(PixelsProduced(kind, word), total - pos);
    visit(kind, word, w, pos, count);
    pos += count;
    w += 1 + PayloadWords(kind, word & 0xFF);
  }
  return end;
}

FrameLayout AnimationStream::InspectFrame(int index) const {
  if (offsets_.empty()) return {};
  return LayoutOf(NormaliseIndex(index), UINT64_MAX).layout;
}

AnimationStream::Walk AnimationStream::LayoutOf(uint32_t frame, uint64_t max_words) const {
  Walk walk;
  FrameLayout& layout = walk.layout;
  if (!OffsetInsideData(frame)) return walk;
  layout.decodable = true;
  const WalkEnd end = WalkFrame(
      frame,
      [&layout](CodeKind kind, uint32_t, uint64_t, uint64_t, uint64_t) {
        ++layout.counts[static_cast<int>(kind)];
        if (kind == CodeKind::PreviousFrameCopy || kind == CodeKind::PreviousFrameOffsetCopy) {
          layout.uses_previous = true;
        }
      },
      max_words);
  walk.cut = end.cut;
  layout.words = end.word - offsets_[frame];
  layout.pixels = end.pixel;
  return walk;
}

// ---- Decoding over the cache ------------------------------------------------------------------

bool AnimationStream::DecodeFrameInCache(int index, FrameChanges& changes) {
  changes = FrameChanges();
  if (offsets_.empty()) return false;
  const uint32_t frame = NormaliseIndex(index);
  if (!OffsetInsideData(frame)) return false;
  if (cached_frame_ == static_cast<int>(frame)) {
    changes.everything = false;
    changes.rows.assign(height_, FrameChanges::Span{});
    return true;
  }
  const bool follows = frame > 0 && cached_frame_ == static_cast<int>(frame) - 1;
  bool uses_previous = false;
  const bool over_cache = PrepareOverCache(frame, follows, uses_previous);
  // A frame that reads another frame than the one held, or any frame while none is held, is
  // decoded as DecodeFrame does: there is nothing to compare it with.
  // Past the catch-up budget its previous-frame runs are skipped; over a copy of the held frame
  // they leave its pixels rather than whatever a decode aside left in scratch_.
  if (cached_frame_ < 0 || (uses_previous && !follows)) {
    scratch_ = cache_;
    return DecodeFrame(static_cast<int>(frame), scratch_);
  }
  if (over_cache) {
    DecodeOverCache(frame, changes);
  } else {
    // Codes that write past their own pixels or read ahead (never written by our encoder) are
    // decoded aside, over a copy of the held frame, and compared.
    scratch_ = cache_;
    DecodeWords(frame, scratch_.data(), follows ? cache_.data() : nullptr);
    CacheComparing(scratch_.data(), changes);
  }
  cached_frame_ = static_cast<int>(frame);
  return true;
}

bool AnimationStream::PrepareOverCache(uint32_t frame, bool follows, bool& uses_previous) {
  const DataReader data(std::string_view(bytes_).substr(data_begin_));
  const uint64_t total = pixel_count();
  bool possible = true;
  moved_.clear();
  WalkFrame(frame, [&](CodeKind kind, uint32_t, uint64_t w, uint64_t pos, uint64_t count) {
    switch (kind) {
      case CodeKind::ShadeQuadRun:
      case CodeKind::ShadePairAlphaRun:
      case CodeKind::ShadePairRun:
        // They write whole groups, past their count, and the next code overwrites the rest;
        // over the cache a previous-frame copy would not.
        possible = false;
        break;
      case CodeKind::FrameBackCopy:
        possible = possible && RunSource(data, w, count, total) + count <= pos;
        break;
      case CodeKind::PreviousFrameCopy:
        uses_previous = true;
        break;
      case CodeKind::PreviousFrameOffsetCopy: {
        uses_previous = true;
        if (!follows) break;
        const auto from = cache_.begin() + static_cast<ptrdiff_t>(RunSource(data, w, count, total));
        moved_.insert(moved_.end(), from, from + static_cast<ptrdiff_t>(count));
        break;
      }
      default:
        break;
    }
  });
  return possible;
}

// The cache holds the frame before (or, for a frame that reads none, the frame last shown).
// Copies of the previous frame in place cost nothing; runs moved from elsewhere in it come from
// moved_, saved before the frame could overwrite them.
void AnimationStream::DecodeOverCache(uint32_t frame, FrameChanges& changes) {
  changes.everything = false;
  changes.rows.assign(height_, FrameChanges::Span{});
  ChangeWriter writer(cache_.data(), width_, changes.rows);
  const DataReader data(std::string_view(bytes_).substr(data_begin_));
  const uint64_t total = pixel_count();
  std::array<uint32_t, kRunPixels> run;
  uint64_t literals_at = 0;  // literals are gathered in `run` and written together
  size_t literals = 0;
  const auto write_literals = [&] {
    if (literals > 0) writer.Put(literals_at, run.data(), literals);
    literals = 0;
  };
  size_t moved_at = 0;
  WalkFrame(frame, [&](CodeKind kind, uint32_t word, uint64_t w, uint64_t pos, uint64_t count) {
    if (kind == CodeKind::Literal) {
      if (literals == run.size()) write_literals();
      if (literals == 0) literals_at = pos;
      run[literals++] = word;
      return;
    }
    write_literals();
    const uint64_t payload = (w + 1) * 4;
    const uint32_t hh = (word >> 8) & 0xFF;
    switch (kind) {
      case CodeKind::ClearRun:
        writer.Fill(pos, 0, count);
        break;
      case CodeKind::RgbRun:
        RgbRunPixels(data, payload, count, run.data());
        writer.Put(pos, run.data(), count);
        break;
      case CodeKind::GreyAlphaRun:
        GreyAlphaRunPixels(data, payload, count, run.data());
        writer.Put(pos, run.data(), count);
        break;
      case CodeKind::GreyMaskRun:
        GreyMaskRunPixels(data, payload, count, hh, run.data());
        writer.Put(pos, run.data(), count);
        break;
      case CodeKind::GreyFill:
        writer.Fill(pos, Pixel(0xFF, hh, hh, hh), count);
        break;
      case CodeKind::ColourFill:
        writer.Fill(pos, data.Word(w + 1), count);
        break;
      case CodeKind::PreviousFrameOffsetCopy:
        writer.Put(pos, moved_.data() + moved_at, count);
        moved_at += count;
        break;
      case CodeKind::FrameBackCopy:
        // Behind this run (PrepareOverCache made sure), so already this frame's pixels.
        writer.Put(pos, cache_.data() + RunSource(data, w, count, total), count);
        break;
      case CodeKind::StreamCopy: {
        const uint64_t source = data.Word(w + 1);
        if (source + count < w + 1) {
          std::memcpy(run.data(), data.WordsAt(source), count * 4);
          writer.Put(pos, run.data(), count);
        }
        break;
      }
      default:  // PreviousFrameCopy: the pixels stay; shade runs never come here
        break;
    }
  });
  write_literals();
}

// Comparing costs about what copying does (both frames are read once, and only changed pixels
// are written).
void AnimationStream::CacheComparing(const uint32_t* frame, FrameChanges& changes) {
  changes.everything = false;
  changes.rows.assign(height_, FrameChanges::Span{});
  ChangeWriter(cache_.data(), width_, changes.rows).Put(0, frame, pixel_count());
}

bool AnimationStream::DecodeFrameInto(int index, uint8_t* surface, uint32_t surface_width,
                                      uint32_t surface_height, size_t pitch_bytes) {
  const bool same_shape = surface_width == width_ && surface_height == height_ &&
                          pitch_bytes == size_t{width_} * 4 &&
                          reinterpret_cast<uintptr_t>(surface) % alignof(uint32_t) == 0;
  if (same_shape) {
    return DecodeFrame(index, {reinterpret_cast<uint32_t*>(surface), pixel_count()});
  }
  const size_t columns = std::min(surface_width, width_);
  const size_t rows = std::min(surface_height, height_);
  if (pitch_bytes < columns * 4) return false;
  scratch_.resize(pixel_count());
  if (!DecodeFrame(index, scratch_)) return false;
  for (size_t y = 0; columns > 0 && y < rows; ++y) {
    std::memcpy(surface + y * pitch_bytes, scratch_.data() + y * width_, columns * 4);
  }
  return true;
}

}  // namespace mv::qla
