// Choosing, loading, calling and releasing renderers.

#include "engine/core/plugin_host.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <functional>
#include <thread>

#include "engine/core/render_loop.h"
#include "engine/tests/test_support.h"
#include "platform/base/modules.h"
#include "platform/base/ticks.h"

namespace mv::engine {
namespace {

using testing::BarePlugin;
using testing::LoadedPluginEntry;
using testing::PatternPlugin;
using testing::TakePluginLog;

bool WaitUntil(const std::function<bool()>& done, uint32_t limitMs) {
  for (uint32_t waited = 0; !done(); waited += 10) {
    if (waited >= limitMs) return false;
    SleepMs(10);
  }
  return true;
}

// The thread plug-in's own controls, in the copy loaded from path.
class ThreadPluginControls {
 public:
  enum Mode : int32_t { kChain = 1, kCallback = 2, kFirstUpdate = 3, kTimer = 4 };
  explicit ThreadPluginControls(std::string path) : path_(std::move(path)) {}

  void SetMode(int32_t mode, int32_t lifeMs = 0) const {
    Entry<void (*)(int32_t, int32_t)>("ThreadPluginSetMode")(mode, lifeMs);
  }
  int32_t Mode() const { return Entry<int32_t (*)()>("ThreadPluginMode")(); }
  void SetCallback(void (*callback)()) const {
    Entry<void (*)(void (*)())>("ThreadPluginSetCallback")(callback);
  }
  void Submit(int32_t ms) const { Entry<void (*)(int32_t)>("ThreadPluginSubmit")(ms); }
  int32_t Busy() const { return Entry<int32_t (*)()>("ThreadPluginBusy")(); }
  int32_t WorkerPolicy(int32_t* nice) const {
    return Entry<int32_t (*)(int32_t*)>("ThreadPluginWorkerPolicy")(nice);
  }

 private:
  template <typename Fn>
  Fn Entry(const char* name) const {
    Fn entry = LoadedPluginEntry<Fn>(path_, name);
    EXPECT_NE(entry, nullptr) << name << ": the library is no longer loaded";
    if (!entry) std::abort();
    return entry;
  }
  std::string path_;
};

class PluginHostTest : public ::testing::Test {
 protected:
  // Each pass frees at most one library; earlier tests may have left others due as well.
  static void ReleaseAllDue() {
    for (int i = 0; i < 8; ++i) ReleasePass(TickCount() + 31000);
  }

  void TearDown() override {
    StopRenderLoop();
    State().paused = 1;
    SetDeviceClaimForTesting(false);
    SetFrameDrawerForTesting(nullptr);
    UnloadPlugin();
    unsetenv("MURAVEL_TEST_PLUGIN_THREAD_MS");
    unsetenv("MURAVEL_TEST_PLUGIN_THROW");
  }

  // With threads of the thread plug-in at path still in its code: the library stays mapped
  // until they have ended, and goes at the next release pass after that.
  static void ExpectMappedUntilItsThreadsEnd(const std::string& path,
                                             const ThreadPluginControls& plugin) {
    EXPECT_TRUE(LibraryHasRunningThreads(path));
    ReleaseAllDue();
    ASSERT_TRUE(IsPathLoaded(path)) << "unmapped under a running thread";
    EXPECT_TRUE(WaitUntil([&] { return !LibraryHasRunningThreads(path); }, 5000));
    EXPECT_EQ(plugin.Busy(), 0);
    ReleaseAllDue();
    EXPECT_FALSE(IsPathLoaded(path));
  }

  // A private copy of a test plug-in: a library of its own, with its own static state.
  std::string PrivateCopy(const std::string& name, const std::string& from = PatternPlugin()) {
    std::string path = std::filesystem::temp_directory_path().string() + "/" + name + "-" +
                       std::to_string(getpid()) + ".dll";
    std::filesystem::copy_file(from, path, std::filesystem::copy_options::overwrite_existing);
    copies_.push_back(path);
    return path;
  }
  ~PluginHostTest() override {
    for (const std::string& path : copies_) std::filesystem::remove(path);
  }

 private:
  std::vector<std::string> copies_;
};

TEST(StillImagePathTest, PictureNamesAndDotlessFileNames) {
  struct Case {
    const char* path;
    bool still;
  } cases[] = {
      {"/home/u/Pictures/sky.Jpg", true},
      {"/home/u/Pictures/sky.PNG", true},
      {"/home/u/x.bmp", true},
      {"/home/u/Pictures/sky.jpeg", false},  // loaded as a library, and fails
      {"/opt/app/MuravelHybrid.dll", false},
      {"/home/u/Pictures/sunset", true},
      {"/home/u/my.pictures/sunset", true},  // a dot in a folder name does not count
      {"/home/u/my.pictures/lib.so", false},
      {"a.bmp", true},
      {".bmp", false},  // four characters or fewer never take the picture rule
      {"abcd", false},  // nor the rule for names without a dot
      {"a", false},
      {"abcde", true},
  };
  for (const Case& c : cases) EXPECT_EQ(IsStillImagePath(c.path), c.still) << c.path;
}

TEST_F(PluginHostTest, MissingEntriesTakeTheirSubstitutes) {
  // Nothing loaded: every query answers the value passed.
  EXPECT_EQ(PluginQuery(99, 7), 7);
  EXPECT_EQ(PluginQuery(3, 60), 60);
  EXPECT_EQ(PluginRender(0, nullptr, {}, {}, 0), -1);

  ASSERT_TRUE(LoadPlugin(BarePlugin()).ok());
  EXPECT_EQ(PluginSetup(nullptr, {0, 0, 640, 480}, 1, 0), 1);
  EXPECT_EQ(PluginRender(0, nullptr, {}, {}, 0), -1);
  EXPECT_EQ(PluginQuery(3, 60), 30) << "the entries it has are used";
  PluginUpdate();
  EXPECT_EQ(testing::CountOf(TakePluginLog(BarePlugin()), "UpdateScene"), 1);
  PluginFree(nullptr, 1, 0);
  EXPECT_EQ(PluginQuery(3, 60), 60) << "FreePlugin forgets every entry";
}

TEST_F(PluginHostTest, LoadFailuresAreReportedAsFailures) {
  EXPECT_FALSE(LoadPlugin("").ok());
  EXPECT_FALSE(LoadPlugin("/nonexistent/folder/sky.jpeg").ok());
  EXPECT_FALSE(LoadPlugin("/nonexistent/folder/plugin.dll").ok());
  EXPECT_FALSE(PluginLibraryLoaded());
}

TEST_F(PluginHostTest, BareNameLoadsFromTheEngineFolder) {
  std::string saved = State().engineFolder;
  State().engineFolder = MURAVEL_APP_DIR;
  ASSERT_TRUE(LoadPlugin("TestPattern.dll").ok());
  EXPECT_EQ(CurrentPluginLibraryPath(), PatternPlugin());
  EXPECT_FALSE(LoadPlugin("../app/TestPattern.dll").ok()) << "never outside the engine folder";
  State().engineFolder = saved;
}

TEST_F(PluginHostTest, LoadingAgainWithoutUnloadCountsTheUseOnce) {
  std::string path = PrivateCopy("twice");
  ASSERT_TRUE(LoadPlugin(path).ok());
  ASSERT_TRUE(LoadPlugin(path).ok());
  EXPECT_EQ(LibraryTableEntryFor(path).useCount, 1);
  UnloadPlugin();
  EXPECT_EQ(LibraryTableEntryFor(path).useCount, 0);
}

TEST_F(PluginHostTest, StillImagePathInstallsNoLibrary) {
  ASSERT_TRUE(LoadPlugin("/home/u/Pictures/sky.jpg").ok());
  EXPECT_FALSE(PluginLibraryLoaded());
  EXPECT_EQ(PluginPath(), "/home/u/Pictures/sky.jpg");
}

TEST_F(PluginHostTest, NotificationThatThrowsIsContained) {
  ASSERT_TRUE(LoadPlugin(PatternPlugin()).ok());
  TakePluginLog();
  setenv("MURAVEL_TEST_PLUGIN_THROW", "1", 1);
  EXPECT_NO_THROW(PluginNotify(plugin::NotifySettingsChanged, 4));
  EXPECT_EQ(TakePluginLog(), std::vector<std::string>{"Notify 6 4"});
}

TEST_F(PluginHostTest, CallsCarryTheirArgumentsAndBringBackTheAnswers) {
  ASSERT_TRUE(LoadPlugin(PatternPlugin()).ok());
  TakePluginLog();
  auto setAnswer = LoadedPluginEntry<void (*)(int32_t)>(PatternPlugin(), "TestPluginSetAnswer");
  ASSERT_NE(setAnswer, nullptr);

  EXPECT_EQ(PluginSetup(nullptr, {0, 0, 640, 480}, 2, 0), 1);
  EXPECT_EQ(PluginQuery(plugin::QueryFrameRate, 60), 30);
  EXPECT_EQ(PluginQuery(plugin::QueryPerMonitor, 0), 1);
  for (int32_t answer : {plugin::kRenderUnchanged, plugin::kRenderNothing, 0, 7}) {
    setAnswer(answer);
    EXPECT_EQ(PluginRender(1, nullptr, {0, 0, 1280, 480}, {640, 0, 1280, 480}, 0), answer);
  }
  setAnswer(INT32_MIN);
  PluginNotify(plugin::NotifyPaused, 0);
  EXPECT_EQ(TakePluginLog(), (std::vector<std::string>{"SetupPlugin 640x480 2 none", "Query 3 60",
                                                       "Query 6 0", "Render 1", "Render 1",
                                                       "Render 1", "Render 1", "Notify 3 0"}));
}

TEST_F(PluginHostTest, ReleaseWaitsThirtySecondsAndAReloadCancelsIt) {
  std::string path = PrivateCopy("release");
  ASSERT_TRUE(LoadPlugin(path).ok());
  LibraryTableEntry entry = LibraryTableEntryFor(path);
  ASSERT_TRUE(entry.found);
  EXPECT_EQ(entry.useCount, 1);
  EXPECT_EQ(entry.releaseDue, 0u);

  UnloadPlugin();
  uint32_t now = TickCount();
  entry = LibraryTableEntryFor(path);
  EXPECT_EQ(entry.useCount, 0);
  EXPECT_GE(entry.releaseDue - now, 29000u);
  ReleasePass(now);
  EXPECT_TRUE(IsPathLoaded(path)) << "not before its release is due";

  ASSERT_TRUE(LoadPlugin(path).ok());  // within the delay: the release is cancelled
  entry = LibraryTableEntryFor(path);
  EXPECT_EQ(entry.useCount, 1);
  EXPECT_EQ(entry.releaseDue, 0u);
  ReleasePass(now + 40000);
  EXPECT_TRUE(IsPathLoaded(path)) << "a library in use is never released";

  UnloadPlugin();
  ReleaseAllDue();
  EXPECT_FALSE(LibraryTableEntryFor(path).found);
  EXPECT_FALSE(IsPathLoaded(path));
}

TEST_F(PluginHostTest, LibraryStaysWhileAThreadItStartedRuns) {
  std::string path = PrivateCopy("thread");
  setenv("MURAVEL_TEST_PLUGIN_THREAD_MS", "1500", 1);
  ASSERT_TRUE(LoadPlugin(path).ok());
  ASSERT_EQ(PluginSetup(nullptr, {0, 0, 64, 64}, 1, 0), 1);
  EXPECT_TRUE(LibraryHasRunningThreads(path));
  PluginFree(nullptr, 1, 0);
  UnloadPlugin();

  ReleaseAllDue();
  EXPECT_TRUE(IsPathLoaded(path)) << "unloading now would unmap the running thread's code";
  // Loading it again waits for the thread before it drops the old copy.
  ASSERT_TRUE(LoadPlugin(path).ok());
  UnloadPlugin();

  auto running = LoadedPluginEntry<int32_t (*)()>(path, "TestPluginThreadRunning");
  ASSERT_NE(running, nullptr);
  for (int i = 0; i < 400 && (running() || LibraryHasRunningThreads(path)); ++i) SleepMs(10);
  EXPECT_FALSE(LibraryHasRunningThreads(path));
  ReleaseAllDue();
  EXPECT_FALSE(IsPathLoaded(path));
}

TEST_F(PluginHostTest, ThreadsStartedByPluginThreadsKeepTheLibraryUntilTheyEnd) {
  std::string path = PrivateCopy("chain", testing::ThreadPlugin());
  ASSERT_TRUE(LoadPlugin(path).ok());
  ThreadPluginControls plugin(path);
  plugin.SetMode(ThreadPluginControls::kChain, 600);
  ASSERT_EQ(PluginSetup(nullptr, {0, 0, 64, 64}, 1, 0), 1);
  PluginFree(nullptr, 1, 0);
  UnloadPlugin();

  // The first two threads have ended; the last one still sleeps in the library's code.
  ASSERT_TRUE(WaitUntil([&] { return plugin.Busy() == 1; }, 5000));
  ExpectMappedUntilItsThreadsEnd(path, plugin);
}

TEST_F(PluginHostTest, PoolThatGrowsOutsideAnyCallKeepsTheLibraryWhileItWorks) {
  std::string path = PrivateCopy("pool", testing::ThreadPlugin());
  ASSERT_TRUE(LoadPlugin(path).ok());
  ThreadPluginControls plugin(path);
  ASSERT_EQ(PluginSetup(nullptr, {0, 0, 64, 64}, 1, 0), 1);
  // Work reaches the pool from a thread of some other library (a callback), never through the
  // engine, and the pool starts its workers there as it needs them.
  std::thread([&] {
    for (int i = 0; i < 3; ++i) plugin.Submit(400);
  }).join();
  ASSERT_GE(plugin.Busy(), 1);
  PluginFree(nullptr, 1, 0);
  UnloadPlugin();
  ExpectMappedUntilItsThreadsEnd(path, plugin);
}

TEST_F(PluginHostTest, LibraryWithATimerThatRunsOnThreadsOfTheCLibraryStaysForGood) {
  // The C library's helper thread for such timers exists already: nothing new appears during
  // the call.
  sigevent event{};
  event.sigev_notify = SIGEV_THREAD;
  event.sigev_notify_function = [](sigval) {};
  timer_t timer;
  ASSERT_EQ(timer_create(CLOCK_MONOTONIC, &event, &timer), 0);
  timer_delete(timer);

  std::string path = PrivateCopy("timer", testing::ThreadPlugin());
  ASSERT_TRUE(LoadPlugin(path).ok());
  ThreadPluginControls(path).SetMode(ThreadPluginControls::kTimer);
  ASSERT_EQ(PluginSetup(nullptr, {0, 0, 64, 64}, 1, 0), 1);
  PluginFree(nullptr, 1, 0);
  UnloadPlugin();
  EXPECT_TRUE(LibraryHasRunningThreads(path));
  ReleaseAllDue();
  EXPECT_TRUE(IsPathLoaded(path));
}

// The release sweep runs on a thread of its own while the entry thread loads and unloads
// renderers; the sweep compares table entries with the current library's path meanwhile.
TEST_F(PluginHostTest, SweepWhileRenderersChange) {
  std::string paths[] = {PrivateCopy("sweep-a"), PrivateCopy("sweep-with-a-longer-name-b")};
  std::atomic<bool> done{false};
  std::thread sweep([&] {
    while (!done.load()) ReleasePass(TickCount() + 31000);  // everything released is due
  });
  for (int i = 0; i < 200; ++i) {
    ASSERT_TRUE(LoadPlugin(paths[i % 2]).ok());
    UnloadPlugin();
  }
  done = true;
  sweep.join();
  EXPECT_FALSE(PluginLibraryLoaded());
}

// A library a stale render thread may still run in is never unmapped, by the release sweep or by
// loading it again.
TEST_F(PluginHostTest, AbandonedLibraryStaysMapped) {
  std::string path = PrivateCopy("abandoned");
  ASSERT_TRUE(LoadPlugin(path).ok());
  AbandonCurrentPluginLibrary();
  UnloadPlugin();
  ReleaseAllDue();
  EXPECT_FALSE(LibraryTableEntryFor(path).found);
  EXPECT_TRUE(IsPathLoaded(path));
  ASSERT_TRUE(LoadPlugin(path).ok());
  UnloadPlugin();
  ReleaseAllDue();
  EXPECT_TRUE(IsPathLoaded(path));
}

void StartPausedLoop() { StartRenderLoop(0, 1); }

TEST_F(PluginHostTest, EngineThreadStartedDuringACallIsNotThePlugins) {
  std::string path = PrivateCopy("engine", testing::ThreadPlugin());
  ASSERT_TRUE(LoadPlugin(path).ok());
  ThreadPluginControls(path).SetMode(ThreadPluginControls::kCallback);
  ThreadPluginControls(path).SetCallback(StartPausedLoop);
  ASSERT_EQ(PluginSetup(nullptr, {0, 0, 64, 64}, 1, 0), 1);
  ASSERT_NE(State().runState.load(), kStopped) << "the plug-in started the render loop";
  PluginFree(nullptr, 1, 0);
  UnloadPlugin();
  EXPECT_FALSE(LibraryHasRunningThreads(path));

  // Loading an outside plug-in again starts it from a fresh copy, without waiting for the
  // engine's render thread.
  uint32_t before = TickCount();
  ASSERT_TRUE(LoadPlugin(path).ok());
  EXPECT_LT(TickCount() - before, 2000u);
  EXPECT_EQ(ThreadPluginControls(path).Mode(), 0) << "fresh static state";
}

TEST_F(PluginHostTest, PluginWorkersStartedByTheRenderThreadRunAtNormalPriority) {
  std::string path = PrivateCopy("priority", testing::ThreadPlugin());
  ASSERT_TRUE(LoadPlugin(path).ok());
  ThreadPluginControls plugin(path);
  plugin.SetMode(ThreadPluginControls::kFirstUpdate);
  SetDeviceClaimForTesting(true);
  SetFrameDrawerForTesting(+[] {});
  ASSERT_EQ(StartRenderLoop(0, 0), 0);
  int32_t nice = 0;
  EXPECT_TRUE(WaitUntil([&] { return plugin.WorkerPolicy(&nice) != -1; }, 5000));
  StopRenderLoop();

  EXPECT_EQ(plugin.WorkerPolicy(&nice), SCHED_OTHER);
  int32_t ownNice = getpriority(PRIO_PROCESS, 0);
  EXPECT_GE(nice, std::min(ownNice, 0));
}

}  // namespace
}  // namespace mv::engine
