// The window layer pumped from Qt's loop, on a display: another process's PX_NEWSKIN reaches
// the gallery while a box holds Qt in a loop of its own, and the sender is answered at once.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QTest>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "common/control_names.h"
#include "config/app/boxes.h"
#include "config/app/main_window.h"
#include "config/app/message_sink.h"
#include "config/app/tests/qt_waits.h"
#include "config/app/window_layer.h"
#include "config/gallery/gallery.h"
#include "platform/base/testing/private_home.h"
#include "platform/windowing/tests/child_process.h"
#include "platform/windowing/windowing.h"

namespace mv::config {
namespace {

TEST(LayerInQtLoop, NewSkinFromAnotherProcessRescansWhileABoxIsOpen) {
  ASSERT_TRUE(HasDisplay());
  testing::PrivateHome home("config-layer");
  setenv("XDG_DOCUMENTS_DIR", home.Folder("home").c_str(), 1);
  const std::string packages = home.Folder("home") + "/Halvorne/Nuvras";
  std::filesystem::create_directories(packages);
  std::ofstream(packages + "/First.nuvra") << "x";

  WindowLayer layer;
  MainWindow window(layer, home.Folder("app"));
  window.resize(1116, 635);
  window.show();
  // The gallery's own first scan, and no other: a scan still to come would find Second too and
  // pass for the rescan the message asks for.
  ASSERT_TRUE(WaitForList(window.gallery(), 2));  // First, and the link item
  std::ofstream(packages + "/Second.nuvra") << "x";

  std::atomic<long> took{-2};
  bool rescannedUnderBox = false;
  QTimer::singleShot(0, [&] {
    std::thread sender([&] {
      auto start = std::chrono::steady_clock::now();
      testing::ChildProcess winmsg(
          testing::AppProgram("winmsg"),
          {"send", "--class", "#32770", "--title", control::kConfigWindowTitle, "--timeout", "2000",
           control::kNewSkinMessage, "0", "0"});
      int code = winmsg.Wait(5000);
      took = code == 0 ? static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                               std::chrono::steady_clock::now() - start)
                                               .count())
                       : -1;
    });
    QTimer poll;
    QElapsedTimer clock;
    clock.start();
    QObject::connect(&poll, &QTimer::timeout, [&] {
      bool listed = window.gallery().itemCount() == 3;
      if ((listed && took.load() != -2) || clock.elapsed() > 8000) {
        rescannedUnderBox = listed;
        if (QWidget* box = QApplication::activeModalWidget()) box->close();
      }
    });
    poll.start(20);
    ShowBox(&window, QMessageBox::Warning, "Open box", "Stays open until the rescan is seen");
    sender.join();
  });
  QElapsedTimer clock;
  clock.start();
  while (took.load() == -2 && clock.elapsed() < 10000) QTest::qWait(20);
  QTest::qWait(50);
  EXPECT_TRUE(rescannedUnderBox) << "the gallery did not rescan while the box was open";
  EXPECT_GE(took.load(), 0) << "the sender got no answer";
  EXPECT_LT(took.load(), 1500);
}

// Deleting asks first, lets the gallery go of the file for four seconds, then deletes it; a
// file that cannot be removed gets a warning instead of silence.
TEST(Delete, AsksWaitsAndWarnsWhenTheFileStays) {
  testing::PrivateHome home("config-delete");
  setenv("XDG_DOCUMENTS_DIR", home.Folder("home").c_str(), 1);
  const std::string packages = home.Folder("home") + "/Halvorne/Nuvras";
  std::filesystem::create_directories(packages);
  for (const char* name : {"First.nuvra", "Second.nuvra"}) std::ofstream(packages + "/" + name);
  WindowLayer layer;
  MainWindow window(layer, home.Folder("app"));
  window.resize(1116, 635);
  window.show();
  ASSERT_TRUE(WaitForList(window.gallery(), 3));  // First, Second, the link item

  QElapsedTimer clock;
  qint64 answeredAt = -1, warnedAt = -1;
  QTimer user;  // plays the user: Yes to the question, and notes the warning
  QObject::connect(&user, &QTimer::timeout, [&] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (!box) return;
    if (box->button(QMessageBox::Yes)) {
      answeredAt = clock.elapsed();
      box->button(QMessageBox::Yes)->click();
    } else {
      warnedAt = clock.elapsed();
      box->close();
    }
  });
  user.start(20);

  clock.start();
  window.gallery().setSelection(0);
  emit window.bus().deleteEntry();
  EXPECT_TRUE(WaitForList(window.gallery(), 2)) << "no rescan after the delete";
  EXPECT_FALSE(std::filesystem::exists(packages + "/First.nuvra"));
  EXPECT_GE(clock.elapsed() - answeredAt, 4000 + 1000) << "deleted or rescanned too soon";
  EXPECT_EQ(warnedAt, -1);

  // A package folder where the file was: it cannot go the way a file goes.
  clock.restart();
  answeredAt = -1;
  window.gallery().setSelection(0);
  emit window.bus().deleteEntry();
  std::filesystem::remove(packages + "/Second.nuvra");
  std::filesystem::create_directories(packages + "/Second.nuvra/inside");
  while (warnedAt == -1 && clock.elapsed() < 10000) QTest::qWait(20);
  EXPECT_GE(warnedAt - answeredAt, 4000) << "no warning, or one before the wait";
}

// The package library calls its sink from worker threads: a message becomes a box on the GUI
// thread and the worker goes on at once; a question's worker waits for the user's answer.
TEST(MessageSink, WorkersHandTheirBoxesToTheWindow) {
  // The boxes run Qt loops of their own, so a timer plays the user: it notes each box as it
  // shows and answers it.
  std::atomic<int> told{-1}, answer{-1};
  bool noteShown = false, questionShown = false, askerWaited = false;
  QTimer user;
  QObject::connect(&user, &QTimer::timeout, [&] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (!box) return;
    if (box->windowTitle() == "Package note") {
      noteShown = true;
      box->close();
    } else if (box->windowTitle() == "Package question") {
      questionShown = true;
      askerWaited = answer.load() == -1;
      box->button(QMessageBox::Yes)->click();
    }
  });
  user.start(20);

  std::thread teller([&] {
    told =
        WindowMessageSink("Package note", "Told from a worker", NUVRA_MESSAGE_WARNING_OK, nullptr);
  });
  teller.join();  // returns before anybody saw the box
  EXPECT_EQ(told.load(), 1);
  QElapsedTimer clock;
  clock.start();
  while (!noteShown && clock.elapsed() < 5000) QTest::qWait(20);
  EXPECT_TRUE(noteShown) << "the worker's message did not show";

  std::thread asker([&] {
    answer =
        WindowMessageSink("Package question", "Go on?", NUVRA_MESSAGE_QUESTION_YES_NO, nullptr);
  });
  clock.restart();
  while (answer.load() == -1 && clock.elapsed() < 5000) QTest::qWait(20);
  asker.join();
  EXPECT_TRUE(questionShown);
  EXPECT_TRUE(askerWaited) << "the question's worker went on before the answer";
  EXPECT_EQ(answer.load(), 1);
}

}  // namespace
}  // namespace mv::config

int main(int argc, char** argv) {
  // Listing the tests needs no display (the sanitizer run lists every program without one);
  // the tests themselves check for a display and the xcb platform.
  if (!getenv("DISPLAY")) setenv("QT_QPA_PLATFORM", "offscreen", 0);
  ::testing::InitGoogleTest(&argc, argv);
  QApplication app(argc, argv);
  return RUN_ALL_TESTS();
}
