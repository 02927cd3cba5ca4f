// The random backgrounds page: ticks settle into one save of the whole list, "Select all" and
// "Select none" tick through the list, and the settings dialog round-trips the stored choices.
#include "config/pages/random_page.h"

#include <QListWidget>
#include <QSignalSpy>
#include <QtTest>

#include "common/random/random_list.h"
#include "common/settings_names.h"
#include "common/store/settings_store.h"
#include "platform/base/testing/private_home.h"

using namespace mv;
using namespace mv::config;

namespace {

namespace names = mv::settings;

// The gallery's part in the page: entries with ticks that report each change on its bus.
class FakeTickList : public TickList {
 public:
  FakeTickList(QWidget* parent, int count) : widget_(new QWidget(parent)) {
    for (int i = 0; i < count; ++i) entries_.push_back({"/walls/" + std::to_string(i) + ".nuvra"});
  }
  QWidget* widget() override { return widget_; }
  ConfigBus& bus() override { return bus_; }
  std::vector<Entry> Snapshot() const override { return entries_; }
  void SetTicked(int index, bool ticked) override {
    Entry& entry = entries_.at(static_cast<size_t>(index));
    if (entry.ticked == ticked) return;
    entry.ticked = ticked;
    emit bus_.tickChanged();
  }

 private:
  QWidget* widget_;
  ConfigBus bus_;
  std::vector<Entry> entries_;
};

QString Background(std::string_view key) {
  return QString::fromStdString(
      ReadIniSettingText(names::kBackgroundSection, key, "(none)", names::kMuravelIni));
}
QString ListValue(int index) {
  return QString::fromStdString(ReadIniSettingText(
      names::kRandBackgroundsSection, std::to_string(index), "(none)", names::kMuravelIni));
}
void StoreList(const std::vector<std::string>& paths) {
  for (size_t i = 0; i < paths.size(); ++i) {
    WriteIniSetting(names::kRandBackgroundsSection, std::to_string(i), paths[i],
                    names::kMuravelIni);
  }
  WriteIniSetting(names::kBackgroundSection, names::kRandomWallpaperCount,
                  std::to_string(paths.size()), names::kMuravelIni);
}

}  // namespace

class RandomPageTest : public QObject {
  Q_OBJECT

 private:
  std::unique_ptr<testing::PrivateHome> home_;
  ConfigBus bus_;
  std::unique_ptr<RandomPage> page_;
  FakeTickList* list_ = nullptr;
  std::unique_ptr<QSignalSpy> saves_;

  void makePage(int entries) {
    page_ = std::make_unique<RandomPage>(bus_, nullptr, [this, entries](QWidget* parent) {
      auto list = std::make_unique<FakeTickList>(parent, entries);
      list_ = list.get();
      return list;
    });
    (void)page_->list();
    saves_ = std::make_unique<QSignalSpy>(&list_->bus(), &ConfigBus::saveSettings);
  }

 private slots:
  void init() {
    home_ = std::make_unique<testing::PrivateHome>("pages-random");
    QVERIFY(home_->ok());
  }
  void cleanup() {
    saves_.reset();
    page_.reset();
    home_.reset();
  }

  // A burst of ticks is saved once, half a second after its last tick, and the save replaces a
  // longer stored list whole.
  void burstSavesOnceAfterLastTick() {
    StoreList({"/old/a", "/old/b", "/old/c", "/old/d", "/old/e"});
    makePage(5);
    list_->SetTicked(3, true);
    list_->SetTicked(0, true);
    QTest::qWait(300);
    list_->SetTicked(2, true);
    QTest::qWait(350);  // 650 ms after the first tick, 350 after the last
    QCOMPARE(saves_->count(), 0);
    QCOMPARE(ListValue(4), "/old/e");
    QTRY_COMPARE_WITH_TIMEOUT(saves_->count(), 1, 1000);
    QTest::qWait(600);
    QCOMPARE(saves_->count(), 1);
    QCOMPARE(Background(names::kRandomWallpaperCount), "3");
    QCOMPARE(ListValue(0), "/walls/0.nuvra");  // list order, not tick order
    QCOMPARE(ListValue(1), "/walls/2.nuvra");
    QCOMPARE(ListValue(2), "/walls/3.nuvra");
    QCOMPARE(ListValue(3), "(none)");
    QCOMPARE(ListValue(4), "(none)");
  }

  // Select all ticks every entry and select none unticks them, each through the list so the
  // save follows; nothing ticked leaves a count of 0 and an empty section.
  void selectAllThenNone() {
    makePage(4);
    page_->selectAll();
    for (const Entry& entry : list_->Snapshot()) QVERIFY(entry.ticked);
    QTRY_COMPARE_WITH_TIMEOUT(saves_->count(), 1, 1500);
    QCOMPARE(Background(names::kRandomWallpaperCount), "4");
    QCOMPARE(ListValue(3), "/walls/3.nuvra");

    page_->selectNone();
    for (const Entry& entry : list_->Snapshot()) QVERIFY(!entry.ticked);
    QTRY_COMPARE_WITH_TIMEOUT(saves_->count(), 2, 1500);
    QCOMPARE(Background(names::kRandomWallpaperCount), "0");
    QCOMPARE(ListValue(0), "(none)");
    auto values =
        EnumerateValues(HiveRoot::kCurrentUser,
                        KeyPath(names::kSettingsRoot) /
                            IniSettingKey(names::kMuravelIni, names::kRandBackgroundsSection));
    QVERIFY(!values.ok() || values->empty());
  }

  // The list asks for a save itself after a reload in tick mode: stored at once.
  void saveRequestFromListStoresAtOnce() {
    StoreList({"/gone/a", "/gone/b"});
    makePage(2);
    list_->SetTicked(1, true);
    emit list_->bus().saveSettings();
    QCOMPARE(Background(names::kRandomWallpaperCount), "1");
    QCOMPARE(ListValue(0), "/walls/1.nuvra");
    QCOMPARE(ListValue(1), "(none)");
  }

  void settingsDialog_data() {
    QTest::addColumn<QString>("storedSeq");
    QTest::addColumn<QString>("storedFreq");
    QTest::addColumn<bool>("shownInOrder");
    QTest::addColumn<int>("shownInterval");
    QTest::newRow("nothing stored") << ""
                                    << "" << false << 0;
    QTest::newRow("in order, every hour") << "1"
                                          << "9" << true << 9;
    QTest::newRow("random, every day") << "0"
                                       << "12" << false << 12;
    QTest::newRow("other order values are random") << "2"
                                                   << "3" << false << 3;
    // The switcher counts a choice outside the table as "only at login", so the dialog shows it.
    QTest::newRow("choice past the table") << "1"
                                           << "13" << true << 0;
    QTest::newRow("negative choice") << "1"
                                     << "-1" << true << 0;
  }

  // The dialog lists the thirteen intervals, shows the stored choices, stores on OK only.
  void settingsDialog() {
    QFETCH(QString, storedSeq);
    QFETCH(QString, storedFreq);
    QFETCH(bool, shownInOrder);
    QFETCH(int, shownInterval);
    if (!storedSeq.isEmpty()) {
      WriteIniSetting(names::kBackgroundSection, names::kSwitcherSeq, storedSeq.toStdString(),
                      names::kMuravelIni);
      WriteIniSetting(names::kBackgroundSection, names::kSwitcherFreq, storedFreq.toStdString(),
                      names::kMuravelIni);
    }
    ChangerDialog dialog(bus_, nullptr);
    auto* intervals = dialog.findChild<QListWidget*>();
    QVERIFY(intervals);
    QCOMPARE(intervals->count(), 13);
    QCOMPARE(intervals->item(0)->text(), "Only change when I login / reapply");
    QCOMPARE(intervals->item(12)->text(), "Change every day");
    QCOMPARE(dialog.inOrder(), shownInOrder);
    QCOMPARE(dialog.interval(), shownInterval);

    dialog.setInOrder(!shownInOrder);
    dialog.setInterval(5);
    dialog.reject();
    QCOMPARE(ReadSwitcherInOrder(), storedSeq == "1");
    QCOMPARE(Background(names::kSwitcherFreq),
             storedFreq.isEmpty() ? QString("(none)") : storedFreq);

    dialog.accept();
    QCOMPARE(Background(names::kSwitcherSeq), shownInOrder ? "0" : "1");
    QCOMPARE(Background(names::kSwitcherFreq), "5");
  }

  // The dialog's rows and the switcher's thresholds are one table.
  void intervalThresholds() {
    const std::pair<int, std::optional<int64_t>> cases[] = {
        {-1, std::nullopt}, {0, std::nullopt}, {1, 27},           {8, 2697},
        {9, 3600},          {12, 86400},       {13, std::nullopt}};
    for (const auto& [choice, seconds] : cases) {
      QVERIFY2(SwitcherThresholdSeconds(choice) == seconds, qPrintable(QString::number(choice)));
    }
  }
};

QTEST_MAIN(RandomPageTest)
#include "random_page_test.moc"
