/*
 * Tests of the video player and single-frame decoding against clips the ffmpeg program writes into
 * a temporary folder per test. RecordingSink is the shared observer: on the presenter thread it
 * reads each frame's index from the luma plane and, when given a size, from its own BGRA
 * conversion, then stores the record under a mutex and wakes waiters. The test thread blocks in
 * WaitForFrames or WaitForNotice with a time limit and copies the records out to check order and
 * timing. Timing checks compare steady-clock arrival times with timestamps divided by the rate;
 * the release test counts threads and resident pages through /proc.
 */
#include "platform/media/video.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <malloc.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <random>
#include <thread>
#include <utility>
#include <vector>

#include "platform/base/paths.h"
#include "platform/base/testing/memory_growth.h"
#include "platform/media/tests/sample_pictures.h"
#include "platform/media/tests/sample_videos.h"

namespace mv {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
using testing::ClipOptions;
using testing::FrameIndexOf;
using testing::FrameIndexOfLuma;

// 1000000 / 30 truncates to 33333 microseconds; it is used for expected durations and bounds,
// while FrameUs gives exact frame starts.
constexpr int64_t kFrameUs = 1000000 / 30;
#if defined(MURAVEL_SANITIZED)
// The address sanitizer's red zones and quarantine make any memory figure meaningless.
constexpr bool kMemoryFigures = false;
#else
constexpr bool kMemoryFigures = true;
#endif

// Where frame k of a 30 fps clip starts, rounded up to a whole microsecond as times are.
constexpr int64_t FrameUs(int k) { return (int64_t{k} * 1000000 + 29) / 30; }

struct Shown {
  int index = -1;      // from the luma plane
  // -2 marks a failed Convert, so it never equals a real index or the -1 of an unreadable frame.
  int converted = -1;  // from the BGRA conversion, when the sink converts
  int64_t timeUs = 0;
  // When the frame reached the sink, compared with the test's start for pacing checks.
  Clock::time_point at;
};

// Records what a player hands out, and can convert each frame to a picture of its own.
class RecordingSink : public VideoSink {
 public:
  explicit RecordingSink(int convertWidth = 0, int convertHeight = 0) {
    // Room for 1024 records keeps the vector from reallocating inside the lock in every test here.
    shown_.reserve(1024);
    // With no width there is no picture, and PresentFrame skips the conversion; otherwise this one
    // picture is overwritten by each frame.
    if (convertWidth > 0) picture_ = MakePicture(convertWidth, convertHeight).value();
  }

  void PresentFrame(const VideoFrame& frame) override {
    Shown s;
    s.at = Clock::now();
    s.timeUs = frame.timeUs();
    FramePlanes planes;
    // Frames without planes leave index at -1, which the tests count as a wrong frame.
    if (frame.Planes(planes))
      s.index =
          FrameIndexOfLuma(planes.data[0], planes.pitch[0], planes.width[0], planes.height[0]);
    if (!picture_.empty()) {
      FrameTarget target{picture_.pixels.data(), picture_.pitch, picture_.width, picture_.height};
      // The index is read from picture_ before the call returns, while the frame's conversion is
      // still the one in it.
      s.converted = frame.Convert(target) ? FrameIndexOf(picture_) : -2;
    }
    // The record is stored before onFrame runs, so a waiting test may already see this frame while
    // onFrame is still working on it.
    Record([&] { shown_.push_back(s); });
    if (onFrame) onFrame(frame);
  }
  void StreamEnded() override {
    Record([&] { ++ended_; });
    if (onEnd) onEnd();
  }
  void PlaybackFailed(const Error&) override {
    Record([&] { ++failed_; });
  }

  // Rechecks the count on each wake, including spurious ones; false means the limit passed first.
  bool WaitForFrames(size_t count, std::chrono::duration<double> limit) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return shown_.size() >= count; });
  }
  bool WaitForNotice(std::chrono::duration<double> limit) {
    std::unique_lock lock(mutex_);
    // Wakes on either notice, since a test may not know whether a file ends or fails.
    return changed_.wait_for(lock, limit, [&] { return ended_ + failed_ > 0; });
  }
  // A copy, so the caller reads it without the lock while the presenter goes on pushing.
  std::vector<Shown> Frames() {
    std::lock_guard lock(mutex_);
    return shown_;
  }
  size_t Count() {
    std::lock_guard lock(mutex_);
    return shown_.size();
  }
  int Ended() {
    std::lock_guard lock(mutex_);
    return ended_;
  }
  int Failed() {
    std::lock_guard lock(mutex_);
    return failed_;
  }
  const Picture& picture() const { return picture_; }

  std::function<void(const VideoFrame&)> onFrame;
  std::function<void()> onEnd;

 private:
  // f runs under the lock; the notice goes out after it is released, so a woken waiter does not
  // block on the mutex at once.
  template <typename F>
  void Record(F f) {
    {
      std::lock_guard lock(mutex_);
      f();
    }
    changed_.notify_all();
  }
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Shown> shown_;
  int ended_ = 0, failed_ = 0;
  Picture picture_;
};

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// /proc/self/task has one entry per thread of this process; the dot entries are skipped.
int ThreadCount() {
  int count = 0;
  DIR* tasks = opendir("/proc/self/task");
  while (dirent* entry = readdir(tasks))
    if (entry->d_name[0] != '.') ++count;
  closedir(tasks);
  return count;
}

int64_t ResidentBytes() {
  long pages = 0, resident = 0;
  FILE* statm = fopen("/proc/self/statm", "r");
  // statm's second number is resident pages; on a failed read the figure stays 0.
  if (statm && fscanf(statm, "%ld %ld", &pages, &resident) != 2) resident = 0;
  if (statm) fclose(statm);
  return int64_t{resident} * sysconf(_SC_PAGESIZE);
}

class VideoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip in SetUp skips the test body too; folder_ then stays empty and TearDown removes
    // nothing.
    if (access(testing::kFfmpegProgram, X_OK) != 0) GTEST_SKIP() << "needs the ffmpeg program";
    char pattern[] = "/tmp/mvvideo-XXXXXX";
    // mkdtemp rewrites the XXXXXX in the writable array in place and returns it.
    folder_ = mkdtemp(pattern);
  }
  void TearDown() override {
    if (!folder_.empty()) std::filesystem::remove_all(folder_);
  }
  std::string Path(const std::string& name) const { return folder_ + "/" + name; }
  std::string Counting(const std::string& name, const ClipOptions& options = {}) {
    const std::string path = Path(name);
    // EXPECT rather than ASSERT: the test goes on and fails at Open with its own message.
    EXPECT_TRUE(testing::MakeCountingClip(path, options)) << "ffmpeg could not make " << name;
    return path;
  }

  std::string folder_;
};

TEST_F(VideoTest, PacesFramesByTheirTimestampsDividedByTheRate) {
  const std::string clip = Counting("count.mp4");
  struct Case {
    double asked, rate;
    int frames;
  };
  // The last case asks for 5 %: the rate stops at its minimum of 0.1.
  for (const Case c : {Case{1.0, 1.0, 16}, {2.5, 2.5, 31}, {0.5, 0.5, 9}, {0.05, 0.1, 4}}) {
    SCOPED_TRACE(c.asked);
    RecordingSink sink;  // outlives the player, which calls it until it closes
    VideoPlayer player;
    player.AddSink(sink);
    ASSERT_TRUE(player.Open(clip));
    player.SetRate(c.asked);
    EXPECT_DOUBLE_EQ(player.Rate(), c.rate);
    const Clock::time_point started = Clock::now();
    player.Play();
    // The time from frame 0 to the last at this rate: at 0.1, 3 * 0.033333 / 0.1 = 1.0 s.
    const double expected = (c.frames - 1) * kFrameUs / 1e6 / c.rate;
    // Four times the expected time plus two seconds, so a loaded machine delays but does not fail
    // the test.
    ASSERT_TRUE(sink.WaitForFrames(c.frames, 4 * std::chrono::duration<double>(expected) + 2s));
    player.Close();

    const std::vector<Shown> frames = sink.Frames();
    for (int i = 0; i < c.frames; ++i) {
      // Playback starts at frame 0 and skips none, whatever the rate.
      EXPECT_EQ(frames[i].index, i);
      // Never ahead of its time, counted from before the start (a millisecond for rounding).
      const double due = (frames[i].timeUs - frames[0].timeUs) / 1e6 / c.rate;
      EXPECT_GE(Seconds(frames[i].at - started), due - 0.001) << "frame " << i;
    }
    // The upper bound: the frames together took at most twice their due time plus a quarter
    // second.
    EXPECT_LE(Seconds(frames[c.frames - 1].at - frames[0].at), 2 * expected + 0.25);
  }
}

TEST_F(VideoTest, SeekLandsOnTheFrameShownAtTheTime) {
  // Keyframes every ten frames and B-frames: most targets need decoding forward from a keyframe
  // in another order than the frames are shown.
  const std::string clip = Counting("count.mp4");
  struct Case {
    int64_t timeUs;
    int frame;
  };
  // FrameUs(10) - 1 still lies in frame 9; FrameUs(29) + 33000 = 999667 is before frame 30 at
  // 1000000; an hour is past the end of 60 frames and gives frame 59.
  for (const Case c : {Case{0, 0},
                       {FrameUs(7) + 10000, 7},
                       {FrameUs(10) - 1, 9},
                       {FrameUs(10), 10},
                       {FrameUs(29) + 33000, 29},
                       {FrameUs(59), 59},
                       {3600000000, 59}}) {
    SCOPED_TRACE(c.timeUs);
    RecordingSink sink;
    VideoPlayer player;
    player.AddSink(sink);
    ASSERT_TRUE(player.Open(clip));
    player.Seek(c.timeUs);
    // Before any frame is shown the position is the seek time itself, not the timestamp of the
    // frame it lands on.
    EXPECT_EQ(player.PositionUs(), c.timeUs);
    player.Play();
    ASSERT_TRUE(sink.WaitForFrames(1, 2s));
    const Shown first = sink.Frames()[0];
    EXPECT_EQ(first.index, c.frame);
    // The frame shown carries its own start time, not the time asked for.
    EXPECT_EQ(first.timeUs, FrameUs(c.frame));
  }
}

TEST_F(VideoTest, ThumbnailIsTheFrameShownAtTheTime) {
  const std::string clip = Counting("count.mp4");
  DecodeOptions small;
  // A 160 x 160 box fits the 320 x 180 clip as 160 x 90, as the height check below works out.
  small.scaleToFitWidth = small.scaleToFitHeight = 160;
  struct Case {
    int64_t timeUs;
    DecodeOptions options;
    int frame, width;
  };
  for (const Case& c : {Case{0, {}, 0, 320},
                        {FrameUs(23) + 5000, {}, 23, 320},
                        {FrameUs(23) + 5000, small, 23, 160},
                        {3600000000, small, 59, 160}}) {
    SCOPED_TRACE(c.timeUs);
    auto picture = DecodeVideoFrameAt(clip, c.timeUs, c.options);
    ASSERT_TRUE(picture) << picture.error().message;
    EXPECT_EQ(picture->width, c.width);
    EXPECT_EQ(picture->height, c.width * 180 / 320);
    EXPECT_EQ(FrameIndexOf(*picture), c.frame);
  }
  // With DecodeOptions::Within(160, 160) the 320 x 180 clip must be refused as too large rather
  // than scaled.
  auto tooLarge = DecodeVideoFrameAt(clip, 0, DecodeOptions::Within(160, 160));
  ASSERT_FALSE(tooLarge);
  EXPECT_EQ(tooLarge.error().code, kVideoTooLarge);
}

TEST_F(VideoTest, LastFrameIsFollowedByTheFirstWithoutAGap) {
  ClipOptions options;
  options.frames = 12;
  // Twelve frames against thirty waited for: two and a half laps, crossing the wrap twice.
  const std::string clip = Counting("short.mp4", options);
  // Looping inside the player, and the way the engine loops: a seek to 0 at the end's notice.
  for (const bool byPlayer : {true, false}) {
    SCOPED_TRACE(byPlayer ? "looping player" : "seek at the end");
    RecordingSink sink;
    VideoPlayer player;
    if (byPlayer)
      player.SetLoop(true);
    else
      sink.onEnd = [&player] { player.Seek(0); };
    player.AddSink(sink);
    ASSERT_TRUE(player.Open(clip));
    const Clock::time_point started = Clock::now();
    player.Play();
    ASSERT_TRUE(sink.WaitForFrames(30, 5s));
    player.Close();

    // The laps follow each other on one schedule: no frame ahead of it, none far behind.
    const std::vector<Shown> frames = sink.Frames();
    // From 1, since frame 0 has no predecessor to measure a gap from; frame 12 must show index 0
    // again.
    for (size_t i = 1; i < 30; ++i) {
      ASSERT_EQ(frames[i].index, static_cast<int>(i % 12)) << "frame " << i;
      // The schedule runs on across laps: frame 12 may not come before 12 * 33333 us, 0.4 s after
      // the start.
      EXPECT_GE(Seconds(frames[i].at - started), i * kFrameUs / 1e6 - 0.001) << "early: " << i;
      if (frames[i].index == 0) {
        // Across a wrap the first frame of the next lap follows the last within two frame times,
        // about 67 ms.
        EXPECT_LE(Seconds(frames[i].at - frames[i - 1].at), 2 * kFrameUs / 1e6)
            << "a gap across the wrap at " << i;
      }
    }
    // A looping player sends no end notice; the seek-at-end way gets one per lap.
    EXPECT_EQ(sink.Ended() == 0, byPlayer);
  }
}

TEST_F(VideoTest, PauseHoldsTheFrameAndResumeAfterAReleaseShowsIt) {
  const std::string clip = Counting("count.mp4");
  RecordingSink sink;
  VideoPlayer player;
  player.AddSink(sink);
  ASSERT_TRUE(player.Open(clip));
  player.Play();
  ASSERT_TRUE(sink.WaitForFrames(8, 3s));
  player.Pause();
  std::this_thread::sleep_for(50ms);  // a hand-out under way when the pause came
  const size_t atPause = sink.Count();
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(sink.Count(), atPause);
  const Shown held = sink.Frames().back();
  // Paused, the position is the held frame's time.
  EXPECT_EQ(player.PositionUs(), held.timeUs);

  // Paused and released, the position is all that is left; a resume comes back paused on the
  // frame that was held.
  player.Release();
  EXPECT_TRUE(player.Released());
  ASSERT_TRUE(player.Resume());
  EXPECT_FALSE(player.Playing());
  player.Play();
  ASSERT_TRUE(sink.WaitForFrames(atPause + 2, 2s));
  const std::vector<Shown> frames = sink.Frames();
  // The first frame after the resume repeats the held one, then playback goes on with the next.
  EXPECT_EQ(frames[atPause].index, held.index);
  EXPECT_EQ(frames[atPause + 1].index, held.index + 1);

  // Released while playing, it plays on from there.
  const int before = sink.Frames().back().index;
  player.Release();
  ASSERT_TRUE(player.Resume());
  EXPECT_TRUE(player.Playing());
  ASSERT_TRUE(sink.WaitForFrames(sink.Count() + 1, 2s));
  // Within one of the last index, as a frame may come between reading it and the release.
  EXPECT_NEAR(sink.Frames().back().index, before, 1);
}

TEST_F(VideoTest, ReleaseLeavesNoThreadAndNoFrameMemory) {
  // Large allocations come from mmap and go back to the system when freed, so resident memory
  // shows whether the decoder and its frames really went.
  mallopt(M_MMAP_THRESHOLD, 64 * 1024);
  const std::string clip = Path("720p.mp4");
  ASSERT_TRUE(testing::MakeSolidClip(clip, "red", 1280, 720, 60));
  RecordingSink sink;
  VideoPlayer player;
  player.AddSink(sink);
  // Round 0 loads code and state that stay; only round 1 is checked, after the player reopens the
  // released clip.
  for (int round = 0; round < 2; ++round) {  // the first round loads what stays loaded
    const int threadsBefore = ThreadCount();
    const int64_t memoryBefore = ResidentBytes();
    ASSERT_TRUE(player.Open(clip));
    player.Play();
    ASSERT_TRUE(sink.WaitForFrames(sink.Count() + 10, 3s));
    // While playing, at least two more threads run than before the open.
    EXPECT_GE(ThreadCount(), threadsBefore + 2);
    const int64_t memoryPlaying = ResidentBytes();
    player.Release();
    if (round == 0) continue;
    EXPECT_EQ(ThreadCount(), threadsBefore);
    if (kMemoryFigures) {
      // Playing must raise resident memory by over 4 MiB, or the figure below would prove nothing;
      // after release under 1 MiB of growth may stay.
      EXPECT_GT(memoryPlaying - memoryBefore, 4 << 20) << "the measure shows nothing";
      EXPECT_LT(ResidentBytes() - memoryBefore, 1 << 20);
    }
  }
}

TEST_F(VideoTest, BadFilesPlayWhatTheyCanOrFailOnce) {
  const auto write = [](const std::string& bytes) {
    // Each maker returns whether the file was written, so a failure shows at ASSERT_TRUE rather
    // than as a wrong outcome.
    return [bytes](const std::string& path) { return WriteFileAtomically(path, bytes).ok(); };
  };
  const auto counting = [](ClipOptions o, double keep) {
    return [o, keep](const std::string& path) {
      if (!testing::MakeCountingClip(path, o)) return false;
      // keep is the share of the file's size left, 0.5 cutting a clip in half.
      std::filesystem::resize_file(path,
                                   static_cast<uintmax_t>(std::filesystem::file_size(path) * keep));
      return true;
    };
  };
  // A whole index in front, and noise where the coded frames were.
  const auto garbled = [](const std::string& path) {
    if (!testing::MakeCountingClip(path)) return false;
    std::string bytes = ReadWholeFile(path).value_or("");
    // The mdat box holds the coded frames; with +faststart the index comes before it, so noise
    // from 64 bytes past the tag leaves the index whole.
    const size_t data = bytes.find("mdat");
    if (data == std::string::npos) return false;
    // A fixed seed makes the noise the same on every run.
    std::minstd_rand noise(1);
    for (size_t i = data + 64; i < bytes.size(); ++i) bytes[i] = static_cast<char>(noise());
    return WriteFileAtomically(path, bytes).ok();
  };
  ClipOptions odd;
  // Odd sizes in 4:2:0, which only ffv1 takes, in a Matroska file.
  odd.width = 1279, odd.height = 719, odd.frames = 6, odd.codec = "ffv1", odd.withAudio = false;
  ClipOptions large;
  // 640 x 360 against a 320 x 180 cap below.
  large.width = 640, large.height = 360, large.frames = 2;
  VideoOptions within320;
  within320.maxWidth = 320, within320.maxHeight = 180;
  enum Outcome { kPlays, kFailsPlaying, kRefused };
  struct Case {
    const char* name;
    std::function<bool(const std::string&)> make;
    Outcome outcome;
    int openError = 0;
    VideoOptions options = {};
  };
  const Case cases[] = {
      {"empty.mp4", write(""), kRefused, kVideoNotPlayable},
      {"text.mp4", write(std::string(40, 'x') + "\nnot a video at all\n"), kRefused,
       kVideoNotPlayable},
      {"audio.mp4", testing::MakeAudioOnlyFile, kRefused, kVideoNotPlayable},
      {"cut.mp4", counting({}, 0.5), kPlays},
      {"garbled.mp4", garbled, kFailsPlaying},
      {"odd.mkv", counting(odd, 1), kPlays},
      {"large.mp4", counting(large, 1), kRefused, kVideoTooLarge, within320},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(c.make(Path(c.name)));
    // Every sink converts to 1279 x 719, the odd clip's own size.
    RecordingSink sink(1279, 719);
    VideoPlayer player(c.options);
    player.AddSink(sink);
    auto opened = player.Open(Path(c.name));
    // Rate and Play are called even after a refused open, to check they start nothing.
    player.SetRate(4);
    player.Play();
    if (c.outcome == kRefused) {
      ASSERT_FALSE(opened);
      EXPECT_EQ(opened.error().code, c.openError);
      std::this_thread::sleep_for(100ms);
      // A refused file yields no frame and no notice in the 100 ms after.
      EXPECT_EQ(sink.Count() + sink.Ended() + sink.Failed(), 0u);
      continue;
    }
    ASSERT_TRUE(opened) << opened.error().message;
    ASSERT_TRUE(sink.WaitForNotice(5s));
    // The extra wait would catch a second notice after the first.
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(sink.Failed(), c.outcome == kFailsPlaying ? 1 : 0);
    EXPECT_EQ(sink.Ended(), c.outcome == kPlays ? 1 : 0);
    const std::vector<Shown> frames = sink.Frames();
    // The garbled file shows no frame; the others show frames from 0 in order, read both from the
    // planes and from the conversion.
    EXPECT_EQ(frames.empty(), c.outcome == kFailsPlaying);
    for (size_t i = 0; i < frames.size(); ++i) {
      EXPECT_EQ(frames[i].index, static_cast<int>(i));
      EXPECT_EQ(frames[i].converted, static_cast<int>(i));
    }
  }
}

TEST_F(VideoTest, AVideoAboveTheLimitIsRefusedBeforeItsFramesAreAllocated) {
  const std::string clip = Path("huge.mp4");
  ASSERT_TRUE(testing::MakeSolidClip(clip, "white", 3840, 2160, 2));
  // One 3840 x 2160 frame takes 12 MB in the decoder; refused from the header, the growth stays
  // well below that (a child process pages in the library code it runs, a few megabytes).
  const auto refuse = [&] {
    VideoOptions options;
    // 3840 x 2160 is above both caps.
    options.maxWidth = 1920, options.maxHeight = 1080;
    VideoPlayer player(options);
    auto opened = player.Open(clip);
    return !opened && opened.error().code == kVideoTooLarge;
  };
  const auto measured = testing::MeasureInChild(refuse);
  EXPECT_TRUE(measured.ok);
  if (kMemoryFigures) {
    // Ten MiB sits below the 12 MB of one decoder frame.
    EXPECT_LT(measured.growthBytes, 10 << 20);
  }
}

TEST_F(VideoTest, OneDecodeFeedsEverySinkEachConvertedRightly) {
  const std::string clip = Counting("count.mp4");
  // Two targets of one size share a conversion; the third has a size of its own.
  RecordingSink first(80, 45), second(80, 45), third(64, 36);
  VideoPlayer player;
  for (RecordingSink* sink : {&first, &second, &third}) player.AddSink(*sink);
  ASSERT_TRUE(player.Open(clip));
  player.SetRate(4);
  player.Play();
  // Waiting on the third sink also paces the removal at frame 40.
  ASSERT_TRUE(third.WaitForFrames(40, 3s));
  player.RemoveSink(second);
  const size_t secondHad = second.Count();
  ASSERT_TRUE(third.WaitForFrames(50, 3s));
  player.Close();

  // RemoveSink has returned, so the removed sink gets nothing more.
  EXPECT_EQ(second.Count(), secondHad);
  EXPECT_EQ(first.Count(), third.Count());
  for (RecordingSink* sink : {&first, &second, &third}) {
    const std::vector<Shown> frames = sink->Frames();
    for (size_t i = 0; i < frames.size(); ++i) {
      EXPECT_EQ(frames[i].converted, static_cast<int>(i)) << "frame " << i;
      // Every sink saw the same frames from the same start, so the i-th timestamps agree.
      EXPECT_EQ(frames[i].timeUs, first.Frames()[i].timeUs);
    }
  }
}

TEST_F(VideoTest, ConvertsToOpaqueColoursAndCropsTheSource) {
  ASSERT_TRUE(testing::MakeSolidClip(Path("red.mp4"), "0xE02010", 64, 48, 2));
  auto red = DecodeVideoFrameAt(Path("red.mp4"), 0);
  ASSERT_TRUE(red);
  for (const auto& [x, y] : {std::pair{0, 0}, {63, 47}, {31, 20}})
    EXPECT_NEAR(static_cast<double>(red->ArgbAt(x, y) >> 16 & 0xff), 0xE0, 6);
  EXPECT_EQ(red->ArgbAt(10, 10) >> 24, 0xFFu);
  EXPECT_NEAR(static_cast<double>(red->ArgbAt(10, 10) >> 8 & 0xff), 0x20, 6);
  EXPECT_NEAR(static_cast<double>(red->ArgbAt(10, 10) & 0xff), 0x10, 6);

  // Frame 1 of a counting clip: only block 0 (the top-left quarter of the top half) is white.
  const std::string clip = Counting("count.mp4");
  RecordingSink sink;
  VideoPlayer player;
  Picture block0 = MakePicture(16, 16).value(), block1 = MakePicture(16, 16).value();
  bool converted = false;
  sink.onFrame = [&](const VideoFrame& frame) {
    // std::exchange returns the old value, so only the first frame handed out is converted.
    if (std::exchange(converted, true)) return;
    // Block size in the frame: 320 / 4 = 80 by 180 / 2 = 90.
    const int w = frame.width() / 4, h = frame.height() / 2;
    ASSERT_TRUE(frame.Convert({block0.pixels.data(), block0.pitch, 16, 16, {0, 0, w, h}}));
    ASSERT_TRUE(frame.Convert({block1.pixels.data(), block1.pitch, 16, 16, {w, 0, 2 * w, h}}));
    // A right edge of 5 * 80 = 400 lies past the 320-pixel frame, so this Convert must fail.
    EXPECT_FALSE(frame.Convert({block1.pixels.data(), block1.pitch, 16, 16, {w, 0, 5 * w, h}}));
  };
  player.AddSink(sink);
  ASSERT_TRUE(player.Open(clip));
  player.Seek(FrameUs(1));
  player.Play();
  ASSERT_TRUE(sink.WaitForFrames(1, 2s));
  player.Close();
  // Border pixels are skipped, where scaling may blend in the neighbouring block.
  for (int y = 1; y < 15; ++y)
    for (int x = 1; x < 15; ++x) {
      // The blue byte: above 0xC0 in white block 0, below 0x40 in black block 1, as frame 1 sets
      // only bit 0.
      EXPECT_GT(block0.ArgbAt(x, y) & 0xff, 0xC0u) << x << "," << y;
      EXPECT_LT(block1.ArgbAt(x, y) & 0xff, 0x40u) << x << "," << y;
    }
}

}  // namespace
}  // namespace mv
