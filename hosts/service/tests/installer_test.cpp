// MV8Srv.exe's words, its installation into a user service manager (a stand-in on a private user
// bus) and the unit it writes.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "hosts/service/tests/service_fixture.h"
#include "platform/base/testing/private_home.h"
#include "platform/power/testing/private_bus.h"

namespace mv::service {
namespace {

using mv::testing::PipedProcess;
using mv::testing::PrivateHome;
using mv::testing::PrivateUserBus;
using ::testing::ElementsAre;
using ::testing::MatchesRegex;

constexpr char kInstalled[] = "Halvorne Muravel 8 has been installed on your PC\n";

class Installer : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(home_.ok());
    // The installer writes into the home as the user it runs as. Given before the application
    // folder's copy is made: its files are links to the build's own.
    GiveToUser(home_.root());
    // A space and a '%' in the folder's name: the unit must still name the program exactly.
    app_ = MakeApplicationCopy(home_.root() + "/app copy %n");
    program_ = app_ + "/MV8Srv.exe";
    log_ = home_.root() + "/launcher.log";
    setenv("MURAVEL_TEST_LAUNCHER_LOG", log_.c_str(), 1);
    unit_ = home_.Folder("config") + "/systemd/user/Muravel8.service";
    // No user bus unless a test starts one.
    setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + home_.root() + "/no-bus").c_str(), 1);
  }

  // Starts the stand-in manager on a private user bus; its calls are read with Calls().
  void StartManager(const std::vector<std::string>& options = {}) {
    bus_.emplace(home_.root());
    ASSERT_TRUE(bus_->ok());
    manager_.emplace(std::string(MURAVEL_TEST_DIR) + "/standin-systemd1", options);
    ASSERT_EQ(manager_->ReadLine(), std::optional<std::string>("ready"));
  }

  // The calls the manager got since the last look.
  std::vector<std::string> Calls() {
    std::vector<std::string> calls;
    while (std::optional<std::string> line = manager_->ReadLine(300)) calls.push_back(*line);
    return calls;
  }

  bool UnitExists() const { return fs::exists(unit_); }

  PrivateHome home_{"muravel-service"};
  std::string app_, program_, log_, unit_;
  std::optional<PrivateUserBus> bus_;
  std::optional<PipedProcess> manager_;
};

TEST_F(Installer, WordsWithoutUserManager) {
  struct Row {
    const char* word;
    int exitCode;
    const char* out;
    bool launcherStarted;
  };
  const char* failed = "Installing service\nFailure during OpenSCManager";
  const Row rows[] = {
      {"-install", 1, failed, true}, {"/INSTALL", 1, failed, true}, {"/Install", 1, failed, true},
      {"-uninstall", 0, "", false},  {"/UnInstall", 0, "", false},  {"-start", 0, "", false},
      {"/installer", 0, "", false},  {"-", 0, "", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.word);
    fs::remove(log_);
    Finished run = RunAsUser(program_, {row.word});
    EXPECT_EQ(run.exitCode, row.exitCode);
    EXPECT_EQ(run.out, row.out);
    EXPECT_FALSE(UnitExists());
    // Install starts the launcher in this login whatever happened, without an argument.
    WaitForLauncherLines(log_, 0, row.launcherStarted ? 5000 : 300);
    EXPECT_EQ(LauncherLines(log_), row.launcherStarted ? std::vector<std::string>{"DISPLAY="}
                                                       : std::vector<std::string>{});
  }
}

TEST_F(Installer, InstallsReinstallsAndUninstalls) {
  StartManager({"--stop-ms", "1200"});
  Finished first = RunAsUser(program_, {"-install"});
  EXPECT_EQ(first.exitCode, 0);
  EXPECT_EQ(first.out, std::string("Installing service\n") + kInstalled);
  EXPECT_THAT(Calls(), ElementsAre("Reload", "EnableUnitFiles Muravel8.service",
                                   "StartUnit Muravel8.service"));
  ASSERT_TRUE(UnitExists());
  EXPECT_TRUE(WaitForLauncherLines(log_, 0, 5000));

  // Over an installation that runs: it is stopped and removed first.
  Finished again = RunAsUser(program_, {"/INSTALL"});
  EXPECT_EQ(again.exitCode, 0);
  EXPECT_THAT(again.out, MatchesRegex("Stopping Halvorne Muravel 8\\.\\.\\.\\.+\n"
                                      "Muravel 8 Service was stopped\\.\n"
                                      "Halvorne Muravel 8 Service has been removed\\.\n"
                                      "Installing service\n" +
                                      std::string(kInstalled)));
  EXPECT_THAT(Calls(), ElementsAre("StopUnit Muravel8.service", "DisableUnitFiles Muravel8.service",
                                   "Reload", "Reload", "EnableUnitFiles Muravel8.service",
                                   "StartUnit Muravel8.service"));

  Finished removed = RunAsUser(program_, {"-Uninstall"});
  EXPECT_EQ(removed.exitCode, 0);
  EXPECT_THAT(removed.out, MatchesRegex("Stopping Halvorne Muravel 8\\.\\.\\.\\.+\n"
                                        "Muravel 8 Service was stopped\\.\n"
                                        "Halvorne Muravel 8 Service has been removed\\.\n"));
  EXPECT_FALSE(UnitExists());
  Calls();
  // Nothing installed: nothing to say, nothing asked of the manager.
  Finished nothing = RunAsUser(program_, {"-uninstall"});
  EXPECT_EQ(nothing.out, "");
  EXPECT_THAT(Calls(), ElementsAre());
}

TEST_F(Installer, RefusedEnableLeavesNoUnitAndStillStartsTheLauncher) {
  StartManager({"--refuse", "EnableUnitFiles"});
  Finished run = RunAsUser(program_, {"-install"});
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(run.out, "Installing service\nFailure during CreateProcess");
  EXPECT_FALSE(UnitExists());
  EXPECT_TRUE(WaitForLauncherLines(log_, 0, 5000));
}

// The manager's own checker finds nothing to say about the unit, including its quoted ExecStart.
TEST_F(Installer, WrittenUnitVerifies) {
  if (!fs::exists("/usr/bin/systemd-analyze")) GTEST_SKIP() << "no systemd-analyze";
  StartManager();
  ASSERT_EQ(RunAsUser(program_, {"-install"}).exitCode, 0);
  ASSERT_TRUE(UnitExists());
  Finished verify = RunToEnd("/usr/bin/systemd-analyze", {"--user", "verify", unit_});
  EXPECT_EQ(verify.exitCode, 0);
  EXPECT_EQ(verify.out + verify.err, "");
}

}  // namespace
}  // namespace mv::service
