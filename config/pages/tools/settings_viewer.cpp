// Shows one tab of the settings sheet for looking at it: settings_viewer settings-<tab>
// [APP_FOLDER]. Opens without a main window, as `--page settings-<tab>` does.
#include <QApplication>
#include <cstdio>

#include "config/pages/option_page.h"
#include "config/pages/settings_sheet.h"
#include "platform/base/modules.h"
#include "platform/base/paths.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QString page = argc > 1 ? QString::fromLocal8Bit(argv[1]) : "settings-performance";
  if (!page.startsWith("settings-")) {
    std::fputs("usage: settings_viewer settings-<tab> [APP_FOLDER]\n", stderr);
    return 2;
  }
  QString tab = page.mid(9);
  mv::config::ConfigBus bus;
  bus.setAppFolder(argc > 2 ? QString::fromLocal8Bit(argv[2])
                            : QString::fromStdString(mv::JoinPath(
                                  std::string(mv::DirName(mv::ExecutablePath())), "../app")));
  bool rescan = mv::config::ShowSettingsSheet(
      bus, nullptr,
      tab == "about" ? mv::config::SettingsMode::kAbout : mv::config::SettingsMode::kSettings, tab);
  std::printf("rescan %d\n", rescan ? 1 : 0);
  return 0;
}
