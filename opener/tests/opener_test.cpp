// NuvraTasks.exe end to end: run from a copy of the application folder whose MuravelConfig.exe is
// a stand-in that records how it was started, with a `winmsg window` as the configuration
// window. What each case leaves is read from the package folder, the stand-in's record, the
// window's message log and the hive.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "common/control_names.h"
#include "common/settings_names.h"
#include "common/store/settings_store.h"
#include "platform/base/known_folders.h"
#include "platform/base/testing/application_copy.h"
#include "platform/base/testing/private_home.h"
#include "platform/base/ticks.h"
#include "platform/windowing/tests/child_process.h"
#include "platform/windowing/windowing.h"

namespace mv::opener {
namespace {

namespace fs = std::filesystem;
using mv::testing::ChildProcess;

// A missing or unopened file reads as empty text, which NextStart takes to mean no record yet.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Parent folders are created first, so a case can write into a folder that does not exist yet,
// such as "My Downloads".
void WriteFile(const std::string& path, const std::string& text) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// The environment every case shares: one private home (the hive is opened once per process),
// the application copy and the configuration window.
class Opener : public ::testing::Test {
 protected:
  // The home and the application copy are made once for the suite. The log variable is set before
  // any run, so each opener and each program it starts inherit it and write their record under
  // this home.
  static void SetUpTestSuite() {
    home_ = new mv::testing::PrivateHome("opener-test");
    app_ = mv::testing::MakeApplicationCopy(MURAVEL_APP_DIR, MURAVEL_TEST_DIR, "MuravelConfig.exe",
                                            std::string(MURAVEL_TEST_DIR) + "/config_receiver");
    setenv("MURAVEL_RECEIVER_LOG", (home_->root() + "/receiver.log").c_str(), 1);
  }
  static void TearDownTestSuite() {
    // Teardown goes in reverse order: the variable, then the application copy, then the home that
    // holds the log.
    unsetenv("MURAVEL_RECEIVER_LOG");
    std::error_code ignored;
    if (!app_.empty()) fs::remove_all(app_, ignored);
    delete home_;
  }

  // Each case gets a new configuration window; reading its first line makes sure the window exists
  // before the opener looks for it.
  void SetUp() override {
    if (!HasDisplay()) GTEST_SKIP() << "needs an X display";
    ASSERT_FALSE(app_.empty());
    window_ = std::make_unique<ChildProcess>(
        std::string(MURAVEL_APP_DIR) + "/winmsg",
        std::vector<std::string>{"window", "--class", control::kConfigWindowClass, "--title",
                                 control::kConfigWindowTitle, "--reply", "0", "--log"});
    ASSERT_TRUE(window_->ReadLine()) << "the configuration window's id";
  }

  // Runs the opener (without its capabilities when asked: root writes into read-only folders).
  int RunOpener(const std::vector<std::string>& arguments, bool unprivileged = false) {
    std::vector<std::string> all = arguments;
    std::string program = app_ + "/NuvraTasks.exe";
    // Under root, setpriv runs the opener with an empty bounding set and no inheritable
    // capabilities, so folder modes apply to it. The setpriv options come first, then the program,
    // then the original arguments.
    if (unprivileged && geteuid() == 0) {
      all.insert(all.begin(), {"--bounding-set", "-all", "--inh-caps", "-all", program});
      program = "/usr/bin/setpriv";
    }
    ChildProcess opener(program, all, ChildProcess::Output::kStdoutAndStderr);
    // Returns the opener's exit code, waiting up to 20 seconds for it.
    return opener.Wait(20000);
  }

  // The stand-in's record of its next start, or nothing within timeoutMs.
  std::optional<std::string> NextStart(int timeoutMs) {
    std::string log = home_->root() + "/receiver.log";
    // Polls every 20 ms until the deadline and always reads at least once, even with a zero
    // timeout.
    uint64_t deadline = TickCount64() + static_cast<uint64_t>(timeoutMs);
    do {
      std::string text = ReadFile(log);
      if (!text.empty()) {
        // Removing the log after reading means the next call sees only a later start; only the
        // first line of the record is returned.
        fs::remove(log);
        return text.substr(0, text.find('\n'));
      }
      SleepMs(20);
    } while (TickCount64() < deadline);
    return std::nullopt;
  }

  // Whether the configuration window logged PX_NEWSKIN since the last look.
  bool WindowTold() {
    // Reads until a 300 ms read brings nothing, so every pending line is consumed and the next
    // call sees only new ones.
    while (auto line = window_->ReadLine(300)) {
      if (line->find(control::kNewSkinMessage) != std::string::npos) return true;
    }
    return false;
  }

  static std::vector<std::string> Folder() {
    std::vector<std::string> names;
    std::error_code error;
    // With the error code, a missing folder ends the loop at once and yields an empty list. Names
    // come in directory order, which the expected lists of at most one entry do not depend on.
    for (const auto& entry : fs::directory_iterator(SharedPackageFolder(), error)) {
      names.push_back(entry.path().filename().string());
    }
    return names;
  }

  static inline mv::testing::PrivateHome* home_ = nullptr;
  static inline std::string app_;
  std::unique_ptr<ChildProcess> window_;
};

// One scenario: the arguments prepare returns, the expected exit code, the folder's entries
// afterwards, and the stored name that should be applied.
struct Case {
  const char* what;
  // Prepares the folders and returns the opener's arguments.
  std::function<std::vector<std::string>(const std::string& home)> prepare;
  int exitCode;
  std::vector<std::string> stored;  // the package folder afterwards
  const char* applied;              // the name NuvraToApply ends in; nullptr: nothing started
  bool unprivileged = false;
};

TEST_F(Opener, StoresUnderTheUpperCaseNameOrRefusesWithoutTrace) {
  const std::string kPackage = "package bytes";
  const std::vector<Case> cases = {
      {"a mixed-case name with spaces in its path",
       [&](const std::string& home) {
         // Spaces and mixed case in the source path: the entry is the last part in upper case,
         // "FOREST RAIN.NUVRA".
         WriteFile(home + "/My Downloads/Forest Rain.Nuvra", kPackage);
         return std::vector<std::string>{home + "/My Downloads/Forest Rain.Nuvra"};
       },
       0,
       {"FOREST RAIN.NUVRA"},
       "FOREST RAIN.NUVRA"},
      {"the stored copy itself",
       [&](const std::string&) {
         // The package is already in the folder under its stored name; opening it must succeed and
         // leave it as the only entry.
         WriteFile(SharedPackageFolder() + "/SEA.NUVRA", kPackage);
         return std::vector<std::string>{SharedPackageFolder() + "/SEA.NUVRA"};
       },
       0,
       {"SEA.NUVRA"},
       "SEA.NUVRA"},
      {"a link planted at the destination",
       [&](const std::string& home) {
         WriteFile(home + "/victim", "precious");
         WriteFile(home + "/sea.nuvra", kPackage);
         fs::create_directories(SharedPackageFolder());
         // The link sits at the exact upper-case name the opener would store under. Exit code 1,
         // with the link still the only entry, shows the store was refused.
         fs::create_symlink(home + "/victim", SharedPackageFolder() + "/SEA.NUVRA");
         return std::vector<std::string>{home + "/sea.nuvra"};
       },
       1,
       {"SEA.NUVRA"},
       nullptr},
      {"a read-only package folder",
       [&](const std::string& home) {
         WriteFile(home + "/sea.nuvra", kPackage);
         fs::create_directories(SharedPackageFolder());
         // Mode 0500 lets the owner list the folder but not create in it; the case runs
         // unprivileged so root cannot get past the mode.
         chmod(SharedPackageFolder().c_str(), 0500);
         return std::vector<std::string>{home + "/sea.nuvra"};
       },
       1,
       {},
       nullptr,
       true},
      {"a missing package",
       [&](const std::string& home) { return std::vector<std::string>{home + "/gone.nuvra"}; },
       1,
       {},
       nullptr},
      {"a path that names a folder",
       [&](const std::string& home) { return std::vector<std::string>{home + "/"}; },
       1,
       {},
       nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::error_code ignored;
    // A previous case may have left the folder at 0500, so owner rights are restored before
    // removal and each case starts with no folder.
    fs::permissions(SharedPackageFolder(), fs::perms::owner_all, ignored);
    fs::remove_all(SharedPackageFolder(), ignored);
    // Seeding the setting shows whether the opener changed it: each refused case must leave
    // "before".
    WriteSetting(settings::kNuvraToApply, "before");
    std::vector<std::string> arguments = c.prepare(home_->root());
    EXPECT_EQ(RunOpener(arguments, c.unprivileged), c.exitCode);
    // Restored again before listing, so the next case and teardown can remove the folder.
    fs::permissions(SharedPackageFolder(), fs::perms::owner_all, ignored);
    EXPECT_EQ(Folder(), c.stored);
    std::string toApply = ReadPathSetting(settings::kProduct, settings::kNuvraToApply, "");
    if (!c.applied) {
      EXPECT_EQ(toApply, "before");
      // Waits half a second to confirm that nothing was started after a refusal.
      EXPECT_FALSE(NextStart(500)) << "nothing is started";
      EXPECT_FALSE(WindowTold());
      continue;
    }
    std::string stored = SharedPackageFolder() + "/" + c.applied;
    EXPECT_EQ(ReadFile(stored), kPackage);
    EXPECT_EQ(toApply, stored);
    // The recorded start carries the APPLYNUVRA argument and the stored path, never the source
    // path.
    EXPECT_EQ(NextStart(10000), "args=APPLYNUVRA|nuvra=" + stored + "|nodisable=");
    EXPECT_TRUE(WindowTold());
  }
  // Checked after every case has run: the link case must not have written through to the link's
  // target.
  EXPECT_EQ(ReadFile(home_->root() + "/victim"), "precious") << "the link's target is untouched";
  EXPECT_EQ(ReadFile(home_->root() + "/My Downloads/Forest Rain.Nuvra"), kPackage)
      << "the source keeps its name and bytes";
}

TEST_F(Opener, WithoutAPackageOnlyStartsTheConfiguration) {
  WriteSetting(settings::kNuvraToApply, "before");
  EXPECT_EQ(RunOpener({}), 0);
  // Without a package, the setting stays "before" and is passed on as it is, and the window
  // receives no new-package message.
  EXPECT_EQ(NextStart(10000), "args=|nuvra=before|nodisable=");
  EXPECT_FALSE(WindowTold());
}

}  // namespace
}  // namespace mv::opener
