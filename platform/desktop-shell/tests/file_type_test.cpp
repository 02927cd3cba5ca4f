// The package file type as other desktops and ours read it: the files the registration writes,
// checked with the freedesktop tools and our own readers, and what "open" resolves through them.

#include "platform/desktop-shell/client/file_type.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/base/known_folders.h"
#include "platform/base/testing/private_home.h"
#include "platform/desktop-shell/client/shell_client.h"
#include "platform/desktop-shell/shell/mime_icons.h"
#include "platform/windowing/tests/child_process.h"

namespace mv {
namespace {

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The desktop entry passes desktop-file-validate without a word (skipped where it is missing).
void ExpectValidEntry(const std::string& entry) {
  const std::string validator = "/usr/bin/desktop-file-validate";
  if (!std::filesystem::exists(validator)) return;
  mv::testing::ChildProcess check(validator, {entry},
                                  mv::testing::ChildProcess::Output::kStdoutAndStderr);
  EXPECT_EQ(check.ReadLine(20000).value_or(""), "") << "desktop-file-validate is satisfied";
  EXPECT_EQ(check.Wait(20000), 0);
}

TEST(PackageFileType, RegistersTypeEntryAndDefaultAndOpenFindsTheOpener) {
  mv::testing::PrivateHome home("file-type-test");
  // Characters that Exec quoting reserves, in the opener's own path.
  std::string opener = home.root() + "/My Apps/Nuvra $Tasks`\".exe";
  std::filesystem::create_directories(home.root() + "/My Apps");
  std::ofstream(opener) << "#!/bin/sh\nprintf '%s' \"$1\" > \"$0.out\"\n";
  chmod(opener.c_str(), 0755);
  std::string list = ConfigHome() + "/mimeapps.list";
  std::ofstream(list) << "# mine\n[Default Applications]\ntext/plain=editor.desktop\n";

  ASSERT_TRUE(RegisterPackageFileType(opener));
  std::string entry = DataHome() + "/applications/NuvraTasks.desktop";
  ExpectValidEntry(entry);
  EXPECT_NE(ReadFile(entry).find("NoDisplay=true"), std::string::npos);
  auto types = shell::MimeIcons::Load({DataHome()});
  for (const char* name : {"X.NUVRA", "forest.nuvra", "Sea.Nuvra"}) {
    EXPECT_EQ(types.TypeOf(name), kPackageMimeType) << name;
  }
  EXPECT_NE(ReadFile(DataHome() + "/mime/magic").find(std::string("\x0c\0\0\0HV\\Nuvra\\06", 15)),
            std::string::npos)
      << "the package's leading bytes";
  std::string file = home.root() + "/Some Folder/Forest Rain.NUVRA";
  auto command = OpenCommandFor(file);
  ASSERT_TRUE(command) << command.error().message;
  EXPECT_EQ(*command, (std::vector<std::string>{opener, file}));
  // The open verb on the package itself: the opener gets it, whatever the caller's arguments.
  std::filesystem::create_directories(home.root() + "/Some Folder");
  std::ofstream(file) << "package";
  auto started = ShellExecute(HWND(), "open", file, {"--ignored"}, "", 1);
  ASSERT_TRUE(started) << started.error().message;
  for (int i = 0; i < 500 && ReadFile(opener + ".out").empty(); ++i) usleep(10000);
  EXPECT_EQ(ReadFile(opener + ".out"), file);

  ASSERT_TRUE(UnregisterPackageFileType());
  EXPECT_FALSE(OpenCommandFor(file));
  EXPECT_FALSE(std::filesystem::exists(entry));
  EXPECT_EQ(shell::MimeIcons::Load({DataHome()}).TypeOf("X.NUVRA"), "");
  std::string left = ReadFile(list);
  EXPECT_NE(left.find("# mine"), std::string::npos) << left;
  EXPECT_NE(left.find("text/plain=editor.desktop"), std::string::npos) << left;
  EXPECT_EQ(left.find("nuvra"), std::string::npos) << left;
}

TEST(PackageFileType, RefusesARelativeOpenerAndWritesNothing) {
  mv::testing::PrivateHome home("file-type-test");
  EXPECT_FALSE(RegisterPackageFileType("NuvraTasks.exe"));
  EXPECT_FALSE(std::filesystem::exists(DataHome() + "/mime"));
  EXPECT_FALSE(std::filesystem::exists(ConfigHome() + "/mimeapps.list"));
}

}  // namespace
}  // namespace mv
