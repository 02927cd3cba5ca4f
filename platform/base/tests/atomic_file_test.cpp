/*
 * Checks that AtomicFile replaces a file only when Commit runs. A writer killed by SIGKILL, or an
 * AtomicFile dropped without Commit, must leave the previous contents. With the unnamed temporary,
 * such a writer must also leave no extra name in the folder. Each test gets its own folder from
 * mkdtemp in SetUp, and TearDown removes it with rm -rf. Listing reads that folder, so a stray
 * temporary shows up as an extra name.
 */
#include "platform/base/atomic_file.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <vector>

#include "platform/base/paths.h"

namespace mv {
namespace {

class AtomicFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/mvatomic-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    folder_ = pattern;
  }
  void TearDown() override { std::system(("rm -rf '" + folder_ + "'").c_str()); }

  // Returns the sorted entry names without "." and "..", or an empty list if the folder cannot be
  // opened.
  std::vector<std::string> Listing() const {
    std::vector<std::string> names;
    DIR* dir = opendir(folder_.c_str());
    while (dirent* entry = dir ? readdir(dir) : nullptr) {
      std::string name = entry->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    if (dir) closedir(dir);
    std::sort(names.begin(), names.end());
    return names;
  }

  std::string folder_;
};

using Temporary = AtomicFile::Temporary;

// SIGKILL runs no destructor: whatever the writer made on disk stays unless the design makes
// nothing that could stay.
TEST_F(AtomicFileTest, AKilledWriterLeavesThePreviousFileAndNoTemporary) {
  const std::string path = folder_ + "/settings.ini";
  // Both temporary kinds use the same path, so the second pass starts by overwriting the "next"
  // left by the first.
  for (Temporary temporary : {Temporary::kUnnamedWherePossible, Temporary::kNamed}) {
    SCOPED_TRACE(temporary == Temporary::kNamed ? "named" : "unnamed");
    ASSERT_TRUE(WriteFileAtomically(path, "previous").ok());
    pid_t child = fork();
    ASSERT_GE(child, 0);
    // The child writes 1 MiB (1 << 20 = 1048576 bytes) and kills itself before Commit, so no
    // destructor or cleanup of its own runs.
    if (child == 0) {
      auto file = AtomicFile::Create(path, temporary);
      if (file) (void)file->Write(std::string(1 << 20, 'x'));
      raise(SIGKILL);
      _exit(1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // Makes sure the child died of SIGKILL rather than reaching _exit(1).
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    EXPECT_EQ(ReadWholeFile(path).value_or(""), "previous");
    if (temporary == Temporary::kUnnamedWherePossible) {
      EXPECT_EQ(Listing(), std::vector<std::string>{"settings.ini"});
    }

    // The next write of the same file clears what a dead writer left.
    auto next = AtomicFile::Create(path, temporary);
    ASSERT_TRUE(next.ok()) << next.error().message;
    ASSERT_TRUE(next->Write("next").ok());
    ASSERT_TRUE(next->Commit(false).ok());
    EXPECT_EQ(ReadWholeFile(path).value_or(""), "next");
    EXPECT_EQ(Listing(), std::vector<std::string>{"settings.ini"});
  }
}

TEST_F(AtomicFileTest, OnlyCommitReplacesAndTheModeIsKept) {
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
    EXPECT_EQ(Listing(), std::vector<std::string>{"secret"});
  }
  ASSERT_TRUE(WriteFileAtomically(path, "new").ok());
  struct stat info {};
  ASSERT_EQ(stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  // Create fails when the parent folder does not exist.
  EXPECT_FALSE(AtomicFile::Create(folder_ + "/missing/file").ok());
}

}  // namespace
}  // namespace mv
