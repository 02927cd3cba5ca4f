#include "config/app/config_window.h"

#include <QApplication>
#include <QWidget>

namespace mv::config {

int RunConfigWindow(int& argc, char** argv, const CommandLine&) {
  QApplication app(argc, argv);
  QWidget window;
  window.setWindowTitle("Muravel 8 Configuration");
  window.resize(1116, 635);
  window.show();
  return app.exec();
}

}  // namespace mv::config
