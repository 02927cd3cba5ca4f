/*
 * Tests two client pieces that need no running shell: the socket name taken from a DISPLAY value,
 * and the "open" verb, which must reap each child it starts, leave other children to their own
 * waiters, and refuse other verbs and bad programs.
 */
#include "platform/desktop-shell/client/shell_client.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/base/process.h"
#include "platform/base/ticks.h"
#include "platform/desktop-shell/client/hook_protocol.h"

namespace mv {
namespace {

// The name is "hooks-" plus the display number: a screen after the dot is dropped and leading
// zeros are removed (":007" gives "hooks-7"). A host goes before the number, percent-escaped, so
// "../../etc" keeps its slashes as %2F and stays one name. A value without a whole display number,
// or with a stray character, is refused.
TEST(HookSocketName, FollowsTheDisplayNotItsScreenAndEscapesHosts) {
  struct Case {
    const char* display;
    const char* name;  // nullptr: refused
  };
  const Case cases[] = {
      {":0", "hooks-0"},
      {":0.1", "hooks-0"},
      {"unix:12", "hooks-12"},
      {":007", "hooks-7"},
      {"box.lan:2.0", "hooks-box.lan-2"},
      {"../../etc:1", "hooks-..%2F..%2Fetc-1"},
      {"a b%:3", "hooks-a%20b%25-3"},
      {"[::1]:0", "hooks-%5B%3A%3A1%5D-0"},
      {"", nullptr},
      {"host", nullptr},
      {":", nullptr},
      {":x", nullptr},
      {":-1", nullptr},
      {":0.", nullptr},
      {":0.a", nullptr},
      {":1234567890", nullptr},
      {"0:0\n", nullptr},
  };
  for (const auto& c : cases) {
    auto name = shell::DisplaySocketName(c.display);
    if (c.name) {
      ASSERT_TRUE(name.ok()) << c.display << ": " << name.error().message;
      EXPECT_EQ(*name, c.name) << c.display;
    } else {
      EXPECT_FALSE(name.ok()) << c.display << " gave " << *name;
    }
  }
}

// A zombie keeps its /proc entry (state Z) until someone reaps it.
bool Reaped(pid_t pid, int timeoutMs) {
  uint64_t deadline = TickCount64() + static_cast<uint64_t>(timeoutMs);
  while (std::filesystem::exists("/proc/" + std::to_string(pid))) {
    if (TickCount64() >= deadline) return false;
    SleepMs(10);
  }
  return true;
}

TEST(OpenVerb, ReapsEveryChildAndLeavesOtherChildrenToTheirOwners) {
  // Started first, so its waiter and the open verb's waiters run at the same time.
  auto own = StartProcess("/bin/sh", {"-c", "sleep 0.3; exit 7"});
  ASSERT_TRUE(own.ok()) << own.error().message;
  std::vector<pid_t> opened;
  for (int i = 0; i < 8; ++i) {
    // Even values of i pass "Open", so the verb is matched without regard to case.
    auto pid = ShellExecute(0, i % 2 ? "open" : "Open", "/bin/sh", {"-c", "exit 3"}, "/", 1);
    ASSERT_TRUE(pid.ok()) << pid.error().message;
    opened.push_back(*pid);
  }
  for (pid_t pid : opened) EXPECT_TRUE(Reaped(pid, 5000)) << "zombie " << pid;
  // Exit code 7 must still reach this waiter, so the verb's waiters reap only their own pids.
  auto code = WaitProcess(*own, 5000);
  ASSERT_TRUE(code.ok()) << code.error().message;
  EXPECT_EQ(*code, 7);
}

TEST(OpenVerb, RefusesOtherVerbsAndRelativePrograms) {
  EXPECT_FALSE(ShellExecute(0, "edit", "/bin/true", {}, "", 1).ok());
  // A bare program name is refused even where a search path would find it.
  EXPECT_FALSE(ShellExecute(0, "open", "true", {}, "", 1).ok());
  EXPECT_FALSE(ShellExecute(0, "open", "/nonexistent/program", {}, "", 1).ok());
}

}  // namespace
}  // namespace mv
