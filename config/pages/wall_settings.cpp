/*
 * Builds the wallpaper settings dialog: a checkable row per stored folder, Add and Remove buttons,
 * the interval list and Close. Ticks live only in the list items until storeTicks writes them,
 * which happens before adding a folder, since fillRows rereads the store, and in done. Removing a
 * folder deletes its stored value at once and drops just that row, so the other rows' unsaved
 * ticks survive. Remove is enabled only while a user folder is current.
 */
#include "config/pages/wall_settings.h"

#include <QFileDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QVBoxLayout>

#include "config/controls/control.h"
#include "config/pages/page_text.h"
#include "config/pages/wall_folders.h"

namespace mv::config {
namespace {

// Where a user folder's path rides on its row (the built-in rows carry none).
constexpr int kPathRole = Qt::UserRole + 1;

}  // namespace

WallSettingsDialog::WallSettingsDialog(const ConfigBus& bus, QWidget* parent)
    : QDialog(parent),
      bus_(bus),
      folders_(new QListWidget(this)),
      intervals_(new QListWidget(this)) {
  setWindowTitle(PageText(bus, "Wallpaper settings"));
  auto* add = new controls::PushButton(PageText(bus, "Add Folder"));
  // remove_ is set in the body, not the initializer list, yet fillRows and the row-change lambda
  // use it, so it must be made before either runs.
  remove_ = new controls::PushButton(PageText(bus, "Remove Folder"));
  auto* close = new controls::PushButton(PageText(bus, "Close"));
  close->setAccent(true);
  connect(add, &controls::Control::clickEvent, this, &WallSettingsDialog::browseForFolder);
  connect(remove_, &controls::Control::clickEvent, this, &WallSettingsDialog::removeSelected);
  // Close goes through accept and so through done; the window's close and Escape reach done
  // through reject, so every way out stores the settings.
  connect(close, &controls::Control::clickEvent, this, &QDialog::accept);
  // A click and a key move the selection alike, so one rule decides for both.
  connect(folders_, &QListWidget::currentRowChanged, this,
          [this] { remove_->setEnabled(canRemove()); });
  // The filter lets the Delete key on the folder list remove a row like the button does.
  folders_->installEventFilter(this);

  for (const char* interval : kSlideshowIntervals) intervals_->addItem(PageText(bus, interval));
  // ReadTimeDelay clamps its index, so the row set here always exists.
  intervals_->setCurrentRow(ReadTimeDelay());
  // Leaves room for six rows, one per entry of kSlideshowIntervals, plus a few pixels for the
  // frame.
  intervals_->setMaximumHeight(intervals_->sizeHintForRow(0) * 6 + 6);

  auto* folderButtons = new QHBoxLayout;
  folderButtons->addWidget(add);
  folderButtons->addWidget(remove_);
  folderButtons->addStretch();
  auto* closeRow = new QHBoxLayout;
  closeRow->addStretch();
  closeRow->addWidget(close);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(folders_);
  layout->addLayout(folderButtons);
  layout->addWidget(new QLabel(PageText(bus, "Changing speed :")));
  layout->addWidget(intervals_);
  layout->addLayout(closeRow);
  resize(460, 420);
  fillRows();
}

void WallSettingsDialog::fillRows() {
  folders_->clear();
  const std::vector<WallFolderRow> rows = ReadWallFolderRows();
  for (size_t i = 0; i < rows.size(); ++i) {
    QString text = QString::fromStdString(rows[i].path);
    // The two built-in rows show names instead of their empty paths; their path role stays empty.
    if (i == 0) text = PageText(bus_, "Web Directory");
    if (i == 1) text = PageText(bus_, "My Pictures");
    auto* row = new QListWidgetItem(text, folders_);
    row->setFlags(row->flags() | Qt::ItemIsUserCheckable);
    row->setCheckState(rows[i].ticked ? Qt::Checked : Qt::Unchecked);
    row->setData(kPathRole, QString::fromStdString(rows[i].path));
  }
  remove_->setEnabled(canRemove());
}

bool WallSettingsDialog::canRemove() const { return CanRemoveRow(folders_->currentRow()); }

void WallSettingsDialog::storeTicks() const {
  std::vector<WallFolderRow> rows;
  for (int i = 0; i < folders_->count(); ++i) {
    const QListWidgetItem* row = folders_->item(i);
    rows.push_back(
        {row->data(kPathRole).toString().toStdString(), row->checkState() == Qt::Checked});
  }
  WriteWallFolderTicks(rows);
}

void WallSettingsDialog::browseForFolder() {
  const QString folder =
      QFileDialog::getExistingDirectory(this, PageText(bus_, "Please select a folder"));
  // A cancelled folder dialog returns an empty string, so nothing is added.
  if (!folder.isEmpty()) addFolder(folder);
}

void WallSettingsDialog::addFolder(const QString& path) {
  // Rebuilding reads the stored rows, so the ticks changed so far are stored first.
  storeTicks();
  AddWallFolder(path.toStdString());
  fillRows();
}

void WallSettingsDialog::removeSelected() {
  const int row = folders_->currentRow();
  // Checked again because the Delete key reaches here whatever the button's state.
  if (!CanRemoveRow(row)) return;
  // The store changes now, not at close; since the row is gone, done will not write its path back.
  RemoveWallFolder(folders_->item(row)->data(kPathRole).toString().toStdString());
  // takeItem hands the item over without freeing it, so it is deleted here.
  delete folders_->takeItem(row);
  remove_->setEnabled(canRemove());
}

bool WallSettingsDialog::eventFilter(QObject* watched, QEvent* event) {
  if (watched == folders_ && event->type() == QEvent::KeyPress &&
      static_cast<QKeyEvent*>(event)->key() == Qt::Key_Delete) {
    removeSelected();
    // Returning true keeps the Delete key from reaching the list.
    return true;
  }
  return QDialog::eventFilter(watched, event);
}

void WallSettingsDialog::done(int result) {
  storeTicks();
  // With no interval selected currentRow is -1, which stores 0, "2 seconds".
  WriteTimeDelay(std::max(intervals_->currentRow(), 0));
  QDialog::done(result);
}

}  // namespace mv::config
