/*
 * Tests how a preview is planned for an entry and how the preview pane is laid out. PrepareEntry
 * picks a renderer path and writes the settings the preview engine reads; ChooseLoadStep picks how
 * a new renderer replaces the running one; the layout helpers size the preview, the dragged pane
 * and the Apply button's menu area. The fixture builds a private home with an app folder holding
 * the three UI libraries and a package cache under the extracted-data folder. Extraction is
 * replaced by lambdas that return fixed paths. Within one test, settings written by earlier
 * PrepareEntry calls persist, and the plain-video cases rely on that.
 */
#include "config/preview/preview_plan.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "common/settings_names.h"
#include "common/store/settings_store.h"
#include "config/preview/preview_layout.h"
#include "platform/base/known_folders.h"
#include "platform/base/testing/private_home.h"

namespace mv::config {
namespace {

namespace fs = std::filesystem;
namespace names = mv::settings;

// Reads the path stored under name in the video sample settings key, or an empty string when none
// is stored; it shows what PrepareEntry left for the video renderer.
std::string VideoSample(std::string_view name) {
  return ReadPathSetting(KeyPath(names::kVideoSample), name, "");
}

class PreviewPlanTest : public ::testing::Test {
 protected:
  // The private home must be ready before any path is built from it. Each library gets one byte so
  // that it exists on disk for PreviewRenderers to find in the UI subfolder.
  void SetUp() override {
    ASSERT_TRUE(home_.ok());
    app_ = home_.root() + "/app";
    fs::create_directories(app_ + "/UI");
    for (const char* file : {"muracore.dll", "MuravelVideo.dll", "MuravelHybrid.dll"}) {
      std::ofstream(app_ + "/UI/" + file) << "x";
    }
    // Paths below this folder count as inside the package cache; the plug-in cases place files
    // inside and outside it.
    cache_ = ExtractedDataFolder() + "/Pack {GUID}";
    fs::create_directories(cache_);
  }

  // An extraction that gives these two files for every package.
  Extractor Gives(std::string r1, std::string r2) {
    // Captures by value so that the returned Extractor keeps its own copies of both paths after
    // Gives returns; the package path it is called with is ignored.
    return [=](const std::string&) { return std::optional<Extracted>({r1, r2}); };
  }

  // Index defaults to 3. The index cases further down show 0 to 7999 accepted, while -1 and 8000
  // give no prepared entry at all.
  std::optional<PreparedEntry> Prepare(int kind, const Extractor& extract, int index = 3) {
    Entry entry;
    entry.kind = kind;
    entry.path = "/pictures/entry.nuvra";
    return PrepareEntry(index, entry, PreviewRenderers(app_), extract);
  }

  testing::PrivateHome home_;
  std::string app_;
  std::string cache_;
};

TEST_F(PreviewPlanTest, EachKindNamesItsRendererAndWritesWhatTheEngineReads) {
  PreviewRenderers ui(app_);
  EXPECT_EQ(ui.video, app_ + "/UI/MuravelVideo.dll");  // found whatever its case on disk
  EXPECT_EQ(ui.hybrid, app_ + "/UI/MuravelHybrid.dll");

  // For the layered kind, the first extracted file becomes the hybrid preview file in the product
  // settings key.
  auto layered = Prepare(kind::kLayered, Gives(cache_ + "/scene.hybrid", ""));
  EXPECT_EQ(layered->renderer, ui.hybrid);
  EXPECT_EQ(ReadPathSetting(KeyPath(names::kProduct), names::kHybridPreviewFile, ""),
            cache_ + "/scene.hybrid");
  ASSERT_TRUE(layered->extracted);  // handed back so an apply need not extract again

  // For a trigger package, the first extracted file is the XML trigger and the second is the
  // video.
  auto triggered = Prepare(kind::kVideoWithTrigger, Gives(cache_ + "/t.xml", cache_ + "/a.mp4"));
  EXPECT_EQ(triggered->renderer, ui.video);
  EXPECT_EQ(VideoSample(names::kPreviewXML), cache_ + "/t.xml");
  EXPECT_EQ(VideoSample(names::kPreviewVideo), cache_ + "/a.mp4");

  // A plain video after a package with a trigger file: the old trigger file must not pick
  // the video.
  Entry video{.path = "/videos/clip.mp4", .kind = kind::kVideoFile};
  auto plain = PrepareEntry(4, video, ui, Gives("", ""));
  EXPECT_EQ(plain->renderer, ui.video);
  EXPECT_EQ(VideoSample(names::kPreviewVideo), "/videos/clip.mp4");
  // The trigger setting must be emptied; otherwise t.xml from the triggered case would still be
  // stored.
  EXPECT_EQ(VideoSample(names::kPreviewXML), "");
  EXPECT_FALSE(plain->extracted);

  // Stores a trigger file again, so the next case checks that a kind 1 package also clears it.
  Prepare(kind::kVideoWithTrigger, Gives(cache_ + "/t.xml", cache_ + "/a.mp4"));
  auto packaged = Prepare(1, Gives(cache_ + "/b.mp4", ""));
  EXPECT_EQ(packaged->renderer, ui.video);
  EXPECT_EQ(VideoSample(names::kPreviewVideo), cache_ + "/b.mp4");
  EXPECT_EQ(VideoSample(names::kPreviewXML), "");

  Entry picture{.path = "/pictures/a.JPG", .kind = kind::kStillImage};
  // A still image is its own renderer, and its extractor is empty.
  EXPECT_EQ(PrepareEntry(0, picture, ui, {})->renderer, "/pictures/a.JPG");
}

TEST_F(PreviewPlanTest, EntriesWithoutAPreviewGiveNoRenderer) {
  std::string plugin = cache_ + "/plugin.dll";
  std::ofstream(plugin) << "elf";
  std::string outside = home_.root() + "/plugin.dll";
  std::ofstream(outside) << "elf";
  // The link lies in the cache but points outside it, and the case list expects it to be refused
  // like the outside file.
  fs::create_symlink(outside, cache_ + "/link.dll");
  auto failing = [](const std::string&) { return std::optional<Extracted>(); };

  // A plug-in lying inside the cache is its own renderer.
  EXPECT_EQ(Prepare(kind::kPluginPackage, Gives(plugin, ""))->renderer, plugin);
  struct Case {
    const char* what;
    int kind;
    Extractor extract;
  } cases[] = {
      {"a plug-in outside the cache", kind::kPluginPackage, Gives(outside, "")},
      {"a link in the cache to a plug-in outside it", kind::kPluginPackage,
       Gives(cache_ + "/link.dll", "")},
      {"a package that does not extract", 1, failing},
      {"the random entry", kind::kRandom, Gives(plugin, "")},
      {"a screensaver", kind::kScreensaver, Gives(plugin, "")},
      {"the link item", kind::kLinkItem, Gives(plugin, "")},
  };
  // Each case still yields a prepared entry, only with an empty renderer; no entry at all is kept
  // for an index out of range.
  for (const Case& c : cases) {
    auto prepared = Prepare(c.kind, c.extract);
    ASSERT_TRUE(prepared) << c.what;
    EXPECT_EQ(prepared->renderer, "") << c.what;
  }
  EXPECT_FALSE(Prepare(1, Gives(plugin, ""), -1));
  EXPECT_FALSE(Prepare(1, Gives(plugin, ""), 8000));
  EXPECT_TRUE(Prepare(1, Gives(plugin, ""), 7999));
}

TEST_F(PreviewPlanTest, HowANewRendererReachesThePreview) {
  PreviewRenderers ui(app_);
  const std::string plugin = cache_ + "/plugin.dll";
  struct Case {
    std::string running, next;
    LoadStep step;
  } cases[] = {
      {ui.video, ui.video, LoadStep::kSwitchVideo},
      {"", ui.video, LoadStep::kStartHere},
      {ui.hybrid, ui.video, LoadStep::kStartHere},
      {ui.video, "/p/a.png", LoadStep::kStartHere},
      {"", "/p/a.GIF", LoadStep::kStartHere},
      {"", "/p/a.jpeg", LoadStep::kStartOnUiThread},
      {ui.video, ui.hybrid, LoadStep::kStartOnUiThread},
      {"", plugin, LoadStep::kStartOnUiThread},
      {ui.video, "", LoadStep::kNothing},
      {ui.video, cache_ + "/RotatePictures.DLL", LoadStep::kNothing},
  };
  // Only the same video renderer already running gives kSwitchVideo. png and GIF start here, while
  // jpeg, the hybrid renderer and a plug-in start on the UI thread. An empty renderer or
  // RotatePictures.DLL in the cache leads to no step.
  for (const Case& c : cases) {
    EXPECT_EQ(ChooseLoadStep(c.running, c.next, ui), c.step) << c.running << " -> " << c.next;
  }
}

TEST(PreviewLayout, PreviewRectangleFollowsThePaneAndTheScreen) {
  struct Case {
    int paneWidth, paneHeight;
    double scale;
    int screenW, screenH;
    PaneRect expected;
  } cases[] = {
      // 428 - 82 = 346 wide, 16:9 gives 195 high; plenty of room below.
      {428, 800, 1.0, 1920, 1080, {41, 24, 387, 219}},
      // Narrower than the minimum counts as the minimum.
      {200, 800, 1.0, 1920, 1080, {41, 24, 299, 169}},
      // Twice the scale: every length doubles.
      {428, 1600, 2.0, 1920, 1080, {82, 48, 774, 437}},
      // A low pane: the height leaves 300 below it and the width follows 4:3.
      {428, 540, 1.0, 1024, 768, {54, 24, 374, 264}},
      {428, 800, 1.0, 0, 0, {}},
  };
  // PaneRect is left, top, right, bottom. In the first case (428 - 346) / 2 = 41 centres the
  // preview, with 41 + 346 = 387 and 24 + 195 = 219. In the second, 340 - 82 = 258 wide shows that
  // the minimum pane is 340. In the 4:3 case, (428 - 320) / 2 = 54. A zero-sized screen gives an
  // empty rectangle.
  for (const Case& c : cases) {
    EXPECT_EQ(PreviewRect(c.paneWidth, c.paneHeight, c.scale, c.screenW, c.screenH), c.expected)
        << c.paneWidth << "x" << c.paneHeight << " at " << c.scale;
  }
}

TEST(PreviewLayout, DraggingKeepsThePaneAtLeast340AndTheRestOfTheWindowAt480) {
  struct Case {
    int stored, startX, currentX;
    double scale;
    int windowWidth, expected;
  } cases[] = {
      {428, 500, 450, 1.0, 1400, 478},  // dragged 50 to the left: wider
      {428, 500, 600, 1.0, 1400, 340},  // 100 to the right: would be 328
      {428, 500, 0, 1.0, 1000, 520},    // the window keeps 480
      {428, 500, 0, 1.0, 700, 340},     // too narrow for both: the pane keeps its minimum
      {428, 500, 400, 2.0, 2800, 478},  // pixels count half at twice the scale
      {428, 500, 0, 2.0, 2000, 520},
  };
  // The width grows by the leftward drag in logical pixels: 428 + (500 - 450) = 478, and at scale
  // 2.0 a drag from 500 to 400 is 50 logical. It is capped at window width minus 480: 1000 - 480 =
  // 520, or 2000 / 2 - 480 = 520. It never falls below 340, even when 700 - 480 = 220.
  for (const Case& c : cases) {
    EXPECT_EQ(DraggedPaneWidth(c.stored, c.startX, c.currentX, c.scale, c.windowWidth), c.expected)
        << c.startX << " -> " << c.currentX << " at " << c.scale;
  }
  // No stored value gives 428, and a stored width below 340 is raised to 340.
  EXPECT_EQ(PaneWidthFromSetting(std::nullopt), 428);
  EXPECT_EQ(PaneWidthFromSetting(120), 340);
  EXPECT_EQ(PaneWidthFromSetting(512), 512);
}

TEST(PreviewLayout, TheApplyButtonsRightmost35PixelsAreItsMenu) {
  PaneRect button{100, 10, 240, 50};
  // With right at 240 and a 35 pixel menu, the menu covers x from 205 to 239; everything left of
  // it, down to the left edge 100, is the plain Apply area.
  EXPECT_TRUE(IsQuickApply(button, 100, 35));
  EXPECT_TRUE(IsQuickApply(button, 204, 35));
  EXPECT_FALSE(IsQuickApply(button, 205, 35));
  EXPECT_FALSE(IsQuickApply(button, 239, 35));
}

}  // namespace
}  // namespace mv::config
