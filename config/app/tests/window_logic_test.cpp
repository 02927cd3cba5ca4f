// The window's behaviour without a display: Qt draws off screen and the window layer runs on its
// stand-in window system, so keys, timers, pages and applying are driven in-process.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTest>
#include <filesystem>
#include <fstream>
#include <optional>
#include <thread>

#include "common/store/settings_store.h"
#include "config/app/apply_runner.h"
#include "config/app/commands.h"
#include "config/app/main_window.h"
#include "config/app/message_sink.h"
#include "config/app/tests/qt_waits.h"
#include "config/app/window_layer.h"
#include "config/gallery/gallery.h"
#include "config/preview/preview_pane.h"
#include "platform/base/platform_profile.h"
#include "platform/base/testing/private_home.h"
#include "platform/windowing/tests/child_process.h"

namespace mv::config {
namespace {

namespace fs = std::filesystem;

std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void Write(const std::string& path, const std::string& content) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << content;
}

// ---- Tables -------------------------------------------------------------------------------

TEST(EngineError, BoxesOnlyForAnAppliedBackground) {
  const std::string applied = "/x/a.nuvra";
  EXPECT_FALSE(EngineErrorBox(3, "", "", false, true)) << "nothing applied: ignored";
  EXPECT_FALSE(EngineErrorBox(2, applied, "v", false, true));
  EXPECT_FALSE(EngineErrorBox(1, applied, "", false, true)) << "no preview video";
  EXPECT_FALSE(EngineErrorBox(1, applied, "v", true, true)) << "the preview is busy";
  auto decoder = EngineErrorBox(1, applied, "v", false, true);
  ASSERT_TRUE(decoder);
  EXPECT_FALSE(decoder->warning);
  EXPECT_TRUE(decoder->offersHelpPage);
  auto plain = EngineErrorBox(1, applied, "v", false, false);
  ASSERT_TRUE(plain);
  EXPECT_TRUE(plain->text.endsWith(kDecoderHelpPage));
  auto device = EngineErrorBox(3, applied, "", false, true);
  ASSERT_TRUE(device);
  EXPECT_EQ(device->title, "Unable to play nuvra");
}

class FilesTest : public ::testing::Test {
 protected:
  testing::PrivateHome home_{"config-files"};
  std::string root() const { return home_.root(); }
};

TEST_F(FilesTest, DropCopiesPackagesAndVideosWhole) {
  const std::string folder = root() + "/shared";
  Write(root() + "/in/Sea.WMV", "video bytes");
  Write(root() + "/in/notes.txt", "text");
  EXPECT_EQ(CopyDroppedFile(root() + "/in/Sea.WMV", folder), DropResult::kCopied);
  EXPECT_EQ(Slurp(folder + "/Sea.WMV"), "video bytes");
  EXPECT_EQ(CopyDroppedFile(root() + "/in/notes.txt", folder), DropResult::kRefused);
  EXPECT_FALSE(fs::exists(folder + "/notes.txt"));
  EXPECT_EQ(CopyDroppedFile("in/Sea.WMV", folder), DropResult::kRefused) << "relative path";
  EXPECT_EQ(CopyDroppedFile(root() + "/in/missing.avi", folder), DropResult::kRefused);

  // A file dropped from the folder itself stays whole instead of being emptied by the copy.
  EXPECT_EQ(CopyDroppedFile(folder + "/Sea.WMV", folder), DropResult::kSameFile);
  EXPECT_EQ(Slurp(folder + "/Sea.WMV"), "video bytes");

  // A newer file of the same name replaces the old one completely.
  Write(root() + "/in2/Sea.WMV", "new");
  EXPECT_EQ(CopyDroppedFile(root() + "/in2/Sea.WMV", folder), DropResult::kCopied);
  EXPECT_EQ(Slurp(folder + "/Sea.WMV"), "new");
  for (const char* name : {"a.nuvra", "b.MPG", "c.avi", "d.Wmv"}) {
    EXPECT_TRUE(IsDroppableName(name)) << name;
  }
  for (const char* name : {"a.nuvra.txt", "nuvra", "b.mp4", ".avi.bak"}) {
    EXPECT_FALSE(IsDroppableName(name)) << name;
  }
}

TEST_F(FilesTest, OpenFolderOnlyForAFolderThatExists) {
  Write(root() + "/pk/a.nuvra", "x");
  EXPECT_EQ(FolderToOpen(root() + "/pk/a.nuvra"), root() + "/pk");
  EXPECT_EQ(FolderToOpen(root() + "/gone/a.nuvra"), std::nullopt);
  EXPECT_EQ(FolderToOpen("~"), std::nullopt);
  EXPECT_EQ(FolderToOpen("relative/a.nuvra"), std::nullopt);
}

TEST_F(FilesTest, PluginSettingsLoadOnlyFromTheCache) {
  const std::string cache = root() + "/cache";
  Write(cache + "/pkg/one.dll", "elf");
  Write(cache + "/pkg/two.dll", "elf");
  Write(root() + "/elsewhere/evil.dll", "elf");
  fs::create_symlink(root() + "/elsewhere/evil.dll", cache + "/pkg/link.dll");

  EXPECT_EQ(PluginLibraryInCache(cache + "/pkg/one.dll", "", cache), cache + "/pkg/one.dll");
  EXPECT_EQ(PluginLibraryInCache(cache + "/pkg/one.dll", cache + "/pkg/two.dll", cache),
            cache + "/pkg/two.dll");
  EXPECT_EQ(PluginLibraryInCache(root() + "/elsewhere/evil.dll", "", cache), std::nullopt);
  EXPECT_EQ(PluginLibraryInCache(cache + "/pkg/link.dll", "", cache), std::nullopt);
  EXPECT_EQ(PluginLibraryInCache(cache + "/pkg/../../elsewhere/evil.dll", "", cache), std::nullopt);
  EXPECT_EQ(PluginLibraryInCache(cache + "/pkg", "", cache), std::nullopt) << "a folder";
  EXPECT_EQ(PluginLibraryInCache("", "", cache), std::nullopt);
}

TEST(PageOption, ListsThePagesAndRefusesOthers) {
  testing::ChildProcess list(testing::AppProgram("MuravelConfig.exe"), {"--page", "list"});
  std::vector<std::string> names;
  while (auto line = list.ReadLine(5000)) names.push_back(*line);
  EXPECT_EQ(list.Wait(5000), 0);
  for (const char* name : {"effects", "colour", "fit", "random", "parts", "slideshow"}) {
    EXPECT_NE(std::find(names.begin(), names.end(), name), names.end()) << name;
  }
  EXPECT_TRUE(std::any_of(names.begin(), names.end(),
                          [](const std::string& n) { return n.starts_with("settings-"); }));

  testing::ChildProcess unknown(testing::AppProgram("MuravelConfig.exe"), {"--page", "nope"});
  EXPECT_EQ(unknown.Wait(5000), 2);
}

// ---- The window, off screen -----------------------------------------------------------------

class WindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(home_.ok());
    setenv("XDG_DOCUMENTS_DIR", home_.Folder("home").c_str(), 1);
    for (const char* name : {"Alpha.nuvra", "Beta.wmv", "Gamma.nuvra"}) {
      Write(home_.Folder("home") + "/Halvorne/Nuvras/" + name, "x");
    }
    // A system that needs no composition: the stand-in window system has none.
    SetPlatformProfile({601, false});
    // An application folder with no programs: an apply starts no engine and no shell here.
    window_ = std::make_unique<MainWindow>(layer_, home_.Folder("app"));
    window_->resize(1116, 635);
    window_->show();
    // The gallery lists on its own: every test starts from the list shown.
    ASSERT_TRUE(WaitForList(window_->gallery(), 4));
  }

  void TearDown() override { SetPlatformProfile({}); }

  testing::PrivateHome home_{"config-window-logic"};
  WindowLayer layer_;
  std::unique_ptr<MainWindow> window_;
};

TEST_F(WindowTest, NeverSmallerThanTheMinimum) {
  window_->resize(500, 400);
  EXPECT_EQ(window_->size(), QSize(860, 585));
}

TEST_F(WindowTest, ANarrowWindowDoesNotTakeThePaneWidthTheUserChose) {
  WriteIniSetting("Muravel", "PreviewPane", "600", "MV4.ini");
  MainWindow window(layer_, home_.Folder("app"));
  auto* pane = window.findChild<PreviewPane*>();
  ASSERT_TRUE(pane);
  window.resize(1400, 700);
  window.show();
  EXPECT_EQ(pane->width(), 600);
  window.resize(900, 700);
  EXPECT_EQ(pane->width(), 420) << "the gallery keeps its room";
  window.resize(1400, 700);
  EXPECT_EQ(pane->width(), 600);
  EXPECT_EQ(ReadIniSettingText("Muravel", "PreviewPane", "", "MV4.ini"), "600");
}

TEST_F(WindowTest, DeleteAndRefreshKeysActASecondLater) {
  QSignalSpy deletes(&window_->bus(), &ConfigBus::deleteEntry);
  QSignalSpy rescans(&window_->bus(), &ConfigBus::rescan);
  QElapsedTimer clock;
  clock.start();
  QTest::keyClick(&window_->gallery(), Qt::Key_Delete);
  QTest::keyClick(&window_->gallery(), Qt::Key_Delete);  // a second press changes nothing
  QTest::keyClick(&window_->gallery(), Qt::Key_F5);
  ASSERT_TRUE(RunLoopUntil(3000, [&] { return deletes.count() > 0 && rescans.count() > 0; }));
  EXPECT_GE(clock.elapsed(), 1000);
  QTest::qWait(200);
  EXPECT_EQ(deletes.count(), 1);
  EXPECT_EQ(rescans.count(), 1);
}

// Notes how far the slide had come each time the window painted.
class PaintLog : public QObject {
 public:
  explicit PaintLog(MainWindow& window) : window_(window) { window.installEventFilter(this); }
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Paint) slides.push_back(window_.slide());
    return false;
  }
  std::vector<double> slides;

 private:
  MainWindow& window_;
};

// The time on the slide's own clock at which a step sliding in was made, read back from how far
// it had come: the ease rises strictly, so each millisecond has a fraction of its own. Nothing
// for the closing step, which every late millisecond shares.
std::optional<qint64> StepTime(double fraction) {
  for (qint64 ms = 0; ms < kSlideMs; ++ms) {
    if (SlideFraction(ms, true) == fraction) return ms;
  }
  return std::nullopt;
}

TEST_F(WindowTest, SidePanelsSlideToExactEnds) {
  PaintLog paints(*window_);
  emit window_->bus().switchPage(3);
  EXPECT_EQ(window_->sidePanel(), SidePanel::kFrame);
  EXPECT_LT(window_->slide(), 1.0);
  ASSERT_TRUE(RunLoopUntil(2000, [&] { return window_->slide() == 1.0; }));
  EXPECT_FALSE(window_->gallery().isEnabled());
  // Each step is painted as it is made, and steps keep their distance on the window's clock
  // (the time a paint arrives says more about the machine's load than about the window).
  ASSERT_FALSE(paints.slides.empty());
  EXPECT_EQ(paints.slides.back(), 1.0) << "the last step was not painted";
  std::vector<qint64> steps;
  for (size_t i = 0; i < paints.slides.size(); ++i) {
    if (i > 0 && paints.slides[i] == paints.slides[i - 1]) continue;  // painted again, no step
    if (paints.slides[i] == 1.0) break;
    auto at = StepTime(paints.slides[i]);
    ASSERT_TRUE(at) << "a step off the curve: " << paints.slides[i];
    steps.push_back(*at);
  }
  ASSERT_GE(steps.size(), 5u);
  for (size_t i = 1; i < steps.size(); ++i) {
    EXPECT_GE(steps[i] - steps[i - 1], kSlideStepMs) << "step " << i << " at " << steps[i];
  }

  emit window_->bus().switchPage(2);  // the effects panel takes the frame's place at once
  EXPECT_EQ(window_->sidePanel(), SidePanel::kEffects);
  EXPECT_EQ(window_->slide(), 1.0);

  emit window_->bus().switchPage(0);
  ASSERT_TRUE(RunLoopUntil(2000, [&] { return window_->sidePanel() == SidePanel::kNone; }));
  EXPECT_EQ(window_->slide(), 0.0);
  EXPECT_TRUE(window_->gallery().isEnabled());
}

TEST_F(WindowTest, BottomBarOpensTheOptionBarPageAndBackClosesIt) {
  ASSERT_EQ(window_->gallery().Snapshot()[1].kind, kind::kVideoFile);  // Beta.wmv
  window_->gallery().setSelection(1);
  emit window_->bus().bottomClick(1);
  EXPECT_EQ(window_->optionBarPage(), 0);
  emit window_->bus().bottomClick(2);
  EXPECT_EQ(window_->optionBarPage(), 2);
  emit window_->bus().bottomClick(-1);
  EXPECT_EQ(window_->optionBarPage(), -1);
}

TEST_F(WindowTest, AppliesRunOnTimersAndOneAtATime) {
  ApplyRunner& runner = window_->applyRunner();
  QSignalSpy finished(&runner, &ApplyRunner::finished);
  const std::string alpha = home_.Folder("home") + "/Halvorne/Nuvras/Alpha.nuvra";

  window_->gallery().setSelection(0);
  runner.run(apply_command::kFirstMonitor);  // monitor 1 stands for the whole desktop too
  ASSERT_TRUE(RunLoopUntil(3000, [&] { return finished.count() == 1; }));
  EXPECT_EQ(finished[0][0].value<ApplyOutcome>(), ApplyOutcome::kApplied);
  EXPECT_EQ(ReadPathSetting(KeyPath("Muravel"), "AppliedNuvra", ""), alpha);
  EXPECT_EQ(runner.service().lastMonitorChoice(), 1);

  // Nothing selected: the background goes off, and the old wallpaper's turn comes on a timer
  // while the window goes on answering.
  window_->gallery().setSelection(-1);
  QElapsedTimer clock;
  clock.start();
  runner.quickApply();
  EXPECT_TRUE(runner.busy());
  runner.run(apply_command::kAllMonitors);  // dropped: one run at a time
  EXPECT_LT(clock.elapsed(), 1000) << "the wait blocked the window";
  ASSERT_TRUE(RunLoopUntil(5000, [&] { return finished.count() == 2; }));
  EXPECT_GE(clock.elapsed(), 2000);
  EXPECT_EQ(finished[1][0].value<ApplyOutcome>(), ApplyOutcome::kSwitchedOff);
  EXPECT_EQ(ReadPathSetting(KeyPath("Muravel"), "AppliedNuvra", ""), "");
  QTest::qWait(100);
  EXPECT_EQ(finished.count(), 2);
  EXPECT_FALSE(runner.busy());
}

TEST_F(WindowTest, WorkerMessagesNeverWaitOnTheWindow) {
  int answer = -1;
  std::thread worker([&] {
    answer = WindowMessageSink("Question", "Go on?", NUVRA_MESSAGE_QUESTION_YES_NO, nullptr);
  });
  worker.join();  // off screen nobody answers: No at once
  EXPECT_EQ(answer, 0);
}

}  // namespace
}  // namespace mv::config

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  setenv("MURAVEL_WINDOWING_DRIVER", "null", 1);
  ::testing::InitGoogleTest(&argc, argv);
  QApplication app(argc, argv);
  return RUN_ALL_TESTS();
}
