// The background parts page: its rows come from the previewed layered animation's settings
// file, a click stores every row and the window hears of it once per burst of clicks.
#include "config/pages/parts_page.h"

#include <QSignalSpy>
#include <QtTest>
#include <fstream>

#include "common/settings_names.h"
#include "common/store/settings_store.h"
#include "config/pages/page_text.h"
#include "platform/base/testing/private_home.h"

using namespace mv;
using namespace mv::config;

namespace {

// Stored values of the Forest animation: "(none)" for a value never written.
QString Stored(std::string_view layerName) {
  return QString::fromStdString(
      ReadSetting(hybrid::SwitchedOffLayersKey("Forest"), layerName, "(none)"));
}

struct Row {
  QString text;
  int layer;
  bool ticked;
  bool clickable;
};

std::vector<Row> Rows(const PartsPage& page) {
  std::vector<Row> rows;
  for (int i = 0; i < page.list()->count(); ++i) {
    const QListWidgetItem* item = page.list()->item(i);
    rows.push_back({item->text(), item->data(Qt::UserRole).toInt(), item->isSelected(),
                    (item->flags() & Qt::ItemIsSelectable) != 0});
  }
  return rows;
}

void Click(PartsPage& page, int row) {
  QListWidget* list = page.list();
  QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                    list->visualItemRect(list->item(row)).center());
}

}  // namespace

class PartsPageTest : public QObject {
  Q_OBJECT

 private:
  std::unique_ptr<testing::PrivateHome> home_;
  ConfigBus bus_;

  // A settings file in the private home, made the previewed one.
  void preview(const std::string& text) {
    const std::string path = home_->root() + "/scene.hybrid";
    std::ofstream(path) << text;
    hybrid::WriteHybridFileSetting(hybrid::PreviewHybridFileValue(), path);
  }

  // Sky (layer 3, shown) and Birds (layer 7, off) can be switched; Weather is a heading, Sun*
  // cannot be switched off (though stored so), and Layer51 lies past the last layer.
  void previewForest() {
    preview(
        "[Hybrid]\nSettingsName=Forest\n"
        "[Layer2]\nLayerName=-Weather\n[Layer3]\nLayerName=Sky\n[Layer5]\nLayerName=Sun*\n"
        "[Layer7]\nLayerName=Birds\n[Layer9]\nLayerName=Ground\n[Layer51]\nLayerName=Beyond\n");
    SetLayerSwitchedOff("Sky", false);
    SetLayerSwitchedOff("Birds", true);
    SetLayerSwitchedOff("Sun*", true);
  }
  static void SetLayerSwitchedOff(std::string_view name, bool off) {
    hybrid::SetLayerSwitchedOff("Forest", name, off);
  }

 private slots:
  void init() {
    home_ = std::make_unique<testing::PrivateHome>("pages-parts");
    QVERIFY(home_->ok());
  }
  void cleanup() { home_.reset(); }

  // Rows in layer order with the layer index as their data; only stored "1" ticks a row, and
  // building the list writes nothing.
  void rowsFromSettingsFile() {
    previewForest();
    PartsPage page(bus_, nullptr);
    const std::vector<Row> rows = Rows(page);
    QCOMPARE(rows.size(), size_t{5});
    const Row expected[] = {{"-Weather", 1, false, false},
                            {"Sky", 2, false, true},
                            {"Sun*", 4, false, false},
                            {"Birds", 6, true, true},
                            {"Ground", 8, false, true}};
    for (size_t i = 0; i < rows.size(); ++i) {
      QCOMPARE(rows[i].text, expected[i].text);
      QCOMPARE(rows[i].layer, expected[i].layer);
      QCOMPARE(rows[i].ticked, expected[i].ticked);
      QCOMPARE(rows[i].clickable, expected[i].clickable);
    }
    QCOMPARE(Stored("Ground"), "(none)");
  }

  // A click stores every row, and the window hears once, half a second after the last click.
  void clicksStoreEveryRowAndReloadOnce() {
    previewForest();
    PartsPage page(bus_, nullptr);
    page.resize(400, 200);
    page.show();
    QSignalSpy reloads(&bus_, &ConfigBus::skinReload);

    Click(page, 1);  // Sky
    QCOMPARE(Stored("Sky"), "1");
    QCOMPARE(Stored("Birds"), "1");
    QCOMPARE(Stored("Ground"), "0");
    QCOMPARE(Stored("Sun*"), "0");  // shown unticked, so stored as shown
    QCOMPARE(reloads.count(), 0);
    QTRY_COMPARE_WITH_TIMEOUT(reloads.count(), 1, 1000);
    QCOMPARE(reloads.at(0).at(0).toInt(), 0);
    QCOMPARE(reloads.at(0).at(1).toInt(), 8881);

    for (int i = 0; i < 10; ++i) {
      Click(page, 3);  // Birds, ten times: back where it was
      QTest::qWait(30);
    }
    QCOMPARE(Stored("Birds"), "1");
    QTest::qWait(PartsPage::kReloadDelayMs + 300);
    QCOMPARE(reloads.count(), 2);

    Click(page, 2);  // Sun* takes no click
    QCOMPARE(Rows(page)[2].ticked, false);
    QTest::qWait(PartsPage::kReloadDelayMs + 100);
    QCOMPARE(reloads.count(), 2);
  }

  void nothingToSwitch_data() {
    QTest::addColumn<QString>("file");
    QTest::addColumn<QStringList>("rows");
    QTest::newRow("no SettingsName")
        << "[Layer1]\nLayerName=Sky\n"
        << QStringList{"-There are no parts to disable in this background"};
    QTest::newRow("no file") << ""
                             << QStringList{"-There are no parts to disable in this background"};
    QTest::newRow("SettingsName without named layers")
        << "[Hybrid]\nSettingsName=Forest\n[Layer1]\nImageIndex=1\n"
        << QStringList{};
  }

  // Without a SettingsName only the no-parts label shows; a click on it stores nothing.
  void nothingToSwitch() {
    QFETCH(QString, file);
    QFETCH(QStringList, rows);
    if (file.isEmpty()) {
      hybrid::WriteHybridFileSetting(hybrid::PreviewHybridFileValue(), home_->root() + "/gone");
    } else {
      preview(file.toStdString());
    }
    PartsPage page(bus_, nullptr);
    page.resize(400, 200);
    page.show();
    QSignalSpy reloads(&bus_, &ConfigBus::skinReload);
    QStringList shown;
    for (const Row& row : Rows(page)) shown << row.text;
    QCOMPARE(shown, rows);
    if (!rows.isEmpty()) Click(page, 0);
    QTest::qWait(PartsPage::kReloadDelayMs + 100);
    QCOMPARE(reloads.count(), 0);
    QCOMPARE(Stored("Sky"), "(none)");
  }

  // The list follows another previewed animation only once the refresh flag was raised.
  void refreshFlagRebuildsOnPaint() {
    previewForest();
    PartsPage page(bus_, nullptr);
    page.resize(400, 200);
    page.show();
    QVERIFY(QTest::qWaitForWindowExposed(&page));
    preview("[Hybrid]\nSettingsName=Sea\n[Layer4]\nLayerName=Waves\n");
    page.repaint();
    QCOMPARE(Rows(page).size(), size_t{5});
    RaisePageRefresh();
    page.repaint();
    QCOMPARE(Rows(page).size(), size_t{1});
    QCOMPARE(Rows(page)[0].text, "Waves");
    QVERIFY(!TakePageRefresh());
  }
};

QTEST_MAIN(PartsPageTest)
#include "parts_page_test.moc"
