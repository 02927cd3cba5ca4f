// Choosing, loading, calling and releasing renderers.

#include "engine/core/plugin_host.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "engine/tests/test_support.h"
#include "platform/base/modules.h"
#include "platform/base/ticks.h"

namespace mv::engine {
namespace {

using testing::BarePlugin;
using testing::LoadedPluginEntry;
using testing::PatternPlugin;
using testing::TakePluginLog;

class PluginHostTest : public ::testing::Test {
 protected:
  // Each pass frees at most one library; earlier tests may have left others due as well.
  static void ReleaseAllDue() {
    for (int i = 0; i < 8; ++i) ReleasePass(TickCount() + 31000);
  }

  void TearDown() override {
    UnloadPlugin();
    unsetenv("MURAVEL_TEST_PLUGIN_THREAD_MS");
    unsetenv("MURAVEL_TEST_PLUGIN_THROW");
  }

  // A private copy of the pattern plug-in: a library of its own, with its own static state.
  std::string PrivateCopy(const std::string& name) {
    std::string path = std::filesystem::temp_directory_path().string() + "/" + name + "-" +
                       std::to_string(getpid()) + ".dll";
    std::filesystem::copy_file(PatternPlugin(), path,
                               std::filesystem::copy_options::overwrite_existing);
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

TEST_F(PluginHostTest, DetailsRecord) {
  ASSERT_TRUE(LoadPlugin(PatternPlugin()).ok());
  auto details =
      LoadedPluginEntry<plugin::GetPluginDetailsFn>(PatternPlugin(), plugin::kGetPluginDetails);
  ASSERT_NE(details, nullptr);
  EXPECT_EQ(details(nullptr), 3576);
  plugin::PluginDetails record;
  record.Size = 0;
  EXPECT_EQ(details(&record), 0);
  EXPECT_EQ(record.Size, 3576u);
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

}  // namespace
}  // namespace mv::engine
