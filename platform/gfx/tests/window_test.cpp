// Presenting into X windows: what the X server shows afterwards is read back with xcb_get_image
// over a connection of the test's own, which also plays "another process" making windows.

#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <set>
#include <thread>
#include <vector>

#include "platform/gfx/tests/gfx_test_util.h"
#include "platform/windowing/windowing.h"
#include "platform/windowing/x11/capture/capture.h"

namespace mv::gfx::testing {
namespace {

// Another client of the display: makes windows and reads what they show.
class OtherClient {
 public:
  OtherClient() {
    connection_ = xcb_connect(nullptr, nullptr);
    screen_ = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data;
  }
  ~OtherClient() { xcb_disconnect(connection_); }

  xcb_window_t MakeWindow(int x, int y, int width, int height) {
    xcb_window_t window = xcb_generate_id(connection_);
    std::uint32_t values[] = {1};  // override-redirect: placed exactly where asked
    xcb_create_window(connection_, XCB_COPY_FROM_PARENT, window, screen_->root,
                      static_cast<std::int16_t>(x), static_cast<std::int16_t>(y),
                      static_cast<std::uint16_t>(width), static_cast<std::uint16_t>(height), 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen_->root_visual, XCB_CW_OVERRIDE_REDIRECT,
                      values);
    xcb_map_window(connection_, window);
    Sync();
    return window;
  }

  // A window with an alpha channel (a 32-bit visual), as the desktop's glass windows have.
  xcb_window_t MakeArgbWindow(int x, int y, int width, int height) {
    xcb_visualid_t visual = 0;
    for (auto d = xcb_screen_allowed_depths_iterator(screen_); d.rem && !visual;
         xcb_depth_next(&d)) {
      if (d.data->depth == 32) visual = xcb_depth_visuals_iterator(d.data).data->visual_id;
    }
    if (!visual) return 0;
    xcb_colormap_t colormap = xcb_generate_id(connection_);
    xcb_create_colormap(connection_, XCB_COLORMAP_ALLOC_NONE, colormap, screen_->root, visual);
    xcb_window_t window = xcb_generate_id(connection_);
    std::uint32_t values[] = {0, 0, 1, colormap};  // background, border, override-redirect
    xcb_create_window(
        connection_, 32, window, screen_->root, static_cast<std::int16_t>(x),
        static_cast<std::int16_t>(y), static_cast<std::uint16_t>(width),
        static_cast<std::uint16_t>(height), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, visual,
        XCB_CW_BACK_PIXEL | XCB_CW_BORDER_PIXEL | XCB_CW_OVERRIDE_REDIRECT | XCB_CW_COLORMAP,
        values);
    xcb_map_window(connection_, window);
    Sync();
    return window;
  }

  void Destroy(xcb_window_t window) {
    xcb_destroy_window(connection_, window);
    Sync();
  }
  void Unmap(xcb_window_t window) {
    xcb_unmap_window(connection_, window);
    Sync();
  }

  void SetFullScreenState(xcb_window_t window) {
    xcb_atom_t state = Atom("_NET_WM_STATE"), fullScreen = Atom("_NET_WM_STATE_FULLSCREEN");
    xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, window, state, XCB_ATOM_ATOM, 32, 1,
                        &fullScreen);
    Sync();
  }

  // The window's pixels as 0x00RRGGBB (the server keeps no alpha for a 24-bit window).
  Pixels Grab(xcb_window_t window, int width, int height) {
    auto cookie =
        xcb_get_image(connection_, XCB_IMAGE_FORMAT_Z_PIXMAP, window, 0, 0,
                      static_cast<std::uint16_t>(width), static_cast<std::uint16_t>(height), ~0u);
    xcb_get_image_reply_t* reply = xcb_get_image_reply(connection_, cookie, nullptr);
    if (!reply) return {};
    Pixels pixels(static_cast<std::size_t>(width) * height);
    const std::uint8_t* data = xcb_get_image_data(reply);
    int stride = xcb_get_image_data_length(reply) / height;
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) {
        std::uint32_t value;
        std::memcpy(&value, data + y * stride + x * 4, 4);
        pixels[static_cast<std::size_t>(y) * width + x] = value & 0x00FFFFFF;
      }
    }
    free(reply);
    return pixels;
  }

  // Polls until the window shows what `matches` accepts (presenting runs on the device's thread
  // and reaches the server in its own time).
  bool WaitFor(xcb_window_t window, int width, int height,
               const std::function<bool(const Pixels&)>& matches, Pixels* last = nullptr) {
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    Pixels pixels;
    do {
      pixels = Grab(window, width, height);
      if (!pixels.empty() && matches(pixels)) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    } while (std::chrono::steady_clock::now() < end);
    if (last) *last = pixels;
    return false;
  }

 private:
  void Sync() {
    free(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));
  }
  xcb_atom_t Atom(const char* name) {
    auto* reply = xcb_intern_atom_reply(
        connection_,
        xcb_intern_atom(connection_, 0, static_cast<std::uint16_t>(std::strlen(name)), name),
        nullptr);
    xcb_atom_t atom = reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
    free(reply);
    return atom;
  }

  xcb_connection_t* connection_;
  xcb_screen_t* screen_;
};

Pixels Rgb(const Pixels& argb) {
  Pixels rgb(argb.size());
  for (std::size_t i = 0; i < argb.size(); ++i) rgb[i] = argb[i] & 0x00FFFFFF;
  return rgb;
}

bool AllAre(const Pixels& pixels, std::uint32_t rgb) {
  for (std::uint32_t p : pixels) {
    if (p != rgb) return false;
  }
  return true;
}

class WindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!HasDisplay()) GTEST_SKIP() << "needs an X display";
    ASSERT_EQ(kOk, CreateGraphics(kSdkVersion, graphics_.out()));
  }

  void MakeDeviceFor(WindowHandle window, std::uint32_t width, std::uint32_t height,
                     MultisampleType multisample = kMultisampleNone) {
    PresentParameters params;
    params.backBufferWidth = width;
    params.backBufferHeight = height;
    params.backBufferFormat = kFormatX8R8G8B8;
    params.multiSampleType = multisample;
    params.deviceWindow = window;
    params.presentationInterval = kPresentIntervalImmediate;
    ASSERT_EQ(kOk, graphics_->CreateDevice(0, kDeviceHardware, window, kCreateMultithreaded,
                                           &params, device_.out()));
  }

  // A window of this process, made through the window layer.
  HWND OwnWindow(int x, int y, int width, int height) {
    static bool registered = [] {
      WNDCLASS windowClass;
      windowClass.className = "GfxTestWindow";
      windowClass.procedure = DefWindowProc;
      return RegisterClass(windowClass) != 0;
    }();
    EXPECT_TRUE(registered);
    HWND hwnd = CreateWindowEx(0, "GfxTestWindow", "gfx test", WS_POPUP | WS_VISIBLE, x, y, width,
                               height, HWND());
    EXPECT_TRUE(hwnd);
    return hwnd;
  }

  OtherClient other_;
  Held<Graphics> graphics_;
  Held<Device> device_;
};

TEST_F(WindowTest, EachSwapChainShowsItsOwnClearColourInItsWindow) {
  HWND own = OwnWindow(0, 0, 64, 48);
  xcb_window_t foreign = other_.MakeWindow(100, 0, 64, 48);
  MakeDeviceFor(own.id, 64, 48);

  PresentParameters params;
  params.backBufferWidth = 64;
  params.backBufferHeight = 48;
  params.deviceWindow = foreign;
  Held<SwapChain> second;
  ASSERT_EQ(kOk, device_->CreateAdditionalSwapChain(&params, second.out()));
  Held<Surface> firstBack, secondBack;
  ASSERT_EQ(kOk, device_->GetBackBuffer(0, 0, kBackBufferMono, firstBack.out()));
  ASSERT_EQ(kOk, second->GetBackBuffer(0, kBackBufferMono, secondBack.out()));

  device_->SetRenderTarget(0, firstBack.get());
  device_->Clear(0, nullptr, kClearTarget, 0xFFC03010, 1.0f, 0);
  ASSERT_EQ(kOk, device_->Present(nullptr, nullptr, 0, nullptr));
  device_->SetRenderTarget(0, secondBack.get());
  device_->Clear(0, nullptr, kClearTarget, 0xFF1030C0, 1.0f, 0);
  ASSERT_EQ(kOk, second->Present(nullptr, nullptr, 0, nullptr, 0));

  Pixels last;
  EXPECT_TRUE(other_.WaitFor(
      own.id, 64, 48, [](const Pixels& p) { return AllAre(p, 0xC03010); }, &last))
      << std::hex << (last.empty() ? 0 : last[0]);
  EXPECT_TRUE(other_.WaitFor(
      foreign, 64, 48, [](const Pixels& p) { return AllAre(p, 0x1030C0); }, &last))
      << std::hex << (last.empty() ? 0 : last[0]);
  DestroyWindow(own);
}

TEST_F(WindowTest, TheServerShowsExactlyTheBackBufferWhichKeepsItsPicture) {
  xcb_window_t window = other_.MakeWindow(0, 60, 40, 30);
  MakeDeviceFor(window, 40, 30);
  Held<Surface> backBuffer;
  device_->GetBackBuffer(0, 0, kBackBufferMono, backBuffer.out());
  for (int i = 0; i < 12; ++i) {
    Rect rect{i * 3, i * 2, i * 3 + 5, i * 2 + 7};
    device_->ColorFill(backBuffer.get(), &rect, 0xFF000000u | (i * 0x151A2Bu & 0xFFFFFF));
  }
  Pixels drawn = ReadSurface(device_.get(), backBuffer.get());
  ASSERT_EQ(kOk, device_->Present(nullptr, nullptr, 0, nullptr));
  Pixels expected = Rgb(drawn);
  Pixels last;
  EXPECT_TRUE(other_.WaitFor(
      window, 40, 30, [&](const Pixels& p) { return p == expected; }, &last));
  // The snapshot rule: after a present the back buffer still holds the frame.
  EXPECT_EQ(drawn, ReadSurface(device_.get(), backBuffer.get()));
  other_.Destroy(window);
  ForgetWindow(window);
}

// One thread uploads numbered pictures while this one draws and presents with them: what the
// window shows after each present is that frame, and that frame is one picture, whole.
TEST_F(WindowTest, PresentedFramesShowWholePicturesWhileAnotherThreadUploads) {
  constexpr std::uint32_t kSide = 48;
  xcb_window_t window = other_.MakeWindow(400, 0, kSide, kSide);
  MakeDeviceFor(window, kSide, kSide);
  Held<Texture> texture;
  ASSERT_EQ(kOk, device_->CreateTexture(kSide, kSide, 1, kUsageDynamic, kFormatX8R8G8B8,
                                        kPoolDefault, texture.out(), nullptr));
  auto pixelOf = [](std::uint32_t picture, std::uint32_t x, std::uint32_t y) {
    return (picture & 0xFFFF) << 8 | ((x * 7 + y * 3) & 0xFF);
  };
  std::atomic<bool> stop{false};
  std::atomic<std::uint32_t> uploaded{0};
  std::thread uploader([&] {
    for (std::uint32_t picture = 1; !stop; ++picture) {
      LockedRect locked;
      if (texture->LockRect(0, &locked, nullptr, kLockDiscard) != kOk) continue;
      for (std::uint32_t y = 0; y < kSide; ++y) {
        auto* row = reinterpret_cast<std::uint32_t*>(static_cast<std::uint8_t*>(locked.bits) +
                                                     std::size_t{y} * locked.pitch);
        for (std::uint32_t x = 0; x < kSide; ++x) row[x] = pixelOf(picture, x, y);
      }
      texture->UnlockRect(0);
      uploaded = picture;
    }
  });
  while (uploaded == 0) std::this_thread::yield();
  device_->SetTexture(0, texture.get());
  device_->SetRenderState(kRsLighting, 0);
  device_->SetTextureStageState(0, kTssColorOp, kTopSelectArg1);
  device_->SetFVF(kRhwFvf);
  float edge = kSide - 0.5f;
  RhwVertex quad[4] = {{-0.5f, -0.5f, 0, 1, ~0u, 0, 0},
                       {edge, -0.5f, 0, 1, ~0u, 1, 0},
                       {-0.5f, edge, 0, 1, ~0u, 0, 1},
                       {edge, edge, 0, 1, ~0u, 1, 1}};
  std::set<std::uint32_t> shown;
  for (int frame = 0; frame < 20; ++frame) {
    device_->DrawPrimitiveUP(kPrimitiveTriangleStrip, 2, quad, sizeof(RhwVertex));
    ASSERT_EQ(kOk, device_->Present(nullptr, nullptr, 0, nullptr));
    Pixels presented = Rgb(ReadRenderTarget(device_.get()));
    std::uint32_t picture = presented[0] >> 8;
    for (std::uint32_t i = 0; i < presented.size(); ++i) {
      ASSERT_EQ(pixelOf(picture, i % kSide, i / kSide), presented[i]) << "frame " << frame;
    }
    ASSERT_TRUE(
        other_.WaitFor(window, kSide, kSide, [&](const Pixels& p) { return p == presented; }))
        << "frame " << frame;
    shown.insert(picture);
  }
  stop = true;
  uploader.join();
  EXPECT_GT(shown.size(), 1u);
  other_.Destroy(window);
  ForgetWindow(window);
}

TEST_F(WindowTest, PresentTakesSourceAndDestinationRectangles) {
  xcb_window_t window = other_.MakeWindow(0, 100, 64, 48);
  MakeDeviceFor(window, 64, 48);
  Held<Surface> backBuffer;
  device_->GetBackBuffer(0, 0, kBackBufferMono, backBuffer.out());
  Rect left{0, 0, 32, 48}, right{32, 0, 64, 48};
  device_->ColorFill(backBuffer.get(), &left, 0xFFFF0000);
  device_->ColorFill(backBuffer.get(), &right, 0xFF00FF00);

  // The left half stretched over the whole window.
  ASSERT_EQ(kOk, device_->Present(&left, nullptr, 0, nullptr));
  EXPECT_TRUE(other_.WaitFor(window, 64, 48, [](const Pixels& p) { return AllAre(p, 0xFF0000); }));

  // The whole picture into the top-left quarter; the rest of the window is black.
  Rect quarter{0, 0, 32, 24};
  ASSERT_EQ(kOk, device_->Present(nullptr, &quarter, 0, nullptr));
  EXPECT_TRUE(other_.WaitFor(window, 64, 48, [](const Pixels& p) {
    return p[5 * 64 + 2] == 0xFF0000 && p[5 * 64 + 29] == 0x00FF00 && p[30 * 64 + 40] == 0;
  }));
  other_.Destroy(window);
  ForgetWindow(window);
}

TEST_F(WindowTest, MultisampledBackBufferIsResolvedForPresenting) {
  xcb_window_t window = other_.MakeWindow(200, 100, 32, 32);
  MakeDeviceFor(window, 32, 32, kMultisample4);
  device_->Clear(0, nullptr, kClearTarget, 0xFF336699, 1.0f, 0);
  ASSERT_EQ(kOk, device_->Present(nullptr, nullptr, 0, nullptr));
  EXPECT_TRUE(other_.WaitFor(window, 32, 32, [](const Pixels& p) { return AllAre(p, 0x336699); }));
  other_.Destroy(window);
  ForgetWindow(window);
}

TEST_F(WindowTest, AGoneWindowFailsItsPresentsAndANewOneWorks) {
  xcb_window_t window = other_.MakeWindow(300, 100, 16, 16);
  MakeDeviceFor(window, 16, 16);
  device_->Clear(0, nullptr, kClearTarget, 0xFF808080, 1.0f, 0);
  ASSERT_EQ(kOk, device_->Present(nullptr, nullptr, 0, nullptr));
  other_.Destroy(window);
  // Presents keep answering; once the failure is known they report it.
  Result last = kOk;
  for (int i = 0; i < 4; ++i) last = device_->Present(nullptr, nullptr, 0, nullptr);
  EXPECT_TRUE(Failed(last));

  xcb_window_t next = other_.MakeWindow(300, 100, 16, 16);
  ASSERT_EQ(kOk, device_->Present(nullptr, nullptr, next, nullptr));
  EXPECT_TRUE(other_.WaitFor(next, 16, 16, [](const Pixels& p) { return AllAre(p, 0x808080); }));
  other_.Destroy(next);
  ForgetWindow(next);
}

// Another process may destroy its window at any moment, also while presents into it are queued
// or half done: the device must keep answering.
TEST_F(WindowTest, WindowsDestroyedWhilePresentsAreQueuedDoNotBringTheDeviceDown) {
  xcb_window_t first = other_.MakeWindow(0, 0, 32, 32);
  MakeDeviceFor(first, 32, 32);
  for (int round = 0; round < 30; ++round) {
    xcb_window_t window = other_.MakeWindow(0, 0, 32, 32);
    std::thread owner([&] {
      std::this_thread::sleep_for(std::chrono::microseconds(300 * (round % 10)));
      xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
      xcb_destroy_window(connection, window);
      free(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
      xcb_disconnect(connection);
    });
    for (int i = 0; i < 8; ++i) device_->Present(nullptr, nullptr, window, nullptr);
    owner.join();
  }
  device_->Clear(0, nullptr, kClearTarget, 0xFF405060, 1.0f, 0);
  ASSERT_EQ(kOk, device_->Present(nullptr, nullptr, 0, nullptr));
  EXPECT_TRUE(other_.WaitFor(first, 32, 32, [](const Pixels& p) { return AllAre(p, 0x405060); }));
  other_.Destroy(first);
  ForgetWindow(first);
}

// A window's surface goes with the window: at once when this process destroys it or the thread
// that owned it ends, soon when another client destroys it, and also while another thread keeps
// presenting into it.
TEST_F(WindowTest, AWindowsSurfaceGoesWithTheWindow) {
  HWND own = OwnWindow(0, 0, 32, 32);
  MakeDeviceFor(own.id, 32, 32);
  device_->Clear(0, nullptr, kClearTarget, 0xFF204060, 1.0f, 0);
  // Presents are queued: the picture on the screen says this one has run.
  auto shown = [](const Pixels& p) { return AllAre(p, 0x204060); };
  ASSERT_EQ(kOk, device_->Present(nullptr, nullptr, 0, nullptr));
  ASSERT_TRUE(other_.WaitFor(own.id, 32, 32, shown));
  EXPECT_TRUE(HoldsWindowSurface(own.id));
  DestroyWindow(own);
  EXPECT_FALSE(HoldsWindowSurface(own.id)) << "destroyed here";

  HWND killed = OwnWindow(40, 0, 32, 32);
  ASSERT_EQ(kOk, device_->Present(nullptr, nullptr, killed.id, nullptr));
  ASSERT_TRUE(other_.WaitFor(killed.id, 32, 32, shown));
  ASSERT_TRUE(HoldsWindowSurface(killed.id));
  other_.Destroy(killed.id);
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (HoldsWindowSurface(killed.id) && std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_FALSE(HoldsWindowSurface(killed.id)) << "destroyed by another client";

  HWND orphan;
  bool heldByThread = false;
  std::thread([&] {
    orphan = OwnWindow(80, 40, 32, 32);
    device_->Present(nullptr, nullptr, orphan.id, nullptr);
    heldByThread = other_.WaitFor(orphan.id, 32, 32, shown) && HoldsWindowSurface(orphan.id);
  }).join();
  EXPECT_TRUE(heldByThread);
  EXPECT_FALSE(HoldsWindowSurface(orphan.id)) << "gone with the thread that owned it";

  for (int round = 0; round < 20; ++round) {
    HWND window = OwnWindow(80, 0, 32, 32);
    std::atomic<int> presented{0};
    std::atomic<bool> stop{false};
    std::thread presenter([&] {
      while (!stop) {
        device_->Present(nullptr, nullptr, window.id, nullptr);
        ++presented;
      }
    });
    while (presented < 1 + round % 4) std::this_thread::yield();
    DestroyWindow(window);
    int after = presented;
    while (presented < after + 3) std::this_thread::yield();
    stop = true;
    presenter.join();
  }
  HWND last = OwnWindow(120, 0, 32, 32);
  device_->Clear(0, nullptr, kClearTarget, 0xFF102030, 1.0f, 0);
  ASSERT_EQ(kOk, device_->Present(nullptr, nullptr, last.id, nullptr));
  EXPECT_TRUE(other_.WaitFor(last.id, 32, 32, [](const Pixels& p) { return AllAre(p, 0x102030); }));
  DestroyWindow(last);
}

// Content that needs no drawing goes from memory straight to the window; the back buffer keeps
// it, so read-backs and snapshots see it. The fourth byte of an X8R8G8B8 picture is no alpha: a
// window with an alpha channel shows the picture opaque.
TEST_F(WindowTest, PresentFromMemoryShowsThePictureAndKeepsItAsTheBackBuffer) {
  constexpr int kWidth = 40, kHeight = 24;
  constexpr std::size_t kPitch = kWidth * 4 + 12;  // rows with room after them, as decoders give
  std::vector<std::uint8_t> memory(kPitch * kHeight, 0xEE);
  Pixels expected(static_cast<std::size_t>(kWidth) * kHeight);
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      std::uint32_t rgb = static_cast<std::uint32_t>((x * 5 + y) << 16 | (y * 9) << 8 | x * 6);
      std::memcpy(&memory[y * kPitch + x * 4], &rgb, 4);  // B, G, R and a fourth byte of 0
      expected[static_cast<std::size_t>(y) * kWidth + x] = rgb;
    }
  }
  for (bool withAlpha : {false, true}) {
    SCOPED_TRACE(withAlpha ? "32-bit window" : "24-bit window");
    xcb_window_t window = withAlpha ? other_.MakeArgbWindow(0, 200, kWidth, kHeight)
                                    : other_.MakeWindow(0, 200, kWidth, kHeight);
    ASSERT_NE(0u, window);
    MakeDeviceFor(window, kWidth, kHeight);
    Held<SwapChain> swapChain;
    ASSERT_EQ(kOk, device_->GetSwapChain(0, swapChain.out()));
    ASSERT_EQ(kOk, swapChain->PresentFromMemory(memory.data(), kPitch, 0));

    // Read after the present, so also after the server has taken the picture.
    Held<Surface> backBuffer;
    ASSERT_EQ(kOk, device_->GetBackBuffer(0, 0, kBackBufferMono, backBuffer.out()));
    EXPECT_EQ(expected, Rgb(ReadSurface(device_.get(), backBuffer.get())));
    auto shown = CaptureWindow(window);
    ASSERT_TRUE(shown);
    ASSERT_EQ(kWidth, shown.value().width);
    for (int y = 0; y < kHeight; ++y) {
      for (int x = 0; x < kWidth; ++x) {
        ASSERT_EQ(0xFF000000u | expected[static_cast<std::size_t>(y) * kWidth + x],
                  shown.value().ArgbAt(x, y))
            << x << "," << y;
      }
    }

    // Drawn straight into the chain's next picture (each of its two in turn), the present
    // shows exactly what was drawn there. Until then the back buffer holds the last picture
    // presented, also for a copy out of it; one that is read for the first time only after
    // several presents holds the latest.
    Held<Surface> copy;
    ASSERT_EQ(kOk, device_->CreateRenderTarget(kWidth, kHeight, kFormatX8R8G8B8, kMultisampleNone,
                                               0, 0, copy.out(), nullptr));
    Pixels last = expected;
    for (std::uint32_t round = 1; round <= 5; ++round) {
      SCOPED_TRACE(round);
      void* bits = nullptr;
      std::int32_t pitch = 0;
      ASSERT_EQ(kOk, NextMemoryPicture(swapChain.get(), &bits, &pitch));
      ASSERT_EQ(kWidth * 4, pitch);
      Pixels drawn = expected;
      for (std::uint32_t& rgb : drawn) rgb = (rgb + round * 0x203040) & 0xFFFFFF;
      for (int y = 0; y < kHeight; ++y) {
        std::memcpy(static_cast<std::uint8_t*>(bits) + y * pitch, &drawn[y * kWidth], pitch);
      }
      if (round != 4) {
        ASSERT_EQ(kOk, device_->StretchRect(backBuffer.get(), nullptr, copy.get(), nullptr,
                                            kFilterPoint));
        EXPECT_EQ(last, Rgb(ReadSurface(device_.get(), copy.get())));
        EXPECT_EQ(last, Rgb(ReadSurface(device_.get(), backBuffer.get())));
      }
      ASSERT_EQ(kOk, swapChain->PresentFromMemory(bits, pitch, 0));
      last = drawn;
      if (round == 3 || round == 4) continue;  // no read until round 5, two presents later
      EXPECT_EQ(drawn, Rgb(ReadSurface(device_.get(), backBuffer.get())));
      auto again = CaptureWindow(window);
      ASSERT_TRUE(again);
      EXPECT_EQ(0xFF000000u | drawn[kWidth + 1], again.value().ArgbAt(1, 1));
    }
    device_.reset();
    other_.Destroy(window);
    ForgetWindow(window);
  }
}

// Presents are queued, so a failure shows at the next present into the same window, also when
// presents into other windows come between (one swap chain serves every monitor's window).
TEST_F(WindowTest, APresentFailureIsToldAtTheNextPresentIntoItsWindow) {
  xcb_window_t kept = other_.MakeWindow(0, 0, 16, 16);
  MakeDeviceFor(kept, 16, 16);
  Held<SwapChain> swapChain;
  ASSERT_EQ(kOk, device_->GetSwapChain(0, swapChain.out()));
  std::vector<std::uint8_t> picture(16 * 16 * 4, 0x80);
  struct Case {
    const char* name;
    std::function<Result(WindowHandle)> present;
  } cases[] = {
      {"drawn",
       [&](WindowHandle w) { return swapChain->Present(nullptr, nullptr, w, nullptr, 0); }},
      {"from memory",
       [&](WindowHandle w) { return swapChain->PresentFromMemory(picture.data(), 64, w); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    xcb_window_t gone = other_.MakeWindow(20, 0, 16, 16);
    ASSERT_EQ(kOk, c.present(gone));
    other_.Destroy(gone);
    c.present(gone);  // fails on the device's thread, told at the next present into it
    for (int i = 0; i < 3; ++i) EXPECT_EQ(kOk, c.present(kept));
    EXPECT_TRUE(Failed(c.present(gone)));
    ForgetWindow(gone);
  }
  other_.Destroy(kept);
  ForgetWindow(kept);
}

TEST_F(WindowTest, AFullScreenWindowOccludesTheDevicesMonitor) {
  xcb_window_t window = other_.MakeWindow(0, 0, 16, 16);
  MakeDeviceFor(window, 16, 16);
  EXPECT_EQ(kOk, device_->CheckDeviceState(0));
  DisplayMode mode;
  graphics_->GetAdapterDisplayMode(0, &mode);
  // The answer comes from the window layer's model of the desktop, which follows the server's
  // reports of another client's changes within milliseconds.
  auto stateSoon = [&](Result expected) {
    for (int tries = 0; tries < 200 && device_->CheckDeviceState(0) != expected; ++tries) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return device_->CheckDeviceState(0);
  };
  xcb_window_t game =
      other_.MakeWindow(0, 0, static_cast<int>(mode.width), static_cast<int>(mode.height));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(kOk, device_->CheckDeviceState(0));  // covering, but not in full-screen state
  other_.SetFullScreenState(game);
  EXPECT_EQ(kPresentOccluded, stateSoon(kPresentOccluded));
  other_.Unmap(game);
  EXPECT_EQ(kOk, stateSoon(kOk));
  other_.Destroy(game);
  other_.Destroy(window);
  ForgetWindow(window);
}

}  // namespace
}  // namespace mv::gfx::testing
