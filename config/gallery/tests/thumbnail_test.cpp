// Thumbnails through the desktop's shared cache: what counts as a valid entry, what is made on a
// miss and how it is written back; package previews and the screensaver tile.
#include <gtest/gtest.h>
#include <png.h>
#include <sys/stat.h>
#include <utime.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "config/gallery/tests/gallery_fixtures.h"
#include "config/gallery/thumbnail_maker.h"
#include "platform/base/testing/private_home.h"

namespace mv::config {
namespace {

using testing::WritePicture;

constexpr uint32_t kGreen = 0xff00c000;
constexpr uint32_t kRed = 0xffff0000;

// Reads a whole file as bytes. A missing file gives an empty string, which ReadPngText turns into
// no keys.
std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// Alpha is forced to opaque, so a comparison with kGreen or kRed checks only the colour.
uint32_t Centre(const Picture& picture) {
  return picture.ArgbAt(picture.width / 2, picture.height / 2) | 0xff000000u;
}

// A failed stat leaves info zeroed, so a missing path reads as mode 0 and fails the 0600 and 0700
// checks.
int ModeOf(const std::string& path) {
  struct stat info {};
  stat(path.c_str(), &info);
  return static_cast<int>(info.st_mode & 0777);
}

// Each test gets its own private home. The maker writes under that home's cache with a software
// name, which later shows in the Software key and in the failure folder's name.
class Thumbnails : public ::testing::Test {
 protected:
  std::string Path(const std::string& relative) const { return home_.root() + "/" + relative; }

  GalleryItem Item(const std::string& path, int kind = kind::kStillImage) const {
    GalleryItem item;
    item.path = path;
    item.kind = kind;
    return item;
  }

  // Writes a cache entry as another program would: a picture of one colour with the keys given.
  void PlantEntry(const std::string& file, uint32_t colour,
                  const std::map<std::string, std::string>& keys) {
    // The entry goes exactly where the cache looks for this file at the large size, so the next
    // Make finds it.
    const std::string entry = maker_.cache().PathFor(file, ThumbnailSize::kLarge);
    const std::string scratch = WritePicture(Path("scratch.png"), 200, 150, colour);
    testing::WriteText(entry, AddPngText(ReadAll(scratch), keys));
  }

  mv::testing::PrivateHome home_{"gallery-thumbs"};
  ThumbnailMaker maker_{ThumbnailCache(Path("cache/thumbnails"), "Muravel 8"), {}};
};

// The planted red entry has a matching URI and mtime but no Thumb::Size and a foreign Software
// key. A red centre, rather than the green picture's, shows the entry was accepted as it is and
// the picture itself was not decoded.
TEST_F(Thumbnails, AValidEntryOfAnyProgramIsUsedWithoutTouchingThePicture) {
  const std::string picture = WritePicture(Path("p/wall.png"), 1024, 768, kGreen);
  const FileStamp stamp = *StampOf(picture);
  // Another program's entry: its own Software, no Thumb::Size.
  PlantEntry(picture, kRed,
             {{"Thumb::URI", FileUri(picture)},
              {"Thumb::MTime", std::to_string(stamp.mtime)},
              {"Software", "Some File Manager"}});
  Thumbnail thumbnail = maker_.Make(Item(picture), 100);
  ASSERT_FALSE(thumbnail.placeholder);
  EXPECT_EQ(Centre(thumbnail.picture), kRed);
}

// Other programs write their entries in whatever PNG form suits them; a hit reads each as it
// looks, and refuses one larger than its size folder allows or cut short.
TEST_F(Thumbnails, EntriesInEveryPngFormReadAsTheyLook) {
  const std::string picture = WritePicture(Path("p/wall.png"), 1024, 768, kGreen);
  const FileStamp stamp = *StampOf(picture);
  const std::map<std::string, std::string> keys = {{"Thumb::URI", FileUri(picture)},
                                                   {"Thumb::MTime", std::to_string(stamp.mtime)}};
  struct Case {
    uint32_t format;
    int width;
    size_t cut;  // bytes cut off the end of the file
    std::optional<uint32_t> centre;
  };
  // RGB and BGRA must both read as 0xffc02010, and grey takes the table's first byte. At 300 wide
  // the entry is over what the large folder's size lets the decoder accept. Cutting 20 bytes
  // removes the 12-byte end chunk and the tail of the pixel data. Both of those must miss.
  const Case cases[] = {
      {PNG_FORMAT_RGB, 200, 0, 0xffc02010},    {PNG_FORMAT_BGRA, 200, 0, 0xffc02010},
      {PNG_FORMAT_GRAY, 200, 0, 0xff101010},   {PNG_FORMAT_RGB, 300, 0, std::nullopt},
      {PNG_FORMAT_RGB, 200, 20, std::nullopt},
  };
  for (const Case& c : cases) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = static_cast<png_uint_32>(c.width);
    image.height = 150;
    image.format = c.format;
    std::vector<uint8_t> pixels(PNG_IMAGE_SIZE(image));
    const int channels = static_cast<int>(PNG_IMAGE_PIXEL_CHANNELS(c.format));
    const uint8_t colour[4] = {0x10, 0x20, 0xc0, 0xff};  // B, G, R, A, or the first as grey
    for (size_t i = 0; i < pixels.size(); ++i) {
      const size_t channel = i % static_cast<size_t>(channels);
      // RGB stores R, G, B, so colour[2 - channel] reverses the table to 0xc0, 0x20, 0x10. BGRA
      // uses the table in order, and GRAY's single channel takes colour[0], 0x10.
      pixels[i] = c.format == PNG_FORMAT_RGB ? colour[2 - channel] : colour[channel];
    }
    png_alloc_size_t size = 0;
    // libpng is first asked for the encoded size, then writes into a buffer of that size.
    ASSERT_TRUE(png_image_write_get_memory_size(image, size, 0, pixels.data(), 0, nullptr));
    std::string png(size, '\0');
    ASSERT_TRUE(png_image_write_to_memory(&image, png.data(), &size, 0, pixels.data(), 0, nullptr));
    // The write sets size to the bytes it actually produced, so only those are kept before the
    // text chunks go in after the header.
    png = AddPngText(png.substr(0, size), keys);
    png.resize(png.size() - c.cut);
    testing::WriteText(maker_.cache().PathFor(picture, ThumbnailSize::kLarge), png);

    const auto found = maker_.cache().Find(picture, stamp, ThumbnailSize::kLarge);
    // Whether the entry is found must match whether the case expects a centre. The message names
    // the format and width that disagreed.
    ASSERT_EQ(found.has_value(), c.centre.has_value()) << c.format << " " << c.width;
    if (!found) continue;
    EXPECT_EQ(found->width, c.width);
    EXPECT_EQ(found->ArgbAt(c.width / 2, 75), *c.centre) << c.format;
  }
}

// Three stale entries are tried in turn: an mtime one second early, a Thumb::Size one byte off,
// and a URI with an extra character. Each must be ignored and overwritten.
TEST_F(Thumbnails, StaleEntriesAreRemadeAndWrittenWithTheStandardKeys) {
  const std::string picture = WritePicture(Path("p/wall.png"), 1024, 768, kGreen);
  const FileStamp stamp = *StampOf(picture);
  const std::map<std::string, std::string> stale[] = {
      {{"Thumb::URI", FileUri(picture)}, {"Thumb::MTime", std::to_string(stamp.mtime - 1)}},
      {{"Thumb::URI", FileUri(picture)},
       {"Thumb::MTime", std::to_string(stamp.mtime)},
       {"Thumb::Size", std::to_string(stamp.size + 1)}},
      {{"Thumb::URI", FileUri(picture) + "x"}, {"Thumb::MTime", std::to_string(stamp.mtime)}},
  };
  for (const auto& keys : stale) {
    PlantEntry(picture, kRed, keys);
    Thumbnail thumbnail = maker_.Make(Item(picture), 100);
    ASSERT_FALSE(thumbnail.placeholder);
    EXPECT_EQ(Centre(thumbnail.picture), kGreen);
    // The 1024 by 768 picture, scaled to 256 wide, keeps its 4:3 shape and so is 192 high.
    EXPECT_EQ(thumbnail.picture.width, 256);
    EXPECT_EQ(thumbnail.picture.height, 192);

    const std::string entry = maker_.cache().PathFor(picture, ThumbnailSize::kLarge);
    const auto written = ReadPngText(ReadAll(entry));
    EXPECT_EQ(written.at("Thumb::URI"), FileUri(picture));
    EXPECT_EQ(written.at("Thumb::MTime"), std::to_string(stamp.mtime));
    EXPECT_EQ(written.at("Thumb::Size"), std::to_string(stamp.size));
    EXPECT_EQ(written.at("Software"), "Muravel 8");
    EXPECT_EQ(ModeOf(entry), 0600);
  }
  // Both the cache root and its size folder are made private, not just the entry.
  EXPECT_EQ(ModeOf(Path("cache/thumbnails")), 0700);
  EXPECT_EQ(ModeOf(Path("cache/thumbnails/large")), 0700);
  // The next look finds what was written.
  EXPECT_TRUE(maker_.cache().Find(picture, stamp, ThumbnailSize::kLarge).has_value());
}

TEST_F(Thumbnails, FailuresAreRememberedWhileTheFileIsUnchanged) {
  const std::string broken = Path("p/broken.jpg");
  testing::WriteText(broken, "not a picture at all");
  EXPECT_TRUE(maker_.Make(Item(broken), 100).placeholder);
  const FileStamp stamp = *StampOf(broken);
  EXPECT_TRUE(maker_.cache().FailedBefore(broken, stamp));
  EXPECT_EQ(ModeOf(maker_.cache().FailurePathFor(broken)), 0600);
  // The failure folder is named after the maker's software, with its space turned into a dash.
  EXPECT_TRUE(maker_.cache().FailurePathFor(broken).find("/fail/Muravel-8/") != std::string::npos);

  // Replaced by a real picture with a new time: the failure no longer counts.
  WritePicture(broken, 800, 600, kGreen);
  // A rewrite within the same second could keep the old mtime, so the time is moved ten seconds on
  // to make the stamp differ from the recorded failure's.
  utimbuf times{stamp.mtime + 10, stamp.mtime + 10};
  utime(broken.c_str(), &times);
  EXPECT_FALSE(maker_.cache().FailedBefore(broken, *StampOf(broken)));
  EXPECT_EQ(Centre(maker_.Make(Item(broken), 100).picture), kGreen);
}

// A file under the cache root is refused outright: it gets a placeholder, and no entry is written
// for it.
TEST_F(Thumbnails, FilesInsideTheCacheAreNeverThumbnailed) {
  const std::string inside = WritePicture(Path("cache/thumbnails/large/x.png"), 600, 600);
  EXPECT_TRUE(maker_.Make(Item(inside), 100).placeholder);
  EXPECT_FALSE(std::ifstream(maker_.cache().PathFor(inside, ThumbnailSize::kLarge)).good());
}

// At 256 wide, a 2048 by 256 picture would be only 32 high, so the maker uses the extra-large
// size. A quarter scale gives 512 by 64, stored in that size's folder.
TEST_F(Thumbnails, LowThumbnailsAskForTheLargerSize) {
  const std::string panorama = WritePicture(Path("p/wide.png"), 2048, 256, kGreen);
  Thumbnail thumbnail = maker_.Make(Item(panorama), 100);
  EXPECT_EQ(thumbnail.picture.width, 512);
  EXPECT_EQ(thumbnail.picture.height, 64);
  EXPECT_TRUE(std::ifstream(maker_.cache().PathFor(panorama, ThumbnailSize::kXLarge)).good());
}

TEST_F(Thumbnails, VideosShowAFrameAndPackagesTheirPreview) {
  const std::string video = Path("p/clip.avi");
  const std::string command =
      "ffmpeg -loglevel quiet -f lavfi -i color=c=red:s=320x240:d=2 -y '" + video + "'";
  // The video part runs only if the ffmpeg tool made the clip; without it the test goes on to the
  // package part.
  if (std::system(command.c_str()) == 0) {
    Thumbnail thumbnail = maker_.Make(Item(video, kind::kVideoFile), 100);
    ASSERT_FALSE(thumbnail.placeholder);
    EXPECT_EQ(thumbnail.picture.width, 256);
    // Shifting right by 16 and masking takes the red byte of ARGB. The check is above 200 rather
    // than exact, to allow for video compression.
    EXPECT_GT(thumbnail.picture.ArgbAt(128, 96) >> 16 & 0xff, 200u);
  }

  const std::string preview = WritePicture(Path("src/preview.png"), 120, 90, kRed);
  testing::WriteText(Path("src/clip.wmv"), std::string(2048, 'v'));
  const std::string package = Path("pk/a.nuvra");
  ASSERT_TRUE(testing::BuildPackage(package, Path("src/clip.wmv"), "A", "B", "C", preview));
  // The package is built with the red preview, so a red centre shows that the preview made the
  // tile. A package that does not exist and the link item both give placeholders.
  Thumbnail fromPackage = maker_.Make(Item(package, 1), 100);
  ASSERT_FALSE(fromPackage.placeholder);
  EXPECT_EQ(Centre(fromPackage.picture), kRed);
  EXPECT_TRUE(maker_.Make(Item(Path("pk/none.nuvra"), 1), 100).placeholder);
  EXPECT_TRUE(maker_.Make(Item("~", kind::kLinkItem), 100).placeholder);
}

// An all-opaque 8 by 8 icon must cover column 46, row 92 through column 209 to the bottom row 255,
// and nothing just left of, above or right of that.
TEST(ScreensaverTile, PutsTheIconAt46By92) {
  Picture icon = *MakePicture(8, 8);
  std::fill(icon.pixels.begin(), icon.pixels.end(), 0xff);
  Picture tile = *ScreensaverTile(icon);
  ASSERT_EQ(tile.width, 256);
  ASSERT_EQ(tile.height, 256);
  EXPECT_EQ(tile.ArgbAt(46, 92) >> 24, 0xffu);
  EXPECT_EQ(tile.ArgbAt(209, 255) >> 24, 0xffu);
  EXPECT_EQ(tile.ArgbAt(45, 92) >> 24, 0u);
  EXPECT_EQ(tile.ArgbAt(46, 91) >> 24, 0u);
  EXPECT_EQ(tile.ArgbAt(210, 200) >> 24, 0u);
}

TEST(PngText, ReadsWhatItWroteAndUncompressedInternationalText) {
  const std::string png = *EncodePng(*MakePicture(2, 2));
  const std::string tagged = AddPngText(png, {{"Thumb::URI", "file:///a%20b"}, {"K", ""}});
  auto keys = ReadPngText(tagged);
  EXPECT_EQ(keys["Thumb::URI"], "file:///a%20b");
  EXPECT_TRUE(keys.count("K"));
  EXPECT_TRUE(DecodePicture(tagged).ok());
  EXPECT_TRUE(AddPngText("not a png", {{"a", "b"}}).empty());

  // A hand-built uncompressed iTXt body: the keyword, NUL, flag 0, method 0, the language en, NUL,
  // an empty translated keyword and NUL, 19 bytes before the text 42.
  const std::string text = std::string("Thumb::MTime\0\0\0en\0\0", 19) + "42";
  // The chunk's length fits in the last of its four big-endian bytes. The CRC is left zero because
  // ReadPngText does not check it.
  std::string chunk = {0, 0, 0, static_cast<char>(text.size())};
  chunk += "iTXt" + text + std::string(4, '\0');
  // 33 is the signature plus the 25-byte header chunk, so the iTXt chunk goes in right after the
  // header.
  EXPECT_EQ(ReadPngText(png.substr(0, 33) + chunk + png.substr(33))["Thumb::MTime"], "42");
  // Cut at 40, only seven bytes follow the header, fewer than a chunk's 12-byte frame, so reading
  // stops there without error.
  EXPECT_TRUE(ReadPngText(tagged.substr(0, 40)).size() <= 1);
  // Bytes outside the kept set are escaped one at a time: the space, each of the umlaut's two
  // UTF-8 bytes, and the hash.
  EXPECT_EQ(FileUri("/home/a b/ü#.png"), "file:///home/a%20b/%C3%BC%23.png");
}

}  // namespace
}  // namespace mv::config
