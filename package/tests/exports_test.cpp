// The exported reading entry points, as the configuration application calls them.

#include <cstring>

#include "package/extract.h"
#include "package/file_stream.h"
#include "package/nuvra_control.h"
#include "package/tests/fixtures.h"
#include "platform/base/ini.h"
#include "platform/base/paths.h"
#include "platform/base/text.h"
#include "platform/media/picture.h"

namespace mv::nuvra::testing {
namespace {

// The package name holds a slash and a colon, which the info-file test expects to see as spaces in
// the written file names.
class Exports : public TempHome {
 protected:
  void SetUp() override {
    TempHome::SetUp();
    content_ = WriteFile("in/clip.avi", Bytes(5000, 1));
    notes_ = WriteFile("in/notes.txt", Bytes(10, 2));
    package_ = Path("p.nuvra");
    BuildRequest request = Request(package_, content_ + "|" + notes_, WritePreview(), "A/B: C");
    // A CR LF inside the description, which the info file later shows with the line break dropped,
    // as "twolines".
    request.description = u"two\r\nlines";
    ASSERT_TRUE(BuildPackage(request).ok());
  }
  std::string content_, notes_, package_;
};

// A 4096-byte buffer prefilled with 0xEE gets 2048 bytes back, and every byte after those reads
// zero. A 16-byte buffer gets exactly 16. A null path, a zero size or a non-package file each
// return 0.
TEST_F(Exports, HeaderFillsTheBufferUpToTheHeaderSize) {
  std::vector<uint8_t> big(4096, 0xEE);
  ASSERT_EQ(GetNuvraFileHeader(package_.c_str(), big.data(), 4096), 2048);
  EXPECT_EQ(LoadU32(big.data()), 300u);
  EXPECT_EQ(LoadU16(big.data() + 14), 1u);
  EXPECT_TRUE(std::all_of(big.begin() + 2048, big.end(), [](uint8_t b) { return b == 0; }));
  uint8_t small[16];
  ASSERT_EQ(GetNuvraFileHeader(package_.c_str(), small, 16), 16);
  EXPECT_EQ(LoadU32(small + 4), 101u);
  EXPECT_EQ(GetNuvraFileHeader(nullptr, small, 16), 0);
  EXPECT_EQ(GetNuvraFileHeader(package_.c_str(), small, 0), 0);
  EXPECT_EQ(GetNuvraFileHeader(content_.c_str(), small, 16), 0);
}

TEST_F(Exports, TextsAreHandedOutAndAbsentBlocksGiveNull) {
  char16_t* copyright = GetNuvraCopyright(package_.c_str());
  ASSERT_NE(copyright, nullptr);
  EXPECT_EQ(std::u16string(copyright), u"(c) the tests");
  NuvraFree(copyright);
  char16_t* permissions = GetNuvraPermissions(package_.c_str());
  ASSERT_NE(permissions, nullptr);
  EXPECT_EQ(std::u16string(permissions), u"Free to share");
  NuvraFree(permissions);
  // A plain content file is no package, so it gives null rather than an empty text.
  EXPECT_EQ(GetNuvraCopyright(content_.c_str()), nullptr);

  // Without a copyright entry in the directory there is no text at all.
  std::string bytes = ReadAll(package_);
  PutU32At(bytes, ReadLayout(bytes).directory + 4 + 4 * 4, 0);
  std::string without = Path("without.nuvra");
  WriteAll(without, bytes);
  EXPECT_EQ(GetNuvraCopyright(without.c_str()), nullptr);
}

TEST_F(Exports, PreviewIsOpaqueOverTheDarkBackground) {
  NuvraBitmap* bitmap = GetNuvraPreviewImage(package_.c_str(), 0);
  ASSERT_NE(bitmap, nullptr);
  EXPECT_EQ(bitmap->width, 8);
  EXPECT_EQ(bitmap->height, 6);
  // Pixel (1,2) starts (2*8+1)*4 = 68 bytes in; WritePreview gave it 30, 80, 200 at full alpha,
  // and the bitmap returns those values unchanged.
  const uint8_t* opaque = bitmap->pixels + (2 * 8 + 1) * 4;  // x 1, y 2
  EXPECT_EQ(opaque[0], 30);
  EXPECT_EQ(opaque[1], 80);
  EXPECT_EQ(opaque[2], 200);
  EXPECT_EQ(opaque[3], 255);
  // Pixel (6,2) lies in the preview's transparent right half, so it comes back as the dark
  // background, 0x20 in each colour byte, and opaque.
  const uint8_t* clear = bitmap->pixels + (2 * 8 + 6) * 4;  // transparent in the picture
  EXPECT_EQ(clear[0], 0x20);
  EXPECT_EQ(clear[1], 0x20);
  EXPECT_EQ(clear[2], 0x20);
  EXPECT_EQ(clear[3], 255);
  NuvraFreeBitmap(bitmap);

  auto stream = FileStream::OpenRead(package_);
  ASSERT_TRUE(stream.ok());
  // The stream is left at offset 1234, yet the preview is still found, so the position the caller
  // leaves does not matter.
  ASSERT_TRUE((*stream)->Seek(1234, FileStream::Origin::kStart).ok());
  NuvraBitmap* fromStream = GetNuvraPreviewImage_FromStream(*stream, 0);
  ASSERT_NE(fromStream, nullptr);
  EXPECT_EQ(fromStream->width, 8);
  NuvraFreeBitmap(fromStream);
  (*stream)->Release();  // the library kept no reference of its own
}

// The package name "A/B: C" becomes "A B  C" in the written file names, with each of '/' and ':'
// turned into a space. The preview file is named .jpg even though it holds PNG bytes.
TEST_F(Exports, InfoFilesUseTheSafeNameAndKeepBrokenPreviewBytes) {
  std::string folder = Path("info");
  ASSERT_TRUE(MakeDirectories(folder).ok());
  ASSERT_EQ(BuildNuvraFile_Direct2(package_.c_str(), folder.c_str()), 1);
  std::string info = folder + "/A B  C Info.txt";
  EXPECT_EQ(ReadIniString(info, "NuvraInfo", "Name", ""), "A/B: C");
  EXPECT_EQ(ReadIniString(info, "NuvraInfo", "Description", ""), "twolines");
  EXPECT_EQ(ReadIniString(info, "NuvraInfo", "Mode", ""), "1");
  EXPECT_EQ(ReadIniString(info, "NuvraInfo", "RequiredVersion", ""), "101");
  EXPECT_EQ(ReadIniString(info, "NuvraInfo", "Copyright", ""), "(c) the tests");
  EXPECT_TRUE(DetectPictureFormat(ReadAll(folder + "/A B  C.jpg")) == PictureFormat::kPng);

  // A preview block that is no picture: no bitmap, but its bytes are still written out.
  std::string bytes = ReadAll(package_);
  Layout layout = ReadLayout(bytes);
  // entry[1] is the preview block's length field, so this overwrites the first byte of the
  // preview's data and it no longer decodes as a picture.
  bytes[layout.entry[1] + 4] = 'X';
  WriteAll(package_, bytes);
  EXPECT_EQ(GetNuvraPreviewImage(package_.c_str(), 0), nullptr);
  ASSERT_EQ(BuildNuvraFile_Direct2(package_.c_str(), folder.c_str()), 1);
  EXPECT_EQ(ReadAll(folder + "/A B  C.jpg")[0], 'X');
}

// With a 10-byte main buffer the call returns 0 and both buffers keep "untouched": neither path is
// written unless both fit.
TEST_F(Exports, ExtractWritesBothPathsOnlyWhenTheyFit) {
  char main[4096] = "untouched";
  char second[4096] = "untouched";
  ASSERT_EQ(ExtractNuvra(package_.c_str(), main, 10, second, sizeof second), 0);
  EXPECT_STREQ(main, "untouched");
  EXPECT_STREQ(second, "untouched");
  ASSERT_EQ(ExtractNuvra(package_.c_str(), main, sizeof main, second, sizeof second), 1);
  // The package's first content file is extracted to the path returned in main, the second to the
  // path in second.
  EXPECT_EQ(ReadAll(main), ReadAll(content_));
  EXPECT_EQ(ReadAll(second), ReadAll(notes_));

  // A null path returns 0 but still empties the caller's buffer by writing a terminator at its
  // first unit.
  char16_t buffer[4] = u"abc";
  EXPECT_EQ(BuildNuvraFile(nullptr, buffer), 0);
  EXPECT_EQ(buffer[0], u'\0');
}

// Records each message as caption|text|style and answers 1.
int RecordingSink(const char* caption, const char* text, int style, void* context) {
  auto* seen = static_cast<std::vector<std::string>*>(context);
  seen->push_back(std::string(caption) + "|" + text + "|" + std::to_string(style));
  return 1;
}

// An empty name makes Direct1 refuse and send one message to the sink. Direct3 with a name
// succeeds and sends none, so the count stays at 1.
TEST_F(Exports, BuildRefusalsGoToTheMessageSink) {
  std::vector<std::string> seen;
  NuvraSetMessageSink(&RecordingSink, &seen);
  std::string out = Path("built.nuvra");
  EXPECT_EQ(BuildNuvraFile_Direct1(out.c_str(), u"", u"d", content_.c_str(),
                                   Path("preview.png").c_str(), nullptr, nullptr, nullptr, nullptr),
            0);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0], "Nuvra Builder|Please specify a name for your Nuvra.|0");
  EXPECT_EQ(
      BuildNuvraFile_Direct3(out.c_str(), u"N", u"d", content_.c_str(), Path("preview.png").c_str(),
                             nullptr, nullptr, nullptr, nullptr, 0),
      1);
  EXPECT_EQ(seen.size(), 1u);
  // The sink holds a pointer to seen, which ends with this test, so it is cleared here.
  NuvraSetMessageSink(nullptr, nullptr);
}

}  // namespace
}  // namespace mv::nuvra::testing
