// Demuxing and decoding one file's video stream: the checks made before anything is allocated
// for frames, frames in presentation order with times in microseconds, and exact seeking.

extern "C" {
#include <libavutil/opt.h>
}

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "platform/media/video_internal.h"

namespace mv::media {
namespace {

constexpr AVRational kMicroseconds{1, 1000000};

// Only local files, and only containers that hold video. Without the lists a path from a
// package or trigger file could name a network address, and the demuxers that take any text
// (as rendered text) or read other files (playlists) would accept what is not a video.
constexpr const char* kProtocols = "file";
constexpr const char* kContainers =
    "mov,mp4,m4a,3gp,3g2,mj2,matroska,webm,avi,mpegts,mpeg,asf,flv,ogg,ivf,h264,hevc,m4v,"
    "mpegvideo,obu";

// A decoder that fails this many packets in a row without giving a frame is not going to.
constexpr int kFailuresBeforeGivingUp = 100;

// Frame durations outside this range come from broken timestamps; the nominal one is used.
constexpr int64_t kShortestFrameUs = 1000;
constexpr int64_t kLongestFrameUs = 10'000'000;

Error NotPlayable(const std::string& path, const std::string& why) {
  return Error{kVideoNotPlayable, path + ": " + why};
}

Expected<void> CheckSize(int width, int height, const VideoLimits& limits) {
  if (width < 1 || height < 1)
    return Error{kVideoNotPlayable, "the video stream gives no frame size"};
  if (width > limits.maxWidth || height > limits.maxHeight ||
      int64_t{width} * height > limits.maxPixels)
    return Error{kVideoTooLarge, "video of " + std::to_string(width) + " x " +
                                     std::to_string(height) + " is above the limit of " +
                                     std::to_string(limits.maxWidth) + " x " +
                                     std::to_string(limits.maxHeight)};
  return {};
}

// A regular file: a device or pipe under a video's name would block the reader forever.
Expected<void> CheckFile(const std::string& path) {
  struct stat info {};
  if (stat(path.c_str(), &info) != 0) return ErrnoError("cannot open " + path);
  if (!S_ISREG(info.st_mode)) return NotPlayable(path, "not a regular file");
  if (info.st_size == 0) return NotPlayable(path, "the file is empty");
  return {};
}

// Per-stream options for the probe that avformat_find_stream_info runs: it decodes frames, so
// the caps must hold there as well.
class ProbeOptions {
 public:
  ProbeOptions(unsigned streams, const VideoLimits& limits) : options_(streams, nullptr) {
    for (AVDictionary*& d : options_) {
      av_dict_set_int(&d, "max_pixels", limits.maxPixels, 0);
      av_dict_set(&d, "threads", "1", 0);
    }
  }
  ~ProbeOptions() {
    for (AVDictionary*& d : options_) av_dict_free(&d);
  }
  AVDictionary** get() { return options_.empty() ? nullptr : options_.data(); }

 private:
  std::vector<AVDictionary*> options_;
};

}  // namespace

Expected<std::unique_ptr<VideoSource>> VideoSource::Open(const std::string& path,
                                                         const VideoLimits& limits, int threads) {
  if (auto ok = CheckFile(path); !ok) return ok.error();
  std::unique_ptr<VideoSource> source(new VideoSource);
  if (!source->packet_ || !source->held_.frame) return Error{ENOMEM, "out of memory"};
  if (auto ok = source->OpenStream(path, limits); !ok) return ok.error();
  if (auto ok = source->OpenDecoder(threads); !ok)
    return Error{ok.error().code, path + ": " + ok.error().message};
  return source;
}

Expected<void> VideoSource::OpenStream(const std::string& path, const VideoLimits& limits) {
  AVDictionary* options = nullptr;
  av_dict_set(&options, "protocol_whitelist", kProtocols, 0);
  av_dict_set(&options, "format_whitelist", kContainers, 0);
  // Named through the file protocol, so that a file called "concat:x" or "a:b.mp4" is that file.
  const std::string url = "file:" + path;
  AVFormatContext* opened = nullptr;
  const int rc = avformat_open_input(&opened, url.c_str(), nullptr, &options);
  av_dict_free(&options);
  if (rc < 0) return NotPlayable(path, "not a video we read (" + AvErrorText(rc) + ")");
  format_.reset(opened);

  // Most containers give the frame size in their header: refuse before the probe below decodes.
  for (unsigned i = 0; i < format_->nb_streams; ++i) {
    AVStream& stream = *format_->streams[i];
    if (stream.codecpar->codec_type != AVMEDIA_TYPE_VIDEO) {
      stream.discard = AVDISCARD_ALL;  // audio and the rest are never decoded
    } else if (stream.codecpar->width > 0 && stream.codecpar->height > 0) {
      if (auto ok = CheckSize(stream.codecpar->width, stream.codecpar->height, limits); !ok)
        return Error{ok.error().code, path + ": " + ok.error().message};
    }
  }
  ProbeOptions probe(format_->nb_streams, limits);
  if (int rc = avformat_find_stream_info(format_.get(), probe.get()); rc < 0)
    return NotPlayable(path, "cannot read the streams (" + AvErrorText(rc) + ")");
  stream_ = av_find_best_stream(format_.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  if (stream_ < 0) return NotPlayable(path, "no video stream");
  for (unsigned i = 0; i < format_->nb_streams; ++i)
    if (static_cast<int>(i) != stream_) format_->streams[i]->discard = AVDISCARD_ALL;
  const AVCodecParameters& parameters = *format_->streams[stream_]->codecpar;
  if (auto ok = CheckSize(parameters.width, parameters.height, limits); !ok)
    return Error{ok.error().code, path + ": " + ok.error().message};
  return {};
}

Expected<void> VideoSource::OpenDecoder(int threads) {
  AVStream& stream = *format_->streams[stream_];
  const AVCodec* decoder = avcodec_find_decoder(stream.codecpar->codec_id);
  if (!decoder) return Error{kVideoCodecFailed, "no decoder for this video's codec"};
  codec_.reset(avcodec_alloc_context3(decoder));
  if (!codec_ || avcodec_parameters_to_context(codec_.get(), stream.codecpar) < 0)
    return Error{kVideoCodecFailed, "cannot make a decoder context"};
  // The size was checked against the caps; the decoder is held to it, should the data
  // disagree with the header. Decoders allocate frames with padded sides, hence the margin.
  codec_->max_pixels =
      (int64_t{stream.codecpar->width} + 256) * (int64_t{stream.codecpar->height} + 256);
  codec_->thread_count = std::clamp(threads, 1, 16);
  codec_->thread_type = FF_THREAD_FRAME | FF_THREAD_SLICE;
  codec_->pkt_timebase = stream.time_base;
  if (int rc = avcodec_open2(codec_.get(), decoder, nullptr); rc < 0)
    return Error{kVideoCodecFailed, "cannot open the decoder: " + AvErrorText(rc)};

  timeBase_ = stream.time_base;
  startPts_ = stream.start_time != AV_NOPTS_VALUE ? stream.start_time : 0;
  info_.width = stream.codecpar->width;
  info_.height = stream.codecpar->height;
  AVRational rate = stream.avg_frame_rate.num > 0 ? stream.avg_frame_rate : stream.r_frame_rate;
  info_.framesPerSecond = rate.num > 0 && rate.den > 0 ? av_q2d(rate) : 0;
  nominalDurationUs_ = info_.framesPerSecond >= 1 && info_.framesPerSecond <= 1000
                           ? static_cast<int64_t>(1e6 / info_.framesPerSecond)
                           : 40000;
  if (stream.duration != AV_NOPTS_VALUE && stream.duration > 0)
    info_.durationUs = av_rescale_q(stream.duration, timeBase_, kMicroseconds);
  else if (format_->duration != AV_NOPTS_VALUE && format_->duration > 0)
    info_.durationUs = format_->duration;  // already in microseconds
  return {};
}

// One packet of the video stream into the decoder, or the drain signal at the end of the data.
// A read error counts as the end: a file cut short plays up to where it breaks.
VideoSource::Feed VideoSource::FeedDecoder() {
  if (draining_) return Feed::kDrained;
  for (;;) {
    const int rc = av_read_frame(format_.get(), packet_.get());
    if (rc < 0) {
      if (rc != AVERROR_EOF) lastFailure_ = Error{kVideoDamaged, "reading: " + AvErrorText(rc)};
      draining_ = true;
      avcodec_send_packet(codec_.get(), nullptr);
      return Feed::kFed;
    }
    if (packet_->stream_index != stream_) {
      av_packet_unref(packet_.get());
      continue;
    }
    const int sent = avcodec_send_packet(codec_.get(), packet_.get());
    av_packet_unref(packet_.get());
    if (sent < 0 && sent != AVERROR(EAGAIN)) {
      lastFailure_ = Error{kVideoDamaged, "decoding: " + AvErrorText(sent)};
      if (++failuresInARow_ >= kFailuresBeforeGivingUp) return Feed::kBroken;
    }
    return Feed::kFed;
  }
}

// Times round up to whole microseconds, and targets down to whole ticks of the stream: so a seek
// to the time of a frame that was shown lands on that frame, whatever the stream's time base.
void VideoSource::StampTimes(TimedFrame& out) {
  const AVFrame& frame = *out.frame;
  const int64_t pts = frame.best_effort_timestamp;
  out.timeUs = pts == AV_NOPTS_VALUE
                   ? nextTimeUs_
                   : av_rescale_q_rnd(pts - startPts_, timeBase_, kMicroseconds, AV_ROUND_UP);
  int64_t durationTicks = frame.pkt_duration;
  out.durationUs = durationTicks > 0 ? av_rescale_q(durationTicks, timeBase_, kMicroseconds) : 0;
  if (out.durationUs < kShortestFrameUs || out.durationUs > kLongestFrameUs) {
    out.durationUs = nominalDurationUs_;
    durationTicks = av_rescale_q(nominalDurationUs_, kMicroseconds, timeBase_);
  }
  nextTimeUs_ = out.timeUs + out.durationUs;
  endTicks_ = pts == AV_NOPTS_VALUE ? TicksAt(nextTimeUs_) : pts + durationTicks;
}

int64_t VideoSource::TicksAt(int64_t timeUs) const {
  return av_rescale_q_rnd(timeUs, kMicroseconds, timeBase_, AV_ROUND_DOWN) + startPts_;
}

// While seeking, a frame that ends before the target is kept aside (in case the stream ends
// before the target) and decoding goes on; true when out is the frame to give.
bool VideoSource::KeepWhileSeeking(TimedFrame& out) {
  if (!seeking_) return true;
  if (endTicks_ > seekTargetTicks_) {
    seeking_ = false;
    av_frame_unref(held_.frame.get());
    return true;
  }
  std::swap(out, held_);
  av_frame_unref(out.frame.get());
  return false;
}

Expected<SourceStep> VideoSource::Next(TimedFrame& out) {
  av_frame_unref(out.frame.get());
  for (;;) {
    const int rc = avcodec_receive_frame(codec_.get(), out.frame.get());
    if (rc == 0) {
      // A frame of another size than the one checked and announced is dropped: buffers and
      // targets were made for that size.
      if (out.frame->width != info_.width || out.frame->height != info_.height) {
        av_frame_unref(out.frame.get());
        continue;
      }
      failuresInARow_ = 0;
      StampTimes(out);
      if (!KeepWhileSeeking(out)) continue;
      ++framesSinceSeek_;
      return SourceStep::kFrame;
    }
    if (rc == AVERROR(EAGAIN)) {
      if (FeedDecoder() != Feed::kFed) break;
      continue;
    }
    if (rc == AVERROR_EOF) {
      if (seeking_ && held_.frame->buf[0]) {  // the target lies past the last frame
        seeking_ = false;
        std::swap(out, held_);
        ++framesSinceSeek_;
        return SourceStep::kFrame;
      }
      break;
    }
    lastFailure_ = Error{kVideoDamaged, "decoding: " + AvErrorText(rc)};
    if (++failuresInARow_ >= kFailuresBeforeGivingUp) break;
  }
  if (framesSinceSeek_ == 0 && !lastFailure_.message.empty()) return lastFailure_;
  return SourceStep::kEnd;
}

Expected<void> VideoSource::Seek(int64_t timeUs) {
  const int64_t target = TicksAt(std::max<int64_t>(timeUs, 0));
  if (av_seek_frame(format_.get(), stream_, target, AVSEEK_FLAG_BACKWARD) < 0 &&
      av_seek_frame(format_.get(), stream_, startPts_, AVSEEK_FLAG_BACKWARD) < 0 &&
      av_seek_frame(format_.get(), -1, 0, AVSEEK_FLAG_BYTE) < 0)
    return Error{kVideoDamaged, "cannot seek in this video"};
  avcodec_flush_buffers(codec_.get());
  av_frame_unref(held_.frame.get());
  draining_ = false;
  seeking_ = true;
  seekTargetTicks_ = target;
  nextTimeUs_ = 0;
  framesSinceSeek_ = 0;
  failuresInARow_ = 0;
  lastFailure_ = Error{};
  return {};
}

}  // namespace mv::media

namespace mv {

namespace {

// The frame at the time `when` picks from the video's header.
template <typename When>
Expected<Picture> DecodeFrame(const std::string& path, When when, const DecodeOptions& options) {
  const media::VideoLimits limits{options.maxWidth, options.maxHeight, options.maxPixels};
  auto source = media::VideoSource::Open(path, limits, 1);
  if (!source) return source.error();
  const int64_t timeUs = when((*source)->info());
  if (auto ok = (*source)->Seek(timeUs); !ok)
    return Error{ok.error().code, path + ": " + ok.error().message};
  media::TimedFrame decoded;
  auto step = (*source)->Next(decoded);
  if (!step) return Error{step.error().code, path + ": " + step.error().message};
  if (*step == media::SourceStep::kEnd) return Error{kVideoNotPlayable, path + ": no frame"};

  const VideoInfo& info = (*source)->info();
  PictureSize size{info.width, info.height};
  if (options.scaleToFitWidth > 0 && options.scaleToFitHeight > 0)
    size = FitInside(info.width, info.height, options.scaleToFitWidth, options.scaleToFitHeight,
                     options.enlargeToFit);
  if (auto ok = media::CheckPictureSize(size.width, size.height, options.maxWidth,
                                        options.maxHeight, options.maxPixels);
      !ok)
    return ok.error();
  Picture picture = media::AllocatePicture(size.width, size.height);
  media::FrameConverter converter;
  FrameTarget target{picture.pixels.data(), picture.pitch, picture.width, picture.height, {}};
  if (auto ok = converter.Convert(*decoded.frame, 1, target); !ok) return ok.error();
  return picture;
}

}  // namespace

Expected<Picture> DecodeVideoFrameAt(const std::string& path, int64_t timeUs,
                                     const DecodeOptions& options) {
  return DecodeFrame(
      path, [timeUs](const VideoInfo&) { return timeUs; }, options);
}

Expected<Picture> DecodeVideoFrameAtShare(const std::string& path, double share,
                                          const DecodeOptions& options) {
  share = std::clamp(share, 0.0, 1.0);
  return DecodeFrame(
      path,
      [share](const VideoInfo& info) {
        return static_cast<int64_t>(static_cast<double>(info.durationUs) * share);
      },
      options);
}

}  // namespace mv
