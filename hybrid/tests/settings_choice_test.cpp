// Which settings file the player reads, by the programs loaded in its process and the monitor
// it renders. Stand-in modules under the programs' names are loaded as the engine's role test
// does: only their names are looked at.

#include "hybrid/player/settings_choice.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "hybrid/file/hybrid_file.h"
#include "platform/base/modules.h"
#include "platform/base/testing/private_home.h"

namespace mv::hybrid {
namespace {

namespace fs = std::filesystem;

class SettingsChoiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    WriteHybridFileSetting("HybridFile", "/scenes/desktop.hybrid");
    WriteHybridFileSetting("HybridFile2", "/scenes/second.hybrid");
    WriteHybridFileSetting("ScreenSaverHybridFile", "/scenes/saver.hybrid");
    WriteHybridFileSetting("HybridPreviewFile", "/scenes/preview.hybrid");
  }

  // Loads a stand-in library under a program's name for the length of a check.
  Module LoadAs(const std::string& name) {
    const std::string path = home_.root() + "/" + name;
    fs::copy_file(std::string(MURAVEL_APP_DIR) + "/TestPatternBare.dll", path,
                  fs::copy_options::overwrite_existing);
    auto module = Module::Load(path);
    EXPECT_TRUE(module.ok()) << name;
    return module.ok() ? std::move(module.value()) : Module();
  }

  mv::testing::PrivateHome home_{"hybrid-choice-test"};
};

TEST_F(SettingsChoiceTest, ByProcessAndMonitor) {
  struct Case {
    const char* module;  // loaded in the process; null: none
    int monitor;
    SettingsRule rule;
    const char* path;
  } cases[] = {
      {nullptr, 0, SettingsRule::kDesktop, "/scenes/desktop.hybrid"},
      {nullptr, 2, SettingsRule::kMonitor, "/scenes/second.hybrid"},
      {nullptr, 3, SettingsRule::kMonitor, ""},  // no HybridFile3: nothing, not HybridFile
      {"MuravelSaver.scr", 0, SettingsRule::kScreensaver, "/scenes/saver.hybrid"},
      {"mvscreen.SCR", 0, SettingsRule::kScreensaver, "/scenes/saver.hybrid"},
      {"MVScreen.exe", 0, SettingsRule::kScreensaver, "/scenes/saver.hybrid"},
      {"MuravelSaver.scr", 2, SettingsRule::kMonitor, "/scenes/second.hybrid"},
      {"MuravelConfig.exe", 2, SettingsRule::kPreview, "/scenes/preview.hybrid"},
      {"muravelconfig.EXE", 0, SettingsRule::kPreview, "/scenes/preview.hybrid"},
  };
  for (const Case& c : cases) {
    Module module = c.module ? LoadAs(c.module) : Module();
    const SettingsChoice choice = ChooseSettingsFile(c.monitor);
    EXPECT_EQ(choice.rule, c.rule) << (c.module ? c.module : "-") << " " << c.monitor;
    EXPECT_EQ(choice.path, c.path) << (c.module ? c.module : "-") << " " << c.monitor;
    if (module.loaded()) {
      EXPECT_TRUE(module.Unload()) << c.module;
    }
  }
}

TEST_F(SettingsChoiceTest, EmptyScreensaverValueFallsBackToTheDesktopFile) {
  WriteHybridFileSetting("ScreenSaverHybridFile", "");
  Module saver = LoadAs("MuravelSaver.scr");
  const SettingsChoice choice = ChooseSettingsFile(0);
  EXPECT_EQ(choice.rule, SettingsRule::kScreensaver);
  EXPECT_EQ(choice.value_name, "HybridFile");
  EXPECT_EQ(choice.path, "/scenes/desktop.hybrid");
}

}  // namespace
}  // namespace mv::hybrid
