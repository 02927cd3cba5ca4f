#pragma once

// The random background switcher of the shell engine: every 30 seconds it checks whether the
// chosen interval has passed since the last switch and, if so, picks the next background of the
// user's list (in order or at random) and hands it to the configuration application
// ("MuravelConfig.exe APPLYNUVRA", with NuvraToApply and NoDisableRand set). The engine never
// applies the background itself.
//
// Settings (re-read at every poll): RandomNuvra, NuvraToApply, NoDisableRand in the product key;
// SwitcherFreq, SwitcherSeq, RandomWallpaperCount, LastImage in Muravel.ini's Background section;
// the list as values "0", "1", ... of its RandBackgrounds section.
//
// The clock, the wait between polls, the paused flag and the program start are injected, so the
// rules run in tests without waiting.

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace mv::engine {

// The intervals and their thresholds are common/random/random_list.h's, shared with the
// configuration application's list of them.

struct SwitcherHooks {
  std::function<int64_t()> now;    // seconds since 1970
  std::function<uint64_t()> seed;  // the random generator's seed, taken once per switch
  // Waits the poll period; false when the switcher is to end.
  std::function<bool(uint32_t periodMs)> wait;
  std::function<bool()> paused;  // the render loop
  // Starts the configuration application with these arguments, without waiting for it.
  std::function<bool(const std::vector<std::string>& arguments)> startConfiguration;
};

// The hooks of the shell engine: the system clock, a wait that StopRandomBackgroundThread ends,
// the render loop's paused flag and "MuravelConfig.exe" of the engine's folder.
SwitcherHooks RealSwitcherHooks();

class RandomSwitcher {
 public:
  static constexpr uint32_t kPollMs = 30000;
  static constexpr int kMaxTries = 1000;

  explicit RandomSwitcher(SwitcherHooks hooks);

  // Every successful engine start counts as a switch: the next timed one waits a full interval.
  void RecordStart();
  // One poll, after the wait: switches when the feature is on, the loop runs and the interval
  // has passed. True when a background was handed over.
  bool Poll();
  // Polls until the wait says to end.
  void Run();
  // Picks the next existing background and hands it over; false when none was found in
  // kMaxTries tries or the configuration application did not start.
  bool PickAndApply();

  int64_t lastSwitch() const { return lastSwitch_.load(); }

 private:
  SwitcherHooks hooks_;
  std::atomic<int64_t> lastSwitch_{0};  // starts on the entry thread, polls on the switcher's
  std::mutex pickLock_;  // the first start's pick and a timed one never interleave their writes
};

// The shell engine's switcher thread. Starting it again while it runs does nothing.
void StopRandomBackgroundThread();

}  // namespace mv::engine
