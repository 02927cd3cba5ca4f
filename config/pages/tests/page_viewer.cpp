// Shows one option page alone in a window: page_viewer PAGE [WIDTHxHEIGHT] [settings]; with
// "settings" the settings link is clicked once the page shows.
#include <QApplication>
#include <QCoreApplication>
#include <QTimer>
#include <cstdio>

#include "config/pages/option_page.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  const QStringList args = app.arguments();
  const QStringList names = mv::config::OptionPageNames();
  const int slot = args.size() > 1 ? static_cast<int>(names.indexOf(args[1])) : -1;
  if (slot < 0 || slot >= mv::config::page::kCount) {
    std::fprintf(stderr, "usage: page_viewer PAGE [WIDTHxHEIGHT] (PAGE: one of the six pages)\n");
    return 2;
  }
  QSize size(640, 420);
  if (args.size() > 2) {
    const QStringList parts = args[2].split('x');
    if (parts.size() == 2) size = QSize(parts[0].toInt(), parts[1].toInt());
  }
  mv::config::ConfigBus bus;
  bus.setAppFolder(QCoreApplication::applicationDirPath() + "/../app");
  mv::config::OptionPage* page = mv::config::MakeOptionPage(slot, bus, nullptr);
  page->resize(size);
  page->setWindowTitle(page->shortName());
  page->show();
  if (args.size() > 3 && args[3] == "settings") {
    QTimer::singleShot(300, &bus, [&bus] { emit bus.settingClick(); });
  }
  return app.exec();
}
