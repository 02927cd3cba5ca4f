// The pane against a recording stand-in engine on a real display: which messages reach the
// engine's window, which thread starts which renderer, and the pane's own clicks and drag.
#include "config/preview/preview_pane.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QMouseEvent>
#include <QSignalSpy>
#include <QTest>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "common/settings_names.h"
#include "common/store/settings_store.h"
#include "config/controls/tab_strip.h"
#include "platform/base/known_folders.h"
#include "platform/base/testing/private_home.h"
#include "platform/windowing/windowing.h"

namespace mv::config {
namespace {

namespace fs = std::filesystem;
namespace names = mv::settings;

// Everything the stand-in engine recorded since the last look.
std::vector<std::string> TakeLog(const std::string& engine) {
  // RTLD_NOLOAD only finds the engine once a pane has loaded it; otherwise the log is empty, and
  // dlclose drops just the reference taken here.
  void* handle = dlopen(engine.c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (!handle) return {};
  auto take = reinterpret_cast<int (*)(char*, int)>(dlsym(handle, "FakeEngineTakeLog"));
  std::string text(1 << 16, '\0');
  // The export returns how many bytes it copied; at most 65535 bytes of records are kept.
  text.resize(size_t(take(text.data(), int(text.size()))));
  dlclose(handle);
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    // Dropping the coords and update records leaves only start and notify lines for the tests to
    // compare.
    if (!line.starts_with("coords") && line != "update") lines.push_back(line);
  }
  return lines;
}

class PreviewPaneTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!HasDisplay()) GTEST_SKIP() << "needs an X display";
    ASSERT_TRUE(home_.ok());
    app_ = home_.root() + "/app";
    fs::create_directories(app_ + "/UI");
    // The mixed-case name checks that the renderer is found without regard to case: test one
    // expects the MuravelVideo.dll spelling.
    std::ofstream(app_ + "/UI/MuravelVideo.dll") << "x";
    engine_ = app_ + "/UI/muracore.dll";
    // The symlink gives the recording engine the file name the pane loads, and TakeLog opens it
    // through the same path.
    fs::create_symlink(FAKE_ENGINE, engine_);
    // Plug-ins extracted here pass PrepareEntry's check that package code lies inside the
    // extracted-data cache.
    cache_ = ExtractedDataFolder() + "/Pack";
    fs::create_directories(cache_);
    bus_.setAppFolder(QString::fromStdString(app_));
    window_.resize(1100, 760);
    pane_ = new PreviewPane(bus_, &window_);
    pane_->setGeometry(1100 - 428, 0, 428, 760);
    // Maps /p/Name.nuvra to cache/Name.dll with an empty second file, so Package("plugin") becomes
    // cache/plugin.dll.
    pane_->setExtractor([this](const std::string& package) {
      return std::optional(
          std::pair(cache_ + "/" + fs::path(package).stem().string() + ".dll", std::string()));
    });
    window_.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window_));
  }
  void TearDown() override {
    // Stops the engine and releases its plug-in before the window and the pane are destroyed.
    if (pane_) pane_->shutDown();
  }

  // Shows the entry and waits until the preview thread is done with it.
  std::vector<std::string> Show(int index, const Entry& entry) {
    // soon=true waits 1 ms instead of 100 before preparing.
    pane_->showEntry(index, entry, true);
    QElapsedTimer clock;
    clock.start();
    do {
      QTest::qWait(20);
    } while (pane_->busy() && clock.elapsed() < 10000);
    QTest::qWait(150);  // posted messages reach the engine's window
    return TakeLog(engine_);
  }

  testing::PrivateHome home_;
  std::string app_, engine_, cache_;
  ConfigBus bus_;
  QWidget window_;
  PreviewPane* pane_ = nullptr;
};

Entry Video(const std::string& path) { return {.path = path, .kind = kind::kVideoFile}; }
// The .nuvra path goes through the test's extractor, which takes the cache file name from its
// stem.
Entry Package(const std::string& name) { return {.path = "/p/" + name + ".nuvra", .kind = 4}; }

TEST_F(PreviewPaneTest, VideoToVideoSwitchesInPlaceAndTheSlideshowLibraryCannotBePreviewed) {
  std::vector<std::string> first = Show(1, Video("/v/one.mp4"));
  ASSERT_EQ(first.size(), 1u);
  EXPECT_TRUE(first[0].starts_with("start " + app_ + "/UI/MuravelVideo.dll")) << first[0];
  EXPECT_EQ(pane_->statusText(), "");
  EXPECT_EQ(ReadSetting(KeyPath(names::kProduct), names::kPreviewedPlugin, ""),
            app_ + "/UI/MuravelVideo.dll");

  // A second video only notifies the running renderer and updates PreviewVideo; the engine is not
  // started again.
  EXPECT_EQ(Show(2, Video("/v/two.mp4")),
            (std::vector<std::string>{"notify 500 0", "notify 101 1"}));
  EXPECT_EQ(ReadPathSetting(KeyPath(names::kVideoSample), names::kPreviewVideo, ""), "/v/two.mp4");

  // The extracted RotatePictures.dll matches the slideshow library, so the engine is stopped and
  // the pane shows the apology text.
  EXPECT_EQ(Show(3, Package("RotatePictures")), (std::vector<std::string>{"notify 99999 0"}));
  EXPECT_EQ(pane_->statusText(), "Sorry this background cannot be previewed");

  // The engine stopped: the next video starts it again rather than switching a stopped loop.
  std::vector<std::string> again = Show(4, Video("/v/three.mp4"));
  ASSERT_EQ(again.size(), 1u);
  EXPECT_TRUE(again[0].starts_with("start ")) << again[0];
  EXPECT_EQ(pane_->statusText(), "");
}

TEST_F(PreviewPaneTest, PicturesAndVideosStartOnTheLongLivedPreviewThreadPlugInsOnTheUiThread) {
  // The file has to exist: realpath fails for a missing file, and LiesInside would then refuse the
  // plug-in.
  std::ofstream(cache_ + "/plugin.dll") << "elf";
  // Parses a record "start <path> thread T policy P nice N"; 8 is the length of " thread ".
  auto threadOf = [](const std::string& line) {
    std::istringstream in(line.substr(line.find(" thread ") + 8));
    int thread = 0, policyValue = 0, niceValue = 0;
    std::string policy, nice;
    in >> thread >> policy >> policyValue >> nice >> niceValue;
    return std::tuple(thread, policyValue, niceValue);
  };
  const int uiThread = gettid();
  const int uiNice = getpriority(PRIO_PROCESS, 0);

  auto picture = Show(1, {.path = "/p/a.png", .kind = kind::kStillImage});
  ASSERT_EQ(picture.size(), 1u);
  auto [pictureThread, policy, nice] = threadOf(picture[0]);
  EXPECT_NE(pictureThread, uiThread);
  EXPECT_EQ(policy, SCHED_OTHER) << "never an idle worker's policy";
  EXPECT_EQ(nice, uiNice);

  auto plugin = Show(2, Package("plugin"));
  ASSERT_EQ(plugin.size(), 1u);
  EXPECT_EQ(std::get<0>(threadOf(plugin[0])), uiThread) << plugin[0];

  auto video = Show(3, Video("/v/one.mp4"));
  ASSERT_EQ(video.size(), 1u);
  // Videos start on the same thread that started the picture.
  EXPECT_EQ(std::get<0>(threadOf(video[0])), pictureThread) << "one thread for the pane's life";
}

TEST_F(PreviewPaneTest, AMissingEngineOrExportLeavesTheLoadingText) {
  for (const char* stand_in : {"not a library", "libmvbase.so"}) {
    SCOPED_TRACE(stand_in);
    // A fresh application folder: a pane remembers the engine it loaded.
    std::string app = home_.root() + "/app-" + std::to_string(stand_in[0]);
    fs::create_directories(app + "/UI");
    // A real library without the engine's export, next to a file that is no library at all.
    if (std::string(stand_in) == "libmvbase.so") {
      fs::create_symlink(std::string(MURAVEL_APP_DIR) + "/libmvbase.so", app + "/UI/muracore.dll");
    } else {
      std::ofstream(app + "/UI/muracore.dll") << stand_in;
    }
    ConfigBus bus;
    bus.setAppFolder(QString::fromStdString(app));
    PreviewPane pane(bus, &window_);
    pane.setGeometry(0, 0, 428, 700);
    pane.show();
    pane.showEntry(1, {.path = "/p/a.png", .kind = kind::kStillImage}, true);
    QTest::qWait(400);
    EXPECT_FALSE(pane.busy());
    EXPECT_EQ(pane.statusText(), "Loading background preview");
  }
  // Neither pane reached the recording engine.
  EXPECT_TRUE(TakeLog(engine_).empty());
}

// One move from press to release, sent straight to the widget.
void Drag(QWidget* widget, QPoint from, QPoint to) {
  auto send = [widget](QEvent::Type type, QPoint at, Qt::MouseButtons buttons) {
    QMouseEvent event(type, at, widget->mapToGlobal(at), Qt::LeftButton, buttons, Qt::NoModifier);
    QApplication::sendEvent(widget, &event);
  };
  send(QEvent::MouseButtonPress, from, Qt::LeftButton);
  send(QEvent::MouseMove, to, Qt::LeftButton);
  send(QEvent::MouseButtonRelease, to, Qt::NoButton);
}

TEST_F(PreviewPaneTest, TheDragStopsAt340AndClicksReachTheBus) {
  QSignalSpy widths(pane_, &PreviewPane::widthChanged);
  // Dragging the left edge 300 to the right would leave 128, but the width stops at 340; the next
  // drag 100 to the left then gives 440.
  Drag(pane_, {5, 300}, {305, 300});
  EXPECT_EQ(pane_->paneWidth(), 340);
  ASSERT_EQ(widths.count(), 1);
  EXPECT_EQ(widths.at(0).at(0).toInt(), 340);
  EXPECT_EQ(ReadIniSetting(names::kMuravelSection, names::kPreviewPane, 0, names::kMV4Ini), 340);
  Drag(pane_, {5, 300}, {-95, 300});
  EXPECT_EQ(pane_->paneWidth(), 440);
  Drag(pane_, {20, 300}, {300, 300});  // not on the edge: no drag
  EXPECT_EQ(pane_->paneWidth(), 440);

  QSignalSpy applies(&bus_, &ConfigBus::applyButton);
  QRect button = pane_->applyButtonRect();
  // left + 4 is in the main part (quick = true); right - 30 lies in the 35-pixel menu part (quick
  // = false).
  QTest::mouseClick(pane_, Qt::LeftButton, {}, {button.left() + 4, button.center().y()});
  QTest::mouseClick(pane_, Qt::LeftButton, {}, {button.right() - 30, button.center().y()});
  ASSERT_EQ(applies.count(), 2);
  EXPECT_TRUE(applies.at(0).at(0).toBool());
  EXPECT_FALSE(applies.at(1).at(0).toBool());

  QSignalSpy pages(&bus_, &ConfigBus::switchPage);
  auto* tabs = pane_->findChild<controls::TabStrip*>();
  ASSERT_TRUE(tabs);
  // Finds the first x where tabAt reports the tab and moves 4 pixels further in; (-1, -1) when the
  // tab is not found.
  auto pointOn = [tabs](int tab) {
    for (int x = 0; x < tabs->width(); ++x) {
      QPoint at(x, tabs->height() / 2);
      if (tabs->tabAt(at) == tab) return at + QPoint(4, 0);
    }
    return QPoint(-1, -1);
  };
  for (int tab : {2, 3, 0}) QTest::mouseClick(tabs, Qt::LeftButton, {}, pointOn(tab));
  ASSERT_EQ(pages.count(), 3);
  EXPECT_EQ(pages.at(0).at(0).toInt(), 2);
  EXPECT_EQ(pages.at(1).at(0).toInt(), 3);
  EXPECT_EQ(pages.at(2).at(0).toInt(), 0);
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
