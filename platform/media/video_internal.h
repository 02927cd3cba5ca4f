#pragma once

// The pieces of video playback below the player: a source that demuxes and decodes one file's
// video stream in presentation order with exact seeking, and the cache of conversions to BGRA.
// Not part of this module's interface.

extern "C" {
#include <libavformat/avformat.h>
}

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/base/expected.h"
#include "platform/media/picture_internal.h"
#include "platform/media/video.h"

namespace mv::media {

struct FormatContextClose {
  void operator()(AVFormatContext* f) const { avformat_close_input(&f); }
};
using FormatContextPtr = std::unique_ptr<AVFormatContext, FormatContextClose>;

struct VideoLimits {
  int maxWidth = 0;
  int maxHeight = 0;
  int64_t maxPixels = 0;
};

// A decoded frame with its times in microseconds from the start of the stream.
struct TimedFrame {
  FramePtr frame{av_frame_alloc()};
  int64_t timeUs = 0;
  int64_t durationUs = 0;
};

enum class SourceStep { kFrame, kEnd };

// One file's video stream. Used by one thread at a time.
class VideoSource {
 public:
  // Checks the file, its container and its frame size against limits before opening a decoder
  // with `threads` threads.
  static Expected<std::unique_ptr<VideoSource>> Open(const std::string& path,
                                                     const VideoLimits& limits, int threads);

  const VideoInfo& info() const { return info_; }

  // The next frame into out (whose old frame is released). kEnd once the stream is drained;
  // an error only when the stream breaks before giving any frame since it was opened or sought,
  // since a stream cut short still plays what it holds.
  Expected<SourceStep> Next(TimedFrame& out);

  // After this, Next gives the frame shown at timeUs first (the last frame when timeUs lies past
  // the end): the demuxer goes back to the keyframe before, and the frames up to the target are
  // decoded and dropped.
  Expected<void> Seek(int64_t timeUs);

 private:
  VideoSource() = default;
  Expected<void> OpenStream(const std::string& path, const VideoLimits& limits);
  Expected<void> OpenDecoder(int threads);
  enum class Feed { kFed, kDrained, kBroken };
  Feed FeedDecoder();
  bool KeepWhileSeeking(TimedFrame& out);
  void StampTimes(TimedFrame& out);
  int64_t TicksAt(int64_t timeUs) const;

  FormatContextPtr format_;
  CodecContextPtr codec_;
  PacketPtr packet_{av_packet_alloc()};
  TimedFrame held_;  // while seeking: the latest frame before the target
  VideoInfo info_;
  int stream_ = -1;
  AVRational timeBase_{1, 1};
  int64_t startPts_ = 0;
  int64_t nominalDurationUs_ = 0;
  int64_t nextTimeUs_ = 0;  // where a frame without a timestamp goes
  bool draining_ = false;
  bool seeking_ = false;
  int64_t seekTargetTicks_ = 0;
  int64_t endTicks_ = 0;  // where the frame decoded last ends, in the stream's time base
  int framesSinceSeek_ = 0;
  int failuresInARow_ = 0;
  Error lastFailure_;
};

// Conversions of frames to BGRA targets, one scaler per (format, source size, target size),
// kept for reuse frame after frame. A frame converted for a second target with the same size
// and source rectangle is copied from the first target (see VideoFrame::Convert).
class FrameConverter {
 public:
  // serial tells frames apart: the same serial means the same frame.
  Expected<void> Convert(const AVFrame& frame, uint64_t serial, const FrameTarget& target);
  void Clear();

 private:
  struct Entry {
    // What the scaler was made for.
    int format = -1, colorspace = -1, range = -1;
    int sourceWidth = 0, sourceHeight = 0, targetWidth = 0, targetHeight = 0;
    SwsPtr scaler;
    uint64_t lastUse = 0;
    // The last conversion: which frame, which part of it, and where its pixels went.
    uint64_t serial = 0;
    FrameRect source;
    const uint8_t* pixels = nullptr;
    int pitch = 0;
  };
  Entry* Find(const AVFrame& frame, const FrameRect& source, const FrameTarget& target);
  bool CopyEarlier(uint64_t serial, const FrameRect& source, const FrameTarget& target);

  std::array<Entry, 4> entries_;
  uint64_t uses_ = 0;
};

// Whether frames of this pixel format come as 8-bit 4:2:0 planes.
bool HasYuv420Planes(const AVFrame& frame);
YuvMatrix MatrixOf(const AVFrame& frame);
bool FullRangeOf(const AVFrame& frame);

}  // namespace mv::media

namespace mv {

// What a VideoFrame lends: the decoded frame, which hand-out it belongs to, and the conversions.
struct VideoFrame::Impl {
  const media::TimedFrame& frame;
  uint64_t serial = 0;
  media::FrameConverter& converter;
};

}  // namespace mv
