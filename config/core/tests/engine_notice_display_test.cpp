// The write-out as the engine sees it: a window of class NDesk in another process logs what an
// apply sends and posts, for each kind over each old plug-in, with and without per-monitor mode,
// and for each answer to the pause-state query (running, detached, never answering).

#include <string>
#include <vector>

#include "config/core/tests/core_fixture.h"
#include "config/core/write_out.h"
#include "platform/base/testing/private_home.h"
#include "platform/base/ticks.h"
#include "platform/windowing/tests/child_process.h"
#include "platform/windowing/windowing.h"

namespace mv::config::testing {
namespace {

namespace names = mv::settings;
using mv::testing::AppProgram;
using mv::testing::ChildProcess;

// The expected Plugin values are built from the build's application folder, so their spelling must
// match the files in it; the apply writes paths as the folder spells them.
const std::string kApp = MURAVEL_APP_DIR;
const std::string kHybrid = kApp + "/MuravelHybrid.dll";
const std::string kVideo = kApp + "/MuravelVideo.dll";
// The two lines that can end an apply's notice; Notices stops reading at whichever comes first,
// without naming what the numbers mean.
constexpr const char* kFull = "MURAVEL_NOTIFY 100 200";
constexpr const char* kSettingsOnly = "MURAVEL_NOTIFY 101 1";

// The engine's desktop window, played by winmsg: "--reply N" answers N, "--hang-sends" takes
// posts but never answers a send.
class EngineStandIn {
 public:
  EngineStandIn(const std::string& mode, int answer)
      : process_(AppProgram("winmsg"),
                 {"window", "--class", "NDesk", mode, std::to_string(answer), "--log"}) {
    // The first line read is taken as the sign that the child is up; when none comes, ok stays
    // false and the test asserts on it before applying.
    ok_ = process_.ReadLine().has_value();
  }
  bool ok() const { return ok_; }
  // The MURAVEL_NOTIFY lines up to the first that ends an apply's notice.
  std::vector<std::string> Notices() {
    std::vector<std::string> lines;
    uint64_t deadline = TickCount64() + 6000;
    while (TickCount64() < deadline) {
      auto line = process_.ReadLine(static_cast<int>(deadline - TickCount64()));
      if (!line) break;
      if (line->find("MURAVEL_NOTIFY") == std::string::npos) continue;
      lines.push_back(line->substr(line->find("MURAVEL_NOTIFY")));
      if (lines.back() == kFull || lines.back() == kSettingsOnly) break;
    }
    return lines;
  }

 private:
  ChildProcess process_;
  bool ok_ = false;
};

// Expected sequences: kept is the query, a post and the settings-only line; full is the query
// followed by the full notice; fullUnasked is the full notice with no query.
TEST(EngineNotice, WriteOutTableAsTheEngineSeesIt) {
  if (!HasDisplay() || !DwmIsCompositionEnabled()) GTEST_SKIP() << "needs the test display";
  mv::testing::PrivateHome home("config-notice");
  struct Case {
    int kind;
    std::string r1, r2, oldPlugin, oldHybrid, multiMon, mode;
    int answer;
    std::vector<std::string> notices;
    int monitor = 0;
  };
  const std::vector<std::string> full{"MURAVEL_NOTIFY 106 0", kFull};
  const std::vector<std::string> fullUnasked{kFull};
  const std::vector<std::string> kept{"MURAVEL_NOTIFY 106 0", "MURAVEL_NOTIFY 500 0",
                                      kSettingsOnly};
  // A picture over a picture keeps its plug-in when the query is answered with 2 or 0, and gets
  // the full notice for -1 or no answer; MultiMon 1, another plug-in, another settings file, a
  // package or monitor 2 get the full notice without a query.
  const Case cases[] = {
      {kind::kStillImage, "", "", "/p/b.JPG", "", "0", "--reply", 2, kept},
      {kind::kStillImage, "", "", "/p/b.JPG", "", "0", "--reply", 0, kept},
      {kind::kStillImage, "", "", "/p/b.JPG", "", "0", "--reply", -1, full},
      {kind::kStillImage, "", "", "/p/b.JPG", "", "0", "--hang-sends", 2, full},
      {kind::kStillImage, "", "", "/p/b.JPG", "", "1", "--reply", 2, fullUnasked},
      {kind::kStillImage, "", "", kVideo, "", "0", "--reply", 2, fullUnasked},
      {kind::kLayered, "/c/s.ini", "", kHybrid, "/c/s.ini", "0", "--reply", 2, kept},
      {kind::kLayered, "/c/s.ini", "", kHybrid, "/c/old.ini", "0", "--reply", 2, fullUnasked},
      {kind::kVideoWithTrigger, "/c/v.xml", "/c/v.avi", kVideo, "", "0", "--reply", 2, kept},
      {kind::kVideoFile, "/v.avi", "", kHybrid, "", "0", "--reply", 2, fullUnasked},
      {kind::kPluginPackage, "/c/p.so", "", "/c/p.so", "", "0", "--reply", 2, fullUnasked},
      {kind::kVideoWithTrigger, "/c/v.xml", "/c/v.avi", kVideo, "", "0", "--reply", 2, fullUnasked,
       2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("kind " + std::to_string(c.kind) + " over " + c.oldPlugin + ", MultiMon " +
                 c.multiMon + ", " + c.mode + " " + std::to_string(c.answer) + ", monitor " +
                 std::to_string(c.monitor));
    // The old values are written before the apply so that the apply compares against them; each
    // case overwrites the values left by the case before it.
    WriteSetting(names::kPlugin, c.oldPlugin);
    WriteSetting(names::kHybridFile, c.oldHybrid);
    WriteSetting(names::kMultiMon, c.multiMon);
    WriteSetting(names::kAppliedNuvra, "-");  // monitor 2 differs from the whole desktop
    EngineStandIn engine(c.mode, c.answer);
    ASSERT_TRUE(engine.ok());
    VectorSource source;
    std::string file = c.kind == kind::kStillImage ? "/p/a.png" : "/p/bg.nuvra";
    // An empty r1 in the table falls back to the file itself, as a picture needs.
    source.entries.push_back({file, c.kind, false, c.r1.empty() ? file : c.r1, c.r2});
    source.selection = 0;
    ScriptedPrompts prompts;
    ApplyService service(kApp, prompts);
    // Monitor 0 uses command 1, and monitor n uses kFirstMonitor + n - 1, so monitor 2 uses
    // kFirstMonitor + 1.
    int command = c.monitor ? apply_command::kFirstMonitor + c.monitor - 1 : 1;
    EXPECT_EQ(service.BeginMenuCommand(command, source)->RunToEnd(), ApplyOutcome::kApplied);
    EXPECT_EQ(engine.Notices(), c.notices);
    WriteOutNames written = WriteOutNames::ForMonitor(c.monitor);
    // The expectation reads r1 from the entry after the apply, so a value stored through
    // SetExtracted during the apply is the one expected.
    KindSettings expected = SettingsForKind({c.kind, file, source.entries[0].r1, c.r2}, kApp);
    EXPECT_EQ(Product(written.plugin), expected.plugin);
    // Extra values are checked only for kinds that set them; the others keep whatever an earlier
    // case wrote.
    if (expected.hybridFile) {
      EXPECT_EQ(Product(written.hybridFile), *expected.hybridFile);
    }
    if (expected.lastVideo) {
      EXPECT_EQ(Video(written.lastVideo), *expected.lastVideo);
    }
  }
  // The plug-ins are named as the application folder spells them.
  EXPECT_EQ(Product("Plugin2"), kVideo);
  // The monitor-2 case is last in the table, so its trigger and video remain under names ending in
  // 2 after the loop.
  EXPECT_EQ(Video("LastXML2"), "/c/v.xml");
  EXPECT_EQ(Video("LastVideo2"), "/c/v.avi");
}

}  // namespace
}  // namespace mv::config::testing
