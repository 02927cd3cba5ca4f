// A device whose GL thread stops answering, as with a hung driver (played by a test hook that
// holds the thread in the middle of a piece of work): the call that waits gives up within the
// bound and answers kDeviceLost, every later call is refused at once, the answer that comes back
// late lands nowhere the caller looks, and the device can still be released.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>

#include "platform/gfx/tests/gfx_test_util.h"

namespace mv::gfx::testing {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::uint32_t kLimitMs = 300;
// Loose: two shared cores, sanitizers. A wait that never ends fails the test by its timeout.
constexpr std::int64_t kSlackMs = 5000;

std::int64_t MillisecondsSince(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

class DeviceLostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    MakeDevice(8, 8, kMultisampleNone, false, &graphics_, &device_);
    ASSERT_EQ(kOk, SetDeviceWaitLimitForTesting(device_.get(), kLimitMs));
  }
  void TearDown() override {
    if (device_) HoldDeviceThreadForTesting(device_.get(), false);
  }

  // Holds the thread and makes a call that waits for it; answers how long the call took.
  std::int64_t LoseDevice() {
    EXPECT_EQ(kOk, HoldDeviceThreadForTesting(device_.get(), true));
    std::vector<std::uint32_t> tokens = Assembled("ps_2_0\ndcl v0\nmov oC0, v0\n");
    Held<PixelShader> shader;
    auto start = Clock::now();
    EXPECT_EQ(kDeviceLost, device_->CreatePixelShader(tokens.data(), shader.out()));
    std::int64_t waited = MillisecondsSince(start);
    EXPECT_FALSE(shader);
    return waited;
  }

  Held<Graphics> graphics_;
  Held<Device> device_;
};

TEST_F(DeviceLostTest, AWaitForAStalledThreadEndsAtTheBoundAndTheLateAnswerWritesNothing) {
  Held<Surface> target, copy;
  ASSERT_EQ(kOk, device_->GetRenderTarget(0, target.out()));
  ASSERT_EQ(kOk, device_->CreateOffscreenPlainSurface(8, 8, kFormatA8R8G8B8, kPoolSystemMem,
                                                      copy.out(), nullptr));
  device_->Clear(0, nullptr, kClearTarget, 0xFF3060C0, 1.0f, 0);
  // This read-back empties the queue, so the one below is the work the thread stalls in.
  ASSERT_EQ(kOk, device_->GetRenderTargetData(target.get(), copy.get()));
  LockedRect locked;
  ASSERT_EQ(kOk, copy->LockRect(&locked, nullptr, 0));
  std::memset(locked.bits, 0x5A, 8 * std::size_t(locked.pitch));
  copy->UnlockRect();

  ASSERT_EQ(kOk, HoldDeviceThreadForTesting(device_.get(), true));
  auto start = Clock::now();
  EXPECT_EQ(kDeviceLost, device_->GetRenderTargetData(target.get(), copy.get()));
  std::int64_t waited = MillisecondsSince(start);
  EXPECT_GE(waited, kLimitMs);
  EXPECT_LT(waited, kLimitMs + kSlackMs);

  // The thread comes back and runs the read it held; the picture must not reach the copy, whose
  // memory (system memory) the caller may still read.
  ASSERT_EQ(kOk, HoldDeviceThreadForTesting(device_.get(), false));
  ASSERT_EQ(kOk, copy->LockRect(&locked, nullptr, kLockReadOnly));
  const auto* bytes = static_cast<const std::uint8_t*>(locked.bits);
  for (std::size_t i = 0; i < 8 * std::size_t(locked.pitch); ++i) {
    ASSERT_EQ(0x5A, bytes[i]) << "byte " << i;
  }
  copy->UnlockRect();
}

TEST_F(DeviceLostTest, ALostDeviceRefusesEveryLaterCallWithoutWaiting) {
  Held<Texture> texture;
  Held<VertexBuffer> buffer;
  Held<SwapChain> swapChain;
  Held<Surface> target, copy;
  ASSERT_EQ(kOk, device_->CreateTexture(8, 8, 1, kUsageDynamic, kFormatA8R8G8B8, kPoolDefault,
                                        texture.out(), nullptr));
  ASSERT_EQ(kOk, device_->CreateVertexBuffer(96, 0, kRhwFvf, kPoolDefault, buffer.out(), nullptr));
  ASSERT_EQ(kOk, device_->GetSwapChain(0, swapChain.out()));
  ASSERT_EQ(kOk, device_->GetRenderTarget(0, target.out()));
  ASSERT_EQ(kOk, device_->CreateOffscreenPlainSurface(8, 8, kFormatA8R8G8B8, kPoolSystemMem,
                                                      copy.out(), nullptr));
  std::int64_t waited = LoseDevice();
  EXPECT_GE(waited, kLimitMs);
  EXPECT_LT(waited, kLimitMs + kSlackMs);

  Device* d = device_.get();
  RhwVertex quad[3] = {};
  std::uint32_t picture[64] = {};
  LockedRect locked;
  void* vertices = nullptr;
  Held<Texture> made;
  struct Case {
    const char* call;
    std::function<Result()> run;
  } cases[] = {
      {"TestCooperativeLevel", [&] { return d->TestCooperativeLevel(); }},
      {"Clear", [&] { return d->Clear(0, nullptr, kClearTarget, 0, 1.0f, 0); }},
      {"BeginScene", [&] { return d->BeginScene(); }},
      {"SetRenderState", [&] { return d->SetRenderState(kRsLighting, 0); }},
      {"SetTexture", [&] { return d->SetTexture(0, texture.get()); }},
      {"DrawPrimitiveUP",
       [&] { return d->DrawPrimitiveUP(kPrimitiveTriangleList, 1, quad, sizeof(RhwVertex)); }},
      {"CreateTexture",
       [&] {
         return d->CreateTexture(8, 8, 1, 0, kFormatA8R8G8B8, kPoolDefault, made.out(), nullptr);
       }},
      {"GetRenderTargetData", [&] { return d->GetRenderTargetData(target.get(), copy.get()); }},
      {"Present", [&] { return d->Present(nullptr, nullptr, 0, nullptr); }},
      {"SwapChain::Present", [&] { return swapChain->Present(nullptr, nullptr, 0, nullptr, 0); }},
      {"PresentFromMemory", [&] { return swapChain->PresentFromMemory(picture, 32, 0); }},
      {"Texture::LockRect", [&] { return texture->LockRect(0, &locked, nullptr, 0); }},
      {"VertexBuffer::Lock", [&] { return buffer->Lock(0, 0, &vertices, 0); }},
  };
  auto start = Clock::now();
  for (const Case& c : cases) EXPECT_EQ(kDeviceLost, c.run()) << c.call;
  // Refusals do not wait: were each to wait out the bound, this would take many times it.
  EXPECT_LT(MillisecondsSince(start), 3 * kLimitMs);
}

TEST_F(DeviceLostTest, TheQueueDoesNotGrowPastItsBoundWhileTheThreadStalls) {
  ASSERT_EQ(kOk, HoldDeviceThreadForTesting(device_.get(), true));
  constexpr int kMostTried = 200000;
  int accepted = 0;
  Result last = kOk;
  auto start = Clock::now();
  while (accepted < kMostTried &&
         (last = device_->Clear(0, nullptr, kClearTarget, 0, 1.0f, 0)) == kOk) {
    ++accepted;
  }
  EXPECT_EQ(kDeviceLost, last) << accepted << " clears queued";
  EXPECT_LT(accepted, kMostTried);
  EXPECT_LT(MillisecondsSince(start), kLimitMs + kSlackMs);
}

// Releasing a device whose thread still hangs returns within the bound; the thread is left to
// itself with what it holds.
TEST_F(DeviceLostTest, ADeviceWhoseThreadHangsIsReleasedWithinTheBound) {
  LoseDevice();
  auto start = Clock::now();
  device_.reset();
  EXPECT_LT(MillisecondsSince(start), kLimitMs + kSlackMs);
}

}  // namespace
}  // namespace mv::gfx::testing
