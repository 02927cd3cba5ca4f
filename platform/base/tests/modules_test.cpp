/*
 * Checks loading a shared module by absolute path, looking up its entries, and unloading it so it
 * is no longer reported as loaded. It also checks that module and file lookups ignore case. Last,
 * it checks that switching the platform profile changes which user-interface entries are reported.
 */
#include "platform/base/modules.h"

#include <gtest/gtest.h>

#include "platform/base/paths.h"
#include "platform/base/platform_profile.h"

namespace mv {
namespace {

TEST(Modules, LoadLookUpAndReallyUnload) {
  auto module = Module::Load(TEST_MODULE_PATH);
  ASSERT_TRUE(module.ok()) << module.error().message;
  auto answer = module->Entry<int (*)()>("TestModuleAnswer");
  ASSERT_NE(answer, nullptr);
  EXPECT_EQ(answer(), 42);
  EXPECT_EQ(module->Symbol("Missing"), nullptr);
  // IsModuleLoaded ignores case, as the two spellings used before and after Unload show.
  EXPECT_TRUE(IsModuleLoaded("testmodule.DLL"));
  EXPECT_TRUE(module->Unload());
  EXPECT_FALSE(IsModuleLoaded("TestModule.dll"));
}

TEST(Modules, RefusesRelativePathsAndReportsBadOnes) {
  // A bare name is refused rather than searched for.
  EXPECT_FALSE(Module::Load("TestModule.dll").ok());
  auto missing = Module::Load("/nonexistent/library.so");
  ASSERT_FALSE(missing.ok());
  EXPECT_FALSE(missing.error().message.empty());
}

TEST(Modules, KnowsTheExecutableAndItsOwnFolder) {
  EXPECT_TRUE(IsModuleLoaded("BASE_TESTS"));
  EXPECT_TRUE(IsModuleLoaded("libMVbase.so"));
  EXPECT_EQ(ApplicationFolder(), MURAVEL_APP_DIR);
  EXPECT_EQ(CallingModuleFolder(), std::string(DirName(ExecutablePath())));
  // The lookup ignores the case asked for and returns the name as spelled on disk.
  EXPECT_EQ(FindInApplicationFolder("LIBMVBASE.SO"),
            std::string(MURAVEL_APP_DIR) + "/libmvbase.so");
}

TEST(PlatformProfile, DefaultsToWindows8AndCanPlayWindows7) {
  EXPECT_TRUE(UserInterfaceExports("GetPointerInfo"));
  EXPECT_FALSE(CurrentPlatformProfile().safeMode);
  // After this profile is set, GetPointerInfo is no longer reported, IsTouchWindow is, and
  // safeMode reads true.
  SetPlatformProfile({601, true});
  EXPECT_FALSE(UserInterfaceExports("GetPointerInfo"));
  EXPECT_TRUE(UserInterfaceExports("IsTouchWindow"));
  EXPECT_TRUE(CurrentPlatformProfile().safeMode);
  // Sets the profile back to an empty one, so the changed profile does not carry into later tests
  // in the process.
  SetPlatformProfile({});
}

}  // namespace
}  // namespace mv
