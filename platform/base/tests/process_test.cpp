/*
 * Tests StartProcess and WaitProcess against real programs. They check that arguments pass as
 * separate words without a shell, that relative or missing programs fail to start, and that the
 * environment reaches the child. They also check that a wait gives up after its bound, that a
 * killed child reports 128 plus the signal number, and that only the standard descriptors reach
 * the child.
 */
#include "platform/base/process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include "platform/base/ticks.h"

namespace mv {
namespace {

TEST(Process, RunsByAbsolutePathWithArgumentsUntouchedByAShell) {
  // The argument holds shell syntax; started without a shell it is one plain word.
  auto pid = StartProcess("/bin/sh",
                          {"-c", "test \"$1\" = '$(exit 9); x' && exit 3", "sh", "$(exit 9); x"});
  ASSERT_TRUE(pid.ok()) << pid.error().message;
  auto code = WaitProcess(*pid, 10000);
  ASSERT_TRUE(code.ok());
  // Exit 3 proves that $1 arrived as the literal text, with no command substitution done on it
  // before the script saw it.
  EXPECT_EQ(*code, 3);
}

TEST(Process, RefusesRelativeProgramsAndReportsMissingOnes) {
  // A bare name fails even though /bin/sh exists under that name.
  EXPECT_FALSE(StartProcess("sh", {}).ok());
  EXPECT_FALSE(StartProcess("/nonexistent/program", {}).ok());
}

TEST(Process, PassesEnvironmentAndWaitsWithABound) {
  auto pid =
      StartProcess("/bin/sh", {"-c", "test \"$MV_TEST\" = yes"}, {{{"MV_TEST", "yes"}}, "/"});
  ASSERT_TRUE(pid.ok());
  EXPECT_EQ(WaitProcess(*pid, 10000).value_or(-1), 0);

  auto sleeper = StartProcess("/bin/sleep", {"30"});
  ASSERT_TRUE(sleeper.ok());
  uint64_t start = TickCount64();
  auto timedOut = WaitProcess(*sleeper, 200);
  uint64_t waited = TickCount64() - start;
  EXPECT_FALSE(timedOut.ok());
  // The bounds allow for scheduling delay but catch a wait that ignored its limit.
  EXPECT_GE(waited, 200u);
  EXPECT_LT(waited, 2000u);
  kill(*sleeper, SIGKILL);
  // A child killed by a signal reports 128 plus the signal number, here 128 + 9 = 137.
  EXPECT_EQ(WaitProcess(*sleeper, 10000).value_or(-1), 128 + SIGKILL);
}

TEST(Process, ChildrenGetOnlyTheStandardStreams) {
  int inherited = open("/dev/null", O_RDONLY);  // deliberately without O_CLOEXEC
  // Descriptors 0 to 2 are taken, so the new one is at least 3 and the path below cannot name a
  // standard stream.
  ASSERT_GE(inherited, 3);
  std::string path = "/proc/self/fd/" + std::to_string(inherited);
  auto missing =
      StartProcess("/bin/sh", {"-c", "test ! -e " + path + " && test -e /proc/self/fd/2"});
  close(inherited);
  ASSERT_TRUE(missing.ok());
  EXPECT_EQ(WaitProcess(*missing, 5000).value_or(-1), 0);
}

}  // namespace
}  // namespace mv
