// The settings sheet: a modal dialog with a tab per page. The mode picks the pages: the four
// settings pages, the About page alone, or the Folders page alone. OK writes the pages the user
// has seen (a page never shown has nothing the user could have changed); Cancel writes nothing.
#pragma once

#include <QDialog>
#include <QStackedWidget>
#include <vector>

#include "config/controls/tab_strip.h"
#include "config/pages/option_page.h"
#include "config/pages/settings_page.h"

namespace mv::config {

class SettingsSheet : public QDialog {
  Q_OBJECT

 public:
  // The sheet of `mode`, opened on the tab named `tab` (the first when no page has that name).
  SettingsSheet(ConfigBus& bus, QWidget* parent, SettingsMode mode, const QString& tab = {});

  int pageCount() const { return static_cast<int>(pages_.size()); }
  SettingsPage* page(int index) const { return pages_.at(static_cast<size_t>(index)); }
  // The page of a tab name, or null.
  SettingsPage* page(const QString& tabName) const;
  SettingsPage* currentPage() const;
  void showPage(int index);
  controls::TabStrip* tabs() const { return tabs_; }

  // Whether the gallery must look at its folders again; meaningful once the sheet closed.
  bool rescanRequested() const { return rescan_; }

 public slots:
  void accept() override;

 private:
  void addPages(SettingsMode mode);
  void addPage(SettingsPage* page);

  ConfigBus& bus_;
  controls::TabStrip* tabs_ = nullptr;
  QStackedWidget* stack_ = nullptr;
  std::vector<SettingsPage*> pages_;
  std::vector<bool> shown_;
  bool rescan_ = false;
};

// The tab names of every mode's pages, in the order the settings mode shows them, with About.
QStringList SettingsTabNames();

}  // namespace mv::config
