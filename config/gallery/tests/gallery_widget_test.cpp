// The gallery widget over a folder of generated files: clicks with Control and Shift, the
// stars, tick mode, thumbnails arriving, the arrange bar's search, the tile layout, and ticks
// shared between the window's gallery and the random page's.
#include <QSignalSpy>
#include <QTest>

#include "common/settings_names.h"
#include "common/store/settings_store.h"
#include "config/gallery/gallery.h"
#include "config/gallery/tests/gallery_fixtures.h"
#include "platform/base/ini.h"
#include "platform/base/testing/private_home.h"

namespace mv::config {

class GalleryWidgetTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase();
  void selectionWithControlAndShift();
  void starsRateOrTick();
  void thumbnailsArriveForEveryTile();
  void searchKeysReachTheBus();
  void tilesGiveThePictureMostOfTheirHeight();
  void ticksAgreeWithTheRandomList();

 private:
  // A gallery over the user's package folder only, shown and listed.
  std::unique_ptr<Gallery> MakeGallery();
  controls::ScrollingList* Tiles(Gallery& gallery) {
    return gallery.findChild<controls::ScrollingList*>();
  }
  void Click(Gallery& gallery, QPoint pos, Qt::KeyboardModifiers modifiers = {}) {
    QTest::mouseClick(Tiles(gallery), Qt::LeftButton, modifiers, pos);
  }
  QPoint Centre(Gallery& gallery, int index) {
    const QRect tile = gallery.tileRect(index);
    return {tile.center().x(), tile.top() + 20};
  }

  mv::testing::PrivateHome home_{"gallery-widget"};
  ConfigBus bus_;
};

void GalleryWidgetTest::initTestCase() {
  WriteIniSetting(settings::kNuvraDirInternalSection, "2", "0", settings::kNuvraIni);
  for (const char* name : {"a", "b", "c", "d", "e", "f"})
    testing::WriteText(UserPackageFolder() + "/" + name + ".scr", "");
  testing::WritePicture(UserPackageFolder() + "/wall.png", 800, 600, 0xff2080c0);
}

std::unique_ptr<Gallery> GalleryWidgetTest::MakeGallery() {
  auto gallery = std::make_unique<Gallery>(bus_, nullptr);
  QSignalSpy listed(gallery.get(), &Gallery::listReloaded);
  gallery->resize(900, 600);
  gallery->show();
  if (listed.isEmpty()) listed.wait(10000);
  return gallery;
}

void GalleryWidgetTest::selectionWithControlAndShift() {
  auto gallery = MakeGallery();
  QCOMPARE(gallery->itemCount(), 8);  // six screensavers, the picture, the link item
  QSignalSpy selects(&bus_, &ConfigBus::skinSelect);
  Click(*gallery, Centre(*gallery, 1));
  QCOMPARE(gallery->Selection(), 1);
  Click(*gallery, Centre(*gallery, 3), Qt::ControlModifier);
  Click(*gallery, Centre(*gallery, 5), Qt::ShiftModifier);
  QCOMPARE(gallery->Selection(), 5);
  const bool expected[] = {false, true, false, true, true, true, false, false};
  for (int i = 0; i < 8; ++i) QCOMPARE(gallery->isSelected(i), expected[i]);
  QCOMPARE(selects.size(), 3);

  // Control toggles; the last selected item stays.
  Click(*gallery, Centre(*gallery, 4), Qt::ControlModifier);
  QVERIFY(!gallery->isSelected(4));
  Click(*gallery, Centre(*gallery, 2));
  Click(*gallery, Centre(*gallery, 2), Qt::ControlModifier);
  QVERIFY(gallery->isSelected(2));
  // A plain click on the current tile with others selected changes the selection: reported.
  Click(*gallery, Centre(*gallery, 0));
  Click(*gallery, Centre(*gallery, 3), Qt::ControlModifier);
  const qsizetype before = selects.size();
  Click(*gallery, Centre(*gallery, 3));
  QCOMPARE(selects.size(), before + 1);
  QVERIFY(!gallery->isSelected(0));

  // The closing item opens a web page, it is never selected.
  Click(*gallery, Centre(*gallery, 7));
  QCOMPARE(gallery->Selection(), 3);
}

void GalleryWidgetTest::starsRateOrTick() {
  auto gallery = MakeGallery();
  const QRect stars = gallery->starsRect(0);
  Click(*gallery, QPoint(stars.left() + stars.width() * 3 / 10, stars.center().y()));
  const std::string path = gallery->item(0)->path;
  QCOMPARE(ReadIniInt(RatingsFilePath(), path, "SkinStars", 0), 2);
  QCOMPARE(gallery->Snapshot()[0].rating, 2);
  QCOMPARE(gallery->Selection(), -1);  // the stars rate; they do not select

  QSignalSpy saved(&bus_, &ConfigBus::saveSettings);
  QSignalSpy ticks(&bus_, &ConfigBus::tickChanged);
  gallery->setTickMode(true);
  QVERIFY(saved.wait(10000));
  Click(*gallery, gallery->starsRect(0).center());
  QCOMPARE(ticks.size(), 1);
  QVERIFY(gallery->isTicked(0));
  QCOMPARE(ReadIniInt(RatingsFilePath(), path, "SkinStars", 0), 2);
  WriteRating(RatingsFilePath(), path, 3);
}

void GalleryWidgetTest::thumbnailsArriveForEveryTile() {
  auto gallery = MakeGallery();
  QSignalSpy finished(gallery.get(), &Gallery::thumbnailsFinished);
  if (!gallery->thumbnailsComplete()) QVERIFY(finished.wait(20000));
  for (int i = 0; i < gallery->itemCount(); ++i) QVERIFY(!gallery->thumbnail(i).isNull());
  const QImage picture = gallery->thumbnail(6);
  QCOMPARE(picture.width(), 256);
  QCOMPARE(QColor(picture.pixel(128, 96)).blue(), 0xc0);
  // Reloading drops what arrived for the old list and fills the new one again.
  gallery->rescan();
  QSignalSpy listed(gallery.get(), &Gallery::listReloaded);
  QVERIFY(listed.wait(10000));
  if (!gallery->thumbnailsComplete()) QVERIFY(finished.wait(20000));
}

void GalleryWidgetTest::searchKeysReachTheBus() {
  ArrangeBar bar(bus_, nullptr);
  bar.resize(600, 30);
  QSignalSpy reloads(&bus_, &ConfigBus::reloadList);
  bar.keyDown(Qt::Key_S, "s");
  bar.keyDown(Qt::Key_E, "e");
  QCOMPARE(bar.searchText(), QString("se"));
  bar.keyDown(Qt::Key_Escape, {});
  QCOMPARE(reloads.size(), 3);
  QCOMPARE(reloads.last().at(0).toString(), QString());

  QSignalSpy clicks(&bus_, &ConfigBus::topClick);
  QSignalSpy settings(&bus_, &ConfigBus::topClickSettings);
  QTest::mouseClick(&bar, Qt::LeftButton, {}, bar.viewButtonRect().center());
  QTest::mouseClick(&bar, Qt::LeftButton, {}, bar.helpButtonRect().center());
  QTest::mouseClick(&bar, Qt::LeftButton, {}, bar.settingsButtonRect().center());
  QCOMPARE(clicks.size(), 2);
  QCOMPARE(clicks[0].at(0).toInt(), -2);
  QCOMPARE(clicks[1].at(0).toInt(), -1);
  QCOMPARE(settings.size(), 1);
}

void GalleryWidgetTest::tilesGiveThePictureMostOfTheirHeight() {
  for (const int height : {Gallery::kTileHeight, Gallery::kLargeTileHeight}) {
    for (const int line : {14, 17, 20, 24}) {
      const TileLayout layout = LayOutTile(height, line);
      const QRect tile(QPoint(0, 0), layout.tile);
      const QString what = QString("tile %1, line %2").arg(height).arg(line);
      QVERIFY2(layout.picture.height() * 2 >= height, qPrintable(what));
      // Wide-screen pictures fill the box; nothing is left over at the sides.
      QVERIFY2(std::abs(layout.picture.width() * 9 - layout.picture.height() * 16) < 16,
               qPrintable(what));
      QVERIFY2(tile.contains(layout.picture) && tile.contains(layout.stars), qPrintable(what));
      QVERIFY2(layout.stars.top() > layout.picture.bottom() + line * (layout.lines - 1),
               qPrintable(what));
      QVERIFY2(layout.stars.width() * 2 <= layout.picture.width(), qPrintable(what));
    }
  }
  QCOMPARE(LayOutTile(Gallery::kTileHeight, 18).lines, 2);
  QCOMPARE(LayOutTile(Gallery::kLargeTileHeight, 18).lines, 3);
}

void GalleryWidgetTest::ticksAgreeWithTheRandomList() {
  const auto ticked = [](const Gallery& gallery) {
    std::vector<std::string> paths;
    for (const Entry& entry : gallery.Snapshot())
      if (entry.ticked) paths.push_back(entry.path);
    return paths;
  };
  const std::string a = UserPackageFolder() + "/a.scr";
  const std::string b = UserPackageFolder() + "/b.scr";
  WriteIniSetting(settings::kRandBackgroundsSection, "0", a, settings::kMuravelIni);
  WriteIniSetting(settings::kRandBackgroundsSection, "1", b, settings::kMuravelIni);
  WriteIniSetting(settings::kRandBackgroundsSection, "2", "-", settings::kMuravelIni);
  // The stored list shows in the window's gallery only while random mode is on.
  for (const char* randomOn : {"0", "1"}) {
    WriteSetting(settings::kRandomNuvra, randomOn);
    auto window = MakeGallery();
    QCOMPARE(ticked(*window).size(), randomOn == std::string("1") ? 2u : 0u);
  }

  // The random page's gallery, on its own bus: what it ticks, the window's ticks too, quietly,
  // and a rescan of the window's list keeps it.
  WriteSetting(settings::kRandomNuvra, "0");
  auto window = MakeGallery();
  ConfigBus pageBus;
  Gallery page(pageBus, nullptr);
  QSignalSpy pageListed(&page, &Gallery::listReloaded);
  page.setTickMode(true);
  QVERIFY(pageListed.wait(10000));
  QCOMPARE(ticked(page), (std::vector<std::string>{a, b}));
  QSignalSpy windowTicks(&bus_, &ConfigBus::tickChanged);
  page.setTicked(0, false);
  page.setTicked(2, true);
  page.setTicked(3, true);
  const std::vector<std::string> expected = ticked(page);
  QCOMPARE(expected.size(), 3u);
  QCOMPARE(ticked(*window), expected);
  QCOMPARE(windowTicks.size(), 0);
  QSignalSpy windowListed(window.get(), &Gallery::listReloaded);
  window->rescan();
  QVERIFY(windowListed.wait(10000));
  QCOMPARE(ticked(*window), expected);
  WriteSetting(settings::kRandomNuvra, "0");
}

}  // namespace mv::config

QTEST_MAIN(mv::config::GalleryWidgetTest)
#include "gallery_widget_test.moc"
