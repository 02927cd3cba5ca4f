/*
 * Checks the path helpers: splitting and joining at slashes, refusing names that could leave a
 * folder, refusing joins through symbolic links, finding files without regard to case, atomic
 * whole-file writes, and known folders taken from XDG variables. Tests that touch disk use
 * TempFolderTest, which makes a fresh folder under /tmp in SetUp and removes it with rm -rf in
 * TearDown. Listing gives the sorted names in such a folder, so a stray temporary left by
 * AtomicFile shows up as an extra name.
 */
#include "platform/base/paths.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <vector>

#include "platform/base/atomic_file.h"
#include "platform/base/known_folders.h"

namespace mv {
namespace {

class TempFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/mvbase-XXXXXX";
    folder_ = mkdtemp(pattern);
  }
  void TearDown() override { std::system(("rm -rf '" + folder_ + "'").c_str()); }
  std::string folder_;
};

TEST(Paths, SplitAndJoinAtSlashes) {
  EXPECT_EQ(ToSlashes("data\\sub\\a.png"), "data/sub/a.png");
  EXPECT_EQ(BaseName("/a/b/c.txt"), "c.txt");
  EXPECT_EQ(BaseName("c.txt"), "c.txt");
  EXPECT_EQ(DirName("/a/b/c.txt"), "/a/b");
  // A file at the root keeps "/" as its folder, while a bare name has an empty one.
  EXPECT_EQ(DirName("/c.txt"), "/");
  EXPECT_EQ(DirName("c.txt"), "");
  // The slash at the join is not doubled: "/a/" and "/b" give "/a/b", not "/a//b".
  EXPECT_EQ(JoinPath("/a/", "/b"), "/a/b");
  EXPECT_EQ(JoinPath("/a", "b/c"), "/a/b/c");
}

TEST(Paths, OnlyPlainRelativeNamesAreAccepted) {
  struct Case {
    const char* name;
    bool ok;
  } cases[] = {
      {"a.png", true},   {"sub/a.png", true},  {"sub\\a.png", true},   {"..", false},
      {"../x", false},   {"a/../../x", false}, {"/etc/passwd", false}, {"", false},
      {"a//b", false},   {"./a", false},       {"C:\\x", false},       {"a\\..\\..\\b", false},
      {"..a/b..", true},
  };
  for (const Case& c : cases) EXPECT_EQ(PlainRelativePath(c.name).ok(), c.ok) << c.name;
}

TEST_F(TempFolderTest, JoinInsideRefusesLinks) {
  // A link inside the folder points out to /etc. JoinInside refuses both a path through the link
  // and the link itself, yet accepts a path to entries that do not exist yet.
  ASSERT_EQ(symlink("/etc", (folder_ + "/link").c_str()), 0);
  EXPECT_FALSE(JoinInside(folder_, "link/passwd").ok());
  EXPECT_FALSE(JoinInside(folder_, "link").ok());
  auto fine = JoinInside(folder_, "new/file.txt");
  ASSERT_TRUE(fine.ok());
  EXPECT_EQ(*fine, folder_ + "/new/file.txt");
}

TEST_F(TempFolderTest, FindsFilesWithoutRegardToCase) {
  ASSERT_TRUE(WriteFileAtomically(folder_ + "/MuraCore.DLL", "x").ok());
  // The match comes back spelled as on disk, whatever case was asked for.
  EXPECT_EQ(FindFileNoCase(folder_, "muracore.dll"), folder_ + "/MuraCore.DLL");
  EXPECT_EQ(FindFileNoCase(folder_, "MuraCore.DLL"), folder_ + "/MuraCore.DLL");
  EXPECT_FALSE(FindFileNoCase(folder_, "other.dll").has_value());
}

TEST_F(TempFolderTest, AtomicWritesReplaceWholeFilesAndLeaveNoTemporaries) {
  std::string path = folder_ + "/file";
  ASSERT_TRUE(WriteFileAtomically(path, "first").ok());
  ASSERT_TRUE(WriteFileAtomically(path, "second").ok());
  EXPECT_EQ(ReadWholeFile(path).value_or(""), "second");
  // With a second argument of 3, smaller than the 6 bytes of "second", the read fails instead of
  // returning part of the file.
  EXPECT_FALSE(ReadWholeFile(path, 3).ok());
  EXPECT_FALSE(WriteFileAtomically(folder_ + "/missing/file", "x").ok());
  // The folder must hold exactly one entry, so neither the two writes nor the failed one left a
  // temporary behind.
  EXPECT_EQ(std::system(("test $(ls '" + folder_ + "' | wc -l) -eq 1").c_str()), 0);
}

// The names in a folder, sorted.
std::vector<std::string> Listing(const std::string& folder) {
  std::vector<std::string> names;
  DIR* dir = opendir(folder.c_str());
  while (dirent* entry = dir ? readdir(dir) : nullptr) {
    std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  if (dir) closedir(dir);
  std::sort(names.begin(), names.end());
  return names;
}

using Temporary = AtomicFile::Temporary;

// SIGKILL runs no destructor: whatever the writer made on disk stays unless the design makes
// nothing that could stay.
TEST_F(TempFolderTest, AKilledWriterLeavesThePreviousFileAndNoTemporary) {
  const std::string path = folder_ + "/settings.ini";
  for (Temporary temporary : {Temporary::kUnnamedWherePossible, Temporary::kNamed}) {
    SCOPED_TRACE(temporary == Temporary::kNamed ? "named" : "unnamed");
    ASSERT_TRUE(WriteFileAtomically(path, "previous").ok());
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      auto file = AtomicFile::Create(path, temporary);
      // The child writes 1 MiB and kills itself before Commit, so none of its cleanup runs.
      if (file) (void)file->Write(std::string(1 << 20, 'x'));
      raise(SIGKILL);
      _exit(1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    EXPECT_EQ(ReadWholeFile(path).value_or(""), "previous");
    // Only the unnamed kind is listed exactly here; a named leftover must be cleared by the Create
    // on the next lines.
    if (temporary == Temporary::kUnnamedWherePossible) {
      EXPECT_EQ(Listing(folder_), std::vector<std::string>{"settings.ini"});
    }

    // The next write of the same file clears what a dead writer left.
    auto next = AtomicFile::Create(path, temporary);
    ASSERT_TRUE(next.ok()) << next.error().message;
    ASSERT_TRUE(next->Write("next").ok());
    ASSERT_TRUE(next->Commit(false).ok());
    EXPECT_EQ(ReadWholeFile(path).value_or(""), "next");
    EXPECT_EQ(Listing(folder_), std::vector<std::string>{"settings.ini"});
  }
}

TEST_F(TempFolderTest, OnlyCommitReplacesAndTheModeIsKept) {
  const std::string path = folder_ + "/secret";
  ASSERT_TRUE(WriteFileAtomically(path, "old").ok());
  ASSERT_EQ(chmod(path.c_str(), 0600), 0);
  for (Temporary temporary : {Temporary::kUnnamedWherePossible, Temporary::kNamed}) {
    {
      auto abandoned = AtomicFile::Create(path, temporary);
      ASSERT_TRUE(abandoned.ok());
      ASSERT_TRUE(abandoned->Write("never seen").ok());
    }
    EXPECT_EQ(ReadWholeFile(path).value_or(""), "old");
    EXPECT_EQ(Listing(folder_), std::vector<std::string>{"secret"});
  }
  ASSERT_TRUE(WriteFileAtomically(path, "new").ok());
  struct stat info {};
  ASSERT_EQ(stat(path.c_str(), &info), 0);
  // The replacement keeps the 0600 mode set on the file it replaced.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_FALSE(AtomicFile::Create(folder_ + "/missing/file").ok());
}

TEST_F(TempFolderTest, KnownFoldersFollowTheXdgVariables) {
  setenv("XDG_DATA_HOME", folder_.c_str(), 1);
  setenv("XDG_CONFIG_HOME", (folder_ + "/config").c_str(), 1);
  // A relative XDG_STATE_HOME is ignored, so LogFolder falls back to HOME followed by
  // .local/state.
  setenv("XDG_STATE_HOME", "relative/ignored", 1);
  setenv("HOME", "/home/someone", 1);
  // Fixed subfolders are appended to the XDG base: data for the extracted folder, config for the
  // hive.
  EXPECT_EQ(ExtractedDataFolder(), folder_ + "/Halvorne/Nuvra");
  EXPECT_EQ(HiveFolder(), folder_ + "/config/Halvorne/hive");
  EXPECT_EQ(LogFolder(), "/home/someone/.local/state/Halvorne");
  ASSERT_TRUE(MakeDirectories(folder_ + "/config").ok());
  ASSERT_TRUE(
      WriteFileAtomically(folder_ + "/config/user-dirs.dirs", "XDG_PICTURES_DIR=\"$HOME/Bilder\"\n")
          .ok());
  // Unsetting the variable makes the pictures folder come from the file just written.
  unsetenv("XDG_PICTURES_DIR");
  EXPECT_EQ(PicturesFolder(), "/home/someone/Bilder");
  // With no entry in the file, the documents folder falls back to HOME/Documents.
  EXPECT_EQ(DocumentsFolder(), "/home/someone/Documents");
}

}  // namespace
}  // namespace mv
