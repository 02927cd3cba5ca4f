// Render threads that outlive their stop, and renderers that call back into the engine from the
// render thread, with the blocking test plug-in on a real display.

#include <gtest/gtest.h>

#include <atomic>
#include <sstream>
#include <string>
#include <vector>

#include "engine/core/device_objects.h"
#include "engine/core/engine_start.h"
#include "engine/core/engine_state.h"
#include "engine/core/reload.h"
#include "engine/core/render_loop.h"
#include "engine/tests/display_fixture.h"
#include "engine/tests/test_support.h"
#include "platform/base/ticks.h"

namespace mv::engine {
namespace {

using testing::BlockingPlugin;
using testing::LoadedPluginEntry;
using testing::PumpFor;
using testing::PumpUntil;
using testing::TakePluginLog;

void BlockNextRender(uint32_t ms) {
  auto block =
      LoadedPluginEntry<void (*)(uint32_t)>(BlockingPlugin(), "TestBlockingBlockNextRender");
  ASSERT_NE(block, nullptr);
  block(ms);
}

void CallOnNextRender(void (*call)()) {
  auto set =
      LoadedPluginEntry<void (*)(void (*)())>(BlockingPlugin(), "TestBlockingCallOnNextRender");
  ASSERT_NE(set, nullptr);
  set(call);
}

bool RenderIsBlocked() {
  auto blocking = LoadedPluginEntry<int32_t (*)()>(BlockingPlugin(), "TestBlockingIsBlocking");
  return blocking && blocking() != 0;
}

// The words of a record line.
std::vector<std::string> Words(const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> words;
  for (std::string word; in >> word;) words.push_back(word);
  return words;
}

// The thread named by the first "Blocked <thread>" line.
std::string BlockedThread(const std::vector<std::string>& log) {
  for (const std::string& line : log) {
    std::vector<std::string> words = Words(line);
    if (words.size() == 2 && words[0] == "Blocked") return words[1];
  }
  return "";
}

// Render calls on a thread after it recorded `after` ("Unblocked <thread>", ...), and on any
// other thread.
struct RendersAfter {
  int sameThread = 0;
  int otherThreads = 0;
};
RendersAfter CountRendersAfter(const std::vector<std::string>& log, const std::string& after,
                               const std::string& thread) {
  RendersAfter counts;
  bool seen = false;
  for (const std::string& line : log) {
    std::vector<std::string> words = Words(line);
    if (line == after) seen = true;
    if (!seen || words.size() != 4 || words[0] != "Render") continue;
    (words[2] == thread ? counts.sameThread : counts.otherThreads) += 1;
  }
  return counts;
}

class RenderThreadTest : public testing::EngineOnDisplay {
 protected:
  void SetUp() override {
    EngineOnDisplay::SetUp();
    if (IsSkipped()) return;
    WriteSetting(settings::kPlugin, BlockingPlugin());
  }
  void TearDown() override {
    if (HasDisplay()) PumpUntil([] { return !RenderIsBlocked(); }, 8000);
    EngineOnDisplay::TearDown();
  }

  void StartDrawing() {
    ASSERT_EQ(Start(), 0);
    ShowScreenWindows();
    ASSERT_EQ(StartRenderLoop(host_.id, 0), 0);
    PumpFor(300);
  }
};

// A restart while the renderer blocks one call for 6 seconds: the restart goes on after the
// stop's 5 seconds, and when the stale call returns its thread draws and presents nothing more,
// neither with the objects it had nor with the new ones; those it had were kept, not released.
TEST_F(RenderThreadTest, StaleRenderThreadTouchesNothingAfterARestart) {
  StartDrawing();
  gfx::Device* old = EngineDevice();
  ASSERT_NE(old, nullptr);
  // The test's own references keep the old objects alive whatever the engine does with them.
  std::vector<gfx::Object*> held{old, SlotSwapChain(0), SlotSwapChain(1)};
  for (gfx::Object* object : held) ASSERT_NE(object, nullptr);
  for (gfx::Object* object : held) object->AddRef();
  uint32_t refsBefore = old->AddRef();
  old->Release();

  BlockNextRender(6000);
  ASSERT_TRUE(PumpUntil(RenderIsBlocked, 2000));
  int32_t generation = State().generation.load();
  uint32_t before = TickCount();
  ReloadSettings();
  EXPECT_GE(TickCount() - before, 5000u) << "the stop gave the thread its 5 seconds";
  EXPECT_EQ(State().generation.load(), generation + 1);
  ASSERT_TRUE(EngineDeviceExists());
  // The stale call returns into the frame it was drawing. (A library unloaded and loaded again
  // under it would have forgotten the call and its record.)
  ASSERT_TRUE(PumpUntil([] { return !RenderIsBlocked(); }, 3000));
  PumpFor(500);
  std::vector<std::string> log = TakePluginLog(BlockingPlugin());
  std::string stale = BlockedThread(log);
  ASSERT_FALSE(stale.empty());
  RendersAfter renders = CountRendersAfter(log, "Unblocked " + stale, stale);
  EXPECT_EQ(renders.sameThread, 0) << "the stale thread went on drawing";
  EXPECT_GT(renders.otherThreads, 5) << "the new loop draws";
  uint32_t refsAfter = old->AddRef();
  old->Release();
  EXPECT_EQ(refsAfter, refsBefore) << "the stale thread's device was released under it";
  for (gfx::Object* object : held) object->Release();
}

std::atomic<uint32_t> g_callMs{0};

void TimedStop() {
  uint32_t before = TickCount();
  StopRenderLoop();
  g_callMs = TickCount() - before;
}

void TimedReload() {
  uint32_t before = TickCount();
  ReloadSettings();
  g_callMs = TickCount() - before;
}

// A renderer that stops the loop from inside a call does not wait for itself; its thread leaves
// once the call has returned and draws nothing more.
TEST_F(RenderThreadTest, RendererStopsTheLoopFromTheRenderThread) {
  StartDrawing();
  g_callMs = UINT32_MAX;
  CallOnNextRender(TimedStop);
  ASSERT_TRUE(PumpUntil([] { return g_callMs.load() != UINT32_MAX; }, 8000));
  EXPECT_LT(g_callMs.load(), 1000u);
  EXPECT_EQ(State().runState.load(), kStopped);
  PumpFor(300);
  TakePluginLog(BlockingPlugin());  // what was under way when the stop came
  PumpFor(300);
  EXPECT_TRUE(TakePluginLog(BlockingPlugin()).empty()) << "nothing draws after the stop";
}

// A renderer that asks for a restart from inside a call: the call returns at once and the
// restart runs on the entry thread.
TEST_F(RenderThreadTest, RendererAsksForARestartFromTheRenderThread) {
  StartDrawing();
  int32_t generation = State().generation.load();
  g_callMs = UINT32_MAX;
  CallOnNextRender(TimedReload);
  ASSERT_TRUE(PumpUntil([&] { return State().generation.load() == generation + 1; }, 8000));
  EXPECT_LT(g_callMs.load(), 1000u);
  PumpFor(300);
  EXPECT_NE(State().runState.load(), kStopped) << "the restart started the loop again";
  EXPECT_TRUE(EngineDeviceExists());
}

}  // namespace
}  // namespace mv::engine
