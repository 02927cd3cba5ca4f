// The gallery of backgrounds and the arrange bar above it.
//
// The gallery is the window's EntrySource. It reports through the bus: skinSelect when the
// selection changes, applyNow on a double click, applyLater / deleteEntry / openFolder from its
// right-click menu, tickChanged and saveSettings in tick mode.
#pragma once

#include <QRect>
#include <QWidget>
#include <mutex>
#include <vector>

#include "config/bus/config_bus.h"
#include "config/controls/scrolling_list.h"

namespace mv::config {

class Gallery : public QWidget, public EntrySource {
  Q_OBJECT

 public:
  Gallery(ConfigBus& bus, QWidget* parent);
  ~Gallery() override;

  std::vector<Entry> Snapshot() const override;
  int Selection() const override;
  void SetExtracted(int index, const std::string& r1, const std::string& r2) override;

  void setSelection(int index);
  // Tile height 190 (large) or 136.
  void setLargeTiles(bool large);
  // Tick mode: a click on the stars ticks the entry instead of rating it.
  void setTickMode(bool tickMode);
  // Ticks or unticks entry `index` as a click on its stars does in tick mode: a change reports
  // tickChanged.
  void setTicked(int index, bool ticked);
  // Limit the gallery to one folder; empty: all folders.
  void setFolderFilter(const QString& folder);
  QString folderFilter() const;
  // The folders the gallery lists, in scan order.
  QStringList folders() const;
  // Stops thumbnail animation before a file is deleted under it.
  void stopAnimation();

 public slots:
  // Reads the folders again (in the background) and lists what it finds.
  void rescan();
  void setSearchText(const QString& text);
  // Selection moves: previous/next entry, one row back/forward.
  void selectLeft();
  void selectRight();
  void selectUp();
  void selectDown();
  // Scroll by one row (times steps), or by a page of rows.
  void scrollRowsUp(int steps);
  void scrollRowsDown(int steps);
  void scrollPageUp();
  void scrollPageDown();

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void listFolder();

  ConfigBus& bus_;
  controls::ScrollingList* list_;
  mutable std::mutex mutex_;
  std::vector<Entry> entries_;
  QString filter_;
};

// The bar along the top of the gallery: the search field, and the view, help and settings
// buttons. The buttons send topClick(-2), topClick(-1) and topClickSettings on the bus.
class ArrangeBar : public QWidget {
  Q_OBJECT

 public:
  ArrangeBar(ConfigBus& bus, QWidget* parent);

  // Where the menus open, in the bar's coordinates.
  QRect helpButtonRect() const;
  QRect viewButtonRect() const;
  QString searchText() const;

 public slots:
  // A key the window routed to the search field.
  void keyDown(int key, const QString& text);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  ConfigBus& bus_;
  QString search_;
};

}  // namespace mv::config
