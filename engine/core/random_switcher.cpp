#include "engine/core/random_switcher.h"

#include <sys/stat.h>

#include <chrono>
#include <condition_variable>
#include <random>
#include <thread>

#include "common/settings_names.h"
#include "common/store/file_lock.h"
#include "common/store/settings_store.h"
#include "engine/core/engine_state.h"
#include "engine/core/seams.h"
#include "platform/desktop-shell/client/shell_client.h"

namespace mv::engine {
namespace names = mv::settings;

namespace {

constexpr const char* kConfigurationProgram = "MuravelConfig.exe";
constexpr const char* kApplyCommand = "APPLYNUVRA";

// Up to 45 minutes three seconds short of the interval, so a poll that comes a little early
// still switches; from an hour on exact.
constexpr int64_t kThresholds[] = {0,    27,   57,   117,  297,   597,  897,
                                   1797, 2697, 3600, 7200, 21600, 86400};

KeyPath BackgroundSection() { return IniSettingKey(names::kMuravelIni, names::kBackgroundSection); }

int ReadBackgroundInt(std::string_view name, int fallback) {
  return ReadIniSetting(names::kBackgroundSection, name, fallback, names::kMuravelIni);
}

// The list entry's path, when it names a file that exists. Only an absolute path counts: the
// configuration application resolves it in a folder of its own.
std::optional<std::string> ExistingEntry(int64_t index) {
  std::string path = ReadPathSetting(
      IniSettingKey(names::kMuravelIni, names::kRandBackgroundsSection), std::to_string(index), "");
  struct stat info {};
  if (path.empty() || path[0] != '/' || stat(path.c_str(), &info) != 0) return std::nullopt;
  return path;
}

// The index of one try: the entry after the one tried last in order mode, else a random one.
int64_t NextIndex(bool inOrder, int64_t last, int64_t count, std::mt19937_64& generator) {
  if (inOrder) {
    // In 64 bits: a stored LastImage of 2147483647 wraps to the first entry, not below it.
    int64_t index = last + 1;
    return index < count ? std::max<int64_t>(index, 0) : 0;
  }
  std::uniform_int_distribution<int64_t> pick(0, std::max<int64_t>(count, 1) - 1);
  return pick(generator);
}

// ---- The thread ------------------------------------------------------------------------------

struct SwitcherThread {
  std::mutex lock;
  std::condition_variable wake;
  bool stopping = false;
  std::thread thread;
  std::optional<RandomSwitcher> switcher;
};

SwitcherThread& TheThread() {
  static SwitcherThread* thread = new SwitcherThread;  // lives as long as the process
  return *thread;
}

bool WaitOrStop(uint32_t periodMs) {
  SwitcherThread& t = TheThread();
  std::unique_lock guard(t.lock);
  t.wake.wait_for(guard, std::chrono::milliseconds(periodMs), [&] { return t.stopping; });
  return !t.stopping;
}

RandomSwitcher& ShellSwitcher() {
  SwitcherThread& t = TheThread();
  std::lock_guard guard(t.lock);
  if (!t.switcher) t.switcher.emplace(RealSwitcherHooks());
  return *t.switcher;
}

}  // namespace

std::optional<int64_t> SwitchThresholdSeconds(int choice) {
  if (choice <= 0 || choice >= static_cast<int>(std::size(kThresholds))) return std::nullopt;
  return kThresholds[choice];
}

SwitcherHooks RealSwitcherHooks() {
  SwitcherHooks hooks;
  hooks.now = [] {
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
  };
  hooks.seed = [] {
    return static_cast<uint64_t>(std::chrono::system_clock::now().time_since_epoch().count());
  };
  hooks.wait = WaitOrStop;
  hooks.paused = [] { return State().paused.load() != 0; };
  hooks.startConfiguration = [](const std::vector<std::string>& arguments) {
    std::string program = State().engineFolder + "/" + kConfigurationProgram;
    // ShellExecute reaps the child from a thread of the shell client library, which outlives
    // the engine in the shell.
    return ShellExecute(EngineDesktopWindow(), "open", program, arguments, "", SW_HIDE).ok();
  };
  return hooks;
}

RandomSwitcher::RandomSwitcher(SwitcherHooks hooks) : hooks_(std::move(hooks)) {}

void RandomSwitcher::RecordStart() { lastSwitch_.store(hooks_.now()); }

bool RandomSwitcher::Poll() {
  if (hooks_.paused()) return false;
  if (ReadSetting(names::kProduct, names::kRandomNuvra, "") != "1") return false;
  auto threshold = SwitchThresholdSeconds(ReadBackgroundInt(names::kSwitcherFreq, 0));
  if (!threshold) return false;
  int64_t now = hooks_.now();
  if (now - lastSwitch_.load() <= *threshold) return false;
  lastSwitch_.store(now);
  return PickAndApply();
}

void RandomSwitcher::Run() {
  while (hooks_.wait(kPollMs)) Poll();
}

bool RandomSwitcher::PickAndApply() {
  std::lock_guard guard(pickLock_);
  bool inOrder = ReadBackgroundInt(names::kSwitcherSeq, 0) == 1;
  int64_t count = ReadBackgroundInt(names::kRandomWallpaperCount, 0);
  int64_t index = ReadBackgroundInt(names::kLastImage, -1);
  std::mt19937_64 generator(hooks_.seed());
  std::optional<std::string> path;
  for (int attempt = 0; attempt < kMaxTries && !path; ++attempt) {
    index = NextIndex(inOrder, index, count, generator);
    path = ExistingEntry(index);
  }
  // Stored once, not at every try: nobody else reads it meanwhile, and a thousand writes of a
  // list whose files are all gone would keep the settings busy for seconds.
  WriteSettingIn(BackgroundSection(), names::kLastImage, std::to_string(index));
  if (!path) return false;
  {
    // The configuration application takes both values at once under this lock; a switch that
    // cannot have it is skipped rather than handed over half.
    auto handOver = HandOverLock();
    if (!handOver) return false;
    WriteSetting(names::kNoDisableRand, "1");
    WriteSetting(names::kNuvraToApply, *path);
  }
  return hooks_.startConfiguration({kApplyCommand});
}

// ---- The shell engine's seams ----------------------------------------------------------------

void StartRandomBackgroundThread() {
  SwitcherThread& t = TheThread();
  RandomSwitcher& switcher = ShellSwitcher();
  std::lock_guard guard(t.lock);
  if (t.thread.joinable()) return;
  t.stopping = false;
  try {
    t.thread = std::thread([&switcher] { switcher.Run(); });
  } catch (const std::system_error&) {
    // Without a thread there are no timed switches; the first start's pick still works.
  }
}

void StopRandomBackgroundThread() {
  SwitcherThread& t = TheThread();
  {
    std::lock_guard guard(t.lock);
    t.stopping = true;
  }
  t.wake.notify_all();
  // A poll in progress reads a few values and starts a program without waiting for it.
  if (t.thread.joinable()) t.thread.join();
}

void RecordSwitcherStartTime() { ShellSwitcher().RecordStart(); }

bool FirstStartRandomPick() { return ShellSwitcher().PickAndApply(); }

}  // namespace mv::engine
