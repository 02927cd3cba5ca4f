// Finding icons in themes written by the test: which file a name and size lead to.

#include "platform/paint/icon_theme.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/base/testing/private_home.h"
#include "platform/paint/paint.h"

namespace mv::paint {
namespace {

namespace fs = std::filesystem;

// Gives each test a private home with two icon folders and a folder of loose pictures; Load
// searches the icon folders first then second, and the loose folder after the themes.
class IconThemeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // If the private home could not be made, SetUp stops here and the test body does not run.
    ASSERT_TRUE(home_.ok());
    first_ = home_.root() + "/first";
    second_ = home_.root() + "/second";
    pixmaps_ = home_.root() + "/pixmaps";
    // "Test" inherits "Parent" (which inherits "Test" back) and names hicolor before it.
    WriteIndex(first_, "Test", "hicolor,Parent",
               "[16/places]\nSize=16\nType=Fixed\n"
               "[32/places]\nSize=32\nType=Fixed\n"
               "[48/places]\nSize=48\nType=Fixed\n"
               "[24@2/places]\nSize=24\nScale=2\nType=Fixed\n"
               "[big/places]\nSize=256\nMinSize=64\nMaxSize=256\nType=Scalable\n"
               "[22/apps]\nSize=22\nType=Threshold\nThreshold=3\n");
    // folder exists at every size of Test, so in the cases below only the requested size picks
    // among them.
    for (const char* dir : {"16/places", "32/places", "48/places", "big/places"}) {
      Touch(first_ + "/Test/" + dir + "/folder.png");
    }
    Touch(first_ + "/Test/48/places/vector-only.svg");
    Touch(first_ + "/Test/24@2/places/doubled.png");
    Touch(first_ + "/Test/22/apps/app.png");
    // small-only sits at 16 in Test and at 48 in Parent, so the 48 request shows that Test answers
    // before its parent even at a worse size.
    Touch(first_ + "/Test/16/places/small-only.png");
    // The second icon folder adds files to "Test" without an index of its own.
    Touch(second_ + "/Test/32/places/second-only.png");
    // A second copy at 48 lets the case at size 48 show that the first icon folder wins between
    // equal files.
    Touch(second_ + "/Test/48/places/folder.png");

    // Parent names Test as its parent, closing a loop; the Chain test expects Test, Parent,
    // hicolor, so the loop must not repeat names.
    WriteIndex(first_, "Parent", "Test", "[48/places]\nSize=48\nType=Fixed\n");
    Touch(first_ + "/Parent/48/places/small-only.png");
    Touch(first_ + "/Parent/48/places/parent-only.png");
    // hicolor lives only in the second folder and its Threshold directory has no Threshold key.
    WriteIndex(second_, "hicolor", "", "[48/apps]\nSize=48\nType=Threshold\n");
    Touch(second_ + "/hicolor/48/apps/parent-only.png");
    Touch(second_ + "/hicolor/48/apps/hicolor-only.png");
    Touch(pixmaps_ + "/loose.png");
  }

  // Load("NotInstalled") names a theme with no index anywhere.
  IconTheme Load(const std::string& name = "Test") const {
    return IconTheme::Load(name, {first_, second_}, {pixmaps_});
  }

  static void WriteIndex(const std::string& folder, const std::string& theme,
                         const std::string& inherits, const std::string& sections) {
    std::string directories;
    // Directories is built from the section headers: for "[16/places]" the '[' is at 0 and ']' at
    // 10, so substr(1, 9) gives "16/places", and each name is followed by a comma, the last one
    // too.
    for (size_t at = sections.find('['); at != std::string::npos; at = sections.find('[', at + 1)) {
      directories += sections.substr(at + 1, sections.find(']', at) - at - 1) + ",";
    }
    fs::create_directories(folder + "/" + theme);
    // The temporary stream closes at the end of this statement, so the index is complete on disk
    // before Load reads it.
    std::ofstream(folder + "/" + theme + "/index.theme")
        << "[Icon Theme]\nName=" << theme << "\nInherits=" << inherits
        << "\nDirectories=" << directories << "\n\n"
        << sections;
  }
  static void Touch(const std::string& path) {
    fs::create_directories(fs::path(path).parent_path());
    // The bytes are no real image; these tests compare only the paths Find returns.
    std::ofstream(path) << "png";
  }

  testing::PrivateHome home_{"mv-icon-theme"};
  std::string first_, second_, pixmaps_;
};

// Size 40 is 8 from 32 and from 48 and gets 48; size 56 is 8 from 48 and from the scalable MinSize
// 64 and gets big; 100 lies inside 64 to 256.
TEST_F(IconThemeTest, TheNearestSizeWinsAndTiesGoToTheLargerIcon) {
  struct Case {
    const char* name;
    int size;
    const char* file;  // relative to the first icon folder, or the second with "2:"
  };
  const Case cases[] = {
      {"folder", 16, "Test/16/places/folder.png"},
      {"folder", 20, "Test/16/places/folder.png"},
      {"folder", 40, "Test/48/places/folder.png"},  // 32 and 48 are both 8 away
      {"folder", 48, "Test/48/places/folder.png"},  // the first icon folder comes first
      {"folder", 56, "Test/big/places/folder.png"},
      {"folder", 100, "Test/big/places/folder.png"},
      {"folder", 300, "Test/big/places/folder.png"},
      {"doubled", 48, "Test/24@2/places/doubled.png"},
      {"app", 19, "Test/22/apps/app.png"},
      {"second-only", 16, "2:Test/32/places/second-only.png"},
      // A theme that has the name at any size answers before its parents.
      {"small-only", 48, "Test/16/places/small-only.png"},
      {"parent-only", 48, "Parent/48/places/parent-only.png"},
      {"hicolor-only", 32, "2:hicolor/48/apps/hicolor-only.png"},
  };
  IconTheme theme = Load();
  for (const Case& c : cases) {
    std::string file = c.file;
    // A file starting with "2:" is resolved against the second icon folder, anything else against
    // the first.
    std::string want =
        file.rfind("2:", 0) == 0 ? second_ + "/" + file.substr(2) : first_ + "/" + file;
    auto found = theme.Find(c.name, c.size);
    ASSERT_TRUE(found) << c.name << " " << c.size << ": " << found.error().message;
    EXPECT_EQ(*found, want) << c.name << " at " << c.size;
  }
}

TEST_F(IconThemeTest, ParentsAreAskedInOrderWithHicolorLastAndLooseIconsAfterThat) {
  EXPECT_EQ(Load().Chain(), (std::vector<std::string>{"Test", "Parent", "hicolor"}));
  EXPECT_EQ(Load("NotInstalled").Chain(), (std::vector<std::string>{"hicolor"}));
  auto loose = Load().Find("loose", 48);
  ASSERT_TRUE(loose) << loose.error().message;
  EXPECT_EQ(*loose, pixmaps_ + "/loose.png");
  // hicolor-only exists only at 48, yet a 16 request still finds it through the fallback theme.
  auto viaHicolor = Load("NotInstalled").Find("hicolor-only", 16);
  EXPECT_TRUE(viaHicolor) << viaHicolor.error().message;
}

TEST_F(IconThemeTest, MissingIconsAndNamesThatAreNoFileNamesAreErrors) {
  IconTheme theme = Load();
  auto missing = theme.Find("nothing-here", 48);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code, kPaintIconNotFound);
  // The message names both the icon and the theme it was looked up in.
  EXPECT_NE(missing.error().message.find("nothing-here"), std::string::npos);
  EXPECT_NE(missing.error().message.find("Test"), std::string::npos);

  auto svg = theme.Find("vector-only", 48);
  ASSERT_FALSE(svg) << "only PNG files are icons here";
  EXPECT_EQ(svg.error().code, kPaintIconNotFound);

  // Empty names, dot names, names with a slash and a name starting with a dot all fail with
  // kPaintBadArgument, not kPaintIconNotFound.
  for (const char* name :
       {"", ".", "..", "../Parent/48/places/parent-only", "48/places/folder", ".hidden"}) {
    auto refused = theme.Find(name, 48);
    ASSERT_FALSE(refused) << name;
    EXPECT_EQ(refused.error().code, kPaintBadArgument) << name;
  }
  // Size 0 fails; which code it carries is not checked.
  EXPECT_FALSE(theme.Find("folder", 0));
}

}  // namespace
}  // namespace mv::paint
