#pragma once

// QLA1 animation streams: a compact file of pre-rendered frames with transparency.
//
// Layout (little-endian): "QLA1", width, height, frame count N, N frame offsets (in 32-bit words
// from the start of the data block), then the data block of code words (code_words.h). Width and
// height above 4000 are taken as 4000; a frame count above 500 is taken as 1. A frame has no
// length of its own: it ends when it has produced width * height pixels.
//
// Decoded pixels are 0xAARRGGBB words (B, G, R, A in memory), colours premultiplied by alpha, rows
// top-down.
//
// Streams come from packages, so they are hostile input: every read of the data block is
// checked, and a byte past its end reads as 0.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "hybrid/qla/code_words.h"
#include "platform/base/expected.h"
#include "platform/base/export.h"

namespace mv::qla {

inline constexpr uint32_t kMaxSide = 4000;
inline constexpr uint32_t kMaxFrames = 500;
inline constexpr size_t kHeaderBytes = 16;
// Files above this are refused unread; a full-size, 500-frame stream stays far below it.
inline constexpr size_t kMaxFileBytes = size_t{1} << 30;
// How much work (pixels written or copied, code and payload words read) rebuilding a missing
// previous frame may take by default: some tens of milliseconds on the render thread, about 30
// frames of 1000 x 1000 or 2 of full size.
inline constexpr uint64_t kCatchUpBudget = uint64_t{1} << 26;

enum StreamErrorCode : int {
  kStreamNotQla = 3001,     // too short for a header, or the magic is not "QLA1"
  kStreamTruncated = 3002,  // shorter than its own frame-offset table
  kStreamTooLarge = 3003,   // above kMaxFileBytes
};

// What one frame is made of, found by walking its words without drawing them.
struct FrameLayout {
  bool decodable = false;      // the frame's offset lies inside the data block
  uint64_t words = 0;          // code and payload words the frame consumes
  uint64_t pixels = 0;         // pixels it accounts for (width * height unless the data ends)
  bool uses_previous = false;  // it holds PreviousFrameCopy or PreviousFrameOffsetCopy runs
  std::array<uint64_t, kCodeKindCount> counts{};  // code words by CodeKind
};

// Where a frame differs from the frame held before it, so that a caller holding that earlier
// frame (in a texture) needs to replace only this part.
struct FrameChanges {
  // Columns [first, last) of one row that hold every changed pixel; first == last: none.
  struct Span {
    uint32_t first = 0;
    uint32_t last = 0;
  };
  // Nothing to compare with (no frame held yet, or others decoded on the way to this one): every
  // pixel counts as changed and `rows` is empty.
  bool everything = true;
  std::vector<Span> rows;  // one per row of the stream otherwise
};

// What one DecodeFrame call did.
struct DecodeWork {
  uint32_t frames = 0;            // frames decoded, the one asked for included
  uint64_t units = 0;             // pixels written or copied plus words read
  bool previous_missing = false;  // the frame's previous-frame runs had no previous frame
};

class MV_EXPORT AnimationStream {
 public:
  // Reads a stream file. Fails when the file cannot be read, is not a QLA1 stream or is shorter
  // than its offset table.
  static Expected<AnimationStream> Open(const std::string& path);
  // The same from bytes already in memory (the whole file).
  static Expected<AnimationStream> FromBytes(std::string bytes);

  AnimationStream(AnimationStream&&) noexcept = default;
  AnimationStream& operator=(AnimationStream&&) noexcept = default;

  uint32_t width() const { return width_; }
  uint32_t height() const { return height_; }
  size_t pixel_count() const { return size_t{width_} * height_; }
  uint32_t frame_count() const { return static_cast<uint32_t>(offsets_.size()); }
  size_t data_length() const { return bytes_.size() - data_begin_; }
  uint32_t frame_offset(uint32_t frame) const { return offsets_[frame]; }
  // The frame the cache holds (-1 for none).
  int cached_frame() const { return cached_frame_; }

  // The player's bookkeeping: the frame it last put into a texture (0 after opening).
  int last_uploaded_frame = 0;

  // Decodes frame `index` into `out` (pixel_count() pixels); an index outside 0 .. N-1 decodes
  // frame 0. Returns false, writing nothing, when the frame's offset lies beyond the data block
  // or `out` is too small.
  //
  // Previous-frame runs read the frame cache, which holds the frame decoded last. When it does
  // not hold frame index-1 (a jump, or a first frame other than 0), the missing frames are
  // decoded first, back to the nearest frame that needs no predecessor, so the result is the
  // same as after decoding every frame in order. When that would cost more than the catch-up
  // budget, they are not: the frame's previous-frame runs are skipped instead, leaving those
  // pixels of `out` as they were, and the picture is whole again at the next frame that stands
  // on its own.
  bool DecodeFrame(int index, std::span<uint32_t> out);
  // What the last DecodeFrame did (DecodeFrameInCache goes through it after a jump).
  const DecodeWork& last_decode_work() const { return work_; }

  // The player keeps the default; a tool that wants exact frames whatever they cost may raise it.
  void set_catch_up_budget(uint64_t units) { catch_up_budget_ = units; }

  // Decodes frame `index` into a surface of another size (a texture): rows are copied one by
  // one with the surface's own pitch, clipped to the smaller width and height.
  bool DecodeFrameInto(int index, uint8_t* surface, uint32_t surface_width, uint32_t surface_height,
                       size_t pitch_bytes);

  // Decodes frame `index` (normalised as in DecodeFrame) into the cache itself, which
  // cached_pixels() then shows, and reports where it differs from the frame the cache held. What
  // stayed where it was is neither copied nor written, so following a stream frame by frame
  // costs in proportion to what changes: the way to play a stream into a texture that keeps the
  // last frame. The pixels are those DecodeFrame gives, except where a cut-off frame ends
  // early: what it does not reach is left as it was. After a jump the frame is decoded as
  // DecodeFrame does, within the same catch-up budget, and `everything` is reported; past the
  // budget its previous-frame runs leave the held frame's pixels. Returns false, changing
  // nothing, when the frame's offset lies beyond the data block.
  bool DecodeFrameInCache(int index, FrameChanges& changes);
  // The frame the cache holds (cached_frame()), pixel_count() pixels, rows top-down.
  std::span<const uint32_t> cached_pixels() const { return cache_; }

  // Walks frame `index` (normalised as in DecodeFrame) and reports what it is made of.
  FrameLayout InspectFrame(int index) const;

 private:
  AnimationStream() = default;

  int NormaliseIndex(int index) const;
  bool OffsetInsideData(uint32_t frame) const;
  // Where a frame walk ended.
  struct WalkEnd {
    uint64_t pixel = 0;
    uint64_t word = 0;
    bool cut = false;  // stopped after max_words, short of the frame's end
  };
  // Walks a frame's code words, calling visit(kind, word, word_index, pixel, count) for each
  // (count already clamped to the frame), and stops after `max_words` of them.
  template <typename Visit>
  WalkEnd WalkFrame(uint32_t frame, Visit&& visit, uint64_t max_words = UINT64_MAX) const;
  struct Walk {
    FrameLayout layout;
    bool cut = false;  // see WalkEnd
  };
  // The frame's layout, walked no further than `max_words`.
  Walk LayoutOf(uint32_t frame, uint64_t max_words) const;
  struct Decoded {
    uint64_t words = 0;
    uint64_t pixels = 0;
    bool skipped_previous = false;
  };
  // Decodes one frame with the given previous frame (nullptr: previous-frame runs are skipped).
  Decoded DecodeWords(uint32_t frame, uint32_t* out, const uint32_t* previous) const;
  // Decodes a frame at top level and keeps it in the cache.
  bool DecodeAndCache(uint32_t frame, uint32_t* out);
  // Brings the cache to frame - 1 when `frame` needs it and the budget allows, using `scratch`
  // (pixel_count() pixels) as working space.
  void CatchUp(uint32_t frame, uint32_t* scratch);
  // Whether a frame can be decoded over the cache: each code writes exactly its own pixels and
  // reads only pixels before its own. When `follows` (the cache holds frame - 1), saves in
  // moved_ the cached pixels its moved runs read, before the decode can overwrite them.
  bool PrepareOverCache(uint32_t frame, bool follows, bool& uses_previous);
  void DecodeOverCache(uint32_t frame, FrameChanges& changes);
  // Copies a frame into the cache, noting where it differs from what the cache held.
  void CacheComparing(const uint32_t* frame, FrameChanges& changes);

  uint32_t width_ = 0;
  uint32_t height_ = 0;
  std::vector<uint32_t> offsets_;
  std::string bytes_;  // the whole file; the data block starts at data_begin_
  size_t data_begin_ = 0;
  std::vector<uint32_t> cache_;
  int cached_frame_ = -1;
  std::vector<uint32_t> scratch_;  // only for surfaces of another size and decodes aside
  std::vector<uint32_t> moved_;    // see PrepareOverCache
  uint64_t catch_up_budget_ = kCatchUpBudget;
  DecodeWork work_;
};

}  // namespace mv::qla
