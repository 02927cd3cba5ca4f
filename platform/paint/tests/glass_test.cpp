// The desktop's arrangement of windows, read back from the screen: an opaque window the
// graphics device presents into, and above it a top-level glass window whose glass children
// paint icons and labels on alpha 0. The compositing manager blends the glass over the picture,
// each pixel by its own alpha, times the top-level window's opacity.

#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>

#include "platform/gfx/graphics.h"
#include "platform/gfx/tests/gfx_test_util.h"
#include "platform/paint/tests/paint_test_util.h"

namespace mv::paint::testing {
namespace {

using gfx::Held;

constexpr RECT kDesk{200, 150, 520, 350};  // on the screen
constexpr uint32_t kLeftColour = 0xFF3060A0, kRightColour = 0xFFC08020;
constexpr int kSplit = 160;  // the presented picture changes colour here (client x)

// The presented colour under a client point of the desk.
uint32_t Presented(int x) { return x < kSplit ? kLeftColour : kRightColour; }

LRESULT DeskProcedure(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  return DefWindowProc(hwnd, message, wParam, lParam);
}

class GlassTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!HasDisplay()) GTEST_SKIP() << "needs an X display";
    if (!DwmIsCompositionEnabled()) GTEST_SKIP() << "needs a compositing manager";
    WNDCLASS desk;
    desk.className = "MvPaintDesk";
    desk.procedure = DeskProcedure;
    RegisterClass(desk);
  }
  void TearDown() override {
    device_.reset();
    if (desk_) DestroyWindow(desk_);
  }

  // The opaque desk with a monitor window inside that the device presents two colours into.
  void PresentIntoDesk() {
    desk_ = CreateWindowEx(0, "MvPaintDesk", "desk", WS_POPUP | WS_VISIBLE, kDesk.left, kDesk.top,
                           kDesk.width(), kDesk.height(), HWND());
    HWND monitor = CreateWindowEx(0, "MvPaintDesk", "monitor", WS_CHILD | WS_VISIBLE, 0, 0,
                                  kDesk.width(), kDesk.height(), desk_);
    ASSERT_TRUE(desk_ && monitor);
    ASSERT_EQ(gfx::kOk, gfx::CreateGraphics(gfx::kSdkVersion, graphics_.out()));
    gfx::PresentParameters params;
    params.backBufferWidth = kDesk.width();
    params.backBufferHeight = kDesk.height();
    params.backBufferFormat = gfx::kFormatX8R8G8B8;
    params.deviceWindow = monitor.id;
    params.presentationInterval = gfx::kPresentIntervalImmediate;
    ASSERT_EQ(gfx::kOk, graphics_->CreateDevice(0, gfx::kDeviceHardware, monitor.id,
                                                gfx::kCreateMultithreaded, &params, device_.out()));
    const gfx::Rect right{kSplit, 0, kDesk.width(), kDesk.height()};
    device_->Clear(0, nullptr, gfx::kClearTarget, kLeftColour, 1.0f, 0);
    device_->Clear(1, &right, gfx::kClearTarget, kRightColour, 1.0f, 0);
    ASSERT_EQ(gfx::kOk, device_->Present(nullptr, nullptr, 0, nullptr));
  }

  HWND desk_;
  Held<gfx::Graphics> graphics_;
  Held<gfx::Device> device_;
};

// An icon with its label, as the desktop's list draws one item on the glass.
void DrawItem(Painter& painter, const char* icon, const char* label) {
  painter.Fill(painter.clip(), kTransparent);
  EXPECT_TRUE(painter.DrawIcon(icon, RECT{24, 4, 72, 52}));
  TextStyle style;
  style.align = TextAlign::kCenter;
  style.shadow = TextShadow{};
  painter.DrawText(label, RECT{0, 58, 96, 78}, style);
}

struct Item {
  RECT rect;  // in the glass window's client area
  Picture pixels;
};

// Compares the screen over the desk with what blending each glass item over the presented
// picture at the given opacity gives; empty when they agree.
std::string Mismatches(const Picture& screen, const std::vector<Item>& items, double opacity) {
  std::ostringstream out;
  int bad = 0;
  for (int y = 0; y < kDesk.height(); ++y) {
    for (int x = 0; x < kDesk.width(); ++x) {
      uint32_t want = Presented(x);
      for (const Item& item : items) {
        if (!item.rect.contains(POINT{x, y})) continue;
        want = Over(item.pixels.ArgbAt(x - item.rect.left, y - item.rect.top), want, opacity);
      }
      const uint32_t got = screen.ArgbAt(kDesk.left + x, kDesk.top + y);
      if (Near(got, want, 3)) continue;
      if (bad++ < 5)
        out << std::hex << " (" << std::dec << x << "," << y << ") " << std::hex << got << " want "
            << want;
    }
  }
  if (bad) out << std::dec << "; " << bad << " pixels differ";
  return out.str();
}

// Captures the screen until it shows what the glass at that opacity should give (the compositor
// redraws in its own time), at most a few seconds; the last differences otherwise.
std::string WaitForScreen(const std::vector<Item>& items, double opacity) {
  std::string differences = "no capture";
  const uint64_t end = TickCount64() + 5000;
  do {
    auto screen = CaptureScreen();
    if (!screen) return screen.error().message;
    differences = Mismatches(*screen, items, opacity);
    if (differences.empty()) return differences;
    PumpUntil([] { return false; }, 50);
  } while (TickCount64() < end);
  return differences;
}

TEST_F(GlassTest, TheCompositorBlendsIconsAndLabelsOverThePresentedPicture) {
  PresentIntoDesk();
  PaintedWindow glass(WS_EX_GLASS | WS_EX_LAYERED, WS_POPUP, kDesk, HWND(),
                      [](Painter& painter) { painter.Fill(painter.clip(), kTransparent); });
  // One item over each colour of the picture.
  const RECT rects[] = {{20, 30, 116, 110}, {180, 80, 276, 160}};
  PaintedWindow first(WS_EX_GLASS, WS_CHILD, rects[0], glass.hwnd(),
                      [](Painter& p) { DrawItem(p, "folder", "Documents"); });
  PaintedWindow second(WS_EX_GLASS, WS_CHILD, rects[1], glass.hwnd(),
                       [](Painter& p) { DrawItem(p, "user-trash", "Wastebasket"); });

  std::vector<Item> items;
  for (auto [rect, window] : {std::pair{rects[0], &first}, std::pair{rects[1], &second}}) {
    items.push_back(Item{rect, window->Capture()});
    int opaque = 0, light = 0;
    const Picture& pixels = items.back().pixels;
    for (int y = 0; y < pixels.height; ++y) {
      for (int x = 0; x < pixels.width; ++x) {
        const uint32_t p = pixels.ArgbAt(x, y);
        opaque += (p >> 24) == 0xFF;
        light += y >= 58 && Near(p, 0xFFFFFFFF, 40);
      }
    }
    EXPECT_GT(opaque, 500) << "an icon's body";
    EXPECT_GT(light, 20) << "a label's letters";
    EXPECT_EQ(pixels.ArgbAt(2, 2) >> 24, 0u) << "glass around the icon";
  }

  std::string fully = WaitForScreen(items, 1.0);
  EXPECT_EQ(fully, "") << "at full opacity";

  ASSERT_TRUE(SetLayeredWindowAttributes(glass.hwnd(), 0, 128, LWA_ALPHA));
  std::string half = WaitForScreen(items, 128 / 255.0);
  EXPECT_EQ(half, "") << "at opacity 128";
}

}  // namespace
}  // namespace mv::paint::testing
