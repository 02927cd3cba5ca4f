// The slideshow's settings: the picture folders with their ticks (the system's wallpapers and
// the pictures folders first, then the user's own), adding and removing the user's folders, and
// how often the picture changes. Closing stores the ticks and the interval.
#pragma once

#include <QDialog>

#include "config/bus/config_bus.h"

class QListWidget;

namespace mv::controls {
class PushButton;
}

namespace mv::config {

class WallSettingsDialog : public QDialog {
  Q_OBJECT

 public:
  WallSettingsDialog(const ConfigBus& bus, QWidget* parent);

  QListWidget& folders() { return *folders_; }
  QListWidget& intervals() { return *intervals_; }
  bool canRemove() const;

  void done(int result) override;

 public slots:
  // Asks for a folder and adds it ticked.
  void browseForFolder();
  void addFolder(const QString& path);
  // Removes the selected row when it is one of the user's folders.
  void removeSelected();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void fillRows();
  void storeTicks() const;

  const ConfigBus& bus_;
  QListWidget* folders_;
  QListWidget* intervals_;
  controls::PushButton* remove_;
};

}  // namespace mv::config
