// MV8Srv.exe as the service: run under an unprivileged uid (as the user manager runs it) beside a
// stand-in logind on a private system bus, telling its readiness on NOTIFY_SOCKET and starting
// the stand-in launcher in its own user's graphical logins.

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <systemd/sd-bus.h>

#include <optional>
#include <string>
#include <vector>

#include "hosts/service/tests/service_fixture.h"
#include "platform/base/process.h"
#include "platform/base/testing/private_home.h"
#include "platform/power/testing/private_bus.h"

namespace mv::service {
namespace {

using mv::testing::PrivateHome;
using mv::testing::PrivateSystemBus;
using mv::testing::StandinLogind;

constexpr int kMs = 1000;

// Sends logind's Unlock signal for a login from a connection of our own, as any client of the
// system bus could.
bool FakeUnlock(const std::string& id) {
  sd_bus* bus = nullptr;
  char* path = nullptr;
  bool sent = sd_bus_open_system(&bus) >= 0 &&
              sd_bus_path_encode("/org/freedesktop/login1/session", id.c_str(), &path) >= 0 &&
              sd_bus_emit_signal(bus, path, "org.freedesktop.login1.Session", "Unlock", "") >= 0;
  free(path);
  sd_bus_flush_close_unref(bus);
  return sent;
}

// A datagram socket as the user manager's notification socket, open to the service's uid.
class NotifySocket {
 public:
  explicit NotifySocket(const std::string& path) : path_(path) {
    fd_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    path.copy(address.sun_path, sizeof address.sun_path - 1);
    if (bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return;
    chmod(path.c_str(), 0777);
  }
  ~NotifySocket() { close(fd_); }
  // The next message, or nothing within timeoutMs.
  std::optional<std::string> Next(int timeoutMs) {
    pollfd watch{fd_, POLLIN, 0};
    if (poll(&watch, 1, timeoutMs) <= 0) return std::nullopt;
    char buffer[512];
    ssize_t got = recv(fd_, buffer, sizeof buffer, 0);
    return got < 0 ? std::nullopt : std::optional<std::string>(std::string(buffer, got));
  }

 private:
  std::string path_;
  int fd_ = -1;
};

class ServiceMode : public ::testing::Test {
 protected:
  void SetUp() override {
    if (getuid() != 0) GTEST_SKIP() << "runs the service under another uid, which needs root";
    ASSERT_TRUE(home_.ok());
    chmod(home_.root().c_str(), 0755);  // the service's uid reaches the bus and its program
    app_ = MakeApplicationCopy(home_.root() + "/app");
    std::string shared = home_.root() + "/shared";
    fs::create_directories(shared);
    chmod(shared.c_str(), 0777);
    log_ = shared + "/launcher.log";
    setenv("MURAVEL_TEST_LAUNCHER_LOG", log_.c_str(), 1);
    notify_.emplace(shared + "/notify");
    bus_.emplace(home_.root());
    ASSERT_TRUE(bus_->ok());
    logind_.emplace(std::vector<std::string>{"--uid", std::to_string(kUser), "--display", ":42"});
    ASSERT_TRUE(logind_->ready());
  }
  void TearDown() override {
    if (service_ > 0) {
      kill(service_, SIGKILL);
      (void)WaitProcess(service_, 5000);
    }
  }

  void StartService() {
    ProcessOptions options;
    options.environment.emplace_back("NOTIFY_SOCKET", home_.root() + "/shared/notify");
    auto started = StartProcess("/usr/bin/setpriv",
                                {"--reuid=" + std::to_string(kUser), "--regid=65534",
                                 "--clear-groups", "--", app_ + "/MV8Srv.exe"},
                                options);
    ASSERT_TRUE(started.ok());
    service_ = started.value();
  }

  // The next launcher start, or "" when none came within timeoutMs.
  std::string NextStart(int timeoutMs = 5 * kMs) {
    if (!WaitForLauncherLines(log_, seen_, timeoutMs)) return "";
    return LauncherLines(log_)[seen_++];
  }

  PrivateHome home_{"muravel-service"};
  std::string app_, log_;
  std::optional<NotifySocket> notify_;
  std::optional<PrivateSystemBus> bus_;
  std::optional<StandinLogind> logind_;
  pid_t service_ = -1;
  size_t seen_ = 0;
};

TEST_F(ServiceMode, StartsTheLauncherInItsOwnLoginsOnlyAndStopsOnTerm) {
  uint64_t start = TickCount64();
  StartService();
  EXPECT_EQ(notify_->Next(5 * kMs), std::optional<std::string>("READY=1"));
  // The login that is there from the start, after the delay and not before.
  EXPECT_EQ(NextStart(), "START DISPLAY=:42");
  EXPECT_GE(TickCount64() - start, 2000u);

  // Another user's login gets nothing; the next start is the new login of our own.
  ASSERT_TRUE(logind_->Command("new 3 0 :44"));
  ASSERT_TRUE(logind_->Command("new 2 " + std::to_string(kUser) + " :43"));
  EXPECT_EQ(NextStart(), "START DISPLAY=:43");
  ASSERT_TRUE(logind_->Command("unlock 1"));
  EXPECT_EQ(NextStart(), "START DISPLAY=:42");
  ASSERT_TRUE(logind_->Command("lock 2"));
  EXPECT_EQ(NextStart(), "START DISPLAY=:43");
  ASSERT_TRUE(logind_->Command("active 2 0"));
  EXPECT_EQ(NextStart(), "START DISPLAY=:43");
  // Only logind's own signals count.
  ASSERT_TRUE(FakeUnlock("2"));
  ASSERT_TRUE(logind_->Command("unlock 1"));
  EXPECT_EQ(NextStart(), "START DISPLAY=:42");
  // A login that ends, and a change of another user's login, start nothing.
  ASSERT_TRUE(logind_->Command("remove 2"));
  ASSERT_TRUE(logind_->Command("unlock 3"));
  EXPECT_EQ(NextStart(kMs / 2), "");

  // After a resume the service holds back for a second.
  ASSERT_TRUE(logind_->Command("sleep 0"));
  uint64_t resumed = TickCount64();
  ASSERT_TRUE(logind_->Command("unlock 1"));
  EXPECT_EQ(NextStart(), "START DISPLAY=:42");
  EXPECT_GE(TickCount64() - resumed, 1000u);

  // Every launcher that ended has been reaped.
  std::ifstream children("/proc/" + std::to_string(service_) + "/task/" + std::to_string(service_) +
                         "/children");
  std::string zombies;
  for (pid_t child; children >> child;) {
    std::ifstream stat("/proc/" + std::to_string(child) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), {});
    if (text.find(") Z ") != std::string::npos) zombies += std::to_string(child) + " ";
  }
  EXPECT_EQ(zombies, "");

  kill(service_, SIGTERM);
  EXPECT_EQ(notify_->Next(5 * kMs), std::optional<std::string>("STOPPING=1"));
  EXPECT_EQ(WaitProcess(service_, 5 * kMs).value_or(-1), 0);
  service_ = -1;
}

// Run as root, the service and its installer refuse with a reason and start nothing.
TEST_F(ServiceMode, RefusesRoot) {
  for (const char* word : {"", "START", "-install", "/UNINSTALL"}) {
    SCOPED_TRACE(word);
    std::vector<std::string> arguments;
    if (*word) arguments.push_back(word);
    Finished run = RunToEnd(app_ + "/MV8Srv.exe", arguments);
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1);
    EXPECT_NE(run.err.find("root"), std::string::npos);
  }
  SleepMs(2500);
  EXPECT_EQ(NextStart(0), "");
  EXPECT_FALSE(fs::exists(home_.Folder("config") + "/systemd"));
}

}  // namespace
}  // namespace mv::service
