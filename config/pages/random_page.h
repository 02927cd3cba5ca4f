// Random backgrounds: the gallery in tick mode, whose ticked entries are the list the engine's
// switcher changes through, and the dialog that picks the interval and the order.
#pragma once

#include <QDialog>

#include "config/pages/tick_page.h"

class QListWidget;

namespace mv::controls {
class CheckBox;
}

namespace mv::config {

// Stores the ticked entries' paths, in list order, as the random list (replacing it whole) with
// their number. Unticking everything leaves an empty list and a count of 0.
void SaveRandomList(const std::vector<Entry>& entries);

class RandomPage : public TickPage {
  Q_OBJECT

 public:
  // `makeList` stands in for the gallery in tests; null hosts the gallery.
  RandomPage(ConfigBus& bus, QWidget* parent, ListFactory makeList = nullptr);

  QString shortName() const override { return QStringLiteral("random"); }

 public slots:
  void openSettings() override;

 protected:
  void ticksSettled() override;
  void listMade(TickList& list) override;
  bool settingsWhileHidden() const override { return true; }
};

// The random backgrounds' settings: whether to go through the list in order, and how often to
// change. OK stores both; Cancel stores nothing.
class ChangerDialog : public QDialog {
  Q_OBJECT

 public:
  ChangerDialog(const ConfigBus& bus, QWidget* parent);

  bool inOrder() const;
  void setInOrder(bool inOrder);
  // The interval choice (an index of the switcher's intervals).
  int interval() const;
  void setInterval(int choice);

  void accept() override;

 private:
  controls::CheckBox* inOrder_;
  QListWidget* intervals_;
};

}  // namespace mv::config
