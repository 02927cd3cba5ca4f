// The role the engine takes from the programs loaded in its process.

#include "engine/core/role.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "engine/tests/test_support.h"
#include "platform/base/modules.h"

namespace mv::engine {
namespace {

TEST(RoleTest, DecidedByTheModulesLoaded) {
  EXPECT_EQ(DecideRole(), Role::kPlain) << "a test program is none of the known ones";
  struct Case {
    const char* module;
    Role role;
  } cases[] = {
      {"MuravelConfig.exe", Role::kConfiguration}, {"MVHost.exe", Role::kRenderHost},
      {"MVScreen.scr", Role::kScreensaver},        {"MVScreen.exe", Role::kScreensaver},
      {"MuravelSaver.scr", Role::kScreensaver},    {"explorer.exe", Role::kShell},
  };
  std::string folder =
      std::filesystem::temp_directory_path().string() + "/muravel-role-" + std::to_string(getpid());
  std::filesystem::create_directories(folder);
  for (const Case& c : cases) {
    // Any library will do as a stand-in: only its name is looked at.
    std::string path = folder + "/" + c.module;
    std::filesystem::copy_file(testing::BarePlugin(), path);
    auto module = Module::Load(path);
    ASSERT_TRUE(module.ok()) << c.module;
    EXPECT_EQ(DecideRole(), c.role) << c.module;
    module->Unload();
    std::filesystem::remove(path);
  }
  std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace mv::engine
