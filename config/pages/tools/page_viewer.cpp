// page_viewer: shows one option page alone, for looking at it while the window cannot host it.
//
//   page_viewer effects|colour|fit APP_FOLDER [PICTURE]
//
// PICTURE is shown as the previewed still background; without one a drawn landscape stands in.
// The viewer reads and writes the settings of whoever runs it: run it under a private HOME.
#include <QApplication>
#include <QDir>
#include <cstdio>

#include "common/settings_names.h"
#include "common/store/settings_store.h"
#include "config/pages/effect_strip.h"
#include "config/pages/option_page.h"

int main(int argc, char** argv) {
  using namespace mv::config;
  if (argc < 3) {
    std::fprintf(stderr, "usage: page_viewer effects|colour|fit APP_FOLDER [PICTURE]\n");
    return 2;
  }
  QApplication app(argc, argv);
  const QString name = QString::fromUtf8(argv[1]);
  std::string picture = argc > 3 ? argv[3] : "";
  if (picture.empty()) {
    picture = QDir::temp().filePath("page_viewer_sample.png").toStdString();
    EffectStrip::GeneratedPicture(false).scaled(640, 320).save(QString::fromStdString(picture));
  }
  mv::WriteSetting(mv::settings::kPreviewedNuvra, picture);
  ConfigBus bus;
  bus.setAppFolder(QString::fromUtf8(argv[2]));
  const int kinds[] = {page::kEffects, page::kColour, page::kFit};
  for (int slot : kinds) {
    OptionPage* page = MakeOptionPage(slot, bus, nullptr);
    if (page->shortName() != name) {
      delete page;
      continue;
    }
    page->showEntry(Entry{picture, kind::kStillImage});
    page->setWindowTitle(name);
    page->resize(1000, 360);
    page->show();
    return app.exec();
  }
  std::fprintf(stderr, "page_viewer: no page called %s\n", argv[1]);
  return 2;
}
