// The gallery widget over a folder of generated files: clicks with Control and Shift, the
// stars, tick mode, thumbnails arriving, and the arrange bar's search.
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

}  // namespace mv::config

QTEST_MAIN(mv::config::GalleryWidgetTest)
#include "gallery_widget_test.moc"
