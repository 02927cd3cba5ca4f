#include "platform/base/ini.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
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

std::string Utf16LeBytes(std::u16string_view text) {
  std::string bytes;
  for (char16_t c : text) {
    bytes += static_cast<char>(c & 0xFF);
    bytes += static_cast<char>(c >> 8);
  }
  return bytes;
}

// A rewrite keeps every unit it did not change, even those no text can hold: a lone surrogate
// and an odd byte at the end.
TEST_F(IniFile, ReadsAndKeepsUtf16Files) {
  std::u16string text = u"[Strings]\r\n1=Datei \u00f6ffnen\r\n2=\u65e5\u672c\r\n";
  std::u16string lone = u"; half a pair: \xD800\r\n";
  Write("\xFF\xFE" + Utf16LeBytes(lone) + Utf16LeBytes(text) + "\x41");
  EXPECT_EQ(ReadIniString(path_, "strings", "1", ""),
            "Datei \xC3\xB6"
            "ffnen");
  ASSERT_TRUE(WriteIniString(path_, "Strings", "3", "drei").ok());
  EXPECT_EQ(Contents(), "\xFF\xFE" + Utf16LeBytes(lone) + Utf16LeBytes(text) +
                            Utf16LeBytes(u"3=drei\r\n") + "\x41");
}

// Each line keeps its own line end, whichever of CR LF, LF or a lone CR it is; a lone CR ends
// a line too.
TEST_F(IniFile, LineEndsAreKeptAsTheyAre) {
  struct Case {
    std::string_view before, after;
  };
  const Case cases[] = {
      {"[A]\rKey=1\rOther=2\r", "[A]\rKey=new\rOther=2\r"},
      {"[A]\rOther=2", "[A]\rOther=2\rKey=new\r"},
      {"; x\n[A]\r\nOther=2\r[B]\nb=1\n", "; x\n[A]\r\nOther=2\rKey=new\n[B]\nb=1\n"},
      {"[A]\r\r\nKey=1\r\n", "[A]\r\r\nKey=new\r\n"},
  };
  for (const Case& c : cases) {
    Write(c.before);
    EXPECT_EQ(ReadIniString(path_, "A", "Other", "2"), "2") << c.before;
    ASSERT_TRUE(WriteIniString(path_, "A", "Key", "new").ok());
    EXPECT_EQ(Contents(), c.after) << c.before;
  }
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

// Sections of one name read and change as one: the first occurrence of a key wins, a new key
// goes into the first of them, a deletion takes every occurrence.
TEST(IniDocument, SectionsOfOneNameActAsOne) {
  IniDocument document = IniDocument::Parse("[A]\nx=1\n\n[B]\ny=2\n[a]\nX=shadowed\nz=3\n");
  EXPECT_EQ(document.Get("A", "x"), "1");
  EXPECT_EQ(document.Get("a", "Z"), "3");
  EXPECT_EQ(document.KeyNames("a"), (std::vector<std::string>{"x", "z"}));
  EXPECT_EQ(document.SectionNames(), (std::vector<std::string>{"A", "B"}));

  ASSERT_TRUE(document.Set("a", "Z", "4").ok());
  ASSERT_TRUE(document.Set("A", "new", "5").ok());
  ASSERT_TRUE(document.Set("B", "y2", "6").ok());
  EXPECT_EQ(document.Serialize(), "[A]\nx=1\nnew=5\n\n[B]\ny=2\ny2=6\n[a]\nX=shadowed\nz=4\n");
  EXPECT_EQ(document.Get("A", "NEW"), "5");

  ASSERT_TRUE(document.Set("A", "x", std::nullopt).ok());
  EXPECT_EQ(document.Get("A", "x"), std::nullopt);
  EXPECT_EQ(document.Get("b", "y2"), "6");
  document.DeleteSection("a");
  EXPECT_EQ(document.Serialize(), "[B]\ny=2\ny2=6\n");
  EXPECT_FALSE(document.HasSection("A"));
  ASSERT_TRUE(document.Set("A", "back", "7").ok());
  EXPECT_EQ(document.Serialize(), "[B]\ny=2\ny2=6\n[A]\nback=7\n");
  EXPECT_EQ(document.Get("a", "back"), "7");

  // A section that grows long along the way still finds every key.
  for (int k = 0; k < 40; ++k) {
    ASSERT_TRUE(document.Set("B", "k" + std::to_string(k), std::to_string(k)).ok());
  }
  for (int k = 0; k < 40; ++k)
    EXPECT_EQ(document.Get("b", "K" + std::to_string(k)), std::to_string(k));
  EXPECT_EQ(document.KeyNames("B").size(), 42u);
}

// Settings files arrive in downloaded packages, so one may hold a million blank lines. Reading
// it must cost its lines once, not once per look-up: the layered-animation reader asks for about
// a thousand keys, most of them in sections that do not exist.
TEST(IniDocument, LookUpsDoNotWalkTheFile) {
  constexpr uint64_t kBlankLines = 20000;
  constexpr uint64_t kLines = kBlankLines + 7;
  std::string text = "[Hybrid]\r\nBaseTimer=30\r\n";
  for (uint64_t i = 0; i < kBlankLines; ++i) text += "\r\n";
  text += "[Layer7]\r\nX=5\r\n[hybrid]\r\nBaseTimer=1\r\nLate=2\r\n";

  const uint64_t before = IniLinesExaminedForTesting();
  const IniDocument document = IniDocument::Parse(text);
  int found = 0;
  for (int layer = 1; layer <= 50; ++layer) {
    const std::string section = "Layer" + std::to_string(layer);
    for (int key = 0; key < 20; ++key) {
      found += document.Get(section, key == 0 ? "X" : "Key" + std::to_string(key)).has_value();
    }
    found += document.HasSection(section);
    found += static_cast<int>(document.KeyNames(section).size());
  }
  EXPECT_EQ(found, 3);
  // The first occurrence wins, in whichever section of that name it stands.
  EXPECT_EQ(document.Get("HYBRID", "basetimer"), "30");
  EXPECT_EQ(document.Get("Hybrid", "Late"), "2");
  // A few passes over the file, not one per look-up.
  EXPECT_LE(IniLinesExaminedForTesting() - before, 3 * kLines);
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

// A count kept in the file: each edit reads it and writes it plus one. Without one lock around
// the read and the write, two editors read the same count and an increment is lost.
TEST_F(IniFile, LockedEditsReadAndWriteAsOneStep) {
  constexpr int kPerEditor = 40;
  auto increment = [this](int times) {
    for (int i = 0; i < times; ++i) {
      Expected<void> edited = EditIniFile(path_, [](IniDocument& document) {
        const int count = std::stoi(document.Get("S", "Count").value_or("0"));
        const std::string next = std::to_string(count + 1);
        return document.Set("S", "Count", next);
      });
      if (!edited.ok()) return false;
    }
    return true;
  };
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) _exit(increment(kPerEditor) ? 0 : 1);
  std::thread thread([&] { EXPECT_TRUE(increment(kPerEditor)); });
  EXPECT_TRUE(increment(kPerEditor));
  thread.join();
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(ReadIniInt(path_, "S", "Count", -1), 3 * kPerEditor);

  // A failed change writes nothing.
  Expected<void> refused = EditIniFile(path_, [](IniDocument& document) -> Expected<void> {
    document.DeleteSection("S");
    return Error{1, "changed my mind"};
  });
  EXPECT_FALSE(refused.ok());
  EXPECT_EQ(ReadIniInt(path_, "S", "Count", -1), 3 * kPerEditor);
}

TEST_F(IniFile, LockedEditReplacesAPlantedLinkWithoutFollowingIt) {
  const std::string elsewhere = folder_ + "/elsewhere.ini";
  ASSERT_TRUE(WriteFileAtomically(elsewhere, "[Secret]\nKey=kept\n").ok());
  ASSERT_EQ(symlink(elsewhere.c_str(), path_.c_str()), 0);
  ASSERT_TRUE(
      EditIniFile(path_, [](IniDocument& document) { return document.Set("S", "K", "v"); }).ok());
  struct stat info {};
  ASSERT_EQ(lstat(path_.c_str(), &info), 0);
  EXPECT_TRUE(S_ISREG(info.st_mode));
  EXPECT_EQ(Contents().find("Secret"), std::string::npos);
  EXPECT_EQ(ReadWholeFile(elsewhere).value_or(""), "[Secret]\nKey=kept\n");
}

}  // namespace
}  // namespace mv
