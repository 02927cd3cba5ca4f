// Textures from picture files, surfaces saved as bitmaps, a device used from two threads at once,
// and a device that cannot be had.

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "platform/gfx/tests/gfx_test_util.h"
#include "platform/media/picture.h"

namespace mv::gfx::testing {
namespace {

namespace fs = std::filesystem;

// Owns a fresh directory under /tmp for one test and deletes it, with everything in it, when the
// fixture is destroyed, so files saved by one test never meet those of another.
class TempFolder {
 public:
  TempFolder() {
    // mkdtemp creates the directory and replaces the six X's in place with a unique suffix, which
    // is why the pattern is a writable array and not a string literal.
    char pattern[] = "/tmp/gfx-test-XXXXXX";
    path_ = mkdtemp(pattern);
  }
  // remove_all deletes recursively, taking every file the test saved into the folder.
  ~TempFolder() { fs::remove_all(path_); }
  // Only joins the folder and the name; the file itself appears only when something writes to that
  // path.
  std::string File(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// Every pixel differs predictably by position, so reading back a few points shows whether an image
// was moved, flipped or cropped, while the fixed alpha decides whether the loader sees
// transparency; at x = 11, y = 7 the first three bytes are 77, 35 and 18.
Picture Gradient(int width, int height, std::uint8_t alpha) {
  Picture picture = MakePicture(width, height).value();
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      std::uint8_t* p = picture.Row(y) + x * 4;
      p[0] = static_cast<std::uint8_t>(x * 7);
      p[1] = static_cast<std::uint8_t>(y * 5);
      p[2] = static_cast<std::uint8_t>(x + y);
      p[3] = alpha;
    }
  }
  return picture;
}

// Just enough of the bitmap format to read back what we write: the two headers, 24 or 32 bits
// per pixel, rows bottom-up or top-down.
Pixels ReadBmp(const std::string& path, int* width, int* height) {
  // The whole file is read into memory at once; header fields are then taken from fixed byte
  // offsets into it.
  std::ifstream file(path, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  // memcpy into a zeroed integer reads a field at any offset without an aligned load, in the
  // host's byte order.
  auto u32 = [&](std::size_t at) {
    std::uint32_t v = 0;
    std::memcpy(&v, bytes.data() + at, 4);
    return v;
  };
  auto u16 = [&](std::size_t at) {
    std::uint16_t v = 0;
    std::memcpy(&v, bytes.data() + at, 2);
    return v;
  };
  // 54 bytes is the 14-byte file header plus the 40-byte info header; a shorter file or one
  // without the "BM" mark gives an empty result and leaves width and height untouched.
  if (bytes.size() < 54 || bytes[0] != 'B' || bytes[1] != 'M') return {};
  // Offset 10 holds where the pixel rows begin, 18 and 22 the width and height, 28 the bits per
  // pixel.
  std::uint32_t offset = u32(10);
  std::int32_t w = static_cast<std::int32_t>(u32(18)), h = static_cast<std::int32_t>(u32(22));
  int bits = u16(28);
  // The sign of the height is kept before taking its magnitude: positive means the file stores the
  // bottom row first, negative means rows run top-down.
  bool bottomUp = h > 0;
  h = std::abs(h);
  int bytesPerPixel = bits / 8;
  // Rows are padded to a multiple of four bytes: a 37-pixel row at 24 bits is 111 bytes and is
  // stored as 112.
  std::size_t stride = (static_cast<std::size_t>(w) * bytesPerPixel + 3) & ~std::size_t{3};
  Pixels pixels(static_cast<std::size_t>(w) * h);
  for (int y = 0; y < h; ++y) {
    std::size_t row = offset + stride * static_cast<std::size_t>(bottomUp ? h - 1 - y : y);
    for (int x = 0; x < w; ++x) {
      const auto* p = reinterpret_cast<const std::uint8_t*>(bytes.data() + row + x * bytesPerPixel);
      // 24-bit files carry no alpha, so their pixels count as opaque.
      std::uint32_t a = bytesPerPixel == 4 ? p[3] : 0xFF;
      // The file stores each pixel as blue, green, red, then alpha; they are put back together as
      // 0xAARRGGBB to match what ReadSurface returns.
      pixels[static_cast<std::size_t>(y) * w + x] =
          a << 24 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[1]} << 8 | p[0];
    }
  }
  *width = w;
  *height = h;
  return pixels;
}

// Each test gets a 64 × 32 device without multisampling or a depth buffer, plus its own temporary
// folder.
class FilesTest : public ::testing::Test {
 protected:
  void SetUp() override { MakeDevice(64, 32, kMultisampleNone, false, &graphics_, &device_); }
  Held<Graphics> graphics_;
  Held<Device> device_;
  TempFolder folder_;
};

TEST_F(FilesTest, TextureFromFileKeepsTheImagesOwnSizeAndPixels) {
  Picture picture = Gradient(37, 23, 0xFF);
  std::string path = folder_.File("gradient.png");
  ASSERT_TRUE(SavePng(picture, path));
  ImageInfo info;
  Held<Texture> texture;
  ASSERT_EQ(kOk,
            CreateTextureFromFile(device_.get(), path.c_str(), kDefaultNonPow2, kDefaultNonPow2, 1,
                                  0, kFormatUnknown, kPoolDefault, kImageFilterNone,
                                  kImageFilterNone, 0, &info, texture.out()));
  EXPECT_EQ(37u, info.width);
  EXPECT_EQ(23u, info.height);
  EXPECT_EQ(kFormatX8R8G8B8, info.format);  // no transparency anywhere
  EXPECT_EQ(kImageFilePng, info.imageFileFormat);
  SurfaceDesc desc;
  texture->GetLevelDesc(0, &desc);
  EXPECT_EQ(37u, desc.width);
  EXPECT_EQ(23u, desc.height);
  Held<Surface> level;
  texture->GetSurfaceLevel(0, level.out());
  Pixels pixels = ReadSurface(device_.get(), level.get());
  // Pixels come back row-major, so (11, 7) of a 37-wide level sits at index 7 * 37 + 11 = 270.
  EXPECT_EQ(picture.ArgbAt(0, 0), pixels[0]);
  EXPECT_EQ(picture.ArgbAt(36, 22), pixels[22 * 37 + 36]);
  EXPECT_EQ(picture.ArgbAt(11, 7), pixels[7 * 37 + 11]);

  // kDefault rounds up to powers of two; transparency gives A8R8G8B8.
  ASSERT_TRUE(SavePng(Gradient(37, 23, 0x80), path));
  // With kDefault sizes the loader rounds up to powers of two: 37 becomes 64 and 23 becomes 32.
  ASSERT_EQ(kOk, CreateTextureFromFile(device_.get(), path.c_str(), kDefault, kDefault, 1, 0,
                                       kFormatUnknown, kPoolDefault, kDefault, kDefault, 0, &info,
                                       texture.out()));
  texture->GetLevelDesc(0, &desc);
  EXPECT_EQ(64u, desc.width);
  EXPECT_EQ(32u, desc.height);
  EXPECT_EQ(kFormatA8R8G8B8, desc.format);
}

// A missing file, text that is not a picture and a picture wider than the device allows must each
// give a distinct result code instead of a crash.
TEST_F(FilesTest, FailuresAreResultsNotCrashes) {
  Held<Texture> texture;
  std::string missing = folder_.File("missing.png");
  EXPECT_EQ(kFileNotFound,
            CreateTextureFromFile(device_.get(), missing.c_str(), kDefaultNonPow2, kDefaultNonPow2,
                                  1, 0, kFormatUnknown, kPoolDefault, kDefault, kDefault, 0,
                                  nullptr, texture.out()));
  std::string text = folder_.File("notes.png");
  // The temporary stream writes the text and closes the file at the end of the statement, before
  // anything tries to load it.
  std::ofstream(text) << "this is not a picture at all";
  EXPECT_EQ(kInvalidData, CreateTextureFromFile(device_.get(), text.c_str(), kDefaultNonPow2,
                                                kDefaultNonPow2, 1, 0, kFormatUnknown, kPoolDefault,
                                                kDefault, kDefault, 0, nullptr, texture.out()));
  ImageInfo info;
  EXPECT_EQ(kInvalidData, GetImageInfoFromFile(text.c_str(), &info));
  EXPECT_EQ(kFileNotFound, GetImageInfoFromFile(missing.c_str(), &info));
  // Larger than the device allows: the caller's fallback (a smaller size) must get its chance.
  Caps caps;
  device_->GetDeviceCaps(&caps);
  std::string wide = folder_.File("wide.bmp");
  Picture tooWide;  // made by hand: larger than pictures made here may be
  // One pixel wider than the device's largest texture, two rows high, four bytes a pixel, every
  // byte 0x80.
  tooWide.width = static_cast<int>(caps.maxTextureWidth) + 1;
  tooWide.height = 2;
  tooWide.pitch = tooWide.width * 4;
  tooWide.pixels.assign(static_cast<std::size_t>(tooWide.pitch) * 2, 0x80);
  ASSERT_TRUE(SaveBmp(tooWide, wide));
  // Asked for the file's own size, the texture cannot be made, yet the call must still fill info
  // with the file's dimensions.
  EXPECT_EQ(kInvalidCall, CreateTextureFromFile(device_.get(), wide.c_str(), kDefaultNonPow2,
                                                kDefaultNonPow2, 1, 0, kFormatUnknown, kPoolDefault,
                                                kDefault, kDefault, 0, &info, texture.out()));
  EXPECT_EQ(caps.maxTextureWidth + 1, info.width);  // the file's size is still told
  EXPECT_FALSE(texture);
  // An explicit smaller size with linear filtering lets the loader scale the image down to a
  // texture the device accepts.
  ASSERT_EQ(kOk, CreateTextureFromFile(device_.get(), wide.c_str(), 2048, 1, 1, 0, kFormatUnknown,
                                       kPoolDefault, kImageFilterLinear, kDefault, 0, nullptr,
                                       texture.out()));
}

// Clears the back buffer, draws a box of a second colour by clearing a rectangle, presents, and
// checks that the bitmap saved from that back buffer holds exactly the pixels read back from the
// surface.
TEST_F(FilesTest, SavedBitmapHoldsTheBackBufferAfterPresent) {
  Held<Surface> backBuffer;
  ASSERT_EQ(kOk, device_->GetBackBuffer(0, 0, kBackBufferMono, backBuffer.out()));
  device_->Clear(0, nullptr, kClearTarget, 0xFF204060, 1.0f, 0);
  Rect box{10, 5, 30, 20};
  device_->Clear(1, &box, kClearTarget, 0xFFE0C0A0, 1.0f, 0);
  // No window: the present shows nothing, and the back buffer keeps its picture either way.
  device_->Present(nullptr, nullptr, 0, nullptr);
  Pixels expected = ReadSurface(device_.get(), backBuffer.get());
  // Pixel (11, 6) lies inside the box, at index 6 * 64 + 11.
  EXPECT_EQ(0xFFE0C0A0u, expected[6 * 64 + 11]);

  std::string path = folder_.File("deskwall.bmp");
  ASSERT_EQ(kOk, SaveSurfaceToFile(path.c_str(), kImageFileBmp, backBuffer.get(), nullptr));
  int width = 0, height = 0;
  // ReadBmp returns the top row first whichever row order the file uses, so the comparison is with
  // the surface as read.
  Pixels saved = ReadBmp(path, &width, &height);
  EXPECT_EQ(64, width);
  EXPECT_EQ(32, height);
  // Both clear colours are opaque, so the comparison holds whether the bitmap is saved with 24 or
  // 32 bits per pixel.
  EXPECT_EQ(expected, saved);
}

// One thread uploads numbered pictures while another draws and reads back with them: every
// frame must hold exactly one picture, whole.
void CheckWholeFrames(bool throughUpdateTexture) {
  Held<Graphics> graphics;
  Held<Device> device;
  constexpr std::uint32_t kSide = 64;
  // Builds its own device because it runs from plain tests without the fixture.
  MakeDevice(kSide, kSide, kMultisampleNone, false, &graphics, &device);
  Held<Texture> texture, staging;
  // For direct locking the default-pool texture is created dynamic; otherwise it is written only
  // through UpdateTexture from the system-memory staging texture.
  ASSERT_EQ(kOk, device->CreateTexture(kSide, kSide, 1,
                                       throughUpdateTexture ? 0u : std::uint32_t{kUsageDynamic},
                                       kFormatA8R8G8B8, kPoolDefault, texture.out(), nullptr));
  ASSERT_EQ(kOk, device->CreateTexture(kSide, kSide, 1, kUsageDynamic, kFormatA8R8G8B8,
                                       kPoolSystemMem, staging.out(), nullptr));
  // Green and red carry the picture number's low 16 bits and blue a position pattern, so one pixel
  // tells which picture a frame holds and every other pixel can be checked against it: picture 3
  // at (1, 2) is 0xFF00030D.
  auto pixelOf = [](std::uint32_t picture, std::uint32_t x, std::uint32_t y) {
    return 0xFF000000u | (picture & 0xFFFF) << 8 | ((x * 3 + y * 5) & 0xFF);
  };
  std::atomic<bool> stop{false};
  std::atomic<std::uint32_t> uploaded{0};
  // Pictures start at 1 so that 0 in uploaded can mean nothing has been written yet.
  std::thread uploader([&] {
    for (std::uint32_t picture = 1; !stop; ++picture) {
      Texture* target = throughUpdateTexture ? staging.get() : texture.get();
      LockedRect locked;
      // A failed lock skips this round, and the picture number still advances.
      if (target->LockRect(0, &locked, nullptr, kLockDiscard) != kOk) continue;
      for (std::uint32_t y = 0; y < kSide; ++y) {
        auto* row = reinterpret_cast<std::uint32_t*>(static_cast<std::uint8_t*>(locked.bits) +
                                                     std::size_t{y} * locked.pitch);
        for (std::uint32_t x = 0; x < kSide; ++x) row[x] = pixelOf(picture, x, y);
      }
      target->UnlockRect(0);
      if (throughUpdateTexture) device->UpdateTexture(staging.get(), texture.get());
      // Published only after the unlock and the copy, so the drawing thread cannot start before
      // one whole picture exists.
      uploaded = picture;
    }
  });
  while (uploaded == 0) std::this_thread::yield();

  device->SetTexture(0, texture.get());
  device->SetRenderState(kRsLighting, 0);
  // Colour and alpha both pass the texel through unchanged, so frame pixels can be compared
  // exactly with pixelOf.
  device->SetTextureStageState(0, kTssColorOp, kTopSelectArg1);
  device->SetTextureStageState(0, kTssAlphaOp, kTopSelectArg1);
  device->SetFVF(kRhwFvf);
  // With pre-transformed vertices, corners at -0.5 and 63.5 put each texel centre on a pixel
  // centre, so each of the 64 × 64 pixels samples exactly one texel.
  float edge = kSide - 0.5f;
  RhwVertex quad[4] = {{-0.5f, -0.5f, 0, 1, 0xFFFFFFFF, 0, 0},
                       {edge, -0.5f, 0, 1, 0xFFFFFFFF, 1, 0},
                       {-0.5f, edge, 0, 1, 0xFFFFFFFF, 0, 1},
                       {edge, edge, 0, 1, 0xFFFFFFFF, 1, 1}};
  std::uint32_t distinct = 0, last = 0;
  for (int frame = 0; frame < 60; ++frame) {
    device->BeginScene();
    device->DrawPrimitiveUP(kPrimitiveTriangleStrip, 2, quad, sizeof(RhwVertex));
    device->EndScene();
    device->Present(nullptr, nullptr, 0, nullptr);
    Pixels pixels = ReadRenderTarget(device.get());
    // The first pixel names the picture; every other pixel must then belong to that same picture.
    std::uint32_t picture = (pixels[0] >> 8) & 0xFFFF;
    for (std::uint32_t i = 0; i < pixels.size(); ++i) {
      ASSERT_EQ(pixelOf(picture, i % kSide, i / kSide), pixels[i])
          << "frame " << frame << " pixel " << i << " mixes pictures";
    }
    // Counts frames whose picture differs from the one before.
    if (picture != last) ++distinct;
    last = picture;
  }
  // Setting stop ends the uploader's loop, and join waits for its last round before the device and
  // textures go out of scope.
  stop = true;
  uploader.join();
  EXPECT_GT(distinct, 1u);  // the uploads really ran alongside
}

TEST(DeviceThreadsTest, FramesShowWholePicturesWhileAnotherThreadLocksAndUnlocks) {
  CheckWholeFrames(false);
}

TEST(DeviceThreadsTest, FramesShowWholePicturesWhileAnotherThreadUpdatesTextures) {
  CheckWholeFrames(true);
}

// Without a usable EGL (no vendor library here), creating a device fails with a result.
TEST(DeviceCreationDeathTest, FailsCleanlyWithoutAContext) {
  ::testing::FLAGS_gtest_death_test_style = "threadsafe";
  // The threadsafe style re-runs the test binary in a child, so the environment change stays
  // there; the child exits 0 only when CreateDevice returns kNotAvailable and leaves the device
  // null, 2 when graphics cannot be created at all, and _Exit skips destructors and atexit
  // handlers.
  EXPECT_EXIT(
      {
        setenv("__EGL_VENDOR_LIBRARY_FILENAMES", "/nonexistent/vendor.json", 1);
        Graphics* graphics = nullptr;
        if (CreateGraphics(kSdkVersion, &graphics) != kOk) std::_Exit(2);
        PresentParameters params;
        params.backBufferWidth = params.backBufferHeight = 8;
        Device* device = nullptr;
        Result result = graphics->CreateDevice(0, kDeviceHardware, 0, 0, &params, &device);
        std::_Exit(result == kNotAvailable && device == nullptr ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace mv::gfx::testing
