// Packages of every kind, made by our builder, come back out of the cache byte for byte.

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include "package/crypto.h"
#include "package/extract.h"
#include "package/reader.h"
#include "package/tests/fixtures.h"
#include "platform/base/ini.h"
#include "platform/base/known_folders.h"
#include "platform/base/paths.h"
#include "platform/base/text.h"

namespace mv::nuvra::testing {
namespace {

struct ContentFile {
  std::string relative;  // below the content root
  size_t size;
  std::string expectedInPackage;  // where extraction puts it, relative to the package folder
};

struct KindCase {
  const char* label;
  std::vector<ContentFile> files;
  Kind kind;
  uint32_t requiredVersion;
};

class RoundTrip : public TempHome {
 protected:
  // Builds the case's files into a package and extracts it; checks every byte and the layout.
  void Check(const KindCase& c) {
    SCOPED_TRACE(c.label);
    std::string list;
    std::vector<std::string> sources;
    for (size_t i = 0; i < c.files.size(); ++i) {
      const ContentFile& f = c.files[i];
      std::string bytes = Bytes(f.size, uint32_t(i + 7));
      if (EndsWithNoCase(f.relative, ".so")) bytes = ReadAll(TEST_PLUGIN_PATH);
      sources.push_back(WriteFile(std::string("src/") + c.label + "/" + f.relative, bytes));
      list += (i ? "|" : "") + sources.back();
    }
    std::string package = Path(std::string(c.label) + ".nuvra");
    auto built = BuildPackage(Request(package, list, WritePreview()));
    ASSERT_TRUE(built.ok()) << built.error().message;

    auto reader = PackageReader::Open(package);
    ASSERT_TRUE(reader.ok());
    auto header = (*reader)->ReadHeader();
    ASSERT_TRUE(header.ok());
    EXPECT_EQ((*header)->mode(), int16_t(c.kind));
    EXPECT_EQ((*header)->requiredVersion(), c.requiredVersion);
    EXPECT_EQ((*header)->packagerVersion(), 300u);
    EXPECT_TRUE((*reader)->HeaderCheckMatches());
    auto records = (*reader)->ReadRecords();
    ASSERT_TRUE(records.ok()) << records.error().message;
    for (size_t i = 0; i < c.files.size(); ++i) {
      uint64_t size = ReadAll(sources[i]).size();
      uint64_t head = std::min<uint64_t>(size, kStoredPartLimit);
      EXPECT_EQ((**records)[i].storedLength, (head / 16 + 2) * 16) << c.files[i].relative;
      EXPECT_EQ((**records)[i].restLength(), size - head);
    }

    auto extracted = ExtractPackage(package);
    ASSERT_TRUE(extracted.ok()) << extracted.error().message;
    ASSERT_EQ(extracted->files.size(), c.files.size());
    for (size_t i = 0; i < c.files.size(); ++i) {
      EXPECT_EQ(extracted->files[i], extracted->folder + "/" + c.files[i].expectedInPackage);
      EXPECT_TRUE(ReadAll(extracted->files[i]) == ReadAll(sources[i]))
          << "content differs: " << c.files[i].relative;
    }
    EXPECT_EQ(extracted->main, extracted->files[0]);
    EXPECT_EQ(extracted->second, c.files.size() > 1 ? extracted->files[1] : "");
  }
};

TEST_F(RoundTrip, EveryKindExtractsByteForByte) {
  const KindCase cases[] = {
      {"video", {{"clip.avi", 5, "clip.avi"}}, Kind::kVideo, 101},
      {"video-2mib", {{"exact.wmv", 2097152, "exact.wmv"}}, Kind::kVideo, 101},
      {"video-2mib-plus-1", {{"over.mpg", 2097153, "over.mpg"}}, Kind::kVideo, 101},
      {"triggers",
       {{"day.nuvratriggers", 300, "day.nuvratriggers"}, {"media/clip.mpeg", 40000, "clip.mpeg"}},
       Kind::kTriggers,
       101},
      {"plugin",
       {{"plugin.so", 0, "plugin.so"},
        {"data/settings.txt", 17, "data/settings.txt"},
        {"data/deep/more.bin", 3000000, "data/deep/more.bin"}},
       Kind::kPlugin,
       101},
      {"hybrid",
       {{"scene.hybrid", 900, "scene.hybrid"},
        {"pictures/a.png", 16, "pictures/a.png"},
        {"pictures/night/b.png", 4097, "pictures/night/b.png"}},
       Kind::kHybrid,
       300},
      {"shortcut", {{"site.url", 64, "site.url"}}, Kind::kWebShortcut, 101},
      {"multi",
       {{"main.avi", 2097153, "main.avi"},
        {"a/notes.txt", 1, "notes.txt"},
        {"b/c/more.txt", 31, "more.txt"}},
       Kind::kVideo,
       101},
  };
  for (const KindCase& c : cases) Check(c);
}

std::string CacheValue(const std::string& folder, const char* key) {
  return ReadIniString(folder + "/cache.ini", "CacheInfo", key, "<missing>");
}

TEST_F(RoundTrip, CacheIsReusedOnlyWhileItHoldsThePackageWhole) {
  std::string content = WriteFile("clip.avi", Bytes(3000000, 1));
  std::string notes = WriteFile("notes.txt", Bytes(100, 2));
  std::string package = Path("p.nuvra");
  ASSERT_TRUE(BuildPackage(Request(package, content + "|" + notes, WritePreview())).ok());

  auto first = ExtractPackage(package);
  ASSERT_TRUE(first.ok()) << first.error().message;
  EXPECT_FALSE(first->reused);
  auto again = ExtractPackage(package);
  ASSERT_TRUE(again.ok());
  EXPECT_TRUE(again->reused);
  EXPECT_EQ(CacheValue(first->folder, "NuvraPath"), package);

  // A file of the wrong size (a write cut short, or a user's edit) makes the whole set rewritten.
  WriteAll(first->files[0], "short");
  auto mended = ExtractPackage(package);
  ASSERT_TRUE(mended.ok());
  EXPECT_FALSE(mended->reused);
  EXPECT_TRUE(ReadAll(mended->files[0]) == ReadAll(content));

  // A missing file, too.
  ASSERT_EQ(unlink(first->files[1].c_str()), 0);
  auto refilled = ExtractPackage(package);
  ASSERT_TRUE(refilled.ok());
  EXPECT_FALSE(refilled->reused);
  EXPECT_EQ(ReadAll(refilled->files[1]), ReadAll(notes));

  // A folder without its record (an extraction that stopped half way) is never trusted.
  ASSERT_EQ(unlink((first->folder + "/cache.ini").c_str()), 0);
  WriteAll(first->files[1], Bytes(100, 99));  // same size, other bytes
  auto rewritten = ExtractPackage(package);
  ASSERT_TRUE(rewritten.ok());
  EXPECT_FALSE(rewritten->reused);
  EXPECT_EQ(ReadAll(rewritten->files[1]), ReadAll(notes));

  // No temporary file is left beside the content.
  for (const auto& [name, bytes] : Snapshot(first->folder)) {
    EXPECT_NE(name.front(), '.') << name;
  }
  // The user's in-use entry names the folder.
  std::string users = ExtractedDataFolder() + "/cache.ini";
  auto keys = IniKeyNames(users, "CacheInUse");
  ASSERT_EQ(keys.size(), 1u);
  EXPECT_EQ(keys[0].rfind("User-", 0), 0u);
  EXPECT_EQ(ReadIniString(users, "CacheInUse", keys[0], "", 4096), first->folder);
}

// SIGKILL runs no clean-up: an extraction killed halfway through a large file must have made
// nothing but whole content files, and no record (the next call writes them all again).
TEST_F(RoundTrip, AKilledExtractionLeavesOnlyWholeFiles) {
  std::string notes = WriteFile("src/notes.txt", Bytes(1000, 2));
  std::string clip = WriteFile("src/clip.avi", Bytes(8 << 20, 1));
  std::string package = Path("p.nuvra");
  ASSERT_TRUE(BuildPackage(Request(package, notes + "|" + clip, WritePreview())).ok());
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    (void)ExtractPackage(package, [](uint64_t done, uint64_t) {
      if (done > (4u << 20)) raise(SIGKILL);  // inside the plain rest of clip.avi
    });
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status)) << "the extraction was not interrupted";

  std::string folder = ExtractedDataFolder() + "/" + PackageFolderName(HeaderOf(package));
  for (const auto& [name, bytes] : Snapshot(folder)) {
    EXPECT_EQ(name, "notes.txt") << "left behind: " << name << ", " << bytes.size() << " bytes";
  }
  auto extracted = ExtractPackage(package);
  ASSERT_TRUE(extracted.ok()) << extracted.error().message;
  EXPECT_FALSE(extracted->reused);
  EXPECT_TRUE(ReadAll(extracted->files[1]) == ReadAll(clip));
  EXPECT_EQ(Snapshot(folder).size(), 3u);  // the two files and the record
}

// Every stored part is known to decrypt before the first file is replaced.
TEST_F(RoundTrip, ADamagedLaterPartChangesNoFile) {
  std::string notes = WriteFile("src/notes.txt", Bytes(1000, 2));
  std::string clip = WriteFile("src/clip.avi", Bytes(5000, 1));
  std::string package = Path("p.nuvra");
  ASSERT_TRUE(BuildPackage(Request(package, clip + "|" + notes, WritePreview())).ok());
  auto first = ExtractPackage(package);
  ASSERT_TRUE(first.ok());
  ASSERT_EQ(unlink((first->folder + "/cache.ini").c_str()), 0);
  WriteAll(first->files[0], "edited");

  std::string bytes = ReadAll(package);
  StoredRecord second = (**(*PackageReader::Open(package))->ReadRecords())[1];
  bytes[second.storedOffset + second.storedLength - 1] ^= 0x5A;  // its padding no longer holds
  WriteAll(package, bytes);
  auto damaged = ExtractPackage(package);
  ASSERT_FALSE(damaged.ok());
  EXPECT_EQ(damaged.error().code, kExtractNotPackage);
  EXPECT_EQ(ReadAll(first->files[0]), "edited");
}

// The check that runs before any file is written must agree with the decryption itself, on
// parts of short lengths (where the zero vector stands before the first block) and on every
// one-byte damage to their last blocks, some of which still decrypt.
TEST(StoredParts, TheTailCheckAgreesWithDecryption) {
  const KeyPair keys{KeyFromText("the tests' first key"), KeyFromText("and their second")};
  int stillDecrypting = 0;
  for (size_t size : {0, 1, 15, 16, 17, 47, 100}) {
    const std::string stored = EncryptStoredPart(Bytes(size, uint32_t(size)), keys);
    const size_t tailSize = std::min(stored.size(), kStoredTailBytes);
    for (size_t back = 0; back <= tailSize; ++back) {  // 0: undamaged
      SCOPED_TRACE("size " + std::to_string(size) + ", byte " + std::to_string(back) + " back");
      std::string part = stored;
      if (back) part[part.size() - back] ^= 0x01;
      auto plain = DecryptStoredPart(part, kStoredEncrypted, keys);
      const bool decrypts = plain.ok() && !plain->empty();
      if (back && decrypts) ++stillDecrypting;
      std::string_view tail = std::string_view(part).substr(part.size() - tailSize);
      EXPECT_EQ(CheckStoredPartTail(tail, part.size(), kStoredEncrypted, keys).ok(), decrypts);
    }
  }
  EXPECT_GT(stillDecrypting, 0);
}

TEST_F(RoundTrip, FolderNameIsTheSafeNameAndIdentity) {
  std::string content = WriteFile("clip.avi", Bytes(10, 1));
  std::string package = Path("p.nuvra");
  ASSERT_TRUE(BuildPackage(Request(package, content, WritePreview(), " a:b\"c\"/d  ")).ok());
  auto extracted = ExtractPackage(package);
  ASSERT_TRUE(extracted.ok());
  HeaderBlock header = HeaderOf(package);
  std::string name(BaseName(extracted->folder));
  EXPECT_EQ(name, "a b c  d " + IdentityText(header.identity()));
  EXPECT_EQ(DirName(extracted->folder), ExtractedDataFolder());

  // 98 three-byte characters are 294 bytes: the name is cut at a whole character so that the
  // folder name, identity included, fits the file system's 255 bytes.
  std::string wide;
  for (int i = 0; i < 98; ++i) wide += "\u6f22";
  ASSERT_TRUE(BuildPackage(Request(package, content, WritePreview(), wide)).ok());
  auto long_ = ExtractPackage(package);
  ASSERT_TRUE(long_.ok()) << long_.error().message;
  std::string longName(BaseName(long_->folder));
  EXPECT_LE(longName.size(), 255u);
  EXPECT_EQ(longName.substr(longName.size() - 39),
            " " + IdentityText(HeaderOf(package).identity()));
  EXPECT_EQ(Utf8ToUtf16(longName).find(u'\uFFFD'), std::u16string::npos);
}

// Only the first 12 bytes of the magic block count, whatever length it claims; the notice block
// follows them.
TEST_F(RoundTrip, MagicBlockLengthAboveTwelveIsRead) {
  std::string content = WriteFile("clip.avi", Bytes(10, 1));
  std::string package = Path("p.nuvra");
  ASSERT_TRUE(BuildPackage(Request(package, content, WritePreview())).ok());
  std::string bytes = ReadAll(package);
  PutU32At(bytes, 0, 40);
  WriteAll(package, bytes);
  auto extracted = ExtractPackage(package);
  ASSERT_TRUE(extracted.ok()) << extracted.error().message;
  EXPECT_EQ(ReadAll(extracted->main), ReadAll(content));
}

TEST_F(RoundTrip, PlainVideoPassesThroughUntouched) {
  std::string video = WriteFile("film.WMV", "not a package at all");
  auto extracted = ExtractPackage(video);
  ASSERT_TRUE(extracted.ok());
  EXPECT_EQ(extracted->main, video);
  EXPECT_EQ(extracted->second, video);
  EXPECT_TRUE(Snapshot(ExtractedDataFolder()).empty());
}

}  // namespace
}  // namespace mv::nuvra::testing
