/*
 * Lists the two default folders and then the user's folders from the hive, each row with a tick.
 * Additions and removals are kept in added_ and removed_ until apply writes them to the ini
 * settings. The first kDefaultItems rows are the defaults: they cannot be deleted, and their ticks
 * go to the internal section under the keys 1 and 2. The chooser and the question can be passed
 * in; empty functions fall back to the Qt dialogs. apply writes removals first, then the tick of
 * every listed user folder, then the subfolder choices of folders added on this page.
 */
#include "config/pages/folders_page.h"

#include <QFileDialog>
#include <QHBoxLayout>
#include <QMessageBox>
#include <QVBoxLayout>

#include "common/settings_names.h"
#include "common/store/settings_store.h"
#include "platform/registry/hive.h"

namespace mv::config {
namespace {

namespace names = settings;

// The row text is the folder path itself, and it is used unchanged as the ini key.
std::string Folder(const QString& folder) { return folder.toStdString(); }

bool Shown(std::string_view section, std::string_view key) {
  // A folder with no stored value reads as 1, so it counts as shown.
  return ReadIniSetting(section, key, 1, names::kNuvraIni) == 1;
}

// The user's folders in the order the hive keeps them.
std::vector<HiveNamedValue> StoredFolders() {
  KeyPath key =
      KeyPath(names::kSettingsRoot) / IniSettingKey(names::kNuvraIni, names::kNuvraDirSection);
  Expected<std::vector<HiveNamedValue>> values = EnumerateValues(HiveRoot::kCurrentUser, key);
  // A failed enumeration gives an empty list, so only the two default rows appear.
  return values ? std::move(*values) : std::vector<HiveNamedValue>();
}

QString DefaultChooser(QWidget* parent, const QString& caption) {
  return QFileDialog::getExistingDirectory(parent, caption);
}

bool DefaultQuestion(QWidget* parent, const QString& title, const QString& text) {
  return QMessageBox::question(parent, title, text, QMessageBox::Yes | QMessageBox::No) ==
         QMessageBox::Yes;
}

}  // namespace

FoldersPage::FoldersPage(ConfigBus& bus, QWidget* parent, FolderChooser chooser,
                         SubfolderQuestion question)
    : SettingsPage(bus, parent),
      chooser_(chooser ? std::move(chooser) : DefaultChooser),
      question_(question ? std::move(question) : DefaultQuestion) {
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(MakeLabel(T("Muravel looks for backgrounds in these folders. Untick a folder "
                                "to hide its backgrounds from the list."),
                              false, true));
  list_ = new QListWidget(this);
  layout->addWidget(list_, 1);
  auto* buttons = new QHBoxLayout;
  add_button_ = new controls::PushButton(T("Add..."), this);
  delete_button_ = new controls::PushButton(T("Delete..."), this);
  buttons->addWidget(add_button_);
  buttons->addWidget(delete_button_);
  buttons->addStretch();
  layout->addLayout(buttons);

  // These two rows must come first: apply writes rows 0 and 1 to the internal section, and
  // updateDeleteButton protects them.
  addFolderItem(T("Default nuvras folder"), Shown(names::kNuvraDirInternalSection, "1"));
  addFolderItem(T("Default OS wallpapers"), Shown(names::kNuvraDirInternalSection, "2"));
  for (const HiveNamedValue& value : StoredFolders()) {
    addFolderItem(QString::fromStdString(value.name), Shown(names::kNuvraDirSection, value.name));
  }
  updateDeleteButton();

  connect(list_, &QListWidget::currentRowChanged, this, [this] { updateDeleteButton(); });
  connect(add_button_, &controls::Control::clickEvent, this, [this] { addFolder(); });
  connect(delete_button_, &controls::Control::clickEvent, this, [this] { deleteSelected(); });
}

void FoldersPage::addFolderItem(const QString& folder, bool shown) {
  auto* item = new QListWidgetItem(folder, list_);
  // The user can toggle the tick directly; the page reads the check state only in apply.
  item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
  item->setCheckState(shown ? Qt::Checked : Qt::Unchecked);
}

void FoldersPage::updateDeleteButton() {
  // Only rows from kDefaultItems onward can be deleted. With no current row, currentRow is -1 and
  // the button is disabled.
  delete_button_->setEnabled(list_->currentRow() >= kDefaultItems);
}

void FoldersPage::addFolder() {
  QString folder = chooser_(this, T("Please select a folder"));
  // An empty result means the chooser was cancelled, and nothing is recorded.
  if (folder.isEmpty()) return;
  bool subfolders = question_(
      this, T("Include subdirectories?"),
      T("Do you want to include files contained within subdirectories?\n\nWarning : Adding the "
        "root of a drive would be unwise."));
  // Adding a folder removed earlier on this page cancels that removal. Adding a folder already
  // listed only updates its subfolder choice, and no second row appears.
  added_[folder] = subfolders;
  removed_.erase(folder);
  if (list_->findItems(folder, Qt::MatchExactly).isEmpty()) addFolderItem(folder, true);
  rescan_ = true;
}

void FoldersPage::deleteSelected() {
  int row = list_->currentRow();
  // Covers both default rows and -1, when no row is current.
  if (row < kDefaultItems) return;
  QString folder = list_->item(row)->text();
  // takeItem detaches the row and hands over ownership, so the item is deleted here.
  delete list_->takeItem(row);
  added_.erase(folder);
  // Because it leaves added_, no subfolder choice is written for the folder; being in removed_,
  // apply marks both of its entries with "-".
  removed_.insert(folder);
  updateDeleteButton();
  rescan_ = true;
}

void FoldersPage::apply() {
  // Maps a row's tick to the stored text: "1" when ticked, "0" otherwise.
  auto tick = [this](int row) { return list_->item(row)->checkState() == Qt::Checked ? "1" : "0"; };
  WriteIniSetting(names::kNuvraDirInternalSection, "1", tick(0), names::kNuvraIni);
  WriteIniSetting(names::kNuvraDirInternalSection, "2", tick(1), names::kNuvraIni);
  for (const QString& folder : removed_) {
    // Each removed folder gets "-" in both the folder section and the subfolder section.
    WriteIniSetting(names::kNuvraDirSection, Folder(folder), "-", names::kNuvraIni);
    WriteIniSetting(names::kNuvraDirSubSection, Folder(folder), "-", names::kNuvraIni);
  }
  // Every user row is written, including folders already stored, so tick changes on existing
  // folders are kept.
  for (int row = kDefaultItems; row < list_->count(); ++row) {
    WriteIniSetting(names::kNuvraDirSection, Folder(list_->item(row)->text()), tick(row),
                    names::kNuvraIni);
  }
  // Subfolder choices are written only for folders added on this page; folders loaded from the
  // hive keep the choice already stored.
  for (const auto& [folder, subfolders] : added_) {
    WriteIniSetting(names::kNuvraDirSubSection, Folder(folder), subfolders ? "1" : "0",
                    names::kNuvraIni);
  }
  // Set on every apply, so wantsRescan reports true after any apply of this page, even when
  // nothing changed.
  rescan_ = true;
}

}  // namespace mv::config
