// Diagnostic log entries: their text, appending, and refusing to follow a planted link.

#include <sys/stat.h>
#include <unistd.h>

#include "package/diagnostic_log.h"
#include "package/tests/fixtures.h"
#include "platform/base/known_folders.h"
#include "platform/base/paths.h"

namespace mv::nuvra::testing {
namespace {

// Gives every test a fixed clock, two graphics adapters and composition switched on, so each
// entry's text is known in advance; the fixture's temporary home is set up before these hooks run
// and torn down after them.
class Log : public TempHome {
 protected:
  void SetUp() override {
    TempHome::SetUp();
    // tm_year counts from 1900 and tm_mon from zero, so these fields print as the Date/Time line
    // that the first test expects.
    SetLogEnvironment({.now =
                           [] {
                             std::tm t{};
                             t.tm_year = 2026 - 1900;
                             t.tm_mon = 11;
                             t.tm_mday = 13;
                             t.tm_hour = 21;
                             t.tm_min = 5;
                             t.tm_sec = 9;
                             return t;
                           },
                       .adapters =
                           [] {
                             // 256ull << 20 and 1024ull << 20 are 256 MiB and 1 GiB, given in
                             // bytes.
                             return std::vector<GraphicsAdapter>{
                                 {"First Card", "1.2", 256ull << 20},
                                 {"Second Card", "3.4", 1024ull << 20}};
                           },
                       .compositionEnabled = [] { return true; }});
  }
  void TearDown() override {
    // An empty environment is set back before the home goes, so the fixed clock and adapters do
    // not leak into later tests.
    SetLogEnvironment({});
    TempHome::TearDown();
  }
};

TEST_F(Log, EntriesAppendWithTheirFullText) {
  WriteLogEntry("newer version needed");
  WriteLogEntry("nuvra corrupt 1");
  std::string log = ReadAll(LogFolder() + "/muravel_log.txt");
  // The expected line pairs the first adapter's caption and version with 1024 MB, which is the
  // second adapter's memory, not the first adapter's 256.
  std::string first =
      "----------------------------\r\n"
      "Date/Time: 12/13/26 21:05:09\r\n"
      "Message: newer version needed\r\n"
      "Video Card: First Card 1.2  - 1024 MB (DWM Enabled)\r\n"
      "*Muravel dll not loaded\r\n"
      "\r\n";
  EXPECT_EQ(log.substr(0, first.size()), first);
  // The two entries differ only in their message, so the log is twice the first entry, less 20
  // message bytes, plus 15: five bytes shorter than two whole copies.
  EXPECT_EQ(log.size(), 2 * first.size() - std::string("newer version needed").size() +
                            std::string("nuvra corrupt 1").size());
  EXPECT_NE(log.find("Message: nuvra corrupt 1\r\n", first.size()), std::string::npos);
}

TEST_F(Log, NoAdapterGivesEmptyTextsAndZero) {
  // An empty adapter list leaves the caption and version blank, hence the run of spaces before the
  // dash, and the memory 0; these flags give the Disabled composition text and the NDesk line in
  // place of the dll line.
  std::string entry = FormatLogEntry("m", std::tm{}, {}, false, true, false);
  EXPECT_NE(entry.find("\r\nVideo Card:    - 0 MB (DWM Disabled)\r\n*NDesk not found\r\n\r\n"),
            std::string::npos)
      << entry;
}

TEST_F(Log, ALinkInPlaceOfTheLogIsNotFollowed) {
  ASSERT_TRUE(MakeDirectories(LogFolder()).ok());
  std::string target = Path("elsewhere.txt");
  WriteAll(target, "keep");
  // The log's name is made a symbolic link to a file outside the log folder before any entry
  // exists; writing an entry must leave that file's text as it was.
  ASSERT_EQ(symlink(target.c_str(), (LogFolder() + "/muravel_log.txt").c_str()), 0);
  WriteLogEntry("No DWM");
  EXPECT_EQ(ReadAll(target), "keep");
}

TEST(DrmAdapters, ReadsCardsInOrderWithTheirMemory) {
  char pattern[] = "/tmp/nuvra-drm-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  std::string root = pattern;
  // Besides card0 and card1, a connector folder and a render node are made; only the two cards may
  // come back, with card0 listed before card1 even though card1 is made first.
  for (const char* card : {"card1", "card0", "card0-HDMI-A-1", "renderD128"}) {
    ASSERT_TRUE(MakeDirectories(root + "/" + card + "/device").ok());
  }
  WriteAll(root + "/card0/device/vendor", "0x1002\n");
  WriteAll(root + "/card0/device/device", "0x73bf\n");
  WriteAll(root + "/card0/device/mem_info_vram_total", "17163091968\n");
  auto adapters = DrmAdapters(root);
  ASSERT_EQ(adapters.size(), 2u);
  // card0 has vendor and device files, so its caption carries both ids and its memory comes from
  // mem_info_vram_total; card1 has no files and keeps its bare name.
  EXPECT_EQ(adapters[0].caption, "card0 (0x1002:0x73bf)");
  EXPECT_EQ(adapters[0].memoryBytes, 17163091968ull);
  EXPECT_EQ(adapters[1].caption, "card1");
  // mkdtemp has replaced the X's in pattern, so root names the folder made for this test, and it
  // is removed whole.
  EXPECT_EQ(std::system(("rm -rf '" + root + "'").c_str()), 0);
}

}  // namespace
}  // namespace mv::nuvra::testing
