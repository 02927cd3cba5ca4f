// What the shell starts by itself on a display of the test's own, driven by input through XTest
// as a user's: a double-clicked package reaches the opener through the file type, and the
// screensaver starts after the idle timeout.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

#include "common/store/settings_store.h"
#include "platform/base/known_folders.h"
#include "platform/base/testing/application_copy.h"
#include "platform/base/testing/private_home.h"
#include "platform/base/ticks.h"
#include "platform/desktop-shell/shell_messages.h"
#include "platform/desktop-shell/tests/private_display.h"
#include "platform/windowing/tests/child_process.h"
#include "platform/windowing/tests/fake_input.h"
#include "platform/windowing/tests/message_loop.h"
#include "platform/windowing/windowing.h"

namespace mv::shell {
namespace {

namespace fs = std::filesystem;
using mv::testing::AppProgram;
using mv::testing::ChildProcess;
using mv::testing::FakeInput;
using mv::testing::PumpUntil;

// One display and one home per test program, made before the window layer and the hive open.
class Environment : public ::testing::Environment {
 public:
  // The display is made before the home so that DISPLAY already names the private Xvfb server for
  // everything that follows in this process and in the programs it starts.
  void SetUp() override {
    display_ = new mv::testing::PrivateDisplay();
    home_ = new mv::testing::PrivateHome("shell-open-test");
  }
  // Only the home is removed here. The display object is never deleted, so the server stays up for
  // this process's window layer and receives SIGTERM through its parent-death signal when the
  // process ends.
  void TearDown() override { delete home_; }
  // Checks display_ first because both pointers are null until SetUp runs, and SetUp sets home_
  // right after display_.
  static bool ok() { return display_ && display_->ok() && home_->ok(); }
  static const mv::testing::PrivateHome& home() { return *home_; }

 private:
  static inline mv::testing::PrivateDisplay* display_ = nullptr;
  static inline mv::testing::PrivateHome* home_ = nullptr;
};
// Registered during static initialisation, so gtest runs SetUp before any test in the program.
const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new Environment);

// A missing or unreadable file gives an empty string, which the waits below treat as not yet
// written.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

class ShellStarts : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(Environment::ok()) << "Xvfb or the private home did not come up";
    desktop_ = Environment::home().Folder("home") + "/Desktop";
    fs::create_directories(desktop_);
  }
  // The shell is stopped before its Desktop folder is removed. The error code keeps a folder that
  // is already gone from throwing.
  void TearDown() override {
    shell_.reset();
    std::error_code ignored;
    fs::remove_all(desktop_, ignored);
  }

  // Each poll looks up Progman, then its SHELLDLL_DefView, then the view's first child, because
  // they appear in turn. The list counts only once it reports at least one paint. Each query gives
  // up after 2 s if the shell hangs, and the whole wait after 15 s.
  void StartShell() {
    shell_ = std::make_unique<ChildProcess>(AppProgram("explorer.exe"), std::vector<std::string>{},
                                            ChildProcess::Output::kStdoutAndStderr);
    ASSERT_TRUE(PumpUntil(
        [&] {
          HWND progman = FindWindow("Progman", "Program Manager");
          HWND view =
              progman ? FindWindowEx(progman, nullptr, "SHELLDLL_DefView", nullptr) : HWND();
          list_ = view ? GetWindow(view, GW_CHILD) : HWND();
          LRESULT painted = 0;
          return list_ &&
                 SendMessageTimeout(list_, kMsgListPaintCount, 0, 0, SMTO_ABORTIFHUNG, 2000,
                                    &painted) &&
                 painted > 0;
        },
        15000))
        << "the shell's icon list";
  }

  // Waits for the first line of a file a stand-in writes.
  static std::string FirstLine(const std::string& path, int timeoutMs) {
    std::string text;
    // If no newline arrives in time, substr keeps the whole text read so far, possibly empty.
    PumpUntil([&] { return (text = ReadFile(path)).find('\n') != std::string::npos; }, timeoutMs);
    return text.substr(0, text.find('\n'));
  }

  std::string desktop_;
  std::unique_ptr<ChildProcess> shell_;
  HWND list_;
};

TEST_F(ShellStarts, ADoubleClickedPackageIsOpenedByTheRegisteredOpener) {
  std::string app =
      mv::testing::MakeApplicationCopy(MURAVEL_APP_DIR, MURAVEL_TEST_DIR, "MuravelConfig.exe",
                                       std::string(MURAVEL_TEST_DIR) + "/config_receiver");
  ASSERT_FALSE(app.empty());
  std::string log = Environment::home().root() + "/receiver.log";
  // Set before the registering run and the shell start so that the processes started from here
  // inherit the log path.
  setenv("MURAVEL_RECEIVER_LOG", log.c_str(), 1);
  ChildProcess registering(app + "/NuvraTasks.exe", {"--register"});
  // Registration must finish with status 0 before the shell starts, or the shell would not know
  // the file type.
  ASSERT_EQ(registering.Wait(30000), 0);
  // Written before the shell starts, so the package is listed among the first icons.
  std::ofstream(desktop_ + "/Desk Pic.nuvra") << "package";
  StartShell();
  constexpr POINT kPlaced{300, 100};
  SendMessageTimeout(list_, LVM_SETITEMPOSITION, 0, MAKELPARAM(kPlaced.x, kPlaced.y),
                     SMTO_ABORTIFHUNG, 2000, nullptr);
  // Placed at (300, 100), the icon lies around (350, 130) in the list's client coordinates. XTest
  // input needs screen coordinates, hence ClientToScreen.
  POINT icon{kPlaced.x + 50, kPlaced.y + 30};
  ClientToScreen(list_, &icon);
  FakeInput(icon, 2);
  // The opener receives a copy in the shared package folder under the upper-cased name.
  std::string stored = SharedPackageFolder() + "/DESK PIC.NUVRA";
  EXPECT_EQ(FirstLine(log, 15000), "args=APPLYNUVRA|nuvra=" + stored + "|nodisable=");
  EXPECT_EQ(ReadFile(stored), "package");
  ChildProcess unregistering(app + "/NuvraTasks.exe", {"--unregister"});
  EXPECT_EQ(unregistering.Wait(30000), 0);
  unsetenv("MURAVEL_RECEIVER_LOG");
  std::error_code ignored;
  fs::remove_all(app, ignored);
}

TEST_F(ShellStarts, TheScreensaverStartsOncePerIdleStretchAfterTheTimeoutAndNotBefore) {
  constexpr uint64_t kTimeoutMs = 2000;
  std::string saver = Environment::home().root() + "/saver.sh";
  std::string log = saver + ".log";
  // A saver that ends at once: a second start would need a second idle stretch.
  std::ofstream(saver) << "#!/bin/sh\necho \"$@\" >> \"$0.log\"\n";
  chmod(saver.c_str(), 0755);
  WriteUserSetting("Control Panel\\Desktop", "ScreenSaveActive", "1");
  // The timeout is written in seconds: "2" matches kTimeoutMs of 2000.
  WriteUserSetting("Control Panel\\Desktop", "ScreenSaveTimeOut", "2");
  WriteUserSetting("Control Panel\\Desktop", "SCRNSAVE.EXE", saver);
  StartShell();
  for (int stretch = 1; stretch <= 2; ++stretch) {
    SCOPED_TRACE(stretch);
    uint64_t inputAt = TickCount64();
    // Each stretch moves the pointer to a new point, (101, 100) then (102, 100), so the input is
    // real motion that begins a fresh idle stretch.
    FakeInput(POINT{100 + stretch, 100}, 0);
    std::string lines;
    ASSERT_TRUE(PumpUntil(
        [&] {
          lines = ReadFile(log);
          // After stretch n the log must hold exactly n lines. The wait gives up after 10 s.
          return std::count(lines.begin(), lines.end(), '\n') == stretch;
        },
        kTimeoutMs * 5));
    EXPECT_GE(TickCount64() - inputAt, kTimeoutMs) << "not before the timeout";
    // The saver's last logged arguments end in "/s".
    EXPECT_EQ(lines.substr(lines.size() - 3), "/s\n");
    SleepMs(kTimeoutMs + 500);
    EXPECT_EQ(ReadFile(log), lines) << "not again until there has been input";
  }
  // Switched off so the saver does not start during later tests in this program, which share the
  // private home.
  WriteUserSetting("Control Panel\\Desktop", "ScreenSaveActive", "0");
}

}  // namespace
}  // namespace mv::shell
