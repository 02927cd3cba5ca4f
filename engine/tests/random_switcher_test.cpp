// The random switcher's rules with a clock, a seed and a program start of the test's own: when a
// poll switches, which entry it picks, and what it hands to the configuration application.

#include "engine/core/random_switcher.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "common/settings_names.h"
#include "common/store/settings_store.h"

namespace mv::engine {
namespace {

namespace names = mv::settings;

// The fake clock's origin in seconds; tests set now_ as offsets from it, so elapsed times read
// directly in the cases.
constexpr int64_t kStart = 1'700'000'000;

// What the configuration application found when it was started.
struct HandOver {
  // The arguments the switcher passed when it started the configuration application.
  std::vector<std::string> arguments;
  // The path setting the switcher stored for the configuration application to apply, read at the
  // moment of the start.
  std::string nuvra;
  std::string noDisableRand;
};

class Switcher : public ::testing::Test {
 protected:
  void SetUp() override {
    // HOME must be set: a null from getenv would make this std::string construction undefined.
    folder_ = std::string(getenv("HOME")) + "/backgrounds";
    std::filesystem::remove_all(folder_);
    std::filesystem::create_directories(folder_);
    // Both ini sections are deleted so no background setting or list entry from an earlier test
    // leaks in.
    for (std::string_view key : {names::kBackgroundSection, names::kRandBackgroundsSection}) {
      (void)DeleteTree(HiveRoot::kCurrentUser,
                       KeyPath(names::kSettingsRoot) / IniSettingKey(names::kMuravelIni, key));
    }
    // "-" leaves a setting unset, which is why the read with default "none" later still sees
    // "none".
    WriteSetting(names::kRandomNuvra, "1");
    WriteSetting(names::kNuvraToApply, "-");
    WriteSetting(names::kNoDisableRand, "-");
  }

  RandomSwitcher Make() {
    SwitcherHooks hooks;
    hooks.now = [this] { return now_; };
    // Each call returns a new seed, so successive random picks need not repeat.
    hooks.seed = [this] { return seed_++; };
    // Milliseconds become whole seconds, so a 30000 ms period moves the clock by 30. The
    // post-decrement lets polls_ = 4 allow four waits and end the loop on the fifth.
    hooks.wait = [this](uint32_t periodMs) {
      now_ += periodMs / 1000;
      return polls_-- > 0;
    };
    hooks.paused = [this] { return paused_; };
    // The settings are read inside the hook, so each HandOver shows what the switcher had written
    // before starting; the return value stands in for whether the start succeeded.
    hooks.startConfiguration = [this](const std::vector<std::string>& arguments) {
      handed_.push_back(HandOver{arguments,
                                 ReadPathSetting(names::kProduct, names::kNuvraToApply, ""),
                                 ReadSetting(names::kProduct, names::kNoDisableRand, "")});
      return starts_;
    };
    return RandomSwitcher(std::move(hooks));
  }

  static void Background(std::string_view name, const std::string& text) {
    WriteIniSetting(names::kBackgroundSection, name, text, names::kMuravelIni);
  }

  // count entries in the list; those in `missing` are listed but not on disk.
  std::vector<std::string> List(int count, std::set<int> missing = {}) {
    std::vector<std::string> paths;
    for (int i = 0; i < count; ++i) {
      std::string path = folder_ + "/entry" + std::to_string(i) + ".nuvra";
      if (!missing.count(i)) std::ofstream(path) << "x";
      WriteIniSetting(names::kRandBackgroundsSection, std::to_string(i), path, names::kMuravelIni);
      paths.push_back(path);
    }
    Background(names::kRandomWallpaperCount, std::to_string(count));
    return paths;
  }

  static std::string LastImage() {
    // "missing" marks an absent LastImage, unlike "-".
    return ReadIniSettingText(names::kBackgroundSection, names::kLastImage, "missing",
                              names::kMuravelIni);
  }

  std::string folder_;
  int64_t now_ = kStart;
  uint64_t seed_ = 1;
  int polls_ = 0;
  bool paused_ = false;
  bool starts_ = true;
  std::vector<HandOver> handed_;
};

// By the cases, choice "1" needs more than 27 s and "9" more than 3600 s, while "0", "13" and "-1"
// never switch even after 30 days.
TEST_F(Switcher, APollSwitchesOnlyWhenStrictlyMoreThanTheIntervalHasPassed) {
  List(2);
  struct Case {
    std::string freq;
    int64_t elapsed;
    bool switches;
  } cases[] = {
      {"1", 27, false},          {"1", 28, true},          {"9", 3600, false},
      {"9", 3601, true},         {"0", 86400 * 30, false}, {"13", 86400 * 30, false},
      {"-1", 86400 * 30, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("choice " + c.freq + " after " + std::to_string(c.elapsed) + " s");
    Background(names::kSwitcherFreq, c.freq);
    handed_.clear();
    // The switcher is made before now_ is reset, so RecordStart always sees kStart.
    RandomSwitcher switcher = Make();
    now_ = kStart;
    switcher.RecordStart();
    now_ = kStart + c.elapsed;
    EXPECT_EQ(switcher.Poll(), c.switches);
    ASSERT_EQ(handed_.size(), c.switches ? 1u : 0u);
    if (!c.switches) continue;
    EXPECT_EQ(handed_[0].arguments, std::vector<std::string>{"APPLYNUVRA"});
    EXPECT_EQ(handed_[0].noDisableRand, "1");
    EXPECT_EQ(switcher.lastSwitch(), now_) << "the switch restarts the interval";
    EXPECT_FALSE(switcher.Poll()) << "at once again";
  }
}

// The 100 s that passed while off or paused still count: resuming with 100 s > 27 s switches at
// the first poll.
TEST_F(Switcher, OnlyTheSwitchedOnRunningFeatureSwitches) {
  List(2);
  Background(names::kSwitcherFreq, "1");
  RandomSwitcher switcher = Make();
  switcher.RecordStart();
  now_ += 100;
  WriteSetting(names::kRandomNuvra, "0");
  EXPECT_FALSE(switcher.Poll());
  WriteSetting(names::kRandomNuvra, "1");
  paused_ = true;
  EXPECT_FALSE(switcher.Poll()) << "a paused loop makes no switch";
  EXPECT_TRUE(handed_.empty());
  paused_ = false;
  EXPECT_TRUE(switcher.Poll()) << "the interval ran on meanwhile: the first poll after resuming";
}

TEST_F(Switcher, InOrderTheEntryAfterTheLastExistingOneIsPicked) {
  struct Case {
    const char* name;
    int count;
    std::set<int> missing;
    std::string lastImage;  // "-": none stored
    int picked;             // -1: nothing handed over
    std::string lastAfter;
  } cases[] = {
      {"no LastImage: the first", 3, {}, "-", 0, "0"},
      {"the next one", 3, {}, "0", 1, "1"},
      {"past the end: back to the first", 3, {}, "2", 0, "0"},
      {"a deleted entry is skipped", 3, {1}, "0", 2, "2"},
      {"LastImage + 1 does not overflow", 3, {}, "2147483647", 0, "0"},
      {"count 0 tries index 0", 0, {}, "5", -1, "0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The folder is recreated so files from an earlier case do not count as existing entries.
    std::filesystem::remove_all(folder_);
    std::filesystem::create_directories(folder_);
    std::vector<std::string> paths = List(c.count, c.missing);
    Background(names::kSwitcherSeq, "1");
    Background(names::kLastImage, c.lastImage);
    handed_.clear();
    // PickAndApply reports true exactly when something was handed over and the start succeeded.
    EXPECT_EQ(Make().PickAndApply(), c.picked >= 0);
    ASSERT_EQ(handed_.size(), c.picked >= 0 ? 1u : 0u);
    if (c.picked >= 0) {
      EXPECT_EQ(handed_[0].nuvra, paths[c.picked]);
    }
    EXPECT_EQ(LastImage(), c.lastAfter);
  }
}

TEST_F(Switcher, NothingIsHandedOverWhenNoEntryCanBeUsed) {
  // Missing files, an empty value and a relative path (which the configuration application
  // would look for in a folder of its own).
  List(3, {0, 1, 2});
  // Entry 1 is overwritten with an empty value; entry 0 keeps its missing file.
  WriteIniSetting(names::kRandBackgroundsSection, "1", "", names::kMuravelIni);
  std::ofstream(folder_ + "/relative.nuvra") << "x";
  WriteIniSetting(names::kRandBackgroundsSection, "2", "relative.nuvra", names::kMuravelIni);
  for (const char* order : {"1", "0"}) {
    Background(names::kSwitcherSeq, order);
    EXPECT_FALSE(Make().PickAndApply()) << "order " << order;
  }
  EXPECT_TRUE(handed_.empty());
  EXPECT_EQ(ReadSetting(names::kProduct, names::kNuvraToApply, "none"), "none");
  // An entry that exists but a configuration application that does not start.
  List(1);
  starts_ = false;
  EXPECT_FALSE(Make().PickAndApply());
  // The hand-over still happened once: the false result comes from the start, not from the pick.
  EXPECT_EQ(handed_.size(), 1u);
}

TEST_F(Switcher, RandomModeReachesEveryExistingEntry) {
  std::vector<std::string> paths = List(5, {3});
  Background(names::kSwitcherSeq, "0");
  std::set<std::string> reached;
  RandomSwitcher switcher = Make();
  // 60 picks with fresh seeds each; entry 3 is listed but has no file, so it must never be
  // reached.
  for (int i = 0; i < 60; ++i) ASSERT_TRUE(switcher.PickAndApply());
  for (const HandOver& h : handed_) reached.insert(h.nuvra);
  EXPECT_EQ(reached, (std::set<std::string>{paths[0], paths[1], paths[2], paths[4]}));
}

TEST_F(Switcher, TheLoopPollsEveryThirtySecondsUntilItsWaitEnds) {
  List(2);
  Background(names::kSwitcherFreq, "1");
  RandomSwitcher switcher = Make();
  // RecordStart at +2 and the clock back at kStart make the first poll at +30 only 28 s after the
  // start, just past the 27 s of choice "1".
  now_ = kStart + 2;  // the engine starts two seconds after the thread
  switcher.RecordStart();
  now_ = kStart;
  polls_ = 4;  // polls at +30, +60, +90, +120
  switcher.Run();
  // +30 is 28 s after the start: a switch; +60 is 30 s after that one, and so on.
  EXPECT_EQ(handed_.size(), 4u);
  // Five waits of 30 s each reach +150; the fifth returns false and ends Run.
  EXPECT_EQ(now_, kStart + 150) << "the fifth wait ended the loop";
}

}  // namespace
}  // namespace mv::engine
