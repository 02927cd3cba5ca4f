#include "config/preview/image_scaler.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

namespace mv::config {
namespace {

// A picture with every pixel set to `value`, with padding after each row.
struct Picture {
  int width;
  int height;
  ptrdiff_t stride;
  std::vector<uint8_t> bytes;

  Picture(int w, int h, uint8_t value)
      : width(w), height(h), stride(ptrdiff_t(w) * 4 + 12), bytes(size_t(stride) * h, value) {}
  ImageView view() const { return {bytes.data(), width, height, stride}; }
};

TEST(ImageScaler, TheSameSizeCopiesEveryByte) {
  Picture picture(37, 23, 0);
  std::mt19937 random(7);
  for (uint8_t& byte : picture.bytes) byte = uint8_t(random());
  auto scaled = ScaleTwoPass(picture.view(), 37, 23);
  ASSERT_TRUE(scaled);
  for (int y = 0; y < 23; ++y) {
    ASSERT_EQ(0, std::memcmp(scaled->pixels.data() + y * scaled->stride(),
                             picture.bytes.data() + y * picture.stride, 37 * 4))
        << "row " << y;
  }
}

TEST(ImageScaler, FlatWhiteLosesOneForEachPassThatResamples) {
  // The weights sum to 65535 and a result is the upper 16 bits of the sum, so every resampling
  // pass takes one off a flat area; a pass that keeps its length copies.
  struct Case {
    int fromW, fromH, toW, toH;
    uint8_t expected;
  } cases[] = {
      {7, 7, 7, 21, 254}, {40, 10, 13, 10, 254}, {16, 16, 32, 32, 253}, {64, 48, 13, 9, 253}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << c.fromW << "x" << c.fromH << " to " << c.toW << "x" << c.toH);
    Picture white(c.fromW, c.fromH, 255);
    auto scaled = ScaleTwoPass(white.view(), c.toW, c.toH);
    ASSERT_TRUE(scaled);
    ASSERT_EQ(scaled->pixels.size(), size_t(c.toW) * c.toH * 4);
    for (uint8_t byte : scaled->pixels) ASSERT_EQ(byte, c.expected);
  }
}

TEST(ImageScaler, MagnifyingByTwoTakesAtMostTwoSamplesAndAFullWeightOnCentre) {
  std::vector<Contribution> table = MakeContributions(50, 100);
  ASSERT_EQ(table.size(), 100u);
  for (size_t i = 0; i < table.size(); ++i) {
    const Contribution& c = table[i];
    SCOPED_TRACE(i);
    ASSERT_EQ(c.weights.size(), size_t(c.right - c.left + 1));
    EXPECT_LE(c.weights.size(), 2u);
    if (i % 2 == 0) {
      // The centre lies on source sample i / 2: the kernel's full value and nothing else.
      ASSERT_EQ(c.weights.size(), 1u);
      EXPECT_EQ(c.left, int(i / 2));
      EXPECT_EQ(c.weights[0], 65535u);
    }
  }
  EXPECT_FLOAT_EQ(LanczosKernel(0.0f), 1.0f);
  EXPECT_EQ(LanczosKernel(2.5f), 0.0f);
}

TEST(ImageScaler, NegativeLobesAreDroppedSoMinifyingAveragesWithoutRinging) {
  std::vector<Contribution> table = MakeContributions(100, 25);
  for (const Contribution& c : table) {
    for (uint32_t w : c.weights) EXPECT_GT(w, 0u);
  }
  // A hard black-to-white edge: every result lies between the two, and the far sides keep
  // their values.
  Picture edge(40, 1, 0);
  for (int x = 20; x < 40; ++x) {
    for (int b = 0; b < 4; ++b) edge.bytes[x * 4 + b] = 255;
  }
  auto scaled = ScaleTwoPass(edge.view(), 10, 1);
  ASSERT_TRUE(scaled);
  EXPECT_EQ(scaled->pixels[0], 0);
  EXPECT_EQ(scaled->pixels[9 * 4], 254);
  for (int x = 1; x < 10; ++x) EXPECT_GE(scaled->pixels[x * 4], scaled->pixels[(x - 1) * 4]);
}

TEST(ImageScaler, ProgressRunsThroughBothPassesAndAZeroAnswerAbandons) {
  Picture picture(20, 10, 100);
  std::vector<int> seen;
  auto scaled = ScaleTwoPass(picture.view(), 10, 30, [&](int percent) {
    seen.push_back(percent);
    return true;
  });
  ASSERT_TRUE(scaled);
  ASSERT_EQ(seen.size(), 10u + 30u);  // a call per source row, then per destination row
  EXPECT_EQ(seen.front(), 0);
  EXPECT_EQ(seen[9], 45);
  EXPECT_EQ(seen[10], 50);
  EXPECT_EQ(seen.back(), 98);

  for (int stopAt : {0, 50, 75}) {
    auto abandoned =
        ScaleTwoPass(picture.view(), 10, 30, [&](int percent) { return percent < stopAt; });
    EXPECT_FALSE(abandoned) << stopAt;
  }
}

TEST(ImageScaler, RefusesWhatItCannotScale) {
  Picture picture(4, 4, 0);
  EXPECT_FALSE(ScaleTwoPass(picture.view(), 0, 4));
  EXPECT_FALSE(ScaleTwoPass(picture.view(), 4, -1));
  EXPECT_FALSE(ScaleTwoPass({picture.bytes.data(), 4, 4, 8}, 2, 2));  // stride below a row
  EXPECT_FALSE(ScaleTwoPass({nullptr, 4, 4, 16}, 2, 2));
}

}  // namespace
}  // namespace mv::config
