#pragma once

// Video: a file's video stream decoded on a thread of its own and handed to sinks at the times
// its timestamps give, divided by the playback rate. Exact seeking, looping, pausing, and
// releasing everything (threads, decoder, frame memory) while keeping the position, so that a
// paused video costs nothing until it resumes where it stopped. Audio is never decoded: other
// streams are discarded by the demuxer.
//
// One player decodes a video once for every consumer: each frame goes to every sink, and a
// sink either converts it to BGRA at its own size (scaled in the same pass, straight into memory
// it provides, such as a swap chain's memory picture) or takes its planes to upload them as
// one-byte textures and convert in a shader. Targets of the same size and source rectangle
// share one conversion per frame.
//
// Videos come from outside (packages, trigger files), so the demuxer may only read local files
// of container formats we expect, the frame size is checked against caps before the decoder is
// opened, and damaged data ends playback cleanly (what decodes is shown, the rest reported once).

#include <cstdint>
#include <memory>
#include <string>

#include "platform/base/expected.h"
#include "platform/base/export.h"
#include "platform/media/picture.h"

namespace mv {

// Error codes of this module (Error::code); file errors carry their errno value instead.
enum VideoErrorCode : int {
  kVideoNotPlayable = 2101,  // not a video, a container we do not read, or no video stream
  kVideoTooLarge = 2102,     // the frame size is above the caps of VideoOptions
  kVideoDamaged = 2103,      // the stream broke during playback (after it opened)
  kVideoCodecFailed = 2104,  // no decoder for the stream, or it could not be set up
  kVideoBadArgument = 2105,  // a call that makes no sense in the player's state
};

struct VideoOptions {
  // Caps on the frame size, checked against the container's header before a decoder exists, and
  // held on the decoder too should the stream disagree with its header. The engine passes its
  // device's texture limit, so a video it could not upload is refused before anything is
  // allocated for frames. The default area admits 8K.
  int maxWidth = 16384;
  int maxHeight = 16384;
  int64_t maxPixels = int64_t{7680} * 4320;
  // Decoder threads. 1 decodes on the player's decode thread alone; more add the codec's own
  // threads (a frame of delay each), for streams one core cannot keep up with.
  int decodeThreads = 1;
};

struct VideoInfo {
  int width = 0;
  int height = 0;
  int64_t durationUs = 0;      // 0 when the container does not say
  double framesPerSecond = 0;  // nominal; 0 when the container does not say
};

// A rectangle of a frame in pixels: [left, right) x [top, bottom).
struct FrameRect {
  int left = 0;
  int top = 0;
  int right = 0;
  int bottom = 0;
  bool empty() const { return right <= left || bottom <= top; }
};

// Where a converted frame goes: width x height BGRA pixels (alpha 0xFF) in caller memory, rows
// top-down, `pitch` bytes apart.
struct FrameTarget {
  uint8_t* pixels = nullptr;
  int pitch = 0;
  int width = 0;
  int height = 0;
  // The part of the frame scaled into the target (a crop); empty means the whole frame. On
  // 4:2:0 frames its left and top edges move down to even numbers, where chroma samples sit.
  FrameRect source;
};

enum class YuvMatrix { kBt601, kBt709 };

// A frame as 8-bit 4:2:0 planes: Y at the frame's size, then U and V at half the width and
// height rounded up. What a shader needs to convert them as the BGRA conversion does: the
// matrix and whether the values use the full 0..255 range or the 16..235 video range.
struct FramePlanes {
  const uint8_t* data[3] = {};
  int pitch[3] = {};
  int width[3] = {};
  int height[3] = {};
  YuvMatrix matrix = YuvMatrix::kBt601;
  bool fullRange = false;
};

// A decoded frame, lent to a sink for the length of one call.
class MV_EXPORT VideoFrame {
 public:
  int width() const;
  int height() const;
  int64_t timeUs() const;      // presentation time from the start of the stream
  int64_t durationUs() const;  // how long it is shown at rate 1

  // The planes, for upload as one-byte textures. Only frames decoded as 8-bit 4:2:0 (nearly all
  // H.264, HEVC and VP9 files) have them; for others this answers false and Convert serves.
  bool Planes(FramePlanes& planes) const;

  // Converts to BGRA and scales into target in one pass. Within one hand-out of a frame, a
  // second target of the same size and source gets a copy of the first one's pixels instead of
  // a second conversion; so the first target's memory must stay as it is until every sink has
  // had the frame. Fails for targets without memory, sizes below 1 or a source outside the frame.
  Expected<void> Convert(const FrameTarget& target) const;

  struct Impl;
  explicit VideoFrame(Impl& impl) : impl_(impl) {}
  VideoFrame(const VideoFrame&) = delete;
  VideoFrame& operator=(const VideoFrame&) = delete;

 private:
  Impl& impl_;
};

// A consumer of a player's frames. Every call comes on the player's presenter thread, one
// after another; a sink may call the player's controls from inside them (Seek at the end of
// the stream, for example), except Open, Release, Resume and Close, which wait for that thread
// and so refuse to run on it.
class VideoSink {
 public:
  virtual ~VideoSink() = default;
  // A frame at its time.
  virtual void PresentFrame(const VideoFrame& frame) = 0;
  // The last frame has been presented (or the stream turned out to hold none), and the player
  // does not loop. Playback waits at the end until a Seek. Once per arrival at the end.
  virtual void StreamEnded() {}
  // Playback stopped on an error (a read failure, a decoder that fails on every frame). Sent
  // instead of StreamEnded, once per opening of the file, after the frames that did decode.
  virtual void PlaybackFailed(const Error& error) { (void)error; }
};

// Plays one video file at a time to its sinks. Thread-safe: controls may come from any thread.
//
// States: closed -> Open -> paused before the first frame -> Play / Pause -> Release (no thread,
// no decoder, no frame memory; the path and position kept) -> Resume -> Close.
class MV_EXPORT VideoPlayer {
 public:
  explicit VideoPlayer(const VideoOptions& options = {});
  ~VideoPlayer();  // Close
  VideoPlayer(const VideoPlayer&) = delete;
  VideoPlayer& operator=(const VideoPlayer&) = delete;

  // Sinks get frames from the next hand-out on. A sink must live until it is removed or the
  // player is closed. RemoveSink returns once the sink is no longer being called (at once when
  // called from the sink itself).
  void AddSink(VideoSink& sink);
  void RemoveSink(VideoSink& sink);

  // Opens path (closing what was open) and starts its threads, paused before the first frame,
  // at rate and loop as they were set. An error here is the only report of a file that cannot
  // be played; nothing is left open then.
  Expected<VideoInfo> Open(const std::string& path);
  void Close();

  void Play();
  // Holds the current frame; everything stays allocated. Play continues with the next frame
  // after what remained of this one's time.
  void Pause();
  bool Playing() const;

  // The playback rate: timestamps are divided by it. Clamped to [kMinRate, kMaxRate]; takes
  // effect from the frame being shown, without a jump.
  void SetRate(double rate);
  double Rate() const;
  static constexpr double kMinRate = 0.1;
  static constexpr double kMaxRate = 64;

  // Looping: after the last frame comes the first, at its time, with no end-of-stream notice.
  void SetLoop(bool loop);

  // Exact seek: the next frame presented is the one shown at timeUs (decoded from the keyframe
  // before it), at the end of the current frame's time; past the end, the last frame. At the
  // end of the stream the first frame is decoded ahead, so a seek back to the start (the way an
  // engine loops on the end's notice) shows it on time. When released, it sets the position
  // that Resume starts from.
  void Seek(int64_t timeUs);
  // The time of the frame presented last, or of a seek not presented yet.
  int64_t PositionUs() const;

  // Ends the threads and frees the decoder, demuxer, conversions and every frame, keeping the
  // path, position, rate, loop and whether it was playing. No-op unless open.
  void Release();
  bool Released() const;
  // Opens the released file again, seeks exactly to the kept position and plays if it was
  // playing. Fails (and stays released) when the file cannot be opened any more.
  Expected<void> Resume();

  std::string Path() const;  // the open or released file; empty when closed

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// The frame shown at timeUs (past the end, the last one) as a picture: the gallery's thumbnails.
// options caps the video's size (before anything is decoded) and may scale the picture to fit a
// box, as for still pictures. Decodes on the calling thread, one decoder thread.
MV_EXPORT Expected<Picture> DecodeVideoFrameAt(const std::string& path, int64_t timeUs,
                                               const DecodeOptions& options = {});
// The same at a share of the video's length (0.1: a tenth of the way in), for a picture that
// shows the video rather than its fade-in; the first frame when the container gives no length.
MV_EXPORT Expected<Picture> DecodeVideoFrameAtShare(const std::string& path, double share,
                                                    const DecodeOptions& options = {});

}  // namespace mv
