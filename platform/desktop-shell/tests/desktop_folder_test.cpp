// What the shell reads from the desktop folder without any window: desktop entries and their
// command lines, MIME types by file name, the order and look of the items, and which launchers
// may start their program.

#include "platform/desktop-shell/shell/desktop_folder.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "platform/base/testing/private_home.h"
#include "platform/desktop-shell/shell/desktop_entry.h"
#include "platform/desktop-shell/shell/mime_icons.h"

namespace mv::shell {
namespace {

using Arguments = std::vector<std::string>;

// Creates any missing parent folders, then sets the mode after writing, because the stream creates
// the file with the process's default permissions.
void Write(const std::string& path, const std::string& text, int mode = 0644) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream(path) << text;
  chmod(path.c_str(), static_cast<mode_t>(mode));
}

TEST(ExecLine, SplitsLikeTheDesktopEntryRulesAndDropsFieldCodes) {
  struct Case {
    const char* exec;
    Arguments expected;
  };
  // Field codes vanish even inside an argument ("--name=%c" keeps "--name="), "%%" leaves one
  // percent sign, a backslash inside quotes escapes the next character, and shell characters such
  // as ";" and "|" stay plain arguments.
  const Case cases[] = {
      {"/usr/bin/app %U", {"/usr/bin/app"}},
      {"app --name=%c -x %f", {"app", "--name=", "-x"}},
      {R"("/opt/my app/run" "a b" c)", {"/opt/my app/run", "a b", "c"}},
      {R"(app "say \"hi\"" "\$HOME")", {"app", "say \"hi\"", "$HOME"}},
      {R"(app "" x)", {"app", "", "x"}},
      {"app 100%%  %i", {"app", "100%"}},
      {"app; rm -rf ~ | cat", {"app;", "rm", "-rf", "~", "|", "cat"}},
  };
  for (const Case& c : cases) {
    auto arguments = SplitExec(c.exec);
    ASSERT_TRUE(arguments) << c.exec << ": " << arguments.error().message;
    EXPECT_EQ(*arguments, c.expected) << c.exec;
  }
  // Fails on an unclosed quote, on a line with no words, on a line of field codes only and on an
  // empty program name.
  for (const char* bad : {"\"unterminated", "", "   ", "%U %F", "\"\" app"}) {
    EXPECT_FALSE(SplitExec(bad)) << "[" << bad << "]";
  }
}

TEST(ExecLine, OpeningAFilePutsItWhereTheFileCodesStandAsOneArgument) {
  // Quotes, a dollar sign, a semicolon and a space in the file name must all reach the program
  // unchanged inside one argument.
  const std::string file = "/home/u/My \"Files\"/$x; rm *.nuvra";
  // A file code standing alone becomes the file, one joined to text ("--file=%f") is replaced in
  // place, "%i" is dropped and a line without any file code gets no file added.
  const std::pair<const char*, Arguments> cases[] = {
      {R"("/opt/my app/open" %f)", {"/opt/my app/open", file}},
      {"open %U --now %i 100%%", {"open", file, "--now", "100%"}},
      {"open --file=%f", {"open", "--file=" + file}},
      {"open", {"open"}},
  };
  for (const auto& [exec, expected] : cases) {
    auto arguments = SplitExec(exec, &file);
    ASSERT_TRUE(arguments) << exec;
    EXPECT_EQ(*arguments, expected) << exec;
  }
}

// Name[de] must not replace Name, the spaces around the Icon value are trimmed, and the Exec of
// the later action group must not replace the main one.
TEST(DesktopEntryFile, ReadsOnlyTheMainGroupWithKeyFileEscapes) {
  // Four backslashes in the file are one in the argument: the key-file escape first, then the
  // command line's own quoting.
  auto entry = ParseDesktopEntry(
      "# a comment\n"
      "[Desktop Entry]\n"
      "Type=Application\n"
      "Name=My\\sEditor\n"
      "Name[de]=Mein Editor\n"
      "Icon = accessories-text-editor \n"
      "Exec=edit \"C:\\\\\\\\dir\" %F\n"
      "[Desktop Action new]\n"
      "Exec=edit --new\n"
      "Name=New Window\n");
  ASSERT_TRUE(entry) << entry.error().message;
  EXPECT_EQ(entry->type, "Application");
  EXPECT_EQ(entry->name, "My Editor");
  EXPECT_EQ(entry->icon, "accessories-text-editor");
  EXPECT_FALSE(entry->hidden);
  auto arguments = SplitExec(entry->exec);
  ASSERT_TRUE(arguments);
  EXPECT_EQ(*arguments, (Arguments{"edit", "C:\\dir"}));

  // A file without a [Desktop Entry] group is refused, while Hidden=true is still read from an
  // otherwise empty entry.
  EXPECT_FALSE(ParseDesktopEntry("[Other]\nExec=x\n")) << "not a desktop entry";
  EXPECT_TRUE(ParseDesktopEntry("[Desktop Entry]\nHidden=true\n")->hidden);
}

class MimeDatabase : public ::testing::Test {
 protected:
  void SetUp() override {
    // The "broken line" without fields must be skipped without failing the load, and the third
    // field "cs" on the "*.C" line makes that pattern case-sensitive.
    Write(home_.Folder("data") + "/mime/globs2",
          "# weight:type:glob\n"
          "50:application/x-compressed-tar:*.tar.gz\n"
          "50:application/gzip:*.gz\n"
          "80:text/x-readme:README*\n"
          "50:image/png:*.png\n"
          "50:text/x-makefile:makefile\n"
          "50:text/x-csrc:*.c\n"
          "50:text/x-c++src:*.C:cs\n"
          "broken line\n");
    Write(home_.Folder("data") + "/mime/icons", "image/png:my-png-icon\n");
    Write(home_.Folder("data") + "/mime/generic-icons", "image/png:image-x-generic\n");
    mime_ = MimeIcons::Load({home_.Folder("data")});
  }
  testing::PrivateHome home_;
  MimeIcons mime_;
};

TEST_F(MimeDatabase, TheBestPatternDecidesTheType) {
  // "README.png" matches both the weight-80 "README*" and the weight-50 "*.png", and the higher
  // weight wins; "backup.tar.gz" matches both gzip patterns at equal weight, and the longer one
  // wins.
  const std::pair<const char*, const char*> cases[] = {
      {"backup.tar.gz", "application/x-compressed-tar"},  // the longer pattern
      {"notes.GZ", "application/gzip"},                   // without regard to case
      {"README.png", "text/x-readme"},                    // the higher weight
      {"Makefile", "text/x-makefile"},                    // a whole name
      {"main.c", "text/x-csrc"},
      {"main.C", "text/x-c++src"},  // a case-sensitive pattern
      {"plain", ""},
  };
  for (const auto& [name, type] : cases) EXPECT_EQ(mime_.TypeOf(name), type) << name;
  // The expected order is the icons file's name, then one made from the type with the slash
  // replaced by a dash, then the generic-icons name.
  EXPECT_EQ(mime_.IconsFor("image/png"),
            (Arguments{"my-png-icon", "image-png", "image-x-generic"}));
}

TEST_F(MimeDatabase, TheFolderListsItsItemsFoldersFirstThenByName) {
  std::string desktop = home_.Folder("home") + "/Desktop";
  std::filesystem::create_directories(desktop + "/Zeta");
  Write(desktop + "/shot.png", "");
  Write(desktop + "/.hidden", "");
  Write(desktop + "/b.desktop",
        "[Desktop Entry]\nType=Application\nName=Browser\nIcon=web-browser\nExec=x\n");
  Write(desktop + "/gone.desktop", "[Desktop Entry]\nType=Application\nHidden=true\nExec=x\n");
  Write(desktop + "/alpha.desktop", "[Desktop Entry]\nType=Link\nURL=http://example.org\n");
  std::vector<DesktopItem> items = ReadDesktopFolder(desktop, mime_);
  std::vector<std::string> labels;
  for (const DesktopItem& item : items) labels.push_back(item.label);
  // Folders come first, then items by label without regard to case; "Browser" is the entry's Name,
  // "alpha" is the file name without its suffix, and the dot file and the Hidden entry are left
  // out.
  EXPECT_EQ(labels, (Arguments{"Zeta", "alpha", "Browser", "shot.png"}));
  ASSERT_EQ(items.size(), 4u);
  EXPECT_TRUE(items[0].folder);
  EXPECT_FALSE(items[1].launcher) << "a link starts no program";
  EXPECT_TRUE(items[2].launcher);
  EXPECT_EQ(items[2].icons.front(), "web-browser");
  EXPECT_EQ(items[3].icons.front(), "my-png-icon");
  // A missing folder gives an empty list, not a failure.
  EXPECT_TRUE(ReadDesktopFolder(desktop + "/missing", mime_).empty());
}

// A pipe named like a launcher would hold the shell forever once it began to read it.
TEST_F(MimeDatabase, APipeNamedLikeALauncherIsNeverRead) {
  std::string desktop = home_.Folder("home") + "/Desktop";
  std::filesystem::create_directories(desktop);
  // A named pipe blocks any reader until a writer opens it, so the listing must not open it to
  // read the entry.
  ASSERT_EQ(mkfifo((desktop + "/pipe.desktop").c_str(), 0700), 0);
  std::vector<DesktopItem> items = ReadDesktopFolder(desktop, mime_);
  ASSERT_EQ(items.size(), 1u);
  EXPECT_FALSE(items[0].launcher);
  EXPECT_FALSE(LauncherCommand(desktop + "/pipe.desktop"));
}

TEST(Launchers, StartOnlyWhenTrustedAndNameAnAbsoluteProgram) {
  testing::PrivateHome home;
  std::string bin = home.root() + "/bin";
  Write(bin + "/tool", "#!/bin/sh\n", 0755);
  // The "relative" PATH entry must be passed over when the bare program name "tool" is looked up.
  setenv("PATH", ("relative:" + bin + ":/usr/bin:/bin").c_str(), 1);
  const std::string entry =
      "[Desktop Entry]\nType=Application\nExec=tool %F --flag\nPath=" + home.root() + "\n";
  struct Case {
    int mode;
    bool starts;
  };
  // The user's own file must be marked executable, and nobody else may be able to change it.
  for (const Case& c : {Case{0700, true}, Case{0755, true}, Case{0644, false}, Case{0775, false},
                        Case{0757, false}}) {
    std::string path = home.root() + "/l" + std::to_string(c.mode) + ".desktop";
    Write(path, entry, c.mode);
    auto command = LauncherCommand(path);
    EXPECT_EQ(static_cast<bool>(command), c.starts) << std::oct << c.mode;
    if (command) {
      // "%F" is dropped and the program name is resolved through PATH to the absolute path; the
      // working folder comes from the Path key.
      EXPECT_EQ(command->arguments, (Arguments{bin + "/tool", "--flag"}));
      EXPECT_EQ(command->folder, home.root());
    }
  }
  Write(home.root() + "/rel.desktop", "[Desktop Entry]\nType=Application\nExec=./tool\n", 0700);
  Write(home.root() + "/none.desktop", "[Desktop Entry]\nType=Application\nExec=no-such\n", 0700);
  // A relative program and a name found nowhere on PATH are refused, even in a file with mode
  // 0700.
  EXPECT_FALSE(LauncherCommand(home.root() + "/rel.desktop")) << "a relative program";
  EXPECT_FALSE(LauncherCommand(home.root() + "/none.desktop")) << "not in PATH";
}

}  // namespace
}  // namespace mv::shell
