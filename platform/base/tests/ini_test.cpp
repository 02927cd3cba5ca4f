#include "platform/base/ini.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

#include "platform/base/paths.h"
#include "platform/base/text.h"

namespace mv {
namespace {

class IniFile : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/ini_test.XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    folder_ = pattern;
    path_ = folder_ + "/test.ini";
  }
  void TearDown() override { std::system(("rm -rf '" + folder_ + "'").c_str()); }

  void Write(std::string_view bytes) { ASSERT_TRUE(WriteFileAtomically(path_, bytes).ok()); }
  std::string Contents() { return ReadWholeFile(path_).value_or(std::string("<missing>")); }

  std::string folder_;
  std::string path_;
};

TEST_F(IniFile, ReadsWithTheRulesOfPrivateProfileFiles) {
  Write(
      "; a comment=not a key\r\n"
      "[Settings]\r\n"
      "  Name  =  padded value  \r\n"
      "Quoted=\"in quotes\"\r\n"
      "Single='single'\r\n"
      "Unmatched=\"open\r\n"
      "Empty=\r\n"
      "Dup=first\r\n"
      "dup=second\r\n"
      "no equals sign here\r\n"
      "Number=  -42abc\r\n"
      "Plus=+7\r\n"
      "Letters=abc\r\n"
      "Long=0123456789\r\n"
      "Umlaut=\xC3\xA4\xC3\xA4\r\n"
      "[\xC3\x84rger]\r\n"
      "x=1\r\n");
  struct Case {
    std::string_view section, key, expected;
    size_t capacity = 256;
  };
  const Case cases[] = {
      {"settings", "NAME", "padded value"},
      {"Settings", "Quoted", "in quotes"},
      {"Settings", "Single", "single"},
      {"Settings", "Unmatched", "\"open"},
      {"Settings", "Empty", ""},
      {"Settings", "DUP", "first"},
      {"Settings", "no equals sign here", "default"},
      {"Settings", "; a comment", "default"},
      {"Settings", "Missing", "default"},
      {"Missing", "Name", "default"},
      {"Settings", "Long", "01234", 6},
      {"Settings", "Long", "", 1},
      {"Settings", "Umlaut", "\xC3\xA4", 4},  // cut back to a whole character
      {"\xC3\xA4RGER", "X", "1"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ReadIniString(path_, c.section, c.key, "default", c.capacity), c.expected)
        << c.section << "/" << c.key << " capacity " << c.capacity;
  }
  EXPECT_EQ(ReadIniString(path_, "Settings", "Missing", "trailing  "), "trailing");
  EXPECT_EQ(ReadIniString(folder_ + "/absent.ini", "Settings", "Name", "default"), "default");

  EXPECT_EQ(ReadIniInt(path_, "Settings", "Number", 5), -42);
  EXPECT_EQ(ReadIniInt(path_, "Settings", "Plus", 5), 7);
  EXPECT_EQ(ReadIniInt(path_, "Settings", "Letters", 5), 0);
  EXPECT_EQ(ReadIniInt(path_, "Settings", "Empty", 5), 5);
  EXPECT_EQ(ReadIniInt(path_, "Settings", "Missing", 5), 5);
  EXPECT_EQ(ReadIniInt(folder_ + "/absent.ini", "Settings", "Number", 5), 5);

  EXPECT_EQ(IniSectionNames(path_), (std::vector<std::string>{"Settings", "\xC3\x84rger"}));
  EXPECT_EQ(IniKeyNames(path_, "SETTINGS"),
            (std::vector<std::string>{"Name", "Quoted", "Single", "Unmatched", "Empty", "Dup",
                                      "Number", "Plus", "Letters", "Long", "Umlaut"}));
}

TEST_F(IniFile, ReadsAndKeepsUtf16Files) {
  std::u16string text = u"[Strings]\r\n1=Datei \u00f6ffnen\r\n2=\u65e5\u672c\r\n";
  std::string bytes = "\xFF\xFE";
  for (char16_t c : text) {
    bytes += static_cast<char>(c & 0xFF);
    bytes += static_cast<char>(c >> 8);
  }
  Write(bytes);
  EXPECT_EQ(ReadIniString(path_, "strings", "1", ""),
            "Datei \xC3\xB6"
            "ffnen");
  ASSERT_TRUE(WriteIniString(path_, "Strings", "3", "drei").ok());
  std::string written = Contents();
  ASSERT_EQ(written.substr(0, 2), "\xFF\xFE");
  EXPECT_EQ(Utf16LeBytesToText(written), text + u"3=drei\r\n");
}

TEST_F(IniFile, WritesChangeOnlyWhatTheyMust) {
  Write(
      "; keep me\n"
      "[A]\n"
      "Key=old\n"
      "stray line\n"
      "key=duplicate\n"
      "\n"
      "[B]\n"
      "Other=1\n");
  ASSERT_TRUE(WriteIniString(path_, "a", "KEY", "new").ok());
  ASSERT_TRUE(WriteIniString(path_, "A", "Added", "2").ok());
  ASSERT_TRUE(WriteIniString(path_, "C", "Fresh", "3").ok());
  EXPECT_EQ(Contents(),
            "; keep me\n[A]\nKey=new\nstray line\nkey=duplicate\nAdded=2\n\n[B]\nOther=1\n"
            "[C]\nFresh=3\n");

  // Deleting a key removes its duplicates too, so none comes back.
  ASSERT_TRUE(WriteIniString(path_, "A", "key", std::nullopt).ok());
  EXPECT_EQ(ReadIniString(path_, "A", "Key", "gone"), "gone");
  ASSERT_TRUE(DeleteIniSection(path_, "b").ok());
  EXPECT_EQ(IniSectionNames(path_), (std::vector<std::string>{"A", "C"}));
  EXPECT_EQ(ReadIniString(path_, "B", "Other", "gone"), "gone");
  EXPECT_EQ(ReadIniString(path_, "A", "Added", ""), "2");

  // Outside text must not be able to add keys or sections.
  EXPECT_FALSE(WriteIniString(path_, "A", "Key", "x\r\n[Evil]\r\nk=v").ok());
  EXPECT_FALSE(WriteIniString(path_, "A", "k=v", "x").ok());
  EXPECT_FALSE(WriteIniString(path_, "A]\n[B", "k", "x").ok());
  EXPECT_FALSE(IniDocument::Parse(Contents()).HasSection("Evil"));

  // A new file is created.
  std::string fresh = folder_ + "/fresh.ini";
  ASSERT_TRUE(WriteIniString(fresh, "S", "K", "V").ok());
  EXPECT_EQ(ReadIniString(fresh, "s", "k", ""), "V");
}

TEST_F(IniFile, StructValuesCarryACheckByte) {
  std::string bytes("\x01\xFF\x10\x00", 4);
  ASSERT_TRUE(WriteIniStruct(path_, "CacheInfo", "LastLoaded", bytes).ok());
  EXPECT_EQ(ReadIniString(path_, "CacheInfo", "LastLoaded", ""), "01FF100010");
  EXPECT_EQ(ReadIniStruct(path_, "CacheInfo", "LastLoaded", 4), bytes);
  EXPECT_EQ(ReadIniStruct(path_, "CacheInfo", "LastLoaded", 3), std::nullopt);
  ASSERT_TRUE(WriteIniString(path_, "CacheInfo", "LastLoaded", "01FF100011").ok());
  EXPECT_EQ(ReadIniStruct(path_, "CacheInfo", "LastLoaded", 4), std::nullopt);
}

// Writers in several processes and threads at once: each write is a read-change-replace of the
// whole file, so without the lock some keys would be lost; readers must never see half a file.
TEST_F(IniFile, ConcurrentWritersLoseNothing) {
  constexpr int kPerWriter = 60;
  auto writeKeys = [this](const std::string& prefix) {
    for (int i = 0; i < kPerWriter; ++i) {
      if (!WriteIniString(path_, "S", prefix + std::to_string(i), "v").ok()) return false;
    }
    return true;
  };
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) _exit(writeKeys("p") ? 0 : 1);
  std::thread thread([&] { EXPECT_TRUE(writeKeys("t")); });
  bool sawTornFile = false;
  for (int i = 0; i < 200; ++i) {
    std::string bytes = Contents();
    if (bytes != "<missing>" && !bytes.empty() && bytes.back() != '\n') sawTornFile = true;
  }
  EXPECT_TRUE(writeKeys("m"));
  thread.join();
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_FALSE(sawTornFile);
  EXPECT_EQ(IniKeyNames(path_, "S").size(), 3u * kPerWriter);
}

}  // namespace
}  // namespace mv
