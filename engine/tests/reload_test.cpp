// Reload requests at an engine screen window on a real display: duplicates restart once, a
// change is never lost, and a request during a restart that fails runs one more.

#include "engine/core/reload.h"

#include <gtest/gtest.h>

#include <thread>

#include "common/control_names.h"
#include "engine/core/engine_state.h"
#include "engine/core/plugin_host.h"
#include "engine/tests/display_fixture.h"
#include "engine/tests/test_support.h"
#include "platform/base/ticks.h"

namespace mv::engine {
namespace {

using testing::AsHwnd;
using testing::PumpFor;
using testing::PumpUntil;

class ReloadTest : public testing::EngineOnDisplay {
 protected:
  // "Settings changed, restart" to slot 0's screen window, as the configuration application
  // sends it.
  static void RequestRestart() {
    SendMessage(AsHwnd(State().slots[0].window), RegisterWindowMessage(control::kNotifyMessage),
                control::notify::kRestart, control::notify::kRestartValue);
  }
};

TEST_F(ReloadTest, RequestsCloseTogetherRestartOnce) {
  ASSERT_EQ(Start(), 0);
  EngineState& s = State();
  int32_t generation = s.generation.load();
  RequestRestart();
  PumpFor(100);
  RequestRestart();
  EXPECT_EQ(s.generation.load(), generation + 1);
  EXPECT_NE(s.runState.load(), kStopped) << "the restart started the loop again";
  PumpFor(400);
  EXPECT_EQ(s.generation.load(), generation + 1) << "nothing changed: no second restart";
  RequestRestart();
  EXPECT_EQ(s.generation.load(), generation + 2) << "a later request restarts again";
}

// The second of two applies 100 ms apart comes inside the duplicate window after a quick
// restart; it is shown all the same once the window has passed.
TEST_F(ReloadTest, DroppedRequestWithAChangeRestartsOnceMore) {
  ASSERT_EQ(Start(), 0);
  EngineState& s = State();
  int32_t generation = s.generation.load();
  RequestRestart();
  ASSERT_EQ(CurrentPluginLibraryPath(), testing::PatternPlugin());
  PumpFor(100);
  WriteSetting(settings::kPlugin, testing::BarePlugin());
  // Inside the window after a quick restart (a slow one, under a sanitizer, may end after it).
  bool duplicate = TickCount() - s.reloadStartTick.load() < 251;
  RequestRestart();
  if (duplicate) {
    EXPECT_EQ(s.generation.load(), generation + 1) << "dropped at first";
  }
  EXPECT_TRUE(PumpUntil([&] { return s.generation.load() == generation + 2; }, 1000));
  EXPECT_EQ(CurrentPluginLibraryPath(), testing::BarePlugin());
  PumpFor(400);
  EXPECT_EQ(s.generation.load(), generation + 2);
}

// A request that comes 300 ms into a restart (sent by another thread while the restart waits for
// the render thread) is remembered; the restart fails, and exactly one more runs.
TEST_F(ReloadTest, RequestDuringARestartThatFailsRunsOnceMore) {
  WriteSetting(settings::kPlugin, testing::BlockingPlugin());
  ASSERT_EQ(Start(), 0);
  EngineState& s = State();
  ASSERT_EQ(StartRenderLoop(host_.id, 0), 0);
  PumpFor(200);
  auto block = testing::LoadedPluginEntry<void (*)(uint32_t)>(testing::BlockingPlugin(),
                                                              "TestBlockingBlockNextRender");
  ASSERT_NE(block, nullptr);
  block(700);
  PumpFor(100);
  WriteSetting(settings::kPlugin, "-");  // every restart from now on finds no renderer
  int32_t generation = s.generation.load();
  HWND screen = AsHwnd(s.slots[0].window);
  std::thread second([screen] {
    SleepMs(300);
    LRESULT ignored = 0;
    SendMessageTimeout(screen, RegisterWindowMessage(control::kNotifyMessage),
                       control::notify::kRestart, control::notify::kRestartValue, SMTO_BLOCK, 5000,
                       &ignored);
  });
  RequestRestart();
  second.join();
  EXPECT_EQ(s.generation.load(), generation + 2);
  EXPECT_FALSE(s.reloadPending.load());
  EXPECT_FALSE(s.reloadInProgress.load());

  SleepMs(300);
  HandleReloadRequest(HWND());
  EXPECT_EQ(s.generation.load(), generation + 3) << "without a pending request: one start";
}

}  // namespace
}  // namespace mv::engine
