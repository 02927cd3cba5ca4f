/*
 * Hosts the random-backgrounds page on the gallery's tick list, storing the ticked paths whenever
 * the bus asks for a save, and the dialog for the switcher's interval and order. Saves run one
 * way: ticksSettled emits saveSettings, and the handler connected in listMade writes the list's
 * snapshot.
 */
#include "config/pages/random_page.h"

#include <QLabel>
#include <QListWidget>
#include <QVBoxLayout>

#include "common/random/random_list.h"
#include "config/controls/control.h"
#include "config/pages/page_text.h"

namespace mv::config {

void SaveRandomList(const std::vector<Entry>& entries) {
  std::vector<std::string> paths;
  for (const Entry& entry : entries) {
    if (entry.ticked) paths.push_back(entry.path);
  }
  ReplaceRandomList(paths);
}

RandomPage::RandomPage(ConfigBus& bus, QWidget* parent, ListFactory makeList)
    : TickPage(
          bus, parent, makeList ? std::move(makeList) : [&bus](QWidget* page) {
            return MakeGalleryTickList(bus, page);
          }) {
  setTexts(PageText(bus, "Random backgrounds"),
           PageText(bus,
                    "Select the backgrounds to randomly apply.  You can change the frequency "
                    "from the settings link on the right."));
}

void RandomPage::listMade(TickList& list) {
  // The gallery asks for a save itself after a reload in tick mode, so the stored list follows
  // what it could find.
  connect(&list.bus(), &ConfigBus::saveSettings, this,
          [this] { SaveRandomList(this->list().Snapshot()); });
}

void RandomPage::ticksSettled() { emit list().bus().saveSettings(); }

void RandomPage::openSettings() {
  ChangerDialog dialog(bus(), this);
  dialog.exec();
}

ChangerDialog::ChangerDialog(const ConfigBus& bus, QWidget* parent)
    : QDialog(parent), intervals_(new QListWidget(this)) {
  setWindowTitle(PageText(bus, "Random background settings"));
  inOrder_ = new controls::CheckBox(PageText(bus, "Sequentially change through backgrounds"));
  for (const SwitcherInterval& interval : kSwitcherIntervals) {
    intervals_->addItem(PageText(bus, interval.text));
  }
  auto* ok = new controls::PushButton(PageText(bus, "OK"));
  auto* cancel = new controls::PushButton(PageText(bus, "Cancel"));
  ok->setAccent(true);
  connect(ok, &controls::Control::clickEvent, this, &QDialog::accept);
  connect(cancel, &controls::Control::clickEvent, this, &QDialog::reject);

  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(ok);
  buttons->addWidget(cancel);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(inOrder_);
  layout->addWidget(new QLabel(PageText(bus, "Changing speed :")));
  layout->addWidget(intervals_);
  layout->addLayout(buttons);

  // The stored values are loaded after the rows exist, since setInterval checks the choice against
  // the row count.
  setInOrder(ReadSwitcherInOrder());
  setInterval(ReadSwitcherFreq());
}

bool ChangerDialog::inOrder() const { return inOrder_->isChecked(); }
void ChangerDialog::setInOrder(bool inOrder) { inOrder_->setChecked(inOrder); }

// With no row selected currentRow is -1, read as choice 0.
int ChangerDialog::interval() const { return std::max(intervals_->currentRow(), 0); }

void ChangerDialog::setInterval(int choice) {
  // The switcher takes a choice outside the table as "only at login"; show it so.
  if (choice < 0 || choice >= intervals_->count()) choice = 0;
  intervals_->setCurrentRow(choice);
}

void ChangerDialog::accept() {
  // Written before the dialog closes, so the switcher's choices are stored only on OK; reject is
  // left to QDialog and writes nothing.
  WriteSwitcherChoices(interval(), inOrder());
  QDialog::accept();
}

}  // namespace mv::config
