// The render loop's protocol and pacing, with the recording plug-in and no device.

#include "engine/core/render_loop.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include "engine/core/engine_state.h"
#include "engine/core/plugin_host.h"
#include "engine/core/reload.h"
#include "engine/tests/test_support.h"
#include "platform/base/modules.h"
#include "platform/base/ticks.h"

namespace mv::engine {
namespace {

using testing::CountOf;
using testing::TakePluginLog;

// Each test starts with the pattern plug-in loaded and its log emptied. TearDown puts the
// EngineState reached through State() back to paused, no rate, a minimum of 20 and no effect
// library. Without that, a loop, a raised rate or an effect flag set by one test would carry into
// the next.
class RenderLoopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(LoadPlugin(testing::PatternPlugin()).ok());
    // The load may itself record calls. Emptying the log here means each test's first
    // TakePluginLog holds only what that test caused.
    TakePluginLog();
  }
  void TearDown() override {
    // The loop is stopped before the state is reset and the plug-in unloaded, so the reset values
    // are not overwritten by a loop that is still running.
    StopRenderLoop();
    // The device claim is switched off again because the UpdateScene tests switch it on, and the
    // flag would otherwise carry into the next test.
    SetDeviceClaimForTesting(false);
    EngineState& s = State();
    s.paused = 1;
    s.frameRate = 0;
    s.minFrameRate = 20;
    s.effectsActive = false;
    s.effectLibraryCount = 0;
    s.snapshotPending = false;
    UnloadPlugin();
    // Removed so that later tests do not read the monitor rates
    // FrameRateFollowsTheDisplayCappedAt100 described.
    unsetenv("MURAVEL_DISPLAYS");
  }
};

// The engine library as a program loads it: until a loop was started there is nothing to
// pause, resume or stop, and in a process that is none of the system's programs it refuses to
// set up screen rendering.
TEST(FreshEngineTest, LoadedLibraryHasNoLoopUntilOneIsStarted) {
  // A separate load of muracore.dll, whose entry points are looked up by name. This is how a
  // program outside the test binary reaches the loop's state functions.
  auto engine = Module::Load(testing::AppFile("muracore.dll"));
  ASSERT_TRUE(engine.ok());
  auto setState = engine->Entry<int32_t (*)(int32_t)>("SetRenderLoopState");
  auto quiet = engine->Entry<int32_t (*)(int32_t)>("SetLoopStateQuiet");
  auto stop = engine->Entry<int32_t (*)()>("StopRenderLoop");
  auto setup = engine->Entry<int32_t (*)(uintptr_t, int32_t)>("SetupScreenRender");
  auto shutdown = engine->Entry<void (*)()>("ShutdownEngine");
  ASSERT_TRUE(setState && quiet && stop && setup && shutdown);
  // Before any start, pause (1), resume (0) and the quiet variant all answer 4. A stop has nothing
  // to do and answers 0.
  EXPECT_EQ(setState(0), 4);
  EXPECT_EQ(setState(1), 4);
  EXPECT_EQ(quiet(0), 4);
  EXPECT_EQ(stop(), 0);
  EXPECT_EQ(setup(0, 1), 0);
  shutdown();
  // Left mapped, as every program leaves it: the engine's process-wide records are never freed.
  dlopen(testing::AppFile("muracore.dll").c_str(), RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
}

TEST_F(RenderLoopTest, StartStopPauseProtocol) {
  EngineState& s = State();
  // Before a start nothing may change and the renderer hears nothing.
  EXPECT_EQ(SetRenderLoopState(1), 4);
  // A stop before any start answers 0 and, as the next checks show, leaves the paused flag at
  // TearDown's 1 and records nothing.
  EXPECT_EQ(StopRenderLoop(), 0);
  EXPECT_EQ(s.paused.load(), 1);
  EXPECT_TRUE(TakePluginLog().empty());

  // The second argument is the start's pause flag: 0 starts running, and 1 starts paused (see
  // PausedLoopDoesNotAdvanceTheScene).
  ASSERT_EQ(StartRenderLoop(0, 0), 0);
  uint32_t running = s.runState.load();
  // Only ">= 2" is required here. The exact value is kept to show that the repeated start leaves
  // it untouched.
  EXPECT_GE(running, 2u);
  // The start leaves the rate at 60, so the frame clock's period is 1000 / 60 = 16.67, truncated
  // to 16 ms.
  EXPECT_EQ(s.frameRate.load(), 60);
  EXPECT_EQ(TheFrameClock().periodMs(), 16u);
  EXPECT_EQ(TakePluginLog(), std::vector<std::string>{"Notify 1 0"});

  // A second start changes neither the loop nor its timer and tells nobody.
  EXPECT_EQ(StartRenderLoop(0, 1), 0);
  EXPECT_EQ(s.runState.load(), running);
  EXPECT_EQ(s.paused.load(), 0);
  EXPECT_TRUE(TakePluginLog().empty());

  EXPECT_EQ(SetRenderLoopState(1), 0);
  EXPECT_EQ(s.paused.load(), 1);
  EXPECT_EQ(SetRenderLoopState(1), 0);  // repeated pauses are told again
  EXPECT_EQ(SetRenderLoopState(0), 0);
  EXPECT_EQ(s.paused.load(), 0);
  // Each pause call is recorded, even one that finds the loop already paused. A resume records
  // "Notify 4 0".
  EXPECT_EQ(TakePluginLog(), (std::vector<std::string>{"Notify 3 0", "Notify 3 0", "Notify 4 0"}));

  // TickCount is unsigned 32-bit, so the difference stays right even if the counter wraps during
  // the stop.
  uint32_t before = TickCount();
  EXPECT_EQ(StopRenderLoop(), 0);
  EXPECT_LT(TickCount() - before, 1000u) << "the render thread must leave promptly";
  EXPECT_EQ(s.runState.load(), kStopped);
  // After the stop, the request flag is cleared and the frame clock is disarmed. A stop records
  // "Notify 2 0", matching the "Notify 1 0" recorded by the start.
  EXPECT_FALSE(s.stopRequest.load());
  EXPECT_FALSE(TheFrameClock().armed());
  EXPECT_EQ(TakePluginLog(), std::vector<std::string>{"Notify 2 0"});
}

TEST_F(RenderLoopTest, FrameRateFollowsTheDisplayCappedAt100) {
  struct Case {
    const char* displays;
    int32_t expected;
  } cases[] = {{"1920x1080+0+0@144", 100}, {"1920x1080+0+0@0", 60}, {"1920x1080+0+0@75", 75}};
  for (const Case& c : cases) {
    setenv("MURAVEL_DISPLAYS", c.displays, 1);
    // A requested rate of 0 means the display's own rate, read here from the MURAVEL_DISPLAYS
    // value set just before.
    SetScreenUpdateFrequency(0);
    EXPECT_EQ(State().frameRate.load(), c.expected) << c.displays;
  }
}

TEST_F(RenderLoopTest, TimerPeriodForEachRate) {
  ASSERT_EQ(StartRenderLoop(0, 0), 0);
  struct Case {
    int32_t rate;
    uint32_t period;
  } cases[] = {{2000, 2000}, {7, 142}, {1000, 1}, {60, 16}, {25, 40}};
  for (const Case& c : cases) {
    SetScreenUpdateFrequency(c.rate);
    EXPECT_EQ(State().frameRate.load(), c.rate);
    EXPECT_EQ(TheFrameClock().periodMs(), c.period) << c.rate;
  }
}

// Without an effect library, 5 stays 5. Once effectsActive is set and one library is counted, 5 is
// raised to the minimum of 20. A rate of 25 is then raised to 30 by SetMinFrameRate(30), and
// lowering the minimum to 10 leaves it at 30.
TEST_F(RenderLoopTest, MinimumFrameRateOnlyWithAnEffectLibrary) {
  EngineState& s = State();
  s.minFrameRate = 20;
  SetScreenUpdateFrequency(5);
  EXPECT_EQ(s.frameRate.load(), 5);

  s.effectsActive = true;
  s.effectLibraryCount = 1;
  SetScreenUpdateFrequency(5);
  EXPECT_EQ(s.frameRate.load(), 20);

  SetScreenUpdateFrequency(25);
  SetMinFrameRate(30);
  EXPECT_EQ(s.frameRate.load(), 30);
  SetMinFrameRate(10);
  EXPECT_EQ(s.frameRate.load(), 30) << "a lower minimum never lowers the rate";
}

// updateOnce is 10 and a snapshot is due 700 ms after now. Within the first 400 ms the scene is
// updated exactly once. By 1200 ms the snapshot has been taken, which clears snapshotPending, and
// at 60 frames per second more than 5 updates follow.
TEST_F(RenderLoopTest, FirstFrameUpdatesOnceThenHoldsUntilTheSnapshot) {
  EngineState& s = State();
  SetDeviceClaimForTesting(true);
  s.updateOnce = 10;
  s.snapshotDue = TickCount() + 700;
  s.snapshotPending = true;
  SetScreenUpdateFrequency(60);
  ASSERT_EQ(StartRenderLoop(0, 0), 0);
  SleepMs(400);
  EXPECT_EQ(CountOf(TakePluginLog(), "UpdateScene"), 1);
  SleepMs(800);  // the snapshot was requested meanwhile; the scene moves again
  EXPECT_FALSE(s.snapshotPending.load());
  EXPECT_GT(CountOf(TakePluginLog(), "UpdateScene"), 5);
}

// Started paused, there are no UpdateScene calls in 300 ms. After a resume, more than 3 arrive in
// the next 300 ms.
TEST_F(RenderLoopTest, PausedLoopDoesNotAdvanceTheScene) {
  SetDeviceClaimForTesting(true);
  ASSERT_EQ(StartRenderLoop(0, 1), 0);
  SleepMs(300);
  EXPECT_EQ(CountOf(TakePluginLog(), "UpdateScene"), 0);
  SetRenderLoopState(0);
  SleepMs(300);
  EXPECT_GT(CountOf(TakePluginLog(), "UpdateScene"), 3);
}

// The reload takes 30 from the plug-in over the 60 set here, marks a snapshot pending, and sets
// updateOnce to 10, the same values the first-frame test sets by hand.
TEST_F(RenderLoopTest, ForcedReloadTakesTheRenderersAnswersAndHoldsForASnapshot) {
  EngineState& s = State();
  s.frameRate = 60;
  uint32_t now = TickCount();
  int32_t due = ForceReloadOfSettings();
  EXPECT_EQ(s.frameRate.load(), 30) << "the plug-in's QueryFrameRate answer";
  EXPECT_TRUE(s.snapshotPending.load());
  EXPECT_EQ(s.updateOnce.load(), 10);
  // The due time comes back as int32_t. Cast to uint32_t, it subtracts like TickCount values, and
  // it must lie 1.5 to 2.5 s after now.
  EXPECT_GE(static_cast<uint32_t>(due) - now, 1500u);
  EXPECT_LT(static_cast<uint32_t>(due) - now, 2500u);
}

}  // namespace
}  // namespace mv::engine
