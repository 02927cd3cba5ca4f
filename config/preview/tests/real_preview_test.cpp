// The pane with the real preview engine of the application folder on a display. The program is
// named MuravelConfig.exe, so the engine takes the configuration application's role.
#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QTest>
#include <cstdlib>

#include "config/controls/tab_strip.h"
#include "config/preview/preview_pane.h"
#include "platform/base/testing/private_home.h"
#include "platform/media/picture.h"
#include "platform/windowing/windowing.h"
#include "platform/windowing/x11/capture/capture.h"

namespace mv::config {
namespace {

constexpr uint32_t kRed = 0xC02020;
constexpr uint32_t kBlue = 0x2040C0;

// Share of the sampled pixels of region within 24 of rgb in every channel.
double ShareOf(const Picture& picture, const QRect& region, uint32_t rgb) {
  auto near = [](uint32_t a, uint32_t b) { return (a > b ? a - b : b - a) <= 24; };
  int match = 0, total = 0;
  for (int y = region.top(); y <= region.bottom(); y += 5) {
    for (int x = region.left(); x <= region.right(); x += 5) {
      uint32_t p = picture.ArgbAt(x, y);
      match += near((p >> 16) & 0xFF, (rgb >> 16) & 0xFF) &&
                       near((p >> 8) & 0xFF, (rgb >> 8) & 0xFF) && near(p & 0xFF, rgb & 0xFF)
                   ? 1
                   : 0;
      ++total;
    }
  }
  return total ? double(match) / total : 0;
}

bool SamePixels(const Picture& a, const Picture& b, const QRect& region) {
  for (int y = region.top(); y <= region.bottom(); ++y) {
    for (int x = region.left(); x <= region.right(); ++x) {
      if (a.ArgbAt(x, y) != b.ArgbAt(x, y)) return false;
    }
  }
  return true;
}

// A picture of the screen's shape: red on the left half, blue on the right.
std::string MakeTwoColourPicture(const std::string& folder) {
  auto picture = MakePicture(320, 180);
  for (int y = 0; y < 180; ++y) {
    for (int x = 0; x < 320; ++x) {
      uint32_t rgb = x < 160 ? kRed : kBlue;
      uint8_t* p = picture->Row(y) + x * 4;
      p[0] = rgb & 0xFF;
      p[1] = (rgb >> 8) & 0xFF;
      p[2] = (rgb >> 16) & 0xFF;
      p[3] = 0xFF;
    }
  }
  std::string path = folder + "/two-colours.png";
  EXPECT_TRUE(SavePng(*picture, path));
  return path;
}

TEST(RealPreview, AStillImageAppearsInThePaneAndThePaneKeepsItsPixels) {
  if (!HasDisplay()) GTEST_SKIP() << "needs an X display";
  testing::PrivateHome home;
  ASSERT_TRUE(home.ok());
  std::string picture = MakeTwoColourPicture(home.root());

  ConfigBus bus;
  bus.setAppFolder(MURAVEL_APP_DIR);
  QWidget window;
  window.setGeometry(0, 0, 1000, 760);
  auto* pane = new PreviewPane(bus, &window);
  pane->setGeometry(1000 - 428, 0, 428, 760);
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));

  pane->showEntry(1, {.path = picture, .kind = kind::kStillImage, .name = "Two colours"}, true);
  QElapsedTimer clock;
  clock.start();
  while ((pane->busy() || !pane->statusText().isEmpty()) && clock.elapsed() < 20000) {
    QTest::qWait(50);
  }
  ASSERT_EQ(pane->statusText(), "");
  QTest::qWait(500);

  const QRect preview(pane->mapToGlobal(pane->previewRect().topLeft()), pane->previewRect().size());
  auto shot = CaptureScreen();
  ASSERT_TRUE(shot);
  const QRect left(preview.left() + 10, preview.top() + 10, preview.width() / 2 - 20,
                   preview.height() - 20);
  const QRect right = left.translated(preview.width() / 2, 0);
  EXPECT_GT(ShareOf(*shot, left, kRed), 0.9);
  EXPECT_GT(ShareOf(*shot, right, kBlue), 0.9);

  // The tabs and the Apply button beside the preview keep every pixel while frames arrive.
  auto* tabs = pane->findChild<controls::TabStrip*>();
  ASSERT_TRUE(tabs);
  const QRect tabArea(tabs->mapToGlobal(QPoint(0, 0)), tabs->size());
  const QRect button(pane->mapToGlobal(pane->applyButtonRect().topLeft()),
                     pane->applyButtonRect().size());
  for (int frame = 0; frame < 4; ++frame) {
    pane->update();  // a repaint asks the engine for a frame
    QTest::qWait(200);
    auto later = CaptureScreen();
    ASSERT_TRUE(later);
    EXPECT_TRUE(SamePixels(*shot, *later, tabArea)) << "frame " << frame;
    EXPECT_TRUE(SamePixels(*shot, *later, button)) << "frame " << frame;
    EXPECT_GT(ShareOf(*later, left, kRed), 0.9) << "frame " << frame;
  }
  if (const char* folder = std::getenv("MURAVEL_PREVIEW_SNAP")) {
    (void)SavePng(*shot, std::string(folder) + "/preview-pane.png");
  }
  pane->shutDown();
}

}  // namespace
}  // namespace mv::config

int main(int argc, char** argv) {
  // Listing the tests needs no display (the sanitizer run lists every program without one);
  // the tests themselves check for a display and the xcb platform.
  if (!getenv("DISPLAY")) setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
