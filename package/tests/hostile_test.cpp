// Damaged and hostile packages: each is a good package with one field changed. Every one must be
// refused cleanly, log what the user was told, and leave the disk outside the cache untouched.

#include <functional>

#include "package/diagnostic_log.h"
#include "package/extract.h"
#include "package/nuvra_control.h"
#include "package/reader.h"
#include "package/tests/fixtures.h"
#include "platform/base/known_folders.h"
#include "platform/base/paths.h"
#include "platform/base/text.h"

namespace mv::nuvra::testing {
namespace {

int CountingSink(const char*, const char*, int, void* context) {
  ++*static_cast<int*>(context);
  return 0;
}

// Finds the UTF-16 form of text in bytes (the name table's entries), after offset from.
size_t FindUtf16(const std::string& bytes, const std::string& text, size_t from) {
  std::string wide;
  for (char c : text) {
    wide.push_back(c);
    wide.push_back('\0');
  }
  return bytes.find(wide, from);
}

void ReplaceUtf16(std::string& bytes, size_t at, const std::string& text) {
  for (size_t i = 0; i < text.size(); ++i) {
    bytes[at + 2 * i] = text[i];
    bytes[at + 2 * i + 1] = '\0';
  }
}

struct HostileCase {
  const char* label;
  std::function<void(std::string&, const Layout&)> corrupt;
  int expectedCode;
  const char* logMessage;  // null: nothing logged
};

class Hostile : public TempHome {};

TEST_F(Hostile, EachDamagedFieldIsRefusedAndLeavesOtherFilesAlone) {
  int messages = 0;
  NuvraSetMessageSink(&CountingSink, &messages);
  SetLogEnvironment(
      {.now = [] { return std::tm{}; }, .adapters = [] { return std::vector<GraphicsAdapter>{}; }});

  // A hybrid package keeps its subfolder, whose name the traversal cases rewrite.
  std::string scene = WriteFile("src/scene.hybrid", Bytes(3000, 1));
  std::string picture = WriteFile("src/ab/zzzzzzzzz.png", Bytes(40, 2));
  std::string good = Path("good.nuvra");
  ASSERT_TRUE(BuildPackage(Request(good, scene + "|" + picture, WritePreview())).ok());
  const std::string original = ReadAll(good);
  const Layout layout = ReadLayout(original);

  // An extracted package of someone else, which no refusal may touch.
  std::string otherContent = WriteFile("other/clip.avi", Bytes(5000, 3));
  std::string other = Path("other.nuvra");
  ASSERT_TRUE(BuildPackage(Request(other, otherContent, WritePreview(), "Other")).ok());
  auto otherExtracted = ExtractPackage(other);
  ASSERT_TRUE(otherExtracted.ok());
  const auto otherCache = Snapshot(otherExtracted->folder);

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
         PutU32At(p, firstRecord + 4, U32At(p, firstRecord + 8) + 16);
       },
       kExtractNotPackage, nullptr},
      {"stored part not whole blocks",
       [&](std::string& p, const Layout&) {
         PutU32At(p, firstRecord + 4, U32At(p, firstRecord + 4) - 1);
       },
       kExtractNotPackage, nullptr},
      {"record past the end",
       [&](std::string& p, const Layout&) { PutU32At(p, firstRecord + 8, uint32_t(p.size())); },
       kExtractNotPackage, nullptr},
      {"folder leaves the package",
       [&](std::string& p, const Layout&) {
         ReplaceUtf16(p, FindUtf16(p, "ab\\", nameTable), "..\\");
       },
       kExtractNotPackage, nullptr},
      {"absolute file name",
       [&](std::string& p, const Layout&) {
         ReplaceUtf16(p, FindUtf16(p, "scene.hybrid", nameTable), "/tmp/evil.xx");
       },
       kExtractNotPackage, nullptr},
      {"header check mismatch",
       [](std::string& p, const Layout& l) { p[l.entry[0] + 4 + header::kDescription] ^= 1; },
       kExtractCorrupt, "nuvra corrupt 1"},
      {"required version 301",
       [](std::string& p, const Layout& l) {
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
    std::string logBefore = ReadAll(log);
    int messagesBefore = messages;
    auto outside = Snapshot(home_);

    auto extracted = ExtractPackage(bad);
    ASSERT_FALSE(extracted.ok());
    if (c.expectedCode == kExtractNotPackage) {
      EXPECT_NE(extracted.error().code, kExtractCorrupt);
      EXPECT_NE(extracted.error().code, kExtractNewerVersion);
    } else {
      EXPECT_EQ(extracted.error().code, c.expectedCode);
    }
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
    EXPECT_TRUE(Snapshot(otherExtracted->folder) == otherCache);
    EXPECT_FALSE(FileExists("/tmp/evil.xx"));
    // The reader's own steps never read past the file either (sanitizers watch this).
    auto reader = PackageReader::Open(bad);
    ASSERT_TRUE(reader.ok());
    (void)(*reader)->ReadTexts();
    (void)(*reader)->ReadRecords();
  }
  NuvraSetMessageSink(nullptr, nullptr);
  SetLogEnvironment({});
}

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
    PutU32At(bytes, layout.entry[0] + 4 + header::kPackagerVersion, 101);
    PutU32At(bytes, layout.checkBlock + 4 + 4, 0);
    WriteAll(package, bytes);
    auto extracted = ExtractPackage(package);
    EXPECT_EQ(extracted.ok(), c.extracts);
    if (!c.extracts) {
      EXPECT_EQ(extracted.error().code, kExtractCorrupt);
    }
  }
  NuvraSetMessageSink(nullptr, nullptr);
}

}  // namespace
}  // namespace mv::nuvra::testing
