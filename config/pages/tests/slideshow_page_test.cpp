// The slideshow page with the real wallpaper list over a private home: ticking by the tick box,
// the settled ticks reaching the preview once, the star bar, and the settings dialog's folder
// rows, removal by keyboard and the stored interval.
#include "config/pages/slideshow_page.h"

#include <QListWidget>
#include <QSignalSpy>
#include <QtTest>
#include <filesystem>

#include "common/settings_names.h"
#include "common/store/settings_store.h"
#include "config/pages/wall_folders.h"
#include "config/pages/wall_settings.h"
#include "config/pages/wallpaper_list.h"
#include "platform/base/testing/private_home.h"
#include "platform/media/picture.h"

using namespace mv;
using namespace mv::config;

namespace {

namespace names = mv::settings;

// The picture is saved in BMP form whatever extension the path carries.
void PutPicture(const std::string& path) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  Picture picture = MakePicture(40, 30).value();
  for (uint8_t& byte : picture.pixels) byte = 200;
  QVERIFY(SaveBmp(picture, path).ok());
}

// Reads the tick from the tags file on disk, so the check covers what was stored, not what the
// page shows.
bool Ticked(const std::string& picture) {
  const IniDocument document = WallTagsFile(WallTagsPath()).Read();
  return WallTagsFile::RecordIn(document, picture).ticked;
}

}  // namespace

class SlideshowPageTest : public QObject {
  Q_OBJECT

 private:
  // Made anew in init and dropped in cleanup, so no files carry over from one test function to the
  // next.
  std::unique_ptr<testing::PrivateHome> home_;
  ConfigBus bus_;
  std::string walls_;

 private slots:
  void init() {
    home_ = std::make_unique<testing::PrivateHome>();
    walls_ = home_->Folder("home") + "/Walls";
    // Entries 2 and 3 of the wallpaper-folder section are switched off, leaving the private Walls
    // folder as the only one listed.
    WriteIniSetting(names::kWallpaperDirInternalSection, "2", "0", names::kPX5Ini);
    WriteIniSetting(names::kWallpaperDirInternalSection, "3", "0", names::kPX5Ini);
    AddWallFolder(walls_);
  }
  void cleanup() { home_.reset(); }

  void aTickClickIsStoredAndSettlesIntoOnePreviewReload() {
    PutPicture(walls_ + "/one.jpg");
    PutPicture(walls_ + "/two.jpg");
    SlideshowPage page(bus_, nullptr);
    page.resize(700, 500);
    page.show();
    QVERIFY(QTest::qWaitForWindowExposed(&page));
    auto& list = dynamic_cast<WallpaperList&>(page.list());
    QCOMPARE(list.Snapshot().size(), size_t{2});
    QSignalSpy ticks(&list.bus(), &ConfigBus::tickChanged);
    QSignalSpy previews(&bus_, &ConfigBus::notifyPreview);

    (void)list.grid().grab();  // lays the tiles out where a click finds them
    const QPoint firstTick(27, 27);
    // The click point is checked to be tile 0's tick box before clicking, so a layout change fails
    // here instead of as a missed tick.
    QCOMPARE(list.grid().tickAt(firstTick), 0);
    QTest::mouseClick(&list.grid(), Qt::LeftButton, {}, firstTick);
    QTest::mouseClick(&list.grid(), Qt::LeftButton, {}, firstTick);
    // Three clicks toggle on, off and on again: the picture ends ticked, and each click emits
    // tickChanged.
    QTest::mouseClick(&list.grid(), Qt::LeftButton, {}, firstTick);
    QCOMPARE(ticks.count(), 3);
    QVERIFY(Ticked(walls_ + "/one.jpg"));
    QVERIFY(!Ticked(walls_ + "/two.jpg"));
    QVERIFY(list.Snapshot()[0].ticked);

    QVERIFY(previews.wait(2000));
    // Waiting past the settle interval shows no second reload follows; one arrives only because
    // every tick restarts the page's timer.
    QTest::qWait(TickPage::kSettleMs + 100);
    QCOMPARE(previews.count(), 1);
    QCOMPARE(previews.first().at(0).toInt(), 101);
    QCOMPARE(previews.first().at(1).toInt(), 1);
  }

  void theStarBarStoresItsPosition() {
    SlideshowPage page(bus_, nullptr);
    page.resize(700, 500);
    page.show();
    QVERIFY(QTest::qWaitForWindowExposed(&page));
    StarFilterBar& bar = dynamic_cast<WallpaperList&>(page.list()).filterBar();
    QCOMPARE(bar.minStars(), 2);  // the default
    QSignalSpy changes(&bar, &StarFilterBar::filterChange);
    // This offset reproduces the bar's own layout, so it has to change whenever the bar's drawing
    // does.
    const int starsLeft = 12 + bar.fontMetrics().horizontalAdvance("Filter by") + 8;
    QTest::mouseClick(&bar, Qt::LeftButton, {},
                      QPoint(starsLeft + 3 * StarFilterBar::kStarStep + 2, bar.height() / 2));
    QCOMPARE(changes.count(), 1);
    QCOMPARE(changes.first().at(0).toInt(), -10);
    // Passing -1 as the fallback makes a missing key show up as -1 instead of passing as a value.
    QCOMPARE(ReadIniSetting(names::kTessaConfigSection, names::kWallMinStars, -1, names::kPX7Ini),
             3);
  }

  // The user's folders start at row 2, and the keyboard may remove them as a click may.
  void rowsTwoAndThreeAreRemovedByKeyboard() {
    AddWallFolder("/pictures/holidays");
    AddWallFolder("/pictures/work");
    WallSettingsDialog dialog(bus_, nullptr);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    QListWidget& rows = dialog.folders();
    // The two fixed rows, then the Walls folder added in init, then the two folders added above.
    QCOMPARE(rows.count(), 5);
    QCOMPARE(rows.item(0)->text(), QString("Web Directory"));
    QCOMPARE(rows.item(1)->text(), QString("My Pictures"));
    QCOMPARE(rows.item(0)->checkState(), Qt::Unchecked);

    rows.setFocus();
    rows.setCurrentRow(0);
    QTest::keyClick(&rows, Qt::Key_Down);
    QVERIFY(!dialog.canRemove());
    // Row 1 is a fixed row, so Delete leaves it in place.
    QTest::keyClick(&rows, Qt::Key_Delete);
    QCOMPARE(rows.count(), 5);
    QTest::keyClick(&rows, Qt::Key_Down);
    QCOMPARE(rows.currentRow(), 2);
    QVERIFY(dialog.canRemove());
    const QString second = rows.item(2)->text();
    QTest::keyClick(&rows, Qt::Key_Delete);
    QCOMPARE(rows.count(), 4);
    // The rows below the removed one have moved up, so Down now lands on what was the last of the
    // five.
    QTest::keyClick(&rows, Qt::Key_Down);
    QCOMPARE(rows.currentRow(), 3);
    QVERIFY(dialog.canRemove());
    const QString third = rows.item(3)->text();
    QTest::keyClick(&rows, Qt::Key_Delete);
    QCOMPARE(rows.count(), 3);

    std::vector<std::string> left;
    for (const WallFolderRow& row : ReadWallFolderRows()) left.push_back(row.path);
    QCOMPARE(left.size(), size_t{3});
    QVERIFY(QString::fromStdString(left[2]) != second && QString::fromStdString(left[2]) != third);
  }

  void closingStoresTicksAndTheInterval() {
    WallSettingsDialog dialog(bus_, nullptr);
    QCOMPARE(dialog.intervals().currentItem()->text(), QString("30 seconds"));
    dialog.intervals().setCurrentRow(5);
    dialog.folders().item(1)->setCheckState(Qt::Checked);
    dialog.folders().item(2)->setCheckState(Qt::Unchecked);
    // accept() stores the ticks and the interval even though the dialog was never shown.
    dialog.accept();
    // Row 5 of the interval list is "5 minutes", which ReadTimeDelay reports as 5.
    QCOMPARE(ReadTimeDelay(), 5);
    const std::vector<WallFolderRow> rows = ReadWallFolderRows();
    QVERIFY(!rows[0].ticked);
    QVERIFY(rows[1].ticked);
    QVERIFY(!rows[2].ticked);
    WallSettingsDialog reopened(bus_, nullptr);
    QCOMPARE(reopened.intervals().currentItem()->text(), QString("5 minutes"));
  }
};

QTEST_MAIN(SlideshowPageTest)
#include "slideshow_page_test.moc"
