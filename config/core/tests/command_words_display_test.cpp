// The command words on the built program, in a private home, judged by exports of the hive
// taken before and after (the reg tool's own format) and by the files they leave.

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "config/core/tests/core_fixture.h"
#include "platform/base/known_folders.h"
#include "platform/base/testing/application_copy.h"
#include "platform/base/testing/private_home.h"
#include "platform/base/ticks.h"
#include "platform/windowing/tests/child_process.h"
#include "platform/windowing/windowing.h"

namespace mv::config::testing {
namespace {

namespace fs = std::filesystem;
namespace names = mv::settings;
using mv::testing::AppProgram;
using mv::testing::ChildProcess;

// The built application folder, given as a compile-time macro. The words run on the program found
// there.
const std::string kApp = MURAVEL_APP_DIR;
// The menu class the test expects both under CLSID and in the desktop-background handler key.
constexpr const char* kMenuClass = "{5B2E9A7C-3D41-4F86-9C0B-7E1A2D6F8B34}";

std::string ReadFile(const std::string& path) {
  // Read in binary so that the kept wallpaper's bytes compare exactly.
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

class CommandWords : public ::testing::Test {
 protected:
  void SetUp() override {
    // These runs start the real program, so without the test display or with composition off the
    // test is skipped.
    if (!HasDisplay() || !DwmIsCompositionEnabled()) GTEST_SKIP() << "needs the test display";
    ASSERT_TRUE(home_.ok());
  }

  int Run(const std::string& word, const std::string& program = kApp + "/MuravelConfig.exe") {
    ChildProcess config(program, {word});
    // Each word runs as its own process with a 20-second wait, and the tests compare the value
    // Wait returns as the exit code.
    return config.Wait(20000);
  }

  // `reg export KEY` as text; empty when the key is missing.
  std::string Export(const std::string& key) {
    std::string file = home_.root() + "/export.txt";
    // The old export file is removed first, so a failed export cannot return an earlier key's
    // text. A failing reg gives empty text, which is how a missing key is recognised.
    fs::remove(file);
    ChildProcess reg(AppProgram("reg"), {"export", key, file});
    return reg.Wait() == 0 ? ReadFile(file) : "";
  }
  // The user's state is the two exports joined, compared as whole text before and after.
  std::string ExportUser() { return Export("HKCU\\SOFTWARE") + Export("HKCU\\Control Panel"); }

  std::string Picture(const std::string& name, const std::string& bytes) {
    std::string path = home_.root() + "/" + name;
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }
  void SetWallpaper(const std::string& path) {
    WriteUserSetting(KeyPath(names::kDesktopKeyPath), names::kWallpaper, path);
  }

  mv::testing::PrivateHome home_{"config-words"};
};

TEST_F(CommandWords, FixStartsTheLauncherInAnyCase) {
  // The script stands in for the launcher in a copy of the application and creates "launched" in
  // the home folder. Running "fix" in lower case also checks the any-case match.
  std::string standIn = Picture("launcher.sh", "#!/bin/sh\ntouch \"$HOME/launched\"\n");
  chmod(standIn.c_str(), 0755);
  std::string app =
      mv::testing::MakeApplicationCopy(kApp, home_.root(), "MuravelLauncher.exe", standIn);
  ASSERT_FALSE(app.empty());
  EXPECT_EQ(Run("fix", app + "/MuravelConfig.exe"), 0);
  uint64_t deadline = TickCount64() + 5000;
  while (!fs::exists(home_.Folder("home") + "/launched") && TickCount64() < deadline) SleepMs(20);
  EXPECT_TRUE(fs::exists(home_.Folder("home") + "/launched"));
}

TEST_F(CommandWords, InstallRegistersAndUninstallTakesItBack) {
  std::string userBefore = ExportUser();
  ASSERT_EQ(Run("INSTALL"), 0);
  std::string cls = Export("HKCR\\NuvraFile");
  EXPECT_NE(cls.find("value \"\" text \"Animated Wallpaper\""), std::string::npos) << cls;
  EXPECT_NE(cls.find("value \"Treatment\" dword 3"), std::string::npos) << cls;
  // The opener's command keeps both quotes, written escaped in the export text.
  EXPECT_NE(cls.find("\\\"" + kApp + "/NuvraTasks.exe\\\" \\\"%1\\\""), std::string::npos) << cls;
  EXPECT_NE(Export("HKCR\\.nuvra").find("text \"NuvraFile\""), std::string::npos);
  std::string server = Export(std::string("HKCR\\CLSID\\") + kMenuClass);
  EXPECT_NE(server.find("text \"" + kApp + "/MuravelShell.dll\""), std::string::npos) << server;
  EXPECT_NE(server.find("\"ThreadingModel\" text \"Apartment\""), std::string::npos);
  EXPECT_NE(Export("HKCR\\Directory\\Background\\ShellEx\\ContextMenuHandlers\\Muravel8Menu")
                .find(kMenuClass),
            std::string::npos);
  const std::string desktopEntry = home_.Folder("data") + "/applications/NuvraTasks.desktop";
  EXPECT_TRUE(fs::exists(desktopEntry));
  EXPECT_TRUE(fs::is_directory(home_.Folder("data") + "/Halvorne/Nuvra"));

  // With no live background, uninstalling changes nothing but the registration.
  ASSERT_EQ(Run("UNINSTALL"), 0);
  EXPECT_EQ(Export("HKCR\\NuvraFile"), "");
  EXPECT_EQ(Export(std::string("HKCR\\CLSID\\") + kMenuClass), "");
  EXPECT_NE(Export("HKCR\\.nuvra"), "");
  EXPECT_FALSE(fs::exists(desktopEntry));
  EXPECT_EQ(ExportUser(), userBefore);
}

TEST_F(CommandWords, WordsWithNothingToDoChangeNothing) {
  // Random switching is on, but nothing is handed over. OFF succeeds, APPLYNUVRA exits 1 with an
  // empty NuvraToApply, FIXDWM does nothing, and no user value changes.
  WriteSetting(names::kRandomNuvra, "1");
  WriteSetting(names::kNuvraToApply, "");
  std::string before = ExportUser();
  EXPECT_EQ(Run("OFF"), 0);  // no live background
  EXPECT_EQ(Run("APPLYNUVRA"), 1);
  EXPECT_EQ(Run("FIXDWM"), 0);
  EXPECT_EQ(ExportUser(), before);
  EXPECT_TRUE(fs::is_directory(DocumentsFolder() + "/Halvorne/Nuvras/Thumbs"));
}

TEST_F(CommandWords, HandOverIsConsumedAndRandomKeptOnlyWhenAsked) {
  std::string picture = Picture("a.png", "a");
  struct Case {
    std::string flag, randomAfter;
  } cases[] = {{"1", "1"}, {"0", "0"}, {"", "0"}};
  for (const Case& c : cases) {
    WriteSetting(names::kRandomNuvra, "1");
    WriteSetting(names::kNoDisableRand, c.flag.empty() ? "-" : c.flag);
    WriteSetting(names::kNuvraToApply, picture);
    ASSERT_EQ(Run("APPLYNUVRA"), 0);
    EXPECT_EQ(Product(names::kRandomNuvra), c.randomAfter) << "flag " << c.flag;
    EXPECT_EQ(Product(names::kNoDisableRand), "0");
    EXPECT_EQ(Product(names::kNuvraToApply), "");
    EXPECT_EQ(Product(names::kPlugin), picture);
    EXPECT_EQ(Product(names::kAppliedNuvra), picture);
  }
  // A handed-over file that is gone applies nothing.
  WriteSetting(names::kNuvraToApply, home_.root() + "/gone.png");
  // A handed-over file that no longer exists exits 1 and leaves the plug-in from the last case in
  // place.
  EXPECT_EQ(Run("APPLYNUVRA"), 1);
  EXPECT_EQ(Product(names::kPlugin), picture);
}

TEST_F(CommandWords, TheEnginesSnapshotIsNeverKeptAsTheOldWallpaper) {
  // A wallpaper named deskwall.bmp is not kept as OldWall, and the wallpaper is set to Muravel.bmp
  // in the application folder.
  SetWallpaper(Picture("deskwall.bmp", "snapshot"));
  WriteSetting(names::kNuvraToApply, Picture("a.png", "a"));
  ASSERT_EQ(Run("APPLYNUVRA"), 0);
  EXPECT_EQ(Product(names::kOldWall), "");
  EXPECT_EQ(ReadUserSetting(KeyPath(names::kDesktopKeyPath), names::kWallpaper, "", true),
            kApp + "/Muravel.bmp");
}

// The first apply copies the user's picture into the data folder under its own name. OFF shows
// that copy again, and the second apply, finding the copy already in place, keeps the same path
// and the same bytes.
TEST_F(CommandWords, ApplyOffApplyKeepsTheOldWallpapersBytes) {
  const std::string bytes = "the user's own picture";
  SetWallpaper(Picture("mine.png", bytes));
  std::string background = Picture("a.png", "a");
  WriteSetting(names::kNuvraToApply, background);
  ASSERT_EQ(Run("APPLYNUVRA"), 0);
  std::string kept = Product(names::kOldWall);
  EXPECT_EQ(kept, home_.Folder("data") + "/Halvorne/mine.png");
  EXPECT_EQ(ReadFile(kept), bytes);

  ASSERT_EQ(Run("OFF"), 0);
  EXPECT_EQ(ReadUserSetting(KeyPath(names::kDesktopKeyPath), names::kWallpaper, "", true), kept);
  EXPECT_EQ(Product(names::kPlugin), "");

  WriteSetting(names::kNuvraToApply, background);
  ASSERT_EQ(Run("APPLYNUVRA"), 0);
  EXPECT_EQ(Product(names::kOldWall), kept);
  EXPECT_EQ(ReadFile(kept), bytes);
}

}  // namespace
}  // namespace mv::config::testing
