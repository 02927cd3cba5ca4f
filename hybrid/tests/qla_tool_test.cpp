// The qla program: pictures in, stream out, frames back as pictures; and its refusals.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "hybrid/qla/encoder.h"
#include "platform/base/paths.h"
#include "platform/media/picture.h"
#include "platform/media/tests/sample_pictures.h"

// Declared here so the spawned program gets this test process's own environment.
extern char** environ;

namespace mv::qla {
namespace {

namespace fs = std::filesystem;

// The result of one run of the program; exit_code stays -1 when the spawn itself fails, and out
// and err hold whatever the two redirect files contain afterwards.
struct ToolRun {
  int exit_code = -1;
  std::string out;
  std::string err;
  // Filled from the rusage that wait4 reports for the child, which is in kilobytes on Linux.
  long peak_kilobytes = 0;  // the program's largest resident size
};

class QlaToolTest : public ::testing::Test {
 protected:
  // Each test gets a fresh folder; mkdtemp rewrites the pattern in place with the name it created,
  // so dir_ is taken from the array afterwards.
  void SetUp() override {
    char pattern[] = "/tmp/qla-tool-test-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  // Removes the folder with every picture, stream and redirect file the test wrote.
  void TearDown() override { fs::remove_all(dir_); }

  // Inputs, outputs and the redirect files all live in the test's folder.
  std::string In(const std::string& name) const { return (dir_ / name).string(); }

  // Runs the program with stdout and stderr in files (so stderr is no terminal: no progress).
  ToolRun Run(std::vector<std::string> args) const {
    // The program is spawned by its full path under MURAVEL_APP_DIR, not looked up on PATH.
    const std::string program = std::string(MURAVEL_APP_DIR) + "/qla";
    args.insert(args.begin(), program);
    std::vector<char*> argv;
    // argv points into the strings of args, so args must outlive the spawn; it does, as a local of
    // this call.
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child opens out.txt as descriptor 1 and err.txt as 2, truncated on every run, so a run
    // never reads an earlier run's output.
    posix_spawn_file_actions_addopen(&actions, 1, In("out.txt").c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, In("err.txt").c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = 0;
    ToolRun run;
    if (posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ) == 0) {
      int status = 0;
      struct rusage usage {};
      // Blocks until the child ends and collects its resource use, which gives the peak resident
      // size the oversize test checks.
      wait4(pid, &status, 0, &usage);
      run.peak_kilobytes = usage.ru_maxrss;
      // A normal exit gives its status; death by a signal becomes 128 plus the signal, so a crash
      // also counts as non-zero, e.g. signal 11 gives 139.
      run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    posix_spawn_file_actions_destroy(&actions);
    // A missing or unreadable file reads as empty.
    run.out = ReadWholeFile(In("out.txt")).value_or("");
    run.err = ReadWholeFile(In("err.txt")).value_or("");
    return run;
  }

  // Frame f of a small animation with straight alpha: a transparent field, a half-transparent
  // square moving right, an opaque bar that stays.
  Picture MakeFrame(int f, int width = 40, int height = 30) const {
    Picture picture = MakePicture(width, height).value();
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) {
        // At x = 2 this is colour 0x020406 with alpha 0; premultiplying drops such colour
        // entirely.
        uint32_t argb = 0x00FFFFFF & static_cast<uint32_t>(x * 0x010203);  // colour, alpha 0
        // Rows 25 to 29 form the opaque bar, e.g. x = 1 gives 0xFF050301.
        if (y >= 25) argb = 0xFF000000u | static_cast<uint32_t>(x * 0x050301);
        // A 10 x 10 square over rows 8 to 17 starting at x = 3f + 5: frame 0 covers x 5 to 14,
        // frame 3 covers 14 to 23. Its alpha rises by 10 per row, from 100 to 190.
        if (x >= 3 * f + 5 && x < 3 * f + 15 && y >= 8 && y < 18) {
          argb = static_cast<uint32_t>(100 + 10 * (y - 8)) << 24 | (0x00C08040u + x);
        }
        // The pixel is stored in host byte order, the same way qla's decode writes its rows.
        std::memcpy(picture.Row(y) + 4 * x, &argb, 4);
      }
    }
    return picture;
  }

  fs::path dir_;
};

TEST_F(QlaToolTest, EncodeThenDecodeGivesBackEveryFrame) {
  std::vector<std::string> args = {"encode", "-o", In("anim.qla")};
  for (int f = 0; f < 4; ++f) {
    const std::string name = In("frame" + std::to_string(f) + ".png");
    // The frames go in as PNG files with straight alpha.
    ASSERT_TRUE(SavePng(MakeFrame(f), name).ok());
    args.push_back(name);
  }
  const ToolRun encoded = Run(args);
  ASSERT_EQ(encoded.exit_code, 0) << encoded.err;
  EXPECT_EQ(encoded.err, "") << "no progress display when stderr is no terminal";

  for (int f = 0; f < 4; ++f) {
    const std::string out = In("back" + std::to_string(f) + ".png");
    // Each frame is asked for by its index and written to its own file.
    const ToolRun decoded = Run({"decode", In("anim.qla"), std::to_string(f), out});
    ASSERT_EQ(decoded.exit_code, 0) << decoded.err;
    auto back = DecodePictureFile(out);
    ASSERT_TRUE(back.ok());
    const Picture original = MakeFrame(f);
    ASSERT_EQ(back->width, original.width);
    ASSERT_EQ(back->height, original.height);
    // Straight alpha in, premultiplied inside, straight out: equal once premultiplied again
    // (colours under alpha 0 are gone, as premultiplication drops them).
    for (int y = 0; y < original.height; ++y) {
      for (int x = 0; x < original.width; ++x) {
        ASSERT_EQ(Premultiply(back->ArgbAt(x, y)), Premultiply(original.ArgbAt(x, y)))
            << "frame " << f << " at " << x << "," << y;
      }
    }
  }

  const ToolRun info = Run({"info", In("anim.qla")});
  ASSERT_EQ(info.exit_code, 0) << info.err;
  // Info begins with exactly these two lines after its size line; the test searches for them
  // anywhere in the output.
  EXPECT_NE(info.out.find("size 40 x 30\nframes 4\n"), std::string::npos) << info.out;
  // Info lists every code kind's name with its total, even a zero one, so this checks the name is
  // printed, not that the encoder used it.
  EXPECT_NE(info.out.find("PreviousFrameCopy"), std::string::npos) << info.out;
}

// A frame above the stream's limit is refused from its header: the program never holds the
// decoded picture (8192 x 8192 from a file of a few hundred kilobytes would be over 500 MB).
TEST_F(QlaToolTest, AnOversizedFrameIsRefusedBeforeItIsDecoded) {
  ASSERT_TRUE(WriteFileAtomically(In("huge.png"), mv::testing::MakeBlankPng(8192, 8192)).ok());
  // Exit code 1 is what the tool's Fail returns.
  const ToolRun run = Run({"encode", "-o", In("x.qla"), In("huge.png")});
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_NE(run.err.find("frames are at most 4000 x 4000 pixels"), std::string::npos) << run.err;
  // 128 * 1024 kilobytes is 128 MiB, well below what the decoded 8192 x 8192 frame would need at 4
  // bytes a pixel.
  EXPECT_LT(run.peak_kilobytes, 128 * 1024);
  // Encode returns before writing anything, so no stream file appears.
  EXPECT_FALSE(fs::exists(In("x.qla")));
}

TEST_F(QlaToolTest, FailuresExitNonZeroWithOneLine) {
  ASSERT_TRUE(SavePng(MakeFrame(0), In("a.png")).ok());
  ASSERT_TRUE(SavePng(MakeFrame(0, 20, 10), In("small.png")).ok());
  ASSERT_TRUE(WriteFileAtomically(In("text.txt"), "not a picture").ok());
  // A one-frame stream, so index 1 below is out of range.
  ASSERT_EQ(Run({"encode", "-o", In("one.qla"), In("a.png")}).exit_code, 0);

  // In order: an unknown command, no -o, no frames, a text file, a second frame of another size, a
  // missing picture, an index past the end, an index that is no number, a picture given as a
  // stream, and a missing stream.
  const std::vector<std::vector<std::string>> failures = {
      {"frobnicate"},
      {"encode", In("a.png")},
      {"encode", "-o", In("x.qla")},
      {"encode", "-o", In("x.qla"), In("text.txt")},
      {"encode", "-o", In("x.qla"), In("a.png"), In("small.png")},
      {"encode", "-o", In("x.qla"), In("missing.png")},
      {"decode", In("one.qla"), "1", In("x.png")},
      {"decode", In("one.qla"), "zero", In("x.png")},
      {"decode", In("a.png"), "0", In("x.png")},
      {"info", In("missing.qla")},
  };
  for (const auto& args : failures) {
    const ToolRun run = Run(args);
    std::string joined;
    for (const auto& a : args) joined += a + " ";
    EXPECT_NE(run.exit_code, 0) << joined;
    // rfind at position 0 returns 0 only when the error text starts with "qla: ".
    EXPECT_EQ(run.err.rfind("qla: ", 0), 0u) << joined << ": " << run.err;
    // Exactly one newline means the reason fits on one line.
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << joined << ": " << run.err;
  }
  // Every failing encode above names x.qla as its output.
  EXPECT_FALSE(fs::exists(In("x.qla"))) << "a failed encode leaves no file";

  // Help goes to stdout and counts as success.
  const ToolRun help = Run({"--help"});
  EXPECT_EQ(help.exit_code, 0);
  EXPECT_NE(help.out.find("qla encode -o OUT.qla FRAME..."), std::string::npos);
}

}  // namespace
}  // namespace mv::qla
