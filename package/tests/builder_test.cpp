// The builder's refusals, its choice of kind and version, and that a failed build leaves nothing.

#include "package/builder.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include "package/names.h"
#include "package/preview.h"
#include "package/reader.h"
#include "package/tests/fixtures.h"
#include "platform/base/paths.h"
#include "platform/base/testing/memory_growth.h"
#include "platform/base/text.h"
#include "platform/media/tests/sample_pictures.h"

namespace mv::nuvra::testing {
namespace {

// Each test gets a 1000-byte video, a preview picture and an out folder. out/p.nuvra itself is not
// created, so refused builds can be checked for leaving no output.
class Builder : public TempHome {
 protected:
  void SetUp() override {
    TempHome::SetUp();
    video_ = WriteFile("in/clip.avi", Bytes(1000, 1));
    preview_ = WritePreview("in/preview.png");
    output_ = Path("out/p.nuvra");
    ASSERT_TRUE(MakeDirectories(Path("out")).ok());
  }
  // The refusal message, or "" when the build succeeded.
  std::string Refusal(const BuildRequest& request) {
    // Existence is taken before the build, so only an output that was absent must still be absent
    // after a refusal. Every refusal must carry kRefused.
    bool existed = FileExists(request.output);
    auto built = BuildPackage(request);
    if (built) return "";
    EXPECT_EQ(built.error().code, kRefused) << built.error().message;
    if (!existed) {
      EXPECT_FALSE(FileExists(request.output)) << "a refused build left its output";
    }
    return built.error().message;
  }
  std::string video_, preview_, output_;
};

// Each case changes one field of a valid request and matches the message by prefix (rfind at 0). A
// name of 99 units is refused here, while LimitsAcceptTheLongestAllowedTexts accepts 98.
TEST_F(Builder, RefusesBadInputWithTheMessageForIt) {
  std::string empty = WriteFile("in/empty.avi", "");
  std::string notPicture = WriteFile("in/notes.png", "this is not a picture");
  struct Case {
    const char* label;
    std::function<void(BuildRequest&)> change;
    const char* messageStart;
  };
  const Case cases[] = {
      {"missing video", [&](BuildRequest& r) { r.contentList = Path("in/none.avi"); },
       "Video file does not exist!"},
      {"program", [&](BuildRequest& r) { r.contentList = video_ + "|" + Path("in/x.exe"); },
       "EXE's and SCR's"},
      {"missing preview", [&](BuildRequest& r) { r.preview = Path("in/none.png"); },
       "Preview image file does not exist!"},
      {"preview not a picture", [&](BuildRequest& r) { r.preview = notPicture; },
       "The preview image file could not be read as a picture"},
      {"no output", [&](BuildRequest& r) { r.output.clear(); }, "Please specify an output path."},
      {"output is a folder", [&](BuildRequest& r) { r.output = Path("out"); },
       "The output path is a folder"},
      {"no name", [&](BuildRequest& r) { r.name.clear(); }, "Please specify a name"},
      {"name of 99", [&](BuildRequest& r) { r.name = std::u16string(99, u'n'); },
       "The Nuvra's name cannot be over 100"},
      {"no description", [&](BuildRequest& r) { r.description.clear(); },
       "Please specify a description"},
      {"description of 599", [&](BuildRequest& r) { r.description = std::u16string(599, u'd'); },
       "The Nuvra's description cannot be over 600"},
      {"author of 99", [&](BuildRequest& r) { r.authorName = std::u16string(99, u'a'); },
       "The Nuvra's author name cannot be over 100"},
      {"link of 199", [&](BuildRequest& r) { r.authorLink = std::u16string(199, u'l'); },
       "The Nuvra's author link url cannot be over 199"},
      {"unknown kind", [&](BuildRequest& r) { r.contentList = preview_; },
       "The content file's type cannot be packaged"},
      {"empty file", [&](BuildRequest& r) { r.contentList = video_ + "|" + empty; },
       "One or more of the files you've specified to package are empty!"},
      {"empty file alone", [&](BuildRequest& r) { r.contentList = empty; },
       "One or more of the files you've specified to package are empty!"},
      {"one stored name twice",
       [&](BuildRequest& r) {
         // The same name in another folder would be stored twice under one name.
         r.contentList = video_ + "|" + WriteFile("in/d2/clip.avi", Bytes(10, 2));
       },
       "The files you've specified cannot be packaged together"},
      {"stored names equal without regard to case",
       [&](BuildRequest& r) {
         // CLIP.avi against clip.avi shows the clash is found without regard to case.
         r.contentList = video_ + "|" + WriteFile("in/d3/CLIP.avi", Bytes(10, 3));
       },
       "The files you've specified cannot be packaged together"},
      {"terminal commands in a file name",
       [&](BuildRequest& r) { r.contentList = WriteFile("in/a\x1b[2J.avi", Bytes(10, 4)); },
       "The name of one of the files you've specified cannot be stored"},
      {"folders nested too deep",
       [&](BuildRequest& r) {
         std::string deep = "in/h2/";
         // The loop adds kMaxContentDepth + 1 nested folders below the hybrid scene's folder, so
         // the picture stays in its tree but lies one level too deep.
         for (size_t i = 0; i <= kMaxContentDepth; ++i) deep += "d/";
         r.contentList =
             WriteFile("in/h2/scene.hybrid", "x") + "|" + WriteFile(deep + "a.png", "y");
       },
       "The name of one of the files you've specified cannot be stored"},
      {"missing one of many",
       [&](BuildRequest& r) { r.contentList = video_ + "|" + Path("in/gone.txt"); },
       "One or more of the files you've specified to package does not exist!"},
      {"output is the content", [&](BuildRequest& r) { r.output = video_; },
       "The output file cannot be one of the files being packaged"},
      {"hybrid picture outside its tree",
       [&](BuildRequest& r) {
         // The picture lies outside the folder that holds the hybrid scene, which the builder
         // refuses.
         r.contentList =
             WriteFile("in/h/scene.hybrid", "x") + "|" + WriteFile("elsewhere/a.png", "y");
       },
       "When packaging multiple files, all the files must be in the same tree"},
      {"plug-in without RenderSceneOnScreen",
       [&](BuildRequest& r) { r.contentList = TEST_NOT_PLUGIN_PATH; },
       "The dll you have specified does not appear to be a valid Muravel dynamic content dll."},
      {"plug-in cut short",
       [&](BuildRequest& r) {
         // The first 2000 bytes of a real plug-in are not enough for the library to load.
         r.contentList = WriteFile("in/short.so", ReadAll(TEST_PLUGIN_PATH).substr(0, 2000));
       },
       "Unable to load the 64-bit dll you have specified."},
      {"plug-in that is no library",
       [&](BuildRequest& r) { r.contentList = WriteFile("in/fake.dll", "MZ not an ELF"); },
       "Unable to load the 64-bit dll you have specified."},
  };
  // Every case starts from a fresh valid request, so one case's change never carries into the
  // next.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    BuildRequest request = Request(output_, video_, preview_);
    c.change(request);
    std::string message = Refusal(request);
    EXPECT_EQ(message.rfind(c.messageStart, 0), 0u) << message;
  }
  // The output that equals the content is still the content afterwards.
  EXPECT_EQ(ReadAll(video_), Bytes(1000, 1));
}

// A few hundred kilobytes of PNG claim 8192 x 8192; decoding it would cost over half a gigabyte.
// The builder and the preview readers refuse it from its header.
TEST_F(Builder, AHugePreviewIsRefusedBeforeItIsDecoded) {
  // 32 << 20 is 32 MiB, far below the over half a gigabyte a full 8192 x 8192 decode would need.
  std::string huge = WriteFile("in/huge.png", mv::testing::MakeBlankPng(8192, 8192));
  auto built = mv::testing::MeasureInChild([&] {
    auto result = BuildPackage(Request(output_, video_, huge));
    return !result.ok() && result.error().message.rfind("The preview image is too large", 0) == 0;
  });
  EXPECT_TRUE(built.ok) << "the build did not refuse the preview as too large";
  EXPECT_LT(built.growthBytes, 32 << 20);
  EXPECT_FALSE(FileExists(output_));

  auto shown = mv::testing::MeasureInChild([&] {
    auto picture = DecodePreview(ReadAll(huge));
    return !picture.ok() && picture.error().code == kPictureTooLarge;
  });
  EXPECT_TRUE(shown.ok) << "the preview was not refused as too large";
  EXPECT_LT(shown.growthBytes, 32 << 20);
}

// SIGKILL runs no clean-up: the build must have made nothing that could stay behind.
TEST_F(Builder, AKilledBuildLeavesThePreviousOutputAndNothingElse) {
  // 6 << 20 is 6291456 bytes of video. The progress callback raises SIGKILL on its first call, so
  // the child dies mid-build. It reaches _exit(0) only when no progress was reported, which the
  // WIFSIGNALED assertion then fails.
  WriteAll(output_, "previous package");
  std::string big = WriteFile("in/big.avi", Bytes(6 << 20, 3));
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    (void)BuildPackage(Request(output_, big, preview_), [](uint64_t, uint64_t) { raise(SIGKILL); });
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status)) << "the build was not interrupted";
  EXPECT_EQ(ReadAll(output_), "previous package");
  // Only p.nuvra may remain in out, holding its previous bytes, so no temporary file may be left.
  auto left = Snapshot(Path("out"));
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0].first, "p.nuvra");
}

TEST_F(Builder, LimitsAcceptTheLongestAllowedTexts) {
  BuildRequest request = Request(output_, video_, preview_);
  request.name = std::u16string(98, u'n');
  request.description = std::u16string(598, u'd');
  request.authorName = std::u16string(98, u'a');
  request.authorLink = std::u16string(198, u'l');
  request.copyright.clear();
  ASSERT_EQ(Refusal(request), "");
  auto reader = PackageReader::Open(output_);
  auto header = (*reader)->ReadHeader();
  ASSERT_TRUE(header.ok());
  EXPECT_EQ((*header)->name(), request.name);
  EXPECT_EQ((*header)->description(), request.description);
  EXPECT_EQ((*header)->authorLink(), request.authorLink);
  ASSERT_TRUE((*reader)->ReadTexts().ok());
  ASSERT_TRUE((*reader)->copyright().has_value());
  EXPECT_EQ(*(*reader)->copyright(), u"");  // a block holding only the terminator
}

// A minimum above 101 is kept (250), and one below is raised to 101 (50 and 0). A text file beside
// a video leaves the kind as video.
TEST_F(Builder, KindAndRequiredVersionFollowTheContent) {
  struct Case {
    std::string list;
    int32_t minimum;
    Kind kind;
    uint32_t required;
  };
  std::string text = WriteFile("other/readme.txt", "hello");
  // The video lies in a folder named tools.dll, so the path contains ".dll" although the file is
  // no library.
  std::string folderDll = WriteFile("in/tools.dll/clip.avi", "x");
  const Case cases[] = {
      {video_, 250, Kind::kVideo, 250},
      {video_, 50, Kind::kVideo, 101},
      {video_ + "|" + text, 0, Kind::kVideo, 101},
      {WriteFile("in/a.url", "[InternetShortcut]"), 0, Kind::kWebShortcut, 101},
      {WriteFile("in/t.xml", "<t/>"), 0, Kind::kTriggers, 101},
      {TEST_PLUGIN_PATH, 0, Kind::kPlugin, 101},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.list);
    BuildRequest request = Request(output_, c.list, preview_);
    request.minimumVersion = c.minimum;
    ASSERT_EQ(Refusal(request), "");
    HeaderBlock header = HeaderOf(output_);
    EXPECT_EQ(header.mode(), int16_t(c.kind));
    EXPECT_EQ(header.requiredVersion(), c.required);
  }
  // ".dll" anywhere in the list makes a plug-in package, which must pass the plug-in test.
  EXPECT_EQ(Refusal(Request(output_, folderDll, preview_)).rfind("Unable to load", 0), 0u);
}

// A refused build keeps the previous file. A successful one replaces it with a readable package.
TEST_F(Builder, ReplacesAnExistingOutputOnlyWhenTheBuildSucceeds) {
  WriteAll(output_, "previous package");
  BuildRequest bad = Request(output_, video_, Path("in/none.png"));
  EXPECT_FALSE(BuildPackage(bad).ok());
  EXPECT_EQ(ReadAll(output_), "previous package");
  ASSERT_TRUE(BuildPackage(Request(output_, video_, preview_)).ok());
  EXPECT_TRUE((*PackageReader::Open(output_))->ReadHeader().ok());
  // Two builds of the same inputs differ in identity, so they extract into different folders.
  std::string first = ReadAll(output_);
  ASSERT_TRUE(BuildPackage(Request(output_, video_, preview_)).ok());
  // The identity is 16 bytes in the header block, which starts 4 bytes past directory entry 0
  // after its length word.
  Layout layout = ReadLayout(first);
  EXPECT_NE(first.substr(layout.entry[0] + 4 + header::kIdentity, 16),
            ReadAll(output_).substr(layout.entry[0] + 4 + header::kIdentity, 16));
}

}  // namespace
}  // namespace mv::nuvra::testing
