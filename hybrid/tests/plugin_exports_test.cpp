// MuravelHybrid.dll as a library: its exports, their answers before and after set-up, its
// details record, and the preview's link to the same build.

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "hybrid/file/hybrid_file.h"
#include "hybrid/tests/scene_files.h"
#include "platform/base/modules.h"
#include "platform/gfx/tests/gfx_test_util.h"
#include "plugin-api/plugin.h"

namespace mv::hybrid {
namespace {

// PreviewCopyIsTheSameLibrary opens this path with RTLD_NOLOAD, which returns a handle only if the
// library is already in the process, so that test depends on SetUp having loaded it first.
const std::string kPlugin = std::string(MURAVEL_APP_DIR) + "/MuravelHybrid.dll";

class PluginExportsTest : public ::testing::Test {
 protected:
  // An ASSERT failing here stops SetUp, and gtest then skips the test body, so no test runs
  // against an unloaded module.
  void SetUp() override {
    auto loaded = Module::Load(kPlugin);
    ASSERT_TRUE(loaded.ok()) << loaded.error().message;
    module_ = std::move(loaded.value());
  }

  // The caller must pass the function-pointer type that matches the export's signature.
  template <typename Fn>
  Fn Entry(const char* name) const {
    return module_.Entry<Fn>(name);
  }

  Module module_;
};

// Seven exports must resolve. The configuration and save-contents entries must be absent.
TEST_F(PluginExportsTest, ExportsTheSixEntriesAndDetailsButNoConfiguration) {
  for (const char* name : {plugin::kQueryDefaultSettings, plugin::kFreePlugin, plugin::kSetupPlugin,
                           plugin::kNotificationProcedure, plugin::kUpdateScene,
                           plugin::kRenderSceneOnScreen, plugin::kGetPluginDetails}) {
    EXPECT_NE(module_.Symbol(name), nullptr) << name;
  }
  EXPECT_EQ(module_.Symbol(plugin::kConfigPlugin), nullptr);
  EXPECT_EQ(module_.Symbol(plugin::kSaveContents), nullptr);
}

TEST_F(PluginExportsTest, QueriesBeforeAndAfterSetup) {
  auto query = Entry<plugin::QueryDefaultSettingsFn>(plugin::kQueryDefaultSettings);
  auto setup = Entry<plugin::SetupPluginFn>(plugin::kSetupPlugin);
  auto free = Entry<plugin::FreePluginFn>(plugin::kFreePlugin);
  testing::SceneFolder folder(testing::SceneFolder::ForThisTest());
  WriteHybridFileSetting("HybridFile",
                         folder.WriteFile("scene.hybrid", "[Hybrid]\nBaseTimer=40\n"));
  // before is the answer with no set-up; after is the answer once set-up has read a file with
  // BaseTimer=40. The frame rate goes 25 → 40. Code 99 gives back its value (7). Code 8 with
  // 0xFFFFFFFF compares as int32 -1.
  struct Case {
    uint32_t code, value;
    int32_t before, after;
  } cases[] = {
      {plugin::QueryMultisample, 4, 0, 0},
      {plugin::QueryUsesVideo, 1, 0, 0},
      {plugin::QueryFrameRate, 60, 25, 40},
      {plugin::QueryFitMode, 7, 7, 7},
      {plugin::QueryKeepAspect, 0, 1, 1},
      {plugin::QueryPerMonitor, 0, 1, 1},
      {plugin::QueryCorrectAspect, 1, 1, 1},
      {plugin::QueryMonitorNumber, 0, 0, 0},
      {99, 7, 7, 7},
      {8, 0xFFFFFFFFu, -1, -1},
  };
  for (const Case& c : cases) EXPECT_EQ(query(c.code, c.value), c.before) << c.code;

  gfx::Held<gfx::Graphics> graphics;
  gfx::Held<gfx::Device> device;
  gfx::testing::MakeDevice(64, 48, gfx::kMultisampleNone, false, &graphics, &device);
  const plugin::Rect back_buffer{0, 0, 64, 48};
  // Set-up reports success as 1.
  EXPECT_EQ(setup(device.get(), &back_buffer, 1, 0), 1);
  for (const Case& c : cases) EXPECT_EQ(query(c.code, c.value), c.after) << c.code;
  free(device.get(), 1, 0);
  // Free leaves the rate read from the file in place, so the query still gives 40 rather than 25.
  EXPECT_EQ(query(plugin::QueryFrameRate, 60), 40) << "the last file's rate stays";
}

TEST_F(PluginExportsTest, DetailsRecord) {
  auto details = Entry<plugin::GetPluginDetailsFn>(plugin::kGetPluginDetails);
  // With a null record, the call returns the size the record needs instead of filling one.
  EXPECT_EQ(details(nullptr), 3576);
  plugin::PluginDetails record;
  // The 0xAB fill makes every untouched UTF-16 unit read 0xABAB.
  std::memset(&record, 0xAB, sizeof record);
  EXPECT_EQ(details(&record), 0);
  EXPECT_EQ(record.Size, 3576u);
  EXPECT_EQ(std::u16string(record.Name), u"QLAPlayer");
  EXPECT_EQ(std::u16string(record.Description), u"QLA Playing Nuvra");
  EXPECT_EQ(std::u16string(record.Extra1), u"");
  // "QLAPlayer" has nine units, so its zero is at index 9 and index 10 must keep the fill.
  EXPECT_EQ(record.Name[10], 0xABAB) << "behind the terminating zero, the caller's bytes stay";
  EXPECT_EQ(record.Extra2[1], 0xABAB);
}

// The configuration application's preview loads plug-ins from UI/: a link to the same build.
TEST_F(PluginExportsTest, PreviewCopyIsTheSameLibrary) {
  void* direct = dlopen(kPlugin.c_str(), RTLD_NOW | RTLD_NOLOAD);
  // When the UI/ path resolves to the file already loaded, dlopen gives back the same handle. A
  // separate copy would get its own handle.
  void* preview = dlopen((std::string(MURAVEL_APP_DIR) + "/UI/MuravelHybrid.dll").c_str(),
                         RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(direct, nullptr);
  EXPECT_EQ(preview, direct);
  // Each successful dlopen is closed once, so the reference counts stay balanced.
  if (preview) dlclose(preview);
  dlclose(direct);
}

}  // namespace
}  // namespace mv::hybrid
