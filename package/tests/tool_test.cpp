// The nuvra tool as a new user meets it: every mistake gets one clear line and a failing status.

#include <sys/wait.h>

#include <cstdio>

#include "common/store/settings_store.h"
#include "package/extract.h"
#include "package/keys.h"
#include "package/tests/fixtures.h"
#include "platform/base/known_folders.h"
#include "platform/base/paths.h"
#include "platform/media/picture.h"

namespace mv::nuvra::testing {
namespace {

// Outcome of one run of the tool: its exit status, or -1 when popen failed or the process did not
// exit normally, with all it wrote to stdout and stderr.
struct ToolRun {
  int status = -1;
  std::string out;
  std::string err;
};

class Tool : public TempHome {
 protected:
  // Runs the built nuvra tool through the shell with the arguments pasted in as given, so callers
  // wrap paths in Q; stdout is read through the pipe until it closes, and stderr goes to a file
  // that is read afterwards.
  ToolRun Nuvra(const std::string& arguments) {
    std::string err = Path("stderr.txt");
    // The redirection truncates stderr.txt, so err only ever holds this run's messages.
    std::string command =
        "'" + std::string(MURAVEL_APP_DIR) + "/nuvra' " + arguments + " 2>'" + err + "'";
    ToolRun run;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return run;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) run.out.append(buffer, n);
    // pclose waits for the child only after stdout has been drained, so a tool writing more than
    // the pipe holds does not block.
    int status = pclose(pipe);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.err = ReadAll(err);
    return run;
  }
  static std::string Q(const std::string& path) { return "'" + path + "'"; }
};

TEST_F(Tool, MistakesGiveOneLineAndFailure) {
  std::string clip = WriteFile("clip.avi", Bytes(100, 1));
  std::string notPicture = WriteFile("notes.png", "just text");
  std::string preview = WritePreview();
  ASSERT_TRUE(MakeDirectories(Path("folder")).ok());
  struct Case {
    std::string arguments;
    std::string expected;  // in the one line on stderr
  };
  // Each mistake must fail, name the problem, write exactly one line and start with the tool's
  // name.
  const Case cases[] = {
      {"info " + Q(Path("missing.nuvra")), "No such file or directory"},
      {"extract " + Q(Path("missing.nuvra")), "no such file"},
      {"info " + Q(clip), "not a package"},
      {"extract " + Q(clip + ".txt"), "no such file"},
      {"preview " + Q(clip) + " " + Q(Path("o.png")), "not a package"},
      {"build -o " + Q(Path("folder")) + " --name N --preview " + Q(preview) + " " + Q(clip),
       "The output path is a folder"},
      {"build -o " + Q(Path("o.nuvra")) + " --name N --preview " + Q(notPicture) + " " + Q(clip),
       "could not be read as a picture"},
      {"build -o " + Q(Path("o.nuvra")) + " --name N --preview " + Q(Path("none.png")) + " " +
           Q(clip),
       "no such preview picture"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments);
    ToolRun run = Nuvra(c.arguments);
    EXPECT_NE(run.status, 0);
    EXPECT_NE(run.err.find(c.expected), std::string::npos) << run.err;
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    EXPECT_EQ(run.err.rfind("nuvra: ", 0), 0u) << run.err;
  }
  // None of the failing build cases may leave an output package behind.
  EXPECT_FALSE(FileExists(Path("o.nuvra")));
  // An unknown command exits with 2, the status these tests expect for a misused command line.
  EXPECT_EQ(Nuvra("frobnicate").status, 2);
  ToolRun help = Nuvra("--help");
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("nuvra build -o OUT.nuvra"), std::string::npos);
}

// apply: a missing file is refused by the tool itself, so a slip never turns the background off.
TEST_F(Tool, ApplySaysWhatChangedAndRefusesAMissingFile) {
  std::string picture = WritePreview("sea.png");
  // The picture is applied first, so every later case can check that the Wallpaper setting still
  // names it.
  ASSERT_EQ(Nuvra("apply --style 2 " + Q(picture)).status, 0);
  struct Case {
    std::string arguments;
    int status;
    std::string expected;  // in the output, or in stderr for a failure
  };
  // Status 1 marks a file that cannot be used and 2 a misused command line; the two status-0 cases
  // leave the wallpaper file as it is, and the last changes only its style.
  const Case cases[] = {
      {"apply " + Q(Path("missing.jpg")), 1, "missing.jpg: no such file"},
      {"apply " + Q(Path("")), 1, "is a folder"},
      {"apply " + Q(WriteFile("notes.txt", "x")), 1, "neither a picture, a video nor a package"},
      {"apply --style 5 " + Q(picture), 2, "--style needs a number from 0 to 4"},
      {"apply --current", 2, "apply --current needs --style"},
      {"apply", 2, "apply takes one FILE"},
      {"apply --style 2 " + Q(picture), 0, "nothing changed"},
      {"apply --current --style 4", 0, "style of the wallpaper set to 4"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments);
    ToolRun run = Nuvra(c.arguments);
    EXPECT_EQ(run.status, c.status) << run.err;
    // Success reports on stdout and failure on stderr, so the expected words are looked for in the
    // matching stream.
    const std::string& said = c.status == 0 ? run.out : run.err;
    EXPECT_NE(said.find(c.expected), std::string::npos) << said;
    // Checked after every case, failures included: none of them may clear or replace the applied
    // picture.
    EXPECT_EQ(ReadUserSetting(KeyPath("Control Panel\\Desktop"), "Wallpaper", "?"), picture);
  }
  // Only the explicit --off clears the setting, and it says so in one line.
  ToolRun off = Nuvra("apply --off");
  EXPECT_EQ(off.status, 0) << off.err;
  EXPECT_EQ(off.out, "wallpaper cleared\n");
  EXPECT_EQ(ReadUserSetting(KeyPath("Control Panel\\Desktop"), "Wallpaper", ""), "");
  ToolRun help = Nuvra("--help");
  EXPECT_NE(help.out.find("nuvra apply --off"), std::string::npos);
}

// A package's texts reach the terminal as text: their control characters are shown, not obeyed.
TEST_F(Tool, PackageTextsCannotCommandTheTerminal) {
  std::string clip = WriteFile("clip.avi", Bytes(100, 1));
  std::string package = Path("p.nuvra");
  // The name carries an escape sequence ended by a bell, and the description a screen-erasing
  // sequence and a line break.
  BuildRequest request = Request(package, clip, WritePreview(), "Red\x1b]2;owned\x07 Sky");
  request.description = u"line one\r\nline two\x1b[2J";
  ASSERT_TRUE(BuildPackage(request).ok());
  ToolRun info = Nuvra("info " + Q(package));
  ASSERT_EQ(info.status, 0) << info.err;
  // No escape byte may reach stdout; in the name each control character shows up as a question
  // mark.
  EXPECT_EQ(info.out.find('\x1b'), std::string::npos) << info.out;
  EXPECT_NE(info.out.find("Red?]2;owned? Sky"), std::string::npos) << info.out;
}

TEST_F(Tool, BuildInfoExtractAndPreviewWorkTogether) {
  std::string clip = WriteFile("in/clip.avi", Bytes(3000000, 1));
  std::string package = Path("p.nuvra");
  // The quotes keep Red Sky one argument for the shell.
  ToolRun built = Nuvra("build -o " + Q(package) + " --name 'Red Sky' --preview " +
                        Q(WritePreview()) + " --author Me " + Q(clip));
  ASSERT_EQ(built.status, 0) << built.err;
  ToolRun info = Nuvra("info " + Q(package));
  ASSERT_EQ(info.status, 0) << info.err;
  EXPECT_NE(info.out.find("Red Sky"), std::string::npos);
  // info reports the kind as a number with its word, and each file with its size in bytes.
  EXPECT_NE(info.out.find("1 (video)"), std::string::npos);
  EXPECT_NE(info.out.find("clip.avi  (3000000 bytes)"), std::string::npos) << info.out;
  ToolRun extracted = Nuvra("extract " + Q(package));
  ASSERT_EQ(extracted.status, 0) << extracted.err;
  ASSERT_FALSE(extracted.out.empty());
  // extract prints the path of the main extracted file followed by a newline, which is dropped
  // before the file is read.
  EXPECT_EQ(ReadAll(extracted.out.substr(0, extracted.out.size() - 1)), ReadAll(clip));
  ToolRun preview = Nuvra("preview " + Q(package) + " " + Q(Path("p.png")));
  ASSERT_EQ(preview.status, 0) << preview.err;
  // The written preview must be a PNG by its content, not just by its name.
  EXPECT_TRUE(DetectPictureFormat(ReadAll(Path("p.png"))) == PictureFormat::kPng);
}

}  // namespace
}  // namespace mv::nuvra::testing

namespace mv::nuvra::testing {
namespace {

// The keys are settings: packages made under other keys open only under those keys.
TEST_F(Tool, KeysComeFromTheSettings) {
  (void)PackageKeys();  // this process keeps the default keys
  // The settings are written before the tool runs, so each child process reads these keys, while
  // this process keeps the default ones it has already loaded.
  WriteSetting(kFirstKeyValue, "a first key that is not the usual");
  WriteSetting(kSecondKeyValue, "and a second one");
  std::string clip = WriteFile("in/clip.avi", Bytes(5000, 3));
  std::string package = Path("p.nuvra");
  ToolRun built = Nuvra("build -o " + Q(package) + " --name Keyed --preview " + Q(WritePreview()) +
                        " " + Q(clip));
  ASSERT_EQ(built.status, 0) << built.err;
  // Built and extracted under the same settings, the package opens and matches its source.
  ToolRun extracted = Nuvra("extract " + Q(package));
  ASSERT_EQ(extracted.status, 0) << extracted.err;
  EXPECT_EQ(ReadAll(extracted.out.substr(0, extracted.out.size() - 1)), ReadAll(clip));
  // Unpacked afresh (not reused from the cache), the package does not open under other keys.
  ASSERT_EQ(std::system(("rm -rf '" + ExtractedDataFolder() + "'").c_str()), 0);
  // In this process, with the default keys, the same package is refused as not a package.
  auto here = ExtractPackage(package);
  ASSERT_FALSE(here.ok());
  EXPECT_EQ(here.error().code, kExtractNotPackage);
}

}  // namespace
}  // namespace mv::nuvra::testing
