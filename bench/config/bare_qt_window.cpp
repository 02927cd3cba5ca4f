// The baseline: the least a Qt Widgets program does to show a window of the configuration
// window's size, ending at its first paint.
#include <unistd.h>

#include <QApplication>
#include <QPaintEvent>
#include <QPainter>
#include <QTimer>
#include <QWidget>

namespace {

class Window : public QWidget {
 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter(this).fillRect(rect(), Qt::white);
    QTimer::singleShot(0, [] { _exit(0); });
  }
};

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  Window window;
  window.setWindowTitle("Bare window");
  window.resize(1116, 635);
  window.show();
  return app.exec();
}
