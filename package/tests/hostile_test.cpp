// Damaged and hostile packages: each is a good package with one field changed. Every one must be
// refused cleanly, log what the user was told, and leave the disk outside the cache untouched.

#include <filesystem>
#include <functional>

#include "package/diagnostic_log.h"
#include "package/extract.h"
#include "package/names.h"
#include "package/nuvra_control.h"
#include "package/reader.h"
#include "package/tests/fixtures.h"
#include "platform/base/known_folders.h"
#include "platform/base/paths.h"
#include "platform/base/testing/memory_growth.h"
#include "platform/base/text.h"

namespace mv::nuvra::testing {
namespace {

// Counts each message the library shows through the sink and answers 0.
int CountingSink(const char*, const char*, int, void* context) {
  ++*static_cast<int*>(context);
  return 0;
}

// Finds the UTF-16 form of text in bytes (the name table's entries), after offset from.
size_t FindUtf16(const std::string& bytes, const std::string& text, size_t from) {
  // Builds UTF-16LE by putting a zero byte after each char, which matches the table only for ASCII
  // text.
  std::string wide;
  for (char c : text) {
    wide.push_back(c);
    wide.push_back('\0');
  }
  return bytes.find(wide, from);
}

// Overwrites units in place and leaves the name's length field alone, so text must be no longer
// than the name it replaces.
void ReplaceUtf16(std::string& bytes, size_t at, const std::string& text) {
  for (size_t i = 0; i < text.size(); ++i) {
    bytes[at + 2 * i] = text[i];
    bytes[at + 2 * i + 1] = '\0';
  }
}

// One damaged variant of the good package: a label for the trace, a corruption applied to a copy
// of its bytes, the refusal code expected, and the log message, if any.
struct HostileCase {
  const char* label;
  std::function<void(std::string&, const Layout&)> corrupt;
  int expectedCode;
  const char* logMessage;  // null: nothing logged
};

class Hostile : public TempHome {};

// Counts folders at every depth below root. Errors go to error rather than throwing, and a root
// that cannot be read counts as 0.
size_t FolderCount(const std::string& root) {
  size_t count = 0;
  std::error_code error;
  for (auto it = std::filesystem::recursive_directory_iterator(root, error);
       it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
    if (it->is_directory(error)) ++count;
  }
  return count;
}

TEST_F(Hostile, EachDamagedFieldIsRefusedAndLeavesOtherFilesAlone) {
  int messages = 0;
  NuvraSetMessageSink(&CountingSink, &messages);
  // Supplies the log writer with a zero time and an empty list of graphics adapters.
  SetLogEnvironment(
      {.now = [] { return std::tm{}; }, .adapters = [] { return std::vector<GraphicsAdapter>{}; }});

  // A hybrid package keeps its subfolder, whose name the traversal cases rewrite.
  std::string scene = WriteFile("src/scene.hybrid", Bytes(3000, 1));
  // The picture sits in folder "ab", whose name the traversal case rewrites to "..\" of the same
  // length.
  std::string picture = WriteFile("src/ab/zzzzzzzzz.png", Bytes(40, 2));
  std::string good = Path("good.nuvra");
  ASSERT_TRUE(BuildPackage(Request(good, scene + "|" + picture, WritePreview())).ok());
  const std::string original = ReadAll(good);
  // Every case corrupts a fresh copy of original and reads offsets from this one layout, so each
  // corruption can assume an untouched package.
  const Layout layout = ReadLayout(original);

  // An extracted package of someone else, which no refusal may touch.
  std::string otherContent = WriteFile("other/clip.avi", Bytes(5000, 3));
  std::string other = Path("other.nuvra");
  ASSERT_TRUE(BuildPackage(Request(other, otherContent, WritePreview(), "Other")).ok());
  // The other package's extracted folder is snapshotted here and compared after every case.
  auto otherExtracted = ExtractPackage(other);
  ASSERT_TRUE(otherExtracted.ok());
  const auto otherCache = Snapshot(otherExtracted->folder);

  // Name tables that a builder of ours never writes; each replaces the package's own.
  auto names = [](std::vector<std::pair<std::u16string, std::u16string>> entries) {
    // Each names(...) case swaps in a whole new table listing exactly the given entries, with the
    // file count set to their number.
    return [entries](std::string& p, const Layout&) {
      ReplaceNameTable(p, NameTable(entries), uint32_t(entries.size()));
    };
  };
  std::u16string deep;
  for (int i = 0; i < 2000; ++i) deep += u"d\\";

  // These are data offsets, 4 bytes past each length field. The file count is the second word of
  // the file table. The case labels treat firstRecord+4 as the stored part's size and
  // firstRecord+8 as the total.
  const uint32_t nameTable = layout.entry[7] + 4;
  const uint32_t fileTable = layout.entry[6] + 4;
  const uint32_t firstRecord = layout.firstRecord;
  const HostileCase cases[] = {
      {"magic", [](std::string& p, const Layout&) { p[6] = 'X'; }, kExtractNotPackage, nullptr},
      {"header length above the limit",
       [](std::string& p, const Layout& l) { PutU32At(p, l.entry[0], 0x0FA00001); },
       kExtractNotPackage, nullptr},
      {"directory offset past the end",
       [](std::string& p, const Layout& l) {
         // Directory entry 6 holds the file table's offset; this points it 8 bytes beyond the
         // file's end.
         PutU32At(p, l.directory + 4 + 6 * 4, uint32_t(p.size() + 8));
       },
       kExtractNotPackage, nullptr},
      {"file count above the names",
       [&](std::string& p, const Layout&) { PutU32At(p, fileTable + 4, 3); }, kExtractNotPackage,
       nullptr},
      {"file count huge",
       [&](std::string& p, const Layout&) { PutU32At(p, fileTable + 4, 0x40000000); },
       kExtractNotPackage, nullptr},
      {"file count zero", [&](std::string& p, const Layout&) { PutU32At(p, fileTable + 4, 0); },
       kExtractNotPackage, nullptr},
      {"name block past its table",
       [&](std::string& p, const Layout&) { PutU32At(p, nameTable, 0x7FFF); }, kExtractNotPackage,
       nullptr},
      {"stored part above total",
       [&](std::string& p, const Layout&) {
         // Makes the stored part 16 bytes larger than the record's total.
         PutU32At(p, firstRecord + 4, U32At(p, firstRecord + 8) + 16);
       },
       kExtractNotPackage, nullptr},
      {"stored part not whole blocks",
       [&](std::string& p, const Layout&) {
         // Taking one byte off the stored size leaves it short of a whole number of blocks.
         PutU32At(p, firstRecord + 4, U32At(p, firstRecord + 4) - 1);
       },
       kExtractNotPackage, nullptr},
      {"record past the end",
       [&](std::string& p, const Layout&) { PutU32At(p, firstRecord + 8, uint32_t(p.size())); },
       kExtractNotPackage, nullptr},
      {"folder leaves the package",
       [&](std::string& p, const Layout&) {
         // "ab\" and "..\" have the same length, so every length field stays valid and only the
         // name rules can refuse it.
         ReplaceUtf16(p, FindUtf16(p, "ab\\", nameTable), "..\\");
       },
       kExtractNotPackage, nullptr},
      {"absolute file name",
       [&](std::string& p, const Layout&) {
         // "scene.hybrid" and "/tmp/evil.xx" are both 12 units long; after each case the test
         // checks that /tmp/evil.xx was never created.
         ReplaceUtf16(p, FindUtf16(p, "scene.hybrid", nameTable), "/tmp/evil.xx");
       },
       kExtractNotPackage, nullptr},
      {"terminal commands in a name",
       names({{u"\\", u"scene.hybrid"}, {u"\\", u"a\x1b]2;pwned\x07.png"}}), kExtractNotPackage,
       nullptr},
      {"a C1 control in a folder", names({{u"\\", u"scene.hybrid"}, {u"a\u009b2J\\", u"b.png"}}),
       kExtractNotPackage, nullptr},
      {"two files of one name", names({{u"\\", u"scene.hybrid"}, {u"\\", u"scene.hybrid"}}),
       kExtractNotPackage, nullptr},
      {"two names equal without regard to case",
       names({{u"\\", u"Scene.hybrid"}, {u"\\", u"sCENE.HYBRID"}}), kExtractNotPackage, nullptr},
      {"a file where another has a folder", names({{u"\\", u"ab"}, {u"AB\\", u"x.png"}}),
       kExtractNotPackage, nullptr},
      {"folders nested two thousand deep", names({{u"\\", u"scene.hybrid"}, {deep, u"x.png"}}),
       kExtractNotPackage, nullptr},
      {"header check mismatch",
       [](std::string& p, const Layout& l) { p[l.entry[0] + 4 + header::kDescription] ^= 1; },
       kExtractCorrupt, "nuvra corrupt 1"},
      {"required version 301",
       [](std::string& p, const Layout& l) {
         // RestampCheck follows, so the check still matches and only the version rule can refuse
         // this package.
         PutU32At(p, l.entry[0] + 4 + header::kRequiredVersion, 301);
         RestampCheck(p);
       },
       kExtractNewerVersion, "newer version needed"},
  };

  std::string log = LogFolder() + "/muravel_log.txt";
  for (const HostileCase& c : cases) {
    SCOPED_TRACE(c.label);
    std::string bad = Path("bad.nuvra");
    std::string bytes = original;
    c.corrupt(bytes, layout);
    WriteAll(bad, bytes);
    // The log, the message count, the whole home and the folder count are all taken before the
    // extraction, then compared after it.
    std::string logBefore = ReadAll(log);
    int messagesBefore = messages;
    auto outside = Snapshot(home_);
    size_t folders = FolderCount(ExtractedDataFolder());

    auto extracted = ExtractPackage(bad);
    ASSERT_FALSE(extracted.ok());
    // For structural damage any code passes except the two that have their own message; only the
    // corrupt and newer-version cases must match exactly.
    if (c.expectedCode == kExtractNotPackage) {
      EXPECT_NE(extracted.error().code, kExtractCorrupt);
      EXPECT_NE(extracted.error().code, kExtractNewerVersion);
    } else {
      EXPECT_EQ(extracted.error().code, c.expectedCode);
    }
    // Only what this case appended is examined; that relies on the log only growing.
    std::string logAdded = ReadAll(log).substr(logBefore.size());
    if (c.logMessage) {
      EXPECT_NE(logAdded.find(std::string("Message: ") + c.logMessage + "\r\n"), std::string::npos);
      EXPECT_EQ(messages, messagesBefore + 1);
    } else {
      EXPECT_EQ(logAdded, "");
      EXPECT_EQ(messages, messagesBefore);
    }
    // Outside the cache, nothing but the log and the in-use record changed.
    auto after = Snapshot(home_);
    // Package folders below the extraction root, and the root's own record, may change.
    auto strip = [&](std::vector<std::pair<std::string, std::string>> files) {
      // Ignores the log file, any file at the extraction root whose name starts with cache.ini,
      // and any package folder whose name contains " {". Every other file in the home must stay
      // byte for byte the same.
      std::erase_if(files, [](const auto& f) {
        const std::string root = "data/Halvorne/Nuvra/";
        if (f.first == "state/Halvorne/muravel_log.txt") return true;
        if (f.first.rfind(root, 0) != 0) return false;
        std::string rest = f.first.substr(root.size());
        size_t slash = rest.find('/');
        return rest.rfind("cache.ini", 0) == 0 ||
               (slash != std::string::npos &&
                rest.substr(0, slash).find(" {") != std::string::npos);
      });
      return files;
    };
    EXPECT_TRUE(strip(after) == strip(outside));
    EXPECT_EQ(FolderCount(ExtractedDataFolder()), folders) << "a refused package made folders";
    EXPECT_TRUE(Snapshot(otherExtracted->folder) == otherCache);
    EXPECT_FALSE(FileExists("/tmp/evil.xx"));
    // The reader's own steps never read past the file either (sanitizers watch this).
    auto reader = PackageReader::Open(bad);
    ASSERT_TRUE(reader.ok());
    (void)(*reader)->ReadTexts();
    (void)(*reader)->ReadRecords();
  }
  // Clears the sink, which points at messages on this test's stack, and restores the default log
  // environment.
  NuvraSetMessageSink(nullptr, nullptr);
  SetLogEnvironment({});
}

// Two million names of one zero unit each (24 MB): refused at the first, with the table read in
// one piece rather than two reads per name, and no entry kept per name.
TEST_F(Hostile, ATableOfEmptyNamesIsRefusedAtItsFirstEntry) {
  std::string content = WriteFile("clip.avi", Bytes(100, 4));
  std::string package = Path("p.nuvra");
  ASSERT_TRUE(BuildPackage(Request(package, content, WritePreview())).ok());
  std::string bytes = ReadAll(package);
  constexpr uint32_t kFiles = 2'000'000;
  // An empty name is a length field of 2 (just the terminator) followed by that terminator: 6
  // bytes. Two blocks per file make 12 bytes a file, 24,000,000 for two million files.
  std::string emptyName("\x02\0\0\0\0\0", 6);
  std::string table;
  table.reserve(size_t{kFiles} * 12);
  for (uint32_t i = 0; i < 2 * kFiles; ++i) table += emptyName;
  ReplaceNameTable(bytes, table, kFiles);
  WriteAll(package, bytes);

  // The lambda answers true only when the reader opens and then refuses the file table.
  auto run = mv::testing::MeasureInChild([&] {
    auto reader = PackageReader::Open(package);
    return reader.ok() && !(*reader)->ReadFileTable().ok();
  });
  // The growth limit checked below, 48 << 20 bytes, is 48 MiB: about twice the 24,000,000-byte
  // table.
  EXPECT_TRUE(run.ok) << "the table was accepted";
#if !defined(MURAVEL_SANITIZED)
  // The address sanitizer's red zones and quarantine make any memory figure meaningless.
  EXPECT_LT(run.growthBytes, 48 << 20);
#endif
}

// The rules every content name meets, in the reader and in the builder alike.
TEST(ContentNames, OnlyNamesThatExtractionMayCreatePass) {
  // deepest has exactly kMaxContentDepth levels and passes, while one more level fails. Five
  // 200-unit folders give 1000 + 5 separators, so a 19-unit name makes a 1024-unit path that
  // passes and a 20-unit name one of 1025 that fails.
  std::u16string deepest, longest;
  for (size_t i = 0; i < kMaxContentDepth; ++i) deepest += u"d\\";
  for (int i = 0; i < 5; ++i) longest += std::u16string(200, u'n') + u"\\";
  struct Case {
    std::u16string folder, name;
    bool passes;
    const char* path = nullptr;  // what it becomes, where that matters
  } cases[] = {
      {u"\\", u"clip.avi", true, "clip.avi"},
      {u"\\images\\sub\\", u"\u00e4.png", true, "images/sub/\u00e4.png"},
      {u"", u"x", true, "x"},
      {deepest, u"x", true},
      {deepest + u"d\\", u"x", false},
      {u"\\", std::u16string(255, u'n'), true},
      {u"\\", std::u16string(256, u'n'), false},
      {longest, std::u16string(19, u'n'), true},
      {longest, std::u16string(20, u'n'), false},
      {u"\\", u"", false},
      {u"..\\", u"x", false},
      {u"a\\..\\..\\", u"x", false},
      {u"C:\\", u"x", false},
      {u"\\", u"a\\b", false},
      {u"\\", u"a/b", false},
      {u"\\", u"tab\there", false},
      {u"\\", u"del\x7f", false},
      {u"csi\u009b\\", u"x", false},
      {u"\\", u"CACHE.INI", false},
      {u"sub\\", u"cache.ini", true},
  };
  // "CACHE.INI" at the top is refused while "cache.ini" in a subfolder passes: only the top-level
  // name clashes with the cache's record, whatever its case.
  for (const Case& c : cases) {
    SCOPED_TRACE(Utf16ToUtf8(c.folder) + "|" + Utf16ToUtf8(c.name));
    // Backslash folders become '/'-joined paths with the leading backslash dropped; an empty
    // folder and "\" both mean the top.
    auto path = ContentPath(c.folder, c.name);
    ASSERT_EQ(path.ok(), c.passes) << (path ? *path : path.error().message);
    if (c.path) {
      EXPECT_EQ(*path, c.path);
    }
  }
  // Names that differ only in case clash, and so does a file that has the same name as another
  // entry's folder ("a" beside "a/x"). "ab" beside "a/x" does not clash.
  EXPECT_TRUE(CheckDistinctContentPaths({"a/x", "b/x", "ab"}).ok());
  EXPECT_FALSE(CheckDistinctContentPaths({"a/x", "A/X"}).ok());
  EXPECT_FALSE(CheckDistinctContentPaths({"a/x", "a"}).ok());
  // ESC, the C1 control U+009B and DEL each become '?'; the other characters, ä included, are
  // kept.
  EXPECT_EQ(PrintableText("a\x1b[2J\u009b\u00e4\x7f"), "a?[2J?\u00e4?");
}

// Requiring version 300 still extracts, whereas the damaged-field test shows 301 is refused.
TEST_F(Hostile, VersionThreeHundredIsStillPlayed) {
  std::string content = WriteFile("clip.avi", Bytes(100, 4));
  std::string package = Path("p.nuvra");
  auto request = Request(package, content, WritePreview());
  request.minimumVersion = 300;
  ASSERT_TRUE(BuildPackage(request).ok());
  HeaderBlock header = HeaderOf(package);
  EXPECT_EQ(header.requiredVersion(), 300u);
  EXPECT_TRUE(ExtractPackage(package).ok());
}

// Each cut leaves a prefix of a good package, and every prefix must be refused, whichever block it
// ends in.
TEST_F(Hostile, TruncatedPackagesFailAtEveryLength) {
  std::string content = WriteFile("clip.avi", Bytes(2100000, 5));
  std::string package = Path("p.nuvra");
  ASSERT_TRUE(BuildPackage(Request(package, content, WritePreview())).ok());
  std::string bytes = ReadAll(package);
  Layout layout = ReadLayout(bytes);
  // Cut inside each item: magic, notice, header, preview, name table, record head, stored part,
  // plain rest, and one byte short of the end.
  for (size_t cut :
       {size_t(3), size_t(20), size_t(layout.entry[0] + 100), size_t(layout.entry[1] + 10),
        size_t(layout.entry[7] + 6), size_t(layout.firstRecord + 6),
        size_t(layout.firstRecord + 500), bytes.size() - 1}) {
    SCOPED_TRACE(cut);
    // WriteAll truncates, so each cut is written over the previous one rather than added to it.
    WriteAll(package, bytes.substr(0, cut));
    EXPECT_FALSE(ExtractPackage(package).ok());
  }
}

}  // namespace
}  // namespace mv::nuvra::testing

namespace mv::nuvra::testing {
namespace {

// Old packages (version 101 and below) carry no header check, except plug-in packages, which are
// always checked as if they were version 102.
TEST_F(Hostile, OnlyOldNonPluginPackagesGoUnchecked) {
  // A sink that shows nothing, answers 0 and ignores its null context.
  NuvraSetMessageSink([](const char*, const char*, int, void*) { return 0; }, nullptr);
  struct Case {
    std::string content;
    bool extracts;
  };
  const Case cases[] = {
      {WriteFile("v/clip.avi", Bytes(100, 1)), true},
      {WriteFile("g/plugin.so", ReadAll(TEST_PLUGIN_PATH)), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.content);
    std::string package = Path("old.nuvra");
    ASSERT_TRUE(BuildPackage(Request(package, c.content, WritePreview())).ok());
    std::string bytes = ReadAll(package);
    Layout layout = ReadLayout(bytes);
    // Marks the package as made by packager version 101 and zeroes its stored check, so it
    // extracts only if it is exempt from the check.
    PutU32At(bytes, layout.entry[0] + 4 + header::kPackagerVersion, 101);
    PutU32At(bytes, layout.checkBlock + 4 + 4, 0);
    WriteAll(package, bytes);
    auto extracted = ExtractPackage(package);
    EXPECT_EQ(extracted.ok(), c.extracts);
    if (!c.extracts) {
      // The plug-in package is checked anyway, and the zeroed check is reported as corruption.
      EXPECT_EQ(extracted.error().code, kExtractCorrupt);
    }
  }
  NuvraSetMessageSink(nullptr, nullptr);
}

}  // namespace
}  // namespace mv::nuvra::testing
