// The player: a decode thread fills a small pool of frames ahead of time, and a presenter thread
// hands each to the sinks when its time comes. Times are media time divided by the rate, measured
// from an anchor (a media time and the moment it is due) that moves at every start, seek, rate
// change and wrap, so none of them makes the picture jump.
//
// The pool's frames are reused for the whole life of an opening, across loops and seeks: the
// decoder's own buffer pool recycles the pixel memory when a frame is given back. Release frees
// it all together with the threads.

#include <pthread.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "platform/media/video.h"
#include "platform/media/video_internal.h"

namespace mv {
namespace {

using Clock = std::chrono::steady_clock;
using media::SourceStep;
using media::TimedFrame;

// Frames decoded ahead: enough to ride over a slow keyframe, few enough to keep memory small.
constexpr int kPoolFrames = 4;

// A timestamp that runs backwards, or this far ahead of where the previous frame ended, starts
// a new stretch of time (a wrap, a broken stream) that follows the previous frame seamlessly.
constexpr int64_t kJumpUs = 1'000'000;

Clock::duration WallTime(int64_t mediaUs, double rate) {
  return std::chrono::microseconds(std::llround(static_cast<double>(mediaUs) / rate));
}

}  // namespace

struct VideoPlayer::State {
  explicit State(const VideoOptions& o) : options(o) {}

  void Start(std::unique_ptr<media::VideoSource> opened, const std::string& file, int64_t atUs);
  void StopThreads();
  bool OnPresenterThread();

  // The decode thread.
  void DecodeLoop();
  void RunSeek(std::unique_lock<std::mutex>& lock);
  void DecodeOne(std::unique_lock<std::mutex>& lock, int& framesSinceWrap);
  void PrepareRestart(std::unique_lock<std::mutex>& lock);
  void Fail(const Error& error);

  // The presenter thread.
  void PresentLoop();
  Clock::time_point DueTime(const TimedFrame& frame);
  void PresentHead(std::unique_lock<std::mutex>& lock, Clock::time_point due);
  bool NoticeEnd(std::unique_lock<std::mutex>& lock);
  template <typename Call>
  void HandOut(std::unique_lock<std::mutex>& lock, Call call);

  // Shared with the threads, guarded by mutex.
  int64_t MediaClock(Clock::time_point now) const;
  void FlushReady();
  void UseRestart();

  const VideoOptions options;
  std::mutex lifecycle;  // one Open, Release, Resume or Close at a time
  std::mutex mutex;
  std::condition_variable decodeWake, presentWake, callDone;

  // Guarded by mutex.
  std::string path;
  bool open = false, released = false, stop = false;
  bool playing = false, loop = false, playingWhenReleased = false;
  double rate = 1;
  int64_t positionUs = 0;
  uint64_t epoch = 0;  // each seek starts a new one; frames decoded for an older one are dropped
  bool seekPending = false;
  int64_t seekTargetUs = 0;
  bool decodeEnded = false, endNoticed = false;
  int restartSlot = -1;  // at the end: the first frame, decoded ahead for a seek back to it
  std::optional<Error> failure;
  bool failureNoticed = false;
  // The pool: every slot is free, being decoded into, ready (queued in order) or being handed out.
  std::vector<TimedFrame> pool;
  std::array<int, kPoolFrames> ready{}, freeSlots{};
  int readyHead = 0, readyCount = 0, freeCount = 0;
  // Pacing: media time anchorMediaUs is due at anchorWall.
  bool anchored = false;
  Clock::time_point anchorWall, lastDue, holdUntil;
  int64_t anchorMediaUs = 0, pausedMediaUs = 0;
  bool shownAny = false;
  int64_t lastTimeUs = 0, lastDurationUs = 0;
  std::vector<VideoSink*> sinks;
  VideoSink* calling = nullptr;
  std::thread::id presenterId;

  // The decode thread's while it runs; the controls' otherwise.
  std::unique_ptr<media::VideoSource> source;
  // The presenter thread's.
  media::FrameConverter converter;
  std::vector<VideoSink*> handOut;
  uint64_t serial = 0;

  std::thread decoder, presenter;
};

// --- lifecycle -------------------------------------------------------------------------------

void VideoPlayer::State::Start(std::unique_ptr<media::VideoSource> opened, const std::string& file,
                               int64_t atUs) {
  std::lock_guard lock(mutex);
  source = std::move(opened);
  path = file;
  open = true;
  released = stop = playing = false;
  ++epoch;
  seekPending = atUs > 0;  // the source starts at the beginning anyway
  seekTargetUs = positionUs = atUs;
  decodeEnded = endNoticed = failureNoticed = false;
  restartSlot = -1;
  failure.reset();
  pool.resize(kPoolFrames);
  readyHead = readyCount = 0;
  for (freeCount = 0; freeCount < kPoolFrames; ++freeCount) freeSlots[freeCount] = freeCount;
  anchored = shownAny = false;
  holdUntil = Clock::now();
  decoder = std::thread([this] { DecodeLoop(); });
  presenter = std::thread([this] { PresentLoop(); });
  presenterId = presenter.get_id();
}

void VideoPlayer::State::StopThreads() {
  {
    std::lock_guard lock(mutex);
    stop = true;
  }
  decodeWake.notify_all();
  presentWake.notify_all();
  decoder.join();
  presenter.join();
  std::lock_guard lock(mutex);
  stop = open = playing = false;
  presenterId = {};
  // Everything an opening holds goes: the decoder (and its threads), the frames, the scalers.
  source.reset();
  pool.clear();
  pool.shrink_to_fit();
  readyCount = freeCount = 0;
  restartSlot = -1;
  converter.Clear();
}

bool VideoPlayer::State::OnPresenterThread() {
  std::lock_guard lock(mutex);
  return open && presenterId == std::this_thread::get_id();
}

// --- decode thread ---------------------------------------------------------------------------

void VideoPlayer::State::DecodeLoop() {
  pthread_setname_np(pthread_self(), "mv-video-decode");
  std::unique_lock lock(mutex);
  int framesSinceWrap = 0;
  while (!stop) {
    if (seekPending) {
      RunSeek(lock);
      framesSinceWrap = 0;
    } else if (decodeEnded || failure || freeCount == 0) {
      decodeWake.wait(lock);
    } else {
      DecodeOne(lock, framesSinceWrap);
    }
  }
}

void VideoPlayer::State::RunSeek(std::unique_lock<std::mutex>& lock) {
  seekPending = false;
  const int64_t target = seekTargetUs;
  const uint64_t seekEpoch = epoch;
  lock.unlock();
  auto sought = source->Seek(target);
  lock.lock();
  if (!sought && seekEpoch == epoch) Fail(sought.error());
}

void VideoPlayer::State::DecodeOne(std::unique_lock<std::mutex>& lock, int& framesSinceWrap) {
  const int slot = freeSlots[--freeCount];
  const uint64_t decodeEpoch = epoch;
  lock.unlock();
  auto step = source->Next(pool[slot]);
  lock.lock();
  const bool got = step && *step == SourceStep::kFrame;
  if (!got || decodeEpoch != epoch) {
    av_frame_unref(pool[slot].frame.get());
    freeSlots[freeCount++] = slot;
  }
  if (decodeEpoch != epoch) return;  // a seek came meanwhile; it runs next
  if (!step) return Fail(step.error());
  if (got) {
    ++framesSinceWrap;
    ready[(readyHead + readyCount++) % kPoolFrames] = slot;
    presentWake.notify_all();
    return;
  }
  // The end. A loop goes back to the start, unless the last lap gave no frame at all: a stream
  // that ends at once would otherwise spin here.
  if (loop && framesSinceWrap > 0) {
    framesSinceWrap = 0;
    lock.unlock();
    auto sought = source->Seek(0);
    lock.lock();
    if (!sought && decodeEpoch == epoch) Fail(sought.error());
    return;
  }
  decodeEnded = true;
  presentWake.notify_all();
  if (framesSinceWrap > 0) PrepareRestart(lock);
}

// The engine loops by seeking back to the start when it hears of the end. With the first frame
// decoded now, that seek shows it on time, however long seeking and the keyframe would take.
void VideoPlayer::State::PrepareRestart(std::unique_lock<std::mutex>& lock) {
  if (freeCount == 0) return;
  const int slot = freeSlots[--freeCount];
  const uint64_t endEpoch = epoch;
  lock.unlock();
  bool got = false;
  if (source->Seek(0)) {
    auto step = source->Next(pool[slot]);
    got = step && *step == SourceStep::kFrame;
  }
  lock.lock();
  if (got && endEpoch == epoch && !stop) {
    restartSlot = slot;
    return;
  }
  // A seek came meanwhile (it runs next and repositions the source), or there was no frame.
  av_frame_unref(pool[slot].frame.get());
  freeSlots[freeCount++] = slot;
}

void VideoPlayer::State::Fail(const Error& error) {
  failure = error;
  presentWake.notify_all();
}

// --- presenter thread ------------------------------------------------------------------------

void VideoPlayer::State::PresentLoop() {
  pthread_setname_np(pthread_self(), "mv-video-show");
  std::unique_lock lock(mutex);
  while (!stop) {
    if (!playing) {
      presentWake.wait(lock);
    } else if (readyCount == 0) {
      if (!NoticeEnd(lock)) presentWake.wait(lock);
    } else {
      const Clock::time_point due = DueTime(pool[ready[readyHead]]);
      if (Clock::now() < due)
        presentWake.wait_until(lock, due);  // a control may move the time meanwhile
      else
        PresentHead(lock, due);
    }
  }
}

int64_t VideoPlayer::State::MediaClock(Clock::time_point now) const {
  const double wallUs = std::chrono::duration<double, std::micro>(now - anchorWall).count();
  return anchorMediaUs + std::llround(wallUs * rate);
}

Clock::time_point VideoPlayer::State::DueTime(const TimedFrame& frame) {
  if (!anchored) {  // the first frame after opening or a seek
    anchored = true;
    anchorWall = std::max(Clock::now(), holdUntil);
    anchorMediaUs = frame.timeUs;
  } else if (shownAny &&
             (frame.timeUs < lastTimeUs || frame.timeUs > lastTimeUs + lastDurationUs + kJumpUs)) {
    anchorWall = lastDue + WallTime(lastDurationUs, rate);
    anchorMediaUs = frame.timeUs;
  }
  return anchorWall + WallTime(frame.timeUs - anchorMediaUs, rate);
}

void VideoPlayer::State::PresentHead(std::unique_lock<std::mutex>& lock, Clock::time_point due) {
  const int slot = ready[readyHead];
  readyHead = (readyHead + 1) % kPoolFrames;
  --readyCount;
  TimedFrame& shown = pool[slot];
  shownAny = true;
  lastDue = due;
  lastTimeUs = positionUs = shown.timeUs;
  lastDurationUs = shown.durationUs;
  VideoFrame::Impl impl{shown, ++serial, converter};
  const VideoFrame frame(impl);
  HandOut(lock, [&frame](VideoSink& sink) { sink.PresentFrame(frame); });
  if (stop) return;  // the pool goes as a whole
  av_frame_unref(shown.frame.get());
  freeSlots[freeCount++] = slot;
  decodeWake.notify_all();
}

// The end of the stream or a failure, each told once, after the frames before it were shown.
bool VideoPlayer::State::NoticeEnd(std::unique_lock<std::mutex>& lock) {
  if (failure && !failureNoticed) {
    failureNoticed = true;
    const Error error = *failure;
    HandOut(lock, [&error](VideoSink& sink) { sink.PlaybackFailed(error); });
    return true;
  }
  if (decodeEnded && !endNoticed && !failure) {
    endNoticed = true;
    HandOut(lock, [](VideoSink& sink) { sink.StreamEnded(); });
    return true;
  }
  return false;
}

// Calls every sink without the lock held, so that sinks may use the controls. A sink removed
// meanwhile is skipped; RemoveSink waits while it is being called.
template <typename Call>
void VideoPlayer::State::HandOut(std::unique_lock<std::mutex>& lock, Call call) {
  handOut = sinks;  // keeps its capacity: no allocation once the sinks are known
  for (VideoSink* sink : handOut) {
    if (std::find(sinks.begin(), sinks.end(), sink) == sinks.end()) continue;
    calling = sink;
    lock.unlock();
    call(*sink);
    lock.lock();
    calling = nullptr;
    callDone.notify_all();
  }
}

// --- controls --------------------------------------------------------------------------------

void VideoPlayer::State::FlushReady() {
  for (; readyCount > 0; --readyCount) {
    const int slot = ready[readyHead];
    readyHead = (readyHead + 1) % kPoolFrames;
    av_frame_unref(pool[slot].frame.get());
    freeSlots[freeCount++] = slot;
  }
}

// A seek landing on the first frame takes the one decoded ahead at the end: the source already
// stands after it, so decoding goes on from there without seeking.
void VideoPlayer::State::UseRestart() {
  const int slot = std::exchange(restartSlot, -1);
  const TimedFrame& first = pool[slot];
  if (first.timeUs + first.durationUs > seekTargetUs) {
    ready[(readyHead + readyCount++) % kPoolFrames] = slot;
    seekPending = false;
  } else {
    av_frame_unref(pool[slot].frame.get());
    freeSlots[freeCount++] = slot;
  }
}

VideoPlayer::VideoPlayer(const VideoOptions& options) : state_(new State(options)) {}

VideoPlayer::~VideoPlayer() { Close(); }

void VideoPlayer::AddSink(VideoSink& sink) {
  std::lock_guard lock(state_->mutex);
  auto& sinks = state_->sinks;
  if (std::find(sinks.begin(), sinks.end(), &sink) == sinks.end()) sinks.push_back(&sink);
}

void VideoPlayer::RemoveSink(VideoSink& sink) {
  const bool fromPresenter = state_->OnPresenterThread();
  std::unique_lock lock(state_->mutex);
  auto& sinks = state_->sinks;
  sinks.erase(std::remove(sinks.begin(), sinks.end(), &sink), sinks.end());
  if (!fromPresenter) state_->callDone.wait(lock, [&] { return state_->calling != &sink; });
}

Expected<VideoInfo> VideoPlayer::Open(const std::string& path) {
  if (state_->OnPresenterThread()) return Error{kVideoBadArgument, "Open from a sink"};
  std::lock_guard life(state_->lifecycle);
  if (state_->open) state_->StopThreads();
  {
    std::lock_guard lock(state_->mutex);
    state_->path.clear();
    state_->released = false;
    state_->positionUs = 0;
  }
  const VideoOptions& o = state_->options;
  auto source =
      media::VideoSource::Open(path, {o.maxWidth, o.maxHeight, o.maxPixels}, o.decodeThreads);
  if (!source) return source.error();
  const VideoInfo info = (*source)->info();
  state_->Start(std::move(*source), path, 0);
  return info;
}

void VideoPlayer::Close() {
  if (state_->OnPresenterThread()) return;
  std::lock_guard life(state_->lifecycle);
  if (state_->open) state_->StopThreads();
  std::lock_guard lock(state_->mutex);
  state_->path.clear();
  state_->released = state_->playingWhenReleased = false;
  state_->positionUs = 0;
}

void VideoPlayer::Release() {
  if (state_->OnPresenterThread()) return;
  std::lock_guard life(state_->lifecycle);
  {
    std::lock_guard lock(state_->mutex);
    if (!state_->open) return;
    state_->playingWhenReleased = state_->playing;
  }
  state_->StopThreads();
  std::lock_guard lock(state_->mutex);
  state_->released = true;
}

bool VideoPlayer::Released() const {
  std::lock_guard lock(state_->mutex);
  return state_->released;
}

Expected<void> VideoPlayer::Resume() {
  if (state_->OnPresenterThread()) return Error{kVideoBadArgument, "Resume from a sink"};
  std::lock_guard life(state_->lifecycle);
  std::string path;
  int64_t positionUs = 0;
  bool play = false;
  {
    std::lock_guard lock(state_->mutex);
    if (!state_->released) return Error{kVideoBadArgument, "no released video to resume"};
    path = state_->path;
    positionUs = state_->positionUs;
    play = state_->playingWhenReleased;
  }
  const VideoOptions& o = state_->options;
  auto source =
      media::VideoSource::Open(path, {o.maxWidth, o.maxHeight, o.maxPixels}, o.decodeThreads);
  if (!source) return source.error();
  state_->Start(std::move(*source), path, positionUs);
  if (play) Play();
  return {};
}

void VideoPlayer::Play() {
  std::lock_guard lock(state_->mutex);
  State& s = *state_;
  if (s.released) s.playingWhenReleased = true;
  if (!s.open || s.playing) return;
  if (s.anchored) {  // go on with what was left of the frame shown at the pause
    s.anchorWall = Clock::now();
    s.anchorMediaUs = s.pausedMediaUs;
  }
  s.playing = true;
  s.presentWake.notify_all();
}

void VideoPlayer::Pause() {
  std::lock_guard lock(state_->mutex);
  State& s = *state_;
  if (s.released) s.playingWhenReleased = false;
  if (!s.open || !s.playing) return;
  if (s.anchored) s.pausedMediaUs = s.MediaClock(Clock::now());
  s.playing = false;
  s.presentWake.notify_all();
}

bool VideoPlayer::Playing() const {
  std::lock_guard lock(state_->mutex);
  return state_->playing;
}

void VideoPlayer::SetRate(double rate) {
  // NaN fails every comparison and lands on the minimum too.
  rate = rate >= kMinRate ? std::min(rate, kMaxRate) : kMinRate;
  std::lock_guard lock(state_->mutex);
  State& s = *state_;
  if (s.anchored && s.playing) {  // the media time reached so far stays where it is
    const Clock::time_point now = Clock::now();
    s.anchorMediaUs = s.MediaClock(now);
    s.anchorWall = now;
  }
  s.rate = rate;
  s.presentWake.notify_all();
}

double VideoPlayer::Rate() const {
  std::lock_guard lock(state_->mutex);
  return state_->rate;
}

void VideoPlayer::SetLoop(bool loop) {
  std::lock_guard lock(state_->mutex);
  state_->loop = loop;
}

void VideoPlayer::Seek(int64_t timeUs) {
  std::lock_guard lock(state_->mutex);
  State& s = *state_;
  s.positionUs = std::max<int64_t>(timeUs, 0);
  if (!s.open) return;
  ++s.epoch;
  s.seekPending = true;
  s.seekTargetUs = s.positionUs;
  s.FlushReady();
  s.decodeEnded = s.endNoticed = false;
  s.failure.reset();
  if (s.restartSlot >= 0) s.UseRestart();
  // The frame on screen keeps its time; the sought one follows it.
  s.holdUntil = s.shownAny ? s.lastDue + WallTime(s.lastDurationUs, s.rate) : Clock::now();
  s.anchored = false;
  s.decodeWake.notify_all();
  s.presentWake.notify_all();
}

int64_t VideoPlayer::PositionUs() const {
  std::lock_guard lock(state_->mutex);
  return state_->positionUs;
}

std::string VideoPlayer::Path() const {
  std::lock_guard lock(state_->mutex);
  return state_->path;
}

}  // namespace mv
