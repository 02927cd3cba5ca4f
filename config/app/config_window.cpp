#include "config/app/config_window.h"

#include <stdlib.h>
#include <unistd.h>

#include <QApplication>
#include <QTimer>
#include <cstdio>
#include <cstring>
#include <functional>
#include <utility>

#include "config/app/main_window.h"
#include "config/app/message_sink.h"
#include "config/app/window_layer.h"
#include "config/pages/option_page.h"
#include "platform/base/export.h"
#include "platform/base/modules.h"

namespace mv::config {
namespace {

// Runs `then` once, after the window's first paint: what can wait for the user to see the
// window waits, and the benchmark ends its run there.
class AfterFirstPaint : public QObject {
 public:
  AfterFirstPaint(QWidget* window, std::function<void()> then)
      : QObject(window), then_(std::move(then)) {
    window->installEventFilter(this);
  }
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Paint && then_) {
      watched->removeEventFilter(this);
      QTimer::singleShot(0, this, std::exchange(then_, nullptr));
    }
    return QObject::eventFilter(watched, event);
  }

 private:
  std::function<void()> then_;
};

bool HasArgument(int argc, char** argv, const char* wanted) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], wanted) == 0) return true;
  }
  return false;
}

}  // namespace

int RunConfigWindow(int& argc, char** argv, const CommandLine& line) {
  QString page = QString::fromStdString(line.page);
  if (page == "list") {
    for (const QString& name : OptionPageNames()) std::printf("%s\n", name.toUtf8().constData());
    return 0;
  }
  if (!page.isEmpty() && !OptionPageNames().contains(page)) {
    std::fprintf(stderr, "MuravelConfig: no option page named \"%s\" (--page list names them)\n",
                 line.page.c_str());
    return 2;
  }
  // Without a display the window still runs, drawn off screen, so scripts and tests can drive it.
  if (!getenv("DISPLAY") && !getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  if (RaiseOtherRun()) return 0;

  // The preview engine draws into a native child of its own; no other widget may become native
  // beside it.
  QCoreApplication::setAttribute(Qt::AA_DontCreateNativeWidgetSiblings);
  QApplication app(argc, argv);
  WindowLayer layer;
  const std::string appFolder = ApplicationFolder();
  MainWindow window(layer, appFolder);
  const bool timing = HasArgument(argc, argv, "--exit-after-paint");
  new AfterFirstPaint(&window, [timing, appFolder] {
    if (timing) _exit(0);
    // The package library pulls in the whole media stack: a tenth of a second that the window
    // need not wait for.
    InstallMessageSink(appFolder);
  });
  window.showPlaced();
  if (!page.isEmpty()) window.showPageNamed(page);
  return app.exec();
}

}  // namespace mv::config

// The entry MuravelConfig.exe looks up after loading this library for a window run.
extern "C" MV_EXPORT int MuravelConfigRunWindow(int* argc, char** argv,
                                                const mv::config::CommandLine* line) {
  return mv::config::RunConfigWindow(*argc, argv, *line);
}
