// The settings file model and the switched-off layers, each test with its own folder and hive.

#include "hybrid/file/hybrid_file.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "common/settings_names.h"
#include "platform/base/testing/private_home.h"
#include "platform/registry/hive.h"

namespace mv::hybrid {
namespace {

namespace fs = std::filesystem;

// Each test gets its own private home and an empty scene folder inside it. WriteSettings always
// writes scene/forest.hybrid, so a later call replaces the earlier file on disk, while HybridFile
// values already read stay as they were.
class HybridFileTest : public ::testing::Test {
 protected:
  void SetUp() override { fs::create_directories(root_ / "scene"); }

  std::string WriteSettings(const std::string& text) {
    const fs::path path = root_ / "scene" / "forest.hybrid";
    // The temporary stream is closed at the end of this statement, so the whole text is on disk
    // before the path is returned.
    std::ofstream(path) << text;
    return path.string();
  }

  mv::testing::PrivateHome home_{"hybrid-file-test"};
  // Initialised after home_ only because it is declared after it; swapping the two members would
  // call root() on a home_ not yet constructed.
  fs::path root_ = home_.root();
};

// Every layer key by name, so a misspelt key or a wrong default shows.
struct LayerKey {
  const char* name;
  // A pointer to member, so one loop can read the same key from any layer of the parsed file.
  int LayerSettings::*field;
  int fallback;
};
// fallback is what a missing or empty key reads as: 1 for TileMode, -2 for StartingFrame, -1 for
// StandardMaxFrame and ExceedLoopCount, and 0 for the rest.
const LayerKey kLayerKeys[] = {
    {"ImageIndex", &LayerSettings::image_index, 0},
    {"X", &LayerSettings::x, 0},
    {"Y", &LayerSettings::y, 0},
    {"XAlignment", &LayerSettings::x_alignment, 0},
    {"YAlignment", &LayerSettings::y_alignment, 0},
    {"Width", &LayerSettings::width, 0},
    {"Height", &LayerSettings::height, 0},
    {"TileMode", &LayerSettings::tile_mode, 1},
    {"StartingFrame", &LayerSettings::starting_frame, -2},
    {"StandardMaxFrame", &LayerSettings::standard_max_frame, -1},
    {"ExceedLoopCount", &LayerSettings::exceed_loop_count, -1},
    {"InitialLoopCount", &LayerSettings::initial_loop_count, 0},
    {"AnimationGap", &LayerSettings::animation_gap, 0},
    {"MinAnimationGap", &LayerSettings::min_animation_gap, 0},
    {"StartAngle", &LayerSettings::start_angle, 0},
    {"AngleIncrement", &LayerSettings::angle_increment, 0},
    {"RotateDirection", &LayerSettings::rotate_direction, 0},
    {"RotateXOffset", &LayerSettings::rotate_x_offset, 0},
    {"RotateYOffset", &LayerSettings::rotate_y_offset, 0},
};

TEST_F(HybridFileTest, EveryKeyReadsItsValueOrItsDefault) {
  // CRLF line endings here, while the other tests use LF, so both must parse.
  std::string text =
      "[Hybrid]\r\nSettingsName=Forest\r\nHybridWidth=1600\r\nHybridHeight=1200\r\n"
      "HybridCropMode=4\r\nBaseTimer=30\r\n[Layer1]\r\nLayerName=Birds\r\n";
  // Each key gets its own value, 101 plus its position in the table (ImageIndex 101, X 102, up to
  // RotateYOffset 119), so a key read into the wrong field fails under that key's name.
  for (size_t k = 0; k < std::size(kLayerKeys); ++k) {
    text += std::string(kLayerKeys[k].name) + "=" + std::to_string(101 + k) + "\r\n";
  }
  text +=
      "[Layer2]\r\nX=-7 pixels\r\nY=\r\n[Image1]\r\nImage=walk.qla\r\nImageHasAlpha=1\r\n"
      "Width=64\r\n[Image2]\r\nHeight=\r\n";
  const HybridFile file = ReadHybridFile(WriteSettings(text));

  EXPECT_TRUE(file.found);
  EXPECT_EQ(file.scene.settings_name, "Forest");
  EXPECT_EQ(file.scene.hybrid_width, 1600);
  EXPECT_EQ(file.scene.hybrid_height, 1200);
  EXPECT_EQ(file.scene.hybrid_crop_mode, 4);
  EXPECT_EQ(file.scene.base_timer, 30);
  EXPECT_EQ(file.layers[0].layer_name, "Birds");
  for (size_t k = 0; k < std::size(kLayerKeys); ++k) {
    const LayerKey& key = kLayerKeys[k];
    EXPECT_EQ(file.layers[0].*key.field, static_cast<int>(101 + k)) << key.name;
    // Layer2 has only X (read up to its digits) and an empty Y (the default); Layer50 nothing.
    const int layer2 = key.field == &LayerSettings::x ? -7 : key.fallback;
    EXPECT_EQ(file.layers[1].*key.field, layer2) << key.name;
    EXPECT_EQ(file.layers[49].*key.field, key.fallback) << key.name;
  }
  EXPECT_EQ(file.pictures[0].image, "walk.qla");
  // walk.qla counts as an animation, while sub\stone.png in PicturesStayInsideTheFolder does not.
  EXPECT_TRUE(file.pictures[0].IsAnimation());
  EXPECT_EQ(file.pictures[0].image_has_alpha, 1);
  // Width is set and Height is not, so each side is optional on its own.
  EXPECT_EQ(file.pictures[0].width, 64);
  EXPECT_EQ(file.pictures[0].height, std::nullopt) << "unset: the stream's own height";
  EXPECT_EQ(file.pictures[1].height, std::nullopt) << "empty: the stream's own height";
  // Slot 24 is Image25, the slot that ImageIndex 25 maps to, and it is never written here.
  EXPECT_EQ(file.pictures[24].image, "");
}

TEST_F(HybridFileTest, MissingFileHasNoLayersAndTheDefaults) {
  const HybridFile file = ReadHybridFile((root_ / "scene" / "none.hybrid").string());
  EXPECT_FALSE(file.found);
  // With no file the defaults still apply: BaseTimer 25 and no fixed scene size.
  EXPECT_EQ(file.scene.base_timer, 25);
  EXPECT_FALSE(file.scene.HasFixedSize());
  // The default ImageIndex 0 lies outside 1..25, so no layer is enabled.
  for (int n = 0; n < kLayerCount; ++n) EXPECT_FALSE(IsLayerEnabled(file, n)) << n;
  EXPECT_EQ(file.layers[0].starting_frame, -2);
  EXPECT_EQ(file.layers[0].tile_mode, 1);
}

TEST_F(HybridFileTest, ImageIndexOutside1To25SwitchesTheLayerOff) {
  const HybridFile file = ReadHybridFile(
      WriteSettings("[Layer1]\nImageIndex=0\n[Layer2]\nImageIndex=26\n[Layer3]\nImageIndex=1\n"
                    "[Layer4]\nImageIndex=25\n[Layer5]\nImageIndex=-1\n"));
  EXPECT_FALSE(IsLayerEnabled(file, 0));
  EXPECT_FALSE(IsLayerEnabled(file, 1));
  EXPECT_TRUE(IsLayerEnabled(file, 2));
  EXPECT_TRUE(IsLayerEnabled(file, 3));
  EXPECT_FALSE(IsLayerEnabled(file, 4));
  // PictureSlot is ImageIndex - 1 inside the range (25 gives 24) and 0 outside it (26 gives 0), so
  // even a switched-off layer names a valid slot.
  EXPECT_EQ(file.layers[3].PictureSlot(), 24);
  EXPECT_EQ(file.layers[1].PictureSlot(), 0);
}

TEST_F(HybridFileTest, LayerStoredAs1IsSwitchedOff) {
  const HybridFile file = ReadHybridFile(WriteSettings(
      "[Hybrid]\nSettingsName=Forest\n[Layer1]\nImageIndex=1\nLayerName=Birds\n"
      "[Layer2]\nImageIndex=1\nLayerName=Rain\n[Layer3]\nImageIndex=1\nLayerName=Fog\n"
      "[Layer4]\nImageIndex=1\n"));
  const KeyPath key = SwitchedOffLayersKey("Forest");
  // Only layers with a LayerName are listed; Layer4 has none, so the list is 0, 1 and 2.
  EXPECT_EQ(SwitchableLayers(file), (std::vector<int>{0, 1, 2}));

  // Birds is stored through the API, which writes "1" (BackslashesInNamesStayLiteral reads that
  // data back). Rain gets the text "yes" written straight into the hive, and Fog gets no value at
  // all.
  SetLayerSwitchedOff("Forest", "Birds", true);
  ASSERT_TRUE(SetValue(HiveRoot::kCurrentUser, KeyPath(settings::kSettingsRoot) / key, "Rain",
                       HiveValue::Text("yes"))
                  .ok());
  EXPECT_FALSE(IsLayerEnabled(file, 0)) << "\"1\" is off";
  EXPECT_TRUE(IsLayerEnabled(file, 1)) << "anything else is on";
  EXPECT_TRUE(IsLayerEnabled(file, 2)) << "no value is on";
  EXPECT_TRUE(IsLayerEnabled(file, 3)) << "a layer without a name cannot be switched off";
  SetLayerSwitchedOff("Forest", "Birds", false);
  EXPECT_TRUE(IsLayerEnabled(file, 0));

  // Without a SettingsName nothing can be switched off, whatever the hive holds.
  const HybridFile unnamed =
      ReadHybridFile(WriteSettings("[Layer1]\nImageIndex=1\nLayerName=Birds\n"));
  // The hive now holds "1" for Forest and Birds. Yet the file without a SettingsName keeps its
  // layer on and offers none to switch. The earlier `file` is unaffected by the overwrite on disk.
  SetLayerSwitchedOff("Forest", "Birds", true);
  EXPECT_TRUE(IsLayerEnabled(unnamed, 0));
  EXPECT_TRUE(SwitchableLayers(unnamed).empty());
}

TEST_F(HybridFileTest, ReadingCreatesTheKey) {
  const KeyPath full = KeyPath(settings::kSettingsRoot) / SwitchedOffLayersKey("Forest");
  // The fresh hive has no key until the first query, and reading alone creates it.
  EXPECT_FALSE(KeyExists(HiveRoot::kCurrentUser, full));
  EXPECT_FALSE(IsLayerSwitchedOff("Forest", "Birds"));
  EXPECT_TRUE(KeyExists(HiveRoot::kCurrentUser, full));
}

// Names from the settings file are one key name and one value name each, backslashes and all.
TEST_F(HybridFileTest, BackslashesInNamesStayLiteral) {
  // If the backslashes and .. in these names were taken as separators, the value would land under
  // Forest or Other. The checks below look for exactly those two keys.
  SetLayerSwitchedOff("Forest\\..\\Other", "Birds\\Left", true);
  const KeyPath settings_root(settings::kSettingsRoot);
  const KeyPath literal = KeyPath::FromComponents(
      {"SOFTWARE", "Halvorne", "Muravel", "HybridSettings", "Forest\\..\\Other"});
  auto value = QueryValue(HiveRoot::kCurrentUser, literal, "Birds\\Left");
  ASSERT_TRUE(value.ok());
  EXPECT_EQ(value->data, "1");
  EXPECT_FALSE(KeyExists(HiveRoot::kCurrentUser,
                         settings_root / KeyPath("Muravel\\HybridSettings\\Forest")));
  EXPECT_FALSE(
      KeyExists(HiveRoot::kCurrentUser, settings_root / KeyPath("Muravel\\HybridSettings\\Other")));
  EXPECT_TRUE(IsLayerSwitchedOff("Forest\\..\\Other", "Birds\\Left"));
  // The value belongs only to its literal key: the same value name under plain Forest is not off.
  EXPECT_FALSE(IsLayerSwitchedOff("Forest", "Birds\\Left"));
}

TEST_F(HybridFileTest, PicturesStayInsideTheFolder) {
  fs::create_directories(root_ / "scene" / "sub");
  fs::create_directories(root_ / "outside");
  // linked lies inside the scene folder by name but points to outside, so linked/x.png has to be
  // judged by where it resolves.
  fs::create_symlink(root_ / "outside", root_ / "scene" / "linked");
  const HybridFile file = ReadHybridFile(WriteSettings(
      "[Image1]\nImage=walk.qla\n[Image2]\nImage=sub\\stone.png\n[Image3]\nImage=..\\x.png\n"
      "[Image4]\nImage=/etc/passwd\n[Image5]\nImage=a.pn\n[Image6]\nImage=linked/x.png\n"
      "[Image7]\nImage=sub/../../x.png\n"));
  const std::string folder = (root_ / "scene").string();
  EXPECT_EQ(PicturePath(file, 0).value_or(""), folder + "/walk.qla");
  // The backslash in sub\stone.png comes back as a forward slash under the folder.
  EXPECT_EQ(PicturePath(file, 1).value_or(""), folder + "/sub/stone.png");
  // Slot 2 climbs out with ..\, 3 is absolute, 4 names a.pn, 5 goes through the link, 6 climbs out
  // after entering sub, and 7 and 24 have no Image at all.
  for (int slot : {2, 3, 4, 5, 6, 7, 24}) {
    EXPECT_FALSE(PicturePath(file, slot).ok()) << "slot " << slot;
  }
  // a.pn does not count as a named picture either.
  EXPECT_FALSE(file.pictures[4].IsNamed());
  EXPECT_FALSE(file.pictures[1].IsAnimation());
}

TEST_F(HybridFileTest, RendererValuesNameTheirFiles) {
  // Desktop index 0 takes the plain name; any other index appends its number.
  EXPECT_EQ(DesktopHybridFileValue(0), "HybridFile");
  EXPECT_EQ(DesktopHybridFileValue(2), "HybridFile2");
  EXPECT_EQ(ScreenSaverHybridFileValue(), "ScreenSaverHybridFile");
  EXPECT_EQ(PreviewHybridFileValue(), "HybridPreviewFile");
  // A path well over 300 characters must come back whole, and the value is found again under a
  // lower-case spelling of its name.
  const std::string long_path = "/home/u/" + std::string(300, 'x') + "/forest.hybrid";
  WriteHybridFileSetting(DesktopHybridFileValue(2), long_path);
  EXPECT_EQ(ReadHybridFileSetting("hybridfile2"), long_path);
  // A value that was never written reads as an empty string.
  EXPECT_EQ(ReadHybridFileSetting(PreviewHybridFileValue()), "");
}

}  // namespace
}  // namespace mv::hybrid
