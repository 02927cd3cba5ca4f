// The wallpaper list without a window: colour tags, the tag filter, the tags file's sections,
// the thumbnails' cache and the workers writing the file at once.
#include "config/pages/wall_tags.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <thread>

#include "common/settings_names.h"
#include "common/store/settings_store.h"
#include "config/pages/wall_folders.h"
#include "config/pages/wall_thumbnail.h"
#include "config/pages/wallpaper_model.h"
#include "platform/base/paths.h"
#include "platform/base/testing/private_home.h"

namespace mv::config {
namespace {

namespace fs = std::filesystem;
namespace names = mv::settings;

Picture Filled(int width, int height, uint32_t argb) {
  Picture picture = MakePicture(width, height).value();
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      uint8_t* p = picture.Row(y) + x * 4;
      p[0] = argb & 0xff;
      p[1] = (argb >> 8) & 0xff;
      p[2] = (argb >> 16) & 0xff;
      p[3] = argb >> 24;
    }
  }
  return picture;
}

std::string Names(ColourTags tags) {
  std::string text;
  for (size_t i = 0; i < kColourTagNames.size(); ++i) {
    if (tags.test(i)) text += (text.empty() ? "" : "+") + std::string(kColourTagNames[i]);
  }
  return text;
}

TEST(ColourTags, FollowTheOpaquePixelsOnly) {
  struct Case {
    const char* what;
    uint32_t argb;
    const char* tags;
  };
  const Case cases[] = {
      {"white", 0xffffffff, "Grey+Light"},
      {"orange at 30 degrees", 0xffff8000, "Red+Yellow"},
      {"black", 0xff000000, "Dark"},
      {"mid blue", 0xff2040c0, "Blue"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Names(ComputeColourTags(Filled(40, 40, c.argb))), c.tags) << c.what;
  }
  // A thumbnail's transparent margin and half-transparent reflection are not the picture: a
  // white picture in a mostly empty thumbnail is still all light.
  const Picture fitted = Filled(130, 20, 0xffffffff);
  const Picture thumbnail = MakeReflectedThumbnail(fitted, 100).value();
  EXPECT_EQ(Names(ComputeColourTags(thumbnail)), "Grey+Light");
}

TEST(TagFilter, DecidesByTheStoredValues) {
  auto red = [](std::string_view name) { return name == "Red"; };
  auto redAndBlue = [](std::string_view name) { return name == "Red" || name == "Blue"; };
  auto untagged = [](std::string_view) { return false; };
  const TagFilter none;
  const TagFilter redOff{{{"Red", false}}, true};
  const TagFilter redOffNoUntagged{{{"Red", false}}, false};
  const TagFilter redOffBlueOn{{{"Red", false}, {"Blue", true}}, true};
  const TagFilter starred{{{"** Untagged **", false}}, true};
  struct Case {
    const char* what;
    const TagFilter& filter;
    std::function<bool(std::string_view)> tagged;
    bool shown;
  };
  const Case cases[] = {
      {"no values, tagged", none, red, true},
      {"no values, untagged", none, untagged, true},
      {"Red off hides red", redOff, red, false},
      {"Red off shows untagged", redOff, untagged, true},
      {"untagged switched off", redOffNoUntagged, untagged, false},
      {"one shown tag is enough", redOffBlueOn, redAndBlue, true},
      {"names starting with * are not tags", starred, [](std::string_view) { return true; }, true},
  };
  for (const Case& c : cases) EXPECT_EQ(PassesTagFilter(c.filter, c.tagged), c.shown) << c.what;
}

TEST(ReflectedThumbnail, FitsThePictureAndFadesItsMirror) {
  // A wide picture spans the square and rests on its bottom; a tall one is centred at the top.
  const Picture wide = MakeReflectedThumbnail(Filled(130, 65, 0xff102030), 100).value();
  ASSERT_EQ(wide.width, 130);
  ASSERT_EQ(wide.height, 175);
  EXPECT_EQ(wide.ArgbAt(0, 64) >> 24, 0u);
  EXPECT_EQ(wide.ArgbAt(0, 65), 0xff102030u);
  EXPECT_EQ(wide.ArgbAt(129, 129), 0xff102030u);
  EXPECT_EQ(wide.ArgbAt(5, 130), 0x5a102030u);  // the first mirror line at opacity 90
  EXPECT_EQ(wide.ArgbAt(5, 131) >> 24, 88u);
  const Picture tall = MakeReflectedThumbnail(Filled(65, 130, 0xff102030), 100).value();
  EXPECT_EQ(tall.ArgbAt(31, 0) >> 24, 0u);
  EXPECT_EQ(tall.ArgbAt(32, 0), 0xff102030u);
  EXPECT_EQ(tall.ArgbAt(96, 129), 0xff102030u);
  EXPECT_EQ(tall.ArgbAt(97, 129) >> 24, 0u);
  // At 200 percent everything doubles and the fade takes twice the lines.
  const Picture doubled = MakeReflectedThumbnail(Filled(260, 130, 0xff102030), 200).value();
  EXPECT_EQ(doubled.height, 350);
  EXPECT_EQ(doubled.ArgbAt(0, 262) >> 24, 88u);
}

class WallFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(home_.ok());
    pictures_ = home_.Folder("home") + "/Walls";
    // The system's own wallpapers stay out of the tests.
    WriteIniSetting(names::kWallpaperDirInternalSection, "2", "0", names::kPX5Ini);
    WriteIniSetting(names::kWallpaperDirInternalSection, "3", "0", names::kPX5Ini);
    AddWallFolder(pictures_);
  }

  // A picture file: the content decides its format, the name decides whether it is listed.
  std::string Put(const std::string& name, uint32_t argb = 0xff808080, int width = 64,
                  int height = 48) {
    const std::string path = pictures_ + "/" + name;
    fs::create_directories(fs::path(path).parent_path());
    EXPECT_TRUE(SaveBmp(Filled(width, height, argb), path).ok());
    return path;
  }

  WallpaperModel::Options Options(int workers = 2) const {
    return {WallTagsPath(), WallThumbsFolder(), 100, nullptr, workers};
  }

  testing::PrivateHome home_;
  std::string pictures_;
};

TEST_F(WallFiles, ListsJpgAndBmpOnlyAndKeepsTicksWithoutTheCache) {
  Put("a.jpg");
  Put("b.BMP");
  Put("sub/c.JPG");
  const std::string png = pictures_ + "/d.png";
  ASSERT_TRUE(SavePng(Filled(8, 8, 0xffffffff), png).ok());
  {
    WallpaperModel model(Options());
    model.List(WallpaperFolders(), ReadTagFilter());
    std::vector<std::string> listed;
    for (const WallItem& item : model.Items()) listed.push_back(std::string(BaseName(item.path)));
    EXPECT_EQ(listed, (std::vector<std::string>{"a.jpg", "b.BMP", "c.JPG"}));
    ASSERT_TRUE(model.WaitUntilThumbnailed(20000));
    EXPECT_TRUE(model.SetTicked(1, true));
    EXPECT_FALSE(model.SetTicked(1, true));
  }
  for (const auto& file : fs::directory_iterator(WallThumbsFolder())) {
    if (file.path().extension() == ".Thumb") fs::remove(file.path());
  }
  WallpaperModel again(Options());
  again.List(WallpaperFolders(), ReadTagFilter());
  const std::vector<WallItem> items = again.Items();
  ASSERT_EQ(items.size(), 3u);
  EXPECT_TRUE(items[1].ticked);
  EXPECT_FALSE(items[0].ticked);
  EXPECT_EQ(items[1].width, 64);  // the size stays with the tags, not with the thumbnail
}

TEST_F(WallFiles, TheRedFilterHidesRedPicturesOnly) {
  Put("red.jpg", 0xffe01010);
  Put("grey.jpg", 0xff808080);
  WallpaperModel model(Options());
  model.List(WallpaperFolders(), ReadTagFilter());
  ASSERT_TRUE(model.WaitUntilThumbnailed(20000));
  WriteIniSetting(names::kWallpaperFilterSection, "Red", "0", names::kPX5Ini);
  model.List(WallpaperFolders(), ReadTagFilter());
  ASSERT_EQ(model.Items().size(), 1u);
  EXPECT_EQ(BaseName(model.Items()[0].path), "grey.jpg");
}

TEST_F(WallFiles, PicturesOfOneNameInTwoFoldersKeepTheirOwnSections) {
  const std::string first = Put("a/x/1.jpg", 0xffe01010);
  const std::string second = Put("b/x/1.jpg", 0xff1010e0);
  const WallTagsFile tags(WallTagsPath());
  ASSERT_TRUE(MakeDirectories(WallThumbsFolder()).ok());
  const WallThumbnail one = LoadOrMakeThumbnail(tags, WallThumbsFolder(), first, 100).value();
  const WallThumbnail two = LoadOrMakeThumbnail(tags, WallThumbsFolder(), second, 100).value();
  EXPECT_NE(one.section, two.section);
  const IniDocument document = tags.Read();
  EXPECT_EQ(document.Get(one.section, "Path"), first);
  EXPECT_EQ(document.Get(two.section, "Path"), second);
  EXPECT_EQ(document.Get(one.section, "Red"), "1");
  EXPECT_EQ(document.Get(two.section, "Blue"), "1");
  EXPECT_FALSE(document.Get(two.section, "Red"));
  // Each finds its own thumbnail again rather than the other's.
  const WallThumbnail cached = LoadOrMakeThumbnail(tags, WallThumbsFolder(), second, 100).value();
  EXPECT_FALSE(cached.made);
  EXPECT_EQ(cached.picture.ArgbAt(65, 100), two.picture.ArgbAt(65, 100));
  EXPECT_NE(cached.picture.ArgbAt(65, 100), one.picture.ArgbAt(65, 100));
}

TEST_F(WallFiles, StaleOrPlantedThumbnailsAreMadeAgain) {
  const std::string picture = Put("p.jpg");
  const WallTagsFile tags(WallTagsPath());
  ASSERT_TRUE(MakeDirectories(WallThumbsFolder()).ok());
  const WallThumbnail first = LoadOrMakeThumbnail(tags, WallThumbsFolder(), picture, 100).value();
  ASSERT_TRUE(first.made);
  EXPECT_FALSE(LoadOrMakeThumbnail(tags, WallThumbsFolder(), picture, 100).value().made);

  // A picture changed after its thumbnail was made.
  const std::string thumb = WallThumbsFolder() + "/" + ThumbnailFileName(first.section, 100);
  const fs::file_time_type made = fs::last_write_time(thumb);
  fs::last_write_time(picture, made + std::chrono::seconds(5));
  EXPECT_TRUE(LoadOrMakeThumbnail(tags, WallThumbsFolder(), picture, 100).value().made);

  // A link planted at the thumbnail's name is neither read nor written through.
  const std::string elsewhere = home_.root() + "/elsewhere.png";
  ASSERT_TRUE(SavePng(Filled(130, 175, 0xff00ff00), elsewhere).ok());
  const auto before = ReadWholeFile(elsewhere).value();
  fs::remove(thumb);
  fs::create_symlink(elsewhere, thumb);
  EXPECT_TRUE(LoadOrMakeThumbnail(tags, WallThumbsFolder(), picture, 100).value().made);
  EXPECT_FALSE(fs::is_symlink(thumb));
  EXPECT_EQ(ReadWholeFile(elsewhere).value(), before);
}

// Listings replace the items while the workers hold claims on the old ones: what they finish
// for a list that is gone is dropped, and the current list still gets every thumbnail.
TEST_F(WallFiles, ReloadsDuringThumbnailWorkLeaveEveryItemThumbnailed) {
  for (int i = 0; i < 24; ++i) Put("p" + std::to_string(i) + ".jpg", 0xff000000u | (i * 0x0a0b0c));
  WallpaperModel model(Options());
  for (int round = 0; round < 8; ++round) {
    model.List(WallpaperFolders(), ReadTagFilter());
    std::this_thread::sleep_for(std::chrono::milliseconds(3 * round));
  }
  ASSERT_TRUE(model.WaitUntilThumbnailed(30000));
  const std::vector<WallItem> items = model.Items();
  ASSERT_EQ(items.size(), 24u);
  for (const WallItem& item : items) EXPECT_TRUE(item.thumbnail) << item.path;
}

// Older systems resample through their own scaler: it gets the whole picture and the fitted size.
TEST_F(WallFiles, AGivenScalerMakesTheFittedPicture) {
  const std::string picture = Put("big.jpg", 0xff336699, 400, 300);
  std::vector<std::string> calls;
  const PictureScaler scaler = [&](const Picture& whole, int width, int height) {
    calls.push_back(std::to_string(whole.width) + "x" + std::to_string(whole.height) + "->" +
                    std::to_string(width) + "x" + std::to_string(height));
    return ScalePicture(whole, width, height);
  };
  const WallTagsFile tags(WallTagsPath());
  const WallThumbnail made =
      LoadOrMakeThumbnail(tags, WallThumbsFolder(), picture, 100, scaler).value();
  EXPECT_EQ(calls, (std::vector<std::string>{"400x300->130x98"}));
  EXPECT_EQ(made.width, 400);
  EXPECT_EQ(made.picture.ArgbAt(0, 129), 0xff336699u);
}

// Two workers storing tags and a listing settling sections, all on one file at once: every
// picture's section comes out whole.
TEST_F(WallFiles, ConcurrentWritersLoseNoSection) {
  constexpr int kPictures = 500;
  std::vector<std::string> paths;
  for (int i = 0; i < kPictures; ++i)
    paths.push_back("/walls/f" + std::to_string(i % 7) + "/" + std::to_string(i / 7) + ".jpg");
  ASSERT_TRUE(MakeDirectories(WallThumbsFolder()).ok());
  const WallTagsFile tags(WallTagsPath());
  auto worker = [&](int parity) {
    for (int i = parity; i < kPictures; i += 2) {
      ColourTags found;
      found.set(kRed);
      EXPECT_TRUE(tags.StoreTags(paths[i], found, i, 2 * i).ok());
    }
  };
  std::thread even(worker, 0);
  std::thread odd(worker, 1);
  std::thread listing([&] {
    for (int round = 0; round < 5; ++round) EXPECT_TRUE(tags.Claim(paths).ok());
  });
  even.join();
  odd.join();
  listing.join();
  const IniDocument document = tags.Read();
  EXPECT_EQ(document.SectionNames().size(), size_t{kPictures});
  for (int i = 0; i < kPictures; ++i) {
    const PictureRecord record = WallTagsFile::RecordIn(document, paths[i]);
    EXPECT_EQ(document.Get(record.section, "Path"), paths[i]);
    EXPECT_EQ(record.width, i);
    EXPECT_EQ(record.height, 2 * i);
    EXPECT_EQ(document.Get(record.section, "Red"), "1");
  }
}

}  // namespace
}  // namespace mv::config
