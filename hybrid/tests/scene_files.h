#pragma once

// Layered scenes made by code for the player's tests: pictures as PNG files, animation streams
// from our encoder, and settings files, all in one folder.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "hybrid/qla/encoder.h"
#include "platform/base/paths.h"
#include "platform/media/picture.h"

namespace mv::hybrid::testing {

// A pixel of a picture by its position, 0xAARRGGBB with straight alpha.
using PixelAt = std::function<uint32_t(int x, int y)>;

// A frame of premultiplied 0xAARRGGBB pixels, rows top-down.
using Frame = std::vector<uint32_t>;

class SceneFolder {
 public:
  // A folder of the current test's own inside the program's private home.
  static std::string ForThisTest() {
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    return std::string(std::getenv("HOME")) + "/" + test->test_suite_name() + "." + test->name();
  }

  explicit SceneFolder(std::string folder) : folder_(std::move(folder)) {
    std::filesystem::create_directories(folder_);
  }

  std::string Path(const std::string& name) const { return folder_ + "/" + name; }

  std::string WritePicture(const std::string& name, int width, int height, const PixelAt& at) {
    Picture picture = MakePicture(width, height).value();
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) {
        const uint32_t argb = at(x, y);
        uint8_t* p = picture.Row(y) + x * 4;
        p[0] = argb & 0xFF;
        p[1] = (argb >> 8) & 0xFF;
        p[2] = (argb >> 16) & 0xFF;
        p[3] = argb >> 24;
      }
    }
    EXPECT_TRUE(SavePng(picture, Path(name)).ok()) << name;
    return Path(name);
  }

  std::string WriteStream(const std::string& name, uint32_t width, uint32_t height,
                          const std::vector<Frame>& frames) {
    qla::StreamEncoder encoder(width, height);
    for (const Frame& frame : frames) EXPECT_TRUE(encoder.AddFrame(frame).ok()) << name;
    return WriteFile(name, encoder.Finish());
  }

  std::string WriteFile(const std::string& name, const std::string& bytes) {
    std::ofstream(Path(name), std::ios::binary) << bytes;
    return Path(name);
  }

 private:
  std::string folder_;
};

// Frames of one colour each.
inline std::vector<Frame> SolidFrames(uint32_t width, uint32_t height,
                                      const std::vector<uint32_t>& colours) {
  std::vector<Frame> frames;
  for (uint32_t colour : colours) frames.emplace_back(size_t{width} * height, colour);
  return frames;
}

}  // namespace mv::hybrid::testing
