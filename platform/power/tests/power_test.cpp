// The power layer without a display: the supplies read from a folder laid out as the kernel's,
// changes reaching a registered window, the scripted display, and the login through a stand-in
// logind on a private bus.

#include "platform/power/power.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <vector>

#include "platform/base/testing/private_home.h"
#include "platform/base/ticks.h"
#include "platform/power/testing/private_bus.h"
#include "platform/registry/hive.h"
#include "platform/windowing/tests/message_loop.h"
#include "platform/windowing/windowing.h"

namespace mv {
namespace {

using Attributes = std::map<std::string, std::string>;
using Supplies = std::map<std::string, Attributes>;

// Key under the current user where SetProfile writes the settings the power layer reads.
const KeyPath kPlatform("SOFTWARE\\Halvorne\\Platform");

// Lays out root/NAME/FILE, with each text followed by a newline. Files written again are
// overwritten, and supplies not named are left in place.
void WriteSupplies(const std::string& root, const Supplies& supplies) {
  std::filesystem::create_directories(root);
  for (const auto& [name, attributes] : supplies) {
    std::filesystem::create_directories(root + "/" + name);
    for (const auto& [file, text] : attributes) {
      std::ofstream(root + "/" + name + "/" + file) << text << "\n";
    }
  }
}

void SetProfile(const char* name, const std::string& text) {
  ASSERT_TRUE(SetValue(HiveRoot::kCurrentUser, kPlatform, name, HiveValue::Text(text)).ok());
}

// One recorded message and the tick it arrived at, so tests can measure delays.
struct Received {
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
  uint64_t tick;
};
// Filled by Recorder while messages are pumped, and cleared in each SetUp.
std::vector<Received> received;

// Records power and session messages and answers 1 for them; every other message goes to default
// handling.
LRESULT Recorder(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_POWERBROADCAST || message == WM_WTSSESSION_CHANGE) {
    received.push_back({message, wParam, lParam, TickCount64()});
    return 1;
  }
  return DefWindowProc(hwnd, message, wParam, lParam);
}

class Power : public ::testing::Test {
 protected:
  // With DISPLAY unset, these tests see no display server.
  static void SetUpTestSuite() { unsetenv("DISPLAY"); }
  void SetUp() override {
    ASSERT_TRUE(home_.ok());
    WNDCLASS wc;
    wc.className = "PowerRecorder";
    wc.procedure = Recorder;
    RegisterClass(wc);
    // A 10x10 popup whose only use is as the target of registrations.
    window_ = CreateWindowEx(0, "PowerRecorder", "", WS_POPUP, 0, 0, 10, 10, nullptr);
    ASSERT_TRUE(window_);
    received.clear();
  }
  void TearDown() override { DestroyWindow(window_); }

  std::string SupplyRoot() const { return home_.Folder("home") + "/power_supply"; }

  // The first message like the one asked for that arrives after index from.
  std::optional<Received> Await(UINT message, WPARAM wParam, size_t from = 0,
                                int timeoutMs = 3000) {
    // Searches from index from onwards, so passing received.size() taken before an action skips
    // older messages. Gives nothing once timeoutMs passes.
    std::optional<Received> found;
    testing::PumpUntil(
        [&] {
          for (size_t i = from; i < received.size(); ++i) {
            if (received[i].message == message && received[i].wParam == wParam) {
              found = received[i];
              return true;
            }
          }
          return false;
        },
        timeoutMs);
    return found;
  }

  testing::PrivateHome home_{"power-test"};
  HWND window_;
};

const Attributes kMainsOnline{{"type", "Mains"}, {"online", "1"}};
const Attributes kMainsOffline{{"type", "Mains"}, {"online", "0"}};
// Shared system battery, discharging at 80 percent.
const Attributes kBattery{{"type", "Battery"}, {"status", "Discharging"}, {"capacity", "80"}};

TEST_F(Power, SuppliesGiveMainsOrBattery) {
  struct Case {
    const char* what;
    std::optional<Supplies> supplies;  // nothing: the folder is missing
    uint8_t line;
    uint8_t flag;
    uint8_t percent;
  } cases[] = {
      {"mains online with a battery", Supplies{{"AC", kMainsOnline}, {"BAT0", kBattery}}, 1, 1, 80},
      {"battery discharging", Supplies{{"AC", kMainsOffline}, {"BAT0", kBattery}}, 0, 1, 80},
      {"USB online", Supplies{{"usb", {{"type", "USB"}, {"online", "1"}}}, {"BAT0", kBattery}}, 1,
       1, 80},
      {"charging low battery",
       Supplies{{"AC", kMainsOnline},
                {"BAT0", {{"type", "Battery"}, {"status", "Charging"}, {"capacity", "20"}}}},
       1, 2 | 8, 20},
      {"a device's battery only",
       Supplies{{"AC", kMainsOffline},
                {"hid-mouse", {{"type", "Battery"}, {"scope", "Device"}, {"capacity", "3"}}}},
       1, 128, 255},
      {"empty folder", Supplies{}, 1, 128, 255},
      {"missing folder", std::nullopt, 1, 128, 255},
  };
  // A battery whose scope is Device gives the same three values as an empty or a missing folder.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Cleared for each case so no earlier case's supplies linger. The missing-folder case then
    // leaves no folder at all.
    std::filesystem::remove_all(SupplyRoot());
    if (c.supplies) WriteSupplies(SupplyRoot(), *c.supplies);
    // Points the power layer at this folder before each read.
    SetProfile(kPowerSupplyRootValue, SupplyRoot());
    SYSTEM_POWER_STATUS status;
    ASSERT_TRUE(GetSystemPowerStatus(&status));
    EXPECT_EQ(status.ACLineStatus, c.line);
    EXPECT_EQ(status.BatteryFlag, c.flag);
    EXPECT_EQ(status.BatteryLifePercent, c.percent);
  }
}

TEST_F(Power, UnpluggingReachesTheWindowSoon) {
  WriteSupplies(SupplyRoot(), {{"AC", kMainsOnline}, {"BAT0", kBattery}});
  SetProfile(kPowerSupplyRootValue, SupplyRoot());
  // Registration alone delivers the current AC/DC value first: data 0, with mains online.
  HPOWERNOTIFY handle = RegisterPowerSettingNotification(window_, kPowerSettingAcDc);
  ASSERT_NE(handle, 0u);
  auto first = Await(WM_POWERBROADCAST, PBT_POWERSETTINGCHANGE);
  ASSERT_TRUE(first) << "the value at registration";
  EXPECT_EQ(first->lParam, MAKELPARAM(kPowerSettingAcDc, 0));

  // Later awaits start here, so the registration message is not matched again.
  size_t seen = received.size();
  uint64_t unplugged = TickCount64();
  // Only AC is rewritten, and BAT0 from the first write stays.
  WriteSupplies(SupplyRoot(), {{"AC", kMainsOffline}});
  auto status = Await(WM_POWERBROADCAST, PBT_APMPOWERSTATUSCHANGE, seen);
  auto setting = Await(WM_POWERBROADCAST, PBT_POWERSETTINGCHANGE, seen);
  ASSERT_TRUE(status && setting);
  EXPECT_EQ(setting->lParam, MAKELPARAM(kPowerSettingAcDc, 1));
  int64_t ms = static_cast<int64_t>(status->tick - unplugged);
  // Recorded as a test property so the delay shows in the results even when the test passes.
  RecordProperty("unplugged_to_message_ms", static_cast<int>(ms));
  EXPECT_LT(ms, 1000) << "sampled every 200 ms";

  seen = received.size();
  WriteSupplies(SupplyRoot(), {{"AC", kMainsOnline}});
  setting = Await(WM_POWERBROADCAST, PBT_POWERSETTINGCHANGE, seen);
  ASSERT_TRUE(setting);
  EXPECT_EQ(setting->lParam, MAKELPARAM(kPowerSettingAcDc, 0));
  EXPECT_TRUE(UnregisterPowerSettingNotification(handle));
  // A second unregister of the same handle fails.
  EXPECT_FALSE(UnregisterPowerSettingNotification(handle));
}

TEST_F(Power, ScriptedDisplayPowerReachesTheWindow) {
  HPOWERNOTIFY handle = RegisterPowerSettingNotification(window_, kPowerSettingDisplay);
  ASSERT_NE(handle, 0u);
  auto on = Await(WM_POWERBROADCAST, PBT_POWERSETTINGCHANGE);
  ASSERT_TRUE(on);
  EXPECT_EQ(on->lParam, MAKELPARAM(kPowerSettingDisplay, 1)) << "no DPMS reads on";
  for (const char* value : {"off", "on"}) {
    SCOPED_TRACE(value);
    size_t seen = received.size();
    // The profile value changes DisplayPoweredOn at once, and the window then gets 0 for "off" or
    // 1 for "on".
    SetProfile(kDisplayPowerValue, value);
    EXPECT_EQ(DisplayPoweredOn(), std::string(value) == "on");
    auto change = Await(WM_POWERBROADCAST, PBT_POWERSETTINGCHANGE, seen);
    ASSERT_TRUE(change);
    EXPECT_EQ(change->lParam, MAKELPARAM(kPowerSettingDisplay, std::string(value) == "on"));
  }
  EXPECT_TRUE(UnregisterPowerSettingNotification(handle));
}

TEST_F(Power, DestroyedWindowIsForgotten) {
  HPOWERNOTIFY handle = RegisterPowerSettingNotification(window_, kPowerSettingAcDc);
  ASSERT_TRUE(WTSRegisterSessionNotification(window_, NOTIFY_FOR_THIS_SESSION));
  // Destroying the window must drop both registrations, so afterwards neither unregister finds
  // one.
  DestroyWindow(window_);
  EXPECT_FALSE(UnregisterPowerSettingNotification(handle));
  EXPECT_FALSE(WTSUnRegisterSessionNotification(window_));
  // Cleared so TearDown and the Login fixture's TearDown do not act on the destroyed window.
  window_ = HWND();
}

// Session tests. Each starts its own bus and logind program, and TearDown removes the registration
// and XDG_SESSION_ID before the window is destroyed.
class Login : public Power {
 protected:
  void TearDown() override {
    if (window_) WTSUnRegisterSessionNotification(window_);
    unsetenv("XDG_SESSION_ID");
    Power::TearDown();
  }
  // The session change that arrives next, as (code, session id).
  std::optional<std::pair<WPARAM, LPARAM>> Next(int timeoutMs = 3000) {
    // Only the first message after this call counts; nothing when none arrives in time.
    size_t seen = received.size();
    testing::PumpUntil([&] { return received.size() > seen; }, timeoutMs);
    if (received.size() == seen) return std::nullopt;
    return std::make_pair(received[seen].wParam, received[seen].lParam);
  }
  // The watcher finds the login on its own thread, and a signal before that goes unheard: the
  // command is repeated until its change arrives.
  std::optional<std::pair<WPARAM, LPARAM>> UntilHeard(testing::StandinLogind& logind,
                                                      const std::string& command) {
    // Each try waits 200 ms for a change, for up to 5 s in all. A command answered with error
    // stops at once.
    uint64_t end = TickCount64() + 5000;
    while (TickCount64() < end) {
      if (!logind.Command(command)) return std::nullopt;
      if (auto change = Next(200)) return change;
    }
    return std::nullopt;
  }
};

TEST_F(Login, LockUnlockAndActiveReachTheWindow) {
  // Sets DBUS_SYSTEM_BUS_ADDRESS for this process until the test ends.
  testing::PrivateSystemBus bus(home_.root());
  ASSERT_TRUE(bus.ok());
  // Login 4 is the one GetSessionByPID names for every process, so the watcher settles on it.
  testing::StandinLogind logind({"--session", "4"});
  ASSERT_TRUE(logind.ready());
  ASSERT_TRUE(WTSRegisterSessionNotification(window_, NOTIFY_FOR_THIS_SESSION));
  auto locked = UntilHeard(logind, "lock 4");
  ASSERT_TRUE(locked);
  EXPECT_EQ(*locked, std::make_pair(WTS_SESSION_LOCK, LPARAM{4}));
  // The locked hint counts as a lock and gives QUNS_NOT_PRESENT. Active changes report console
  // disconnect and connect and leave the state at accepting notifications.
  struct Step {
    const char* command;
    WPARAM code;
    QUERY_USER_NOTIFICATION_STATE state;
  } steps[] = {
      {"unlock 4", WTS_SESSION_UNLOCK, QUNS_ACCEPTS_NOTIFICATIONS},
      {"locked-hint 4 1", WTS_SESSION_LOCK, QUNS_NOT_PRESENT},
      {"locked-hint 4 0", WTS_SESSION_UNLOCK, QUNS_ACCEPTS_NOTIFICATIONS},
      {"active 4 0", WTS_CONSOLE_DISCONNECT, QUNS_ACCEPTS_NOTIFICATIONS},
      {"active 4 1", WTS_CONSOLE_CONNECT, QUNS_ACCEPTS_NOTIFICATIONS},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.command);
    ASSERT_TRUE(logind.Command(step.command));
    auto change = Next();
    ASSERT_TRUE(change);
    EXPECT_EQ(change->first, step.code);
    EXPECT_EQ(change->second, 4);
    QUERY_USER_NOTIFICATION_STATE state;
    EXPECT_EQ(SHQueryUserNotificationState(&state), 0);
    EXPECT_EQ(state, step.state);
  }
  // A lock signal and the hint that follows it are one lock.
  ASSERT_TRUE(logind.Command("lock 4"));
  ASSERT_TRUE(logind.Command("locked-hint 4 1"));
  // The first change is taken, and no second may follow within 500 ms.
  ASSERT_TRUE(Next());
  EXPECT_FALSE(Next(500)) << "the hint repeated the lock";
}

TEST_F(Login, LoginFoundByTheEnvironmentWhenTheProcessHasNone) {
  testing::PrivateSystemBus bus(home_.root());
  ASSERT_TRUE(bus.ok());
  // Login 9 does not exist yet: it is announced after registration.
  testing::StandinLogind logind({"--session", "2", "--no-pid-sessions"});
  ASSERT_TRUE(logind.ready());
  // With --no-pid-sessions, GetSessionByPID fails, so XDG_SESSION_ID is the only way to a login.
  setenv("XDG_SESSION_ID", "9", 1);
  ASSERT_TRUE(WTSRegisterSessionNotification(window_, NOTIFY_FOR_THIS_SESSION));
  // SessionNew for login 9 arrives after registration, and the watcher must take the login up
  // then.
  ASSERT_TRUE(logind.Command("new 9"));
  auto change = UntilHeard(logind, "lock 9");
  ASSERT_TRUE(change);
  EXPECT_EQ(*change, std::make_pair(WTS_SESSION_LOCK, LPARAM{9}));
  // Login 2's unlock and lock must not reach a window registered for login 9.
  ASSERT_TRUE(logind.Command("unlock 2"));
  ASSERT_TRUE(logind.Command("lock 2"));
  EXPECT_FALSE(Next(500)) << "another login's lock";
}

TEST_F(Login, WithoutLogindRegistrationSucceedsAndNothingArrives) {
  struct Case {
    const char* what;
    bool bus;
  } cases[] = {{"no bus", false}, {"a bus without logind", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Declared inside the loop, so each case's bus ends, and its variable is restored, before the
    // next case.
    std::optional<testing::PrivateSystemBus> bus;
    if (c.bus) {
      bus.emplace(home_.root());
      ASSERT_TRUE(bus->ok());
    } else {
      // Names a socket that is never created, so connecting fails.
      setenv("DBUS_SYSTEM_BUS_ADDRESS", ("unix:path=" + home_.root() + "/no-socket").c_str(), 1);
    }
    ASSERT_TRUE(WTSRegisterSessionNotification(window_, NOTIFY_FOR_THIS_SESSION));
    EXPECT_FALSE(Next(500));
    QUERY_USER_NOTIFICATION_STATE state;
    EXPECT_EQ(SHQueryUserNotificationState(&state), 0);
    EXPECT_EQ(state, QUNS_ACCEPTS_NOTIFICATIONS);
    // Times the unregister to show the watcher thread stops within 2 s.
    uint64_t start = TickCount64();
    EXPECT_TRUE(WTSUnRegisterSessionNotification(window_));
    EXPECT_LT(TickCount64() - start, 2000u) << "the watcher ends promptly";
    // Unset in both cases. In the bus case the bus's destructor runs afterwards and restores
    // whatever it found when it started.
    unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
  }
}

}  // namespace
}  // namespace mv
