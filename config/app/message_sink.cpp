#include "config/app/message_sink.h"

#include <QCoreApplication>
#include <QMessageBox>
#include <QThread>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "config/app/boxes.h"
#include "config/core/package_library.h"
#include "platform/base/modules.h"

namespace mv::config {
namespace {

// A worker's question waits at most this long for the user; then it counts as No, so a worker
// never hangs on a box nobody answers.
constexpr auto kAnswerWait = std::chrono::minutes(10);

struct Answer {
  std::mutex mutex;
  std::condition_variable ready;
  bool given = false;
  bool yes = false;
};

QMessageBox::Icon IconFor(int style) {
  switch (style) {
    case NUVRA_MESSAGE_QUESTION_YES_NO:
      return QMessageBox::Question;
    case NUVRA_MESSAGE_INFORMATION_OK:
      return QMessageBox::Information;
    default:
      return QMessageBox::Warning;
  }
}

}  // namespace

int WindowMessageSink(const char* caption, const char* text, int style, void*) {
  const QString title = QString::fromUtf8(caption ? caption : "");
  const QString body = QString::fromUtf8(text ? text : "");
  const bool question = style == NUVRA_MESSAGE_QUESTION_YES_NO;
  QCoreApplication* app = QCoreApplication::instance();
  if (!app || !BoxesShown()) {
    std::fprintf(stderr, "MuravelConfig: %s: %s\n", title.toUtf8().constData(),
                 body.toUtf8().constData());
    return question ? 0 : 1;
  }
  if (QThread::currentThread() == app->thread()) {
    return ShowBox(nullptr, IconFor(style), title, body, question) ? 1 : 0;
  }
  auto answer = std::make_shared<Answer>();
  QMetaObject::invokeMethod(
      app,
      [answer, style, title, body, question] {
        bool yes = ShowBox(nullptr, IconFor(style), title, body, question);
        std::lock_guard lock(answer->mutex);
        answer->given = true;
        answer->yes = yes;
        answer->ready.notify_all();
      },
      Qt::QueuedConnection);
  // A plain message needs no answer: the worker goes on while the box shows.
  if (!question) return 1;
  std::unique_lock lock(answer->mutex);
  answer->ready.wait_for(lock, kAnswerWait, [&] { return answer->given; });
  return answer->given && answer->yes ? 1 : 0;
}

void InstallMessageSink(const std::string& appFolder) {
  // Loading the library costs more than the window's whole start, so it happens beside it. Never
  // freed: the process ends with _exit while workers may still be inside the library.
  std::thread([appFolder] {
    using SetSink = void (*)(NuvraMessageSink, void*);
    if (auto set = PackageEntry<SetSink>(appFolder, "NuvraSetMessageSink")) {
      set(&WindowMessageSink, nullptr);
    }
  }).detach();
}

}  // namespace mv::config
