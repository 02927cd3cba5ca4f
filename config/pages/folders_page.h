// The Folders page: the two default folders and the user's own, each with a tick that shows or
// hides its backgrounds in the gallery. Adding asks whether subfolders count too. Additions and
// removals wait for OK like every other change, so Cancel leaves the folder lists as they were.
#pragma once

#include <QListWidget>
#include <QString>
#include <functional>
#include <map>
#include <set>

#include "config/controls/control.h"
#include "config/pages/settings_page.h"

namespace mv::config {

class FoldersPage : public SettingsPage {
  Q_OBJECT

 public:
  // Asks for a folder (empty: cancelled); the window's caption is given.
  using FolderChooser = std::function<QString(QWidget* parent, const QString& caption)>;
  // Asks whether subfolders are included.
  using SubfolderQuestion =
      std::function<bool(QWidget* parent, const QString& title, const QString& text)>;

  FoldersPage(ConfigBus& bus, QWidget* parent, FolderChooser chooser = {},
              SubfolderQuestion question = {});

  QString tabName() const override { return "folders"; }
  QString caption() const override { return "Folders"; }
  void apply() override;
  bool wantsRescan() const override { return rescan_; }

  QListWidget* list() const { return list_; }
  controls::PushButton* deleteButton() const { return delete_button_; }

 public slots:
  void addFolder();
  void deleteSelected();

 private:
  static constexpr int kDefaultItems = 2;

  void addFolderItem(const QString& folder, bool shown);
  void updateDeleteButton();

  FolderChooser chooser_;
  SubfolderQuestion question_;
  QListWidget* list_ = nullptr;
  controls::PushButton* add_button_ = nullptr;
  controls::PushButton* delete_button_ = nullptr;
  std::map<QString, bool> added_;  // folder -> include subfolders
  std::set<QString> removed_;
  bool rescan_ = false;
};

}  // namespace mv::config
