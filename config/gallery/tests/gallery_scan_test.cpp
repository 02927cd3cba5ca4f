// The gallery's scan: what is listed, in which order, with which texts, and what the filters
// hide; over folders of generated files.
#include "config/gallery/gallery_scan.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "common/settings_names.h"
#include "common/store/settings_store.h"
#include "config/gallery/tests/gallery_fixtures.h"
#include "platform/base/ini.h"
#include "platform/base/testing/private_home.h"

namespace mv::config {
namespace {

using testing::BuildPackage;
using testing::WritePicture;
using testing::WriteText;

// Keeps the names in list order with the link item included, so one comparison checks both order
// and filtering.
std::vector<std::string> Names(const ScanResult& result) {
  std::vector<std::string> names;
  for (const GalleryItem& item : result.items) names.push_back(item.name);
  return names;
}

class GalleryScan : public ::testing::Test {
 protected:
  std::string Path(const std::string& relative) const { return home_.root() + "/" + relative; }

  // minStars is 1, so every rating from 1 up and every unrated file (3 stars) passes unless a test
  // raises it. The ratings file lives under the test's own root.
  ScanSettings Settings(std::vector<ScanFolder> folders) const {
    ScanSettings settings;
    settings.folders = std::move(folders);
    settings.ratingsFile = Path("skins2.nbd");
    settings.minStars = 1;
    return settings;
  }

  mv::testing::PrivateHome home_{"gallery-scan"};
};

TEST(GallerySearch, MatchesAtTheStartOrAfterASpaceOrCommaOnly) {
  struct Case {
    const char* name;
    const char* author;
    bool found;
  };
  // "Ocean(sea)" fails because the match follows '('. "Bay,sea" matches in the author after a
  // comma. "SEASHORE" matches because case is folded and the match need not end a word.
  const Case cases[] = {
      {"Deep sea", "-", true},
      {"Sea, waves", "-", true},
      {"Ocean(sea)", "-", false},
      // Only the first occurrence counts, and it follows a letter.
      {"Overseas sea", "-", false},
      {"Rain", "Sea Studio", true},
      {"Rain", "Bay,sea", true},
      {"SEASHORE", "-", true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(SearchMatches("sea", c.name, c.author), c.found) << c.name << " / " << c.author;
  EXPECT_TRUE(SearchMatches("", "anything", "-"));
}

TEST(GalleryScanRules, DescriptionLineAndFileClasses) {
  EXPECT_EQ(FirstSentence("Calm lake. By night"), "Calm lake.");
  EXPECT_EQ(FirstSentence(".hidden\nsecond line"), ".hidden");
  EXPECT_EQ(FirstSentence("No dot\r\nat all"), "No dot");
  // The dot cut leaves "Two lines\nthen.", and the line-break cut then keeps only the first line.
  EXPECT_EQ(FirstSentence("Two lines\nthen. a dot"), "Two lines");
  EXPECT_EQ(ClassifyFile("a.Nuvra"), FileClass::kPackage);
  EXPECT_EQ(ClassifyFile("a.mpeg"), FileClass::kVideo);
  EXPECT_EQ(ClassifyFile("a.WTV"), FileClass::kVideo);
  EXPECT_EQ(ClassifyFile("a.jpg"), FileClass::kPicture);
  EXPECT_EQ(ClassifyFile("a.scr"), FileClass::kScreensaver);
  EXPECT_EQ(ClassifyFile("a.txt"), FileClass::kNone);
  // Without a dot the name has no extension at all.
  EXPECT_EQ(ClassifyFile("jpg"), FileClass::kNone);
}

TEST_F(GalleryScan, PicturesBelowTheMinimumOrTheScreenAreHidden) {
  // 400 x 300 is below kMinPictureSide, so it is never listed.
  WritePicture(Path("walls/small.jpg"), 400, 300);
  WritePicture(Path("walls/medium.jpg"), 1280, 1024);
  WritePicture(Path("walls/full.png"), 1920, 1080);
  ScanSettings settings = Settings({{Path("walls")}});
  settings.screenWidth = 1920;
  settings.screenHeight = 1080;

  ScanResult all = ScanGallery(settings);
  // The order follows file names, with "full.png" before "medium.jpg", not picture sizes.
  EXPECT_EQ(Names(all), (std::vector<std::string>{"full", "medium", settings.linkName}));
  EXPECT_EQ(all.items[1].description, "1280 x 1024 JPEG Wallpaper");
  EXPECT_EQ(all.items[0].description, "1920 x 1080 PNG Wallpaper");
  EXPECT_EQ(all.items[1].kind, kind::kStillImage);

  settings.screenSized = true;
  // 1280 x 1024 falls short of the 1920 x 1080 screen on both sides.
  EXPECT_EQ(Names(ScanGallery(settings)), (std::vector<std::string>{"full", settings.linkName}));
  settings.showWalls = false;
  EXPECT_EQ(Names(ScanGallery(settings)), (std::vector<std::string>{settings.linkName}));
}

TEST_F(GalleryScan, PackagesShowTheirHeaderTexts) {
  const std::string preview = WritePicture(Path("src/preview.png"), 64, 48);
  WriteText(Path("src/clip.wmv"), std::string(4096, 'v'));
  WriteText(Path("src/scene.hybrid"), std::string(4096, 'h'));
  // The author holds the company name that the scan rewrites.
  ASSERT_TRUE(BuildPackage(Path("pk/a.nuvra"), Path("src/clip.wmv"), "Lake", "Calm lake. By night",
                           "Halvorne Corporation", preview));
  ASSERT_TRUE(BuildPackage(Path("pk/b.nuvra"), Path("src/clip.wmv"), "Dots", ".hidden\nmore",
                           "Someone", preview));
  ASSERT_TRUE(BuildPackage(Path("pk/c.nuvra"), Path("src/clip.wmv"), "Desktop Slideshow", "x",
                           "Someone", preview));
  ASSERT_TRUE(BuildPackage(Path("pk/d.nuvra"), Path("src/scene.hybrid"), "Layers", "Many.",
                           "Someone", preview));
  // Its header cannot be read, so it lists under its file stem with author "-" and follows the
  // video switch.
  WriteText(Path("pk/broken.nuvra"), "not a package");
  ScanSettings settings = Settings({{Path("pk")}});

  ScanResult result = ScanGallery(settings);
  // c.nuvra is dropped for its header name; the rest keep the file-name order a, b, broken, d.
  ASSERT_EQ(Names(result),
            (std::vector<std::string>{"Lake", "Dots", "broken", "Layers", settings.linkName}));
  EXPECT_EQ(result.items[0].description, "Calm lake.");
  EXPECT_EQ(result.items[0].author, "Halvorne Design");
  EXPECT_EQ(result.items[1].description, ".hidden");
  EXPECT_EQ(result.items[2].author, "-");
  EXPECT_EQ(result.items[3].kind, kind::kLayered);

  // The video packages and the unreadable one follow showVideos and the layered one follows
  // showHybrid, so all four go.
  settings.showHybrid = false;
  settings.showVideos = false;
  EXPECT_EQ(Names(ScanGallery(settings)), (std::vector<std::string>{settings.linkName}));
}

TEST_F(GalleryScan, RatingsHideBelowMinStarsButNeverTheLinkItem) {
  WriteText(Path("f/one.scr"), "");
  WriteText(Path("f/three.scr"), "");
  WriteText(Path("f/clip.avi"), "");
  ScanSettings settings = Settings({{Path("f")}});
  // Only one.scr gets a rating; three.scr and clip.avi count as the default 3.
  ASSERT_TRUE(WriteRating(settings.ratingsFile, Path("f/one.scr"), 1));
  settings.minStars = 2;
  ScanResult result = ScanGallery(settings);
  // "clip.avi" sorts before "three.scr"; as a non-WMV video it gets the MPEG texts.
  ASSERT_EQ(Names(result), (std::vector<std::string>{"clip", "three", settings.linkName}));
  EXPECT_EQ(result.items[0].description, "MPEG Video file");
  EXPECT_EQ(result.items[0].secondLine, "MPEG Video");
  EXPECT_EQ(result.items[1].rating, 3);
  EXPECT_EQ(result.items[2].kind, kind::kLinkItem);
  EXPECT_EQ(result.items[2].rating, kLinkItemRating);

  settings.minStars = 9000;
  // Even a minimum that no rating reaches leaves the link item, which skips the filters.
  EXPECT_EQ(Names(ScanGallery(settings)), (std::vector<std::string>{settings.linkName}));
  EXPECT_FALSE(WriteRating(settings.ratingsFile, Path("f/one.scr"), 0));
}

TEST_F(GalleryScan, RecursionOrderAppliedAndTicks) {
  WriteText(Path("user/b.scr"), "");
  WriteText(Path("user/sub/deeper/a.scr"), "");
  WriteText(Path("user/.dot/hidden.scr"), "");
  WriteText(Path("other/c.wmv"), "");
  // "missing" does not exist, so it is skipped and left out of result.folders; only "user"
  // recurses.
  ScanSettings settings = Settings({{Path("other")}, {Path("user"), true}, {Path("missing")}});
  // Applied paths compare without regard to case.
  std::string upper = Path("user/b.scr");
  std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);
  // Slot 0 names b.scr in upper case; slot 2 names c.wmv, which marks it applied without moving
  // the selection.
  settings.applied = {upper, "", Path("other/c.wmv")};

  ScanResult result = ScanGallery(settings);
  // Inside user, "b.scr" sorts before "sub", so b comes before the nested a, and ".dot" is never
  // entered.
  ASSERT_EQ(Names(result), (std::vector<std::string>{"c", "b", "a", settings.linkName}));
  EXPECT_EQ(result.folders, (std::vector<std::string>{Path("other"), Path("user")}));
  EXPECT_EQ(result.selected, 1);  // slot 0's background
  EXPECT_TRUE(result.items[0].applied);
  EXPECT_TRUE(result.items[1].applied);
  EXPECT_FALSE(result.items[2].applied);
  EXPECT_EQ(result.items[0].description, "WMV Video file");

  settings.folders[1].recursive = false;
  // Without recursion, sub and the a.scr inside it are not walked.
  EXPECT_EQ(Names(ScanGallery(settings)), (std::vector<std::string>{"c", "b", settings.linkName}));

  settings.folders[1].recursive = true;
  settings.tickMode = true;
  // Ticks match the exact path; a.scr is item 2.
  settings.tickList = {Path("user/sub/deeper/a.scr")};
  result = ScanGallery(settings);
  EXPECT_EQ(result.selected, 2);  // in tick mode the first ticked item, not the applied one
  EXPECT_TRUE(result.items[2].ticked);
  EXPECT_FALSE(result.items[1].ticked);

  // Outside tick mode the ticks are marked, and the applied background stays the selection.
  settings.tickMode = false;
  result = ScanGallery(settings);
  EXPECT_EQ(result.selected, 1);
  EXPECT_TRUE(result.items[2].ticked);

  // Only user is listed, though result.folders still names other.
  settings.folderFilter = Path("user");
  EXPECT_EQ(Names(ScanGallery(settings)), (std::vector<std::string>{"b", "a", settings.linkName}));
}

TEST_F(GalleryScan, WallpaperFoldersNameBySetAndStopAtTheCap) {
  WriteText(Path("sys/forest/x.scr"), "");
  WriteText(Path("sys/forest/y.scr"), "");
  WriteText(Path("sys/sea/z.scr"), "");
  ScanSettings settings = Settings({{Path("sys"), true, FolderNaming::kWallpaper}});
  // Each set folder's name gets its own running number.
  EXPECT_EQ(Names(ScanGallery(settings)),
            (std::vector<std::string>{"forest 1", "forest 2", "sea 1", settings.linkName}));

  // The 8005 files fill the cap inside "many", so the scan stops there and "sys" is never entered.
  for (int i = 0; i < kMaxGalleryItems + 5; ++i)
    WriteText(Path("many/" + std::to_string(i) + ".scr"), "");
  settings = Settings({{Path("many")}, {Path("sys"), true}});
  ScanResult result = ScanGallery(settings);
  // The result holds the cap plus the link item appended after it.
  EXPECT_EQ(result.items.size(), size_t{kMaxGalleryItems} + 1);
  EXPECT_EQ(result.items.back().kind, kind::kLinkItem);
}

TEST_F(GalleryScan, CancellingStopsTheScan) {
  for (int i = 0; i < 20; ++i) WriteText(Path("f/" + std::to_string(i) + ".scr"), "");
  int asked = 0;
  // The callback is asked once before the folder and once per entry. Two entries are listed, the
  // fourth answer stops the scan and the link item still closes the list, giving 3 items.
  ScanResult result = ScanGallery(Settings({{Path("f")}}), [&] { return ++asked > 3; });
  EXPECT_TRUE(result.cancelled);
  EXPECT_LT(result.items.size(), 10u);
}

TEST_F(GalleryScan, SettingsGiveTheScanOrder) {
  using namespace settings;
  // Switch "2" off drops the system wallpaper folders. Switch "1" defaults to on, so both package
  // folders stay.
  WriteIniSetting(kNuvraDirInternalSection, "2", "0", kNuvraIni);
  WriteIniSetting(kNuvraDirSection, Path("mine"), "1", kNuvraIni);
  WriteIniSetting(kNuvraDirSubSection, Path("mine"), "1", kNuvraIni);
  // A folder set to 0 is not scanned, which leaves three folders in all.
  WriteIniSetting(kNuvraDirSection, Path("off"), "0", kNuvraIni);
  WriteIniSetting(kTessaConfigSection, kMinStars, "4", kPX7Ini);
  WriteIniSetting(kTessaConfigSection, kShowVideos, "0", kMV8Ini);
  // Slot 3 shows up as applied[3]; the other slots are empty strings.
  WriteSetting(MonitorValueName(kAppliedNuvra, 3), "/x/y.nuvra");

  const ScanSettings s = ReadScanSettings("/nowhere", "sea", "", false);
  ASSERT_EQ(s.folders.size(), 3u);
  EXPECT_EQ(s.folders[0].path, UserPackageFolder());
  EXPECT_EQ(s.folders[2].path, Path("mine"));
  EXPECT_TRUE(s.folders[2].recursive);
  EXPECT_EQ(s.minStars, 4);
  EXPECT_FALSE(s.showVideos);
  EXPECT_TRUE(s.showHybrid);
  EXPECT_EQ(s.search, "sea");
  ASSERT_EQ(s.applied.size(), size_t{kMonitorSlots});
  EXPECT_EQ(s.applied[3], "/x/y.nuvra");

  WriteIniSetting(kRandBackgroundsSection, "0", "/a.scr", kMuravelIni);
  WriteIniSetting(kRandBackgroundsSection, "1", "/b.scr", kMuravelIni);
  // "-" ends the random list, just as an absent key would.
  WriteIniSetting(kRandBackgroundsSection, "2", "-", kMuravelIni);
  const std::vector<std::string> stored = {"/a.scr", "/b.scr"};
  // Tick mode reads the list whatever random mode says.
  EXPECT_EQ(ReadScanSettings("/nowhere", "", "", true).tickList, stored);
  // Outside tick mode only random mode reads the list.
  EXPECT_FALSE(ReadScanSettings("/nowhere", "", "", false).randomListRead);
  // With random mode on, a scan outside tick mode reads the list too.
  WriteSetting(kRandomNuvra, "1");
  EXPECT_EQ(ReadScanSettings("/nowhere", "", "", false).tickList, stored);
}

}  // namespace
}  // namespace mv::config
