// The gallery of backgrounds and the arrange bar above it.
//
// The gallery is the window's EntrySource. It reports through the bus: skinSelect when the
// selection changes, applyNow on a double click, applyLater / deleteEntry / openFolder from its
// right-click menu, tickChanged and saveSettings in tick mode.
//
// Scanning and thumbnails run on threads of their own (gallery_model.h): the gallery shows the
// newest published list and takes thumbnails only for that list, so drawing never waits for
// the disk and never sees a list being replaced.
#pragma once

#include <QImage>
#include <QRect>
#include <QWidget>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "config/bus/config_bus.h"
#include "config/controls/control.h"
#include "config/controls/scrolling_list.h"
#include "config/gallery/gallery_model.h"

namespace mv::config {

class GalleryTiles;

// Where the parts of a tile go, relative to the tile's top left. The picture box has the shape
// of a wide-screen picture, since most backgrounds are, and takes what the text lines leave:
// small tiles carry two lines (name; description and stars), large ones three (name,
// description, author and stars). The tile is as wide as its picture box.
struct TileLayout {
  QSize tile;
  QRect picture;
  int lines = 2;
  QRect stars;
};
TileLayout LayOutTile(int tileHeight, int lineHeight);

class Gallery : public QWidget, public EntrySource {
  Q_OBJECT

 public:
  // Tile heights, small and large (the view menu's "Show large thumbnails").
  static constexpr int kTileHeight = 136;
  static constexpr int kLargeTileHeight = 190;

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
  // tickChanged, and every other gallery of the process ticks the same path (quietly).
  void setTicked(int index, bool ticked);
  // Limit the gallery to one folder; empty: all folders.
  void setFolderFilter(const QString& folder);
  QString folderFilter() const;
  // The folders the gallery lists, in scan order.
  QStringList folders() const;
  // Stops thumbnail animation before a file is deleted under it.
  void stopAnimation();

  // What the list shows now.
  int itemCount() const;
  const GalleryItem* item(int index) const;
  bool isSelected(int index) const;
  bool isTicked(int index) const;
  bool tickMode() const { return tickMode_; }
  // The thumbnail of a tile, null until it arrived; placeholders count as arrived.
  QImage thumbnail(int index) const;
  bool thumbnailsComplete() const;
  int tileHeight() const;
  // The tile under a point of the gallery, and the rectangle of a tile's stars.
  int itemAt(QPoint pos) const;
  QRect starsRect(int index) const;
  QRect tileRect(int index) const;
  QRect pictureRect(int index) const;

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

 signals:
  // A new list is shown (count items, the link item included).
  void listReloaded(int count);
  // Every tile of the list shown has its thumbnail.
  void thumbnailsFinished();

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  friend class GalleryTiles;
  struct ScanInputs {
    QString appFolder;
    QString search;
    QString folderFilter;
    bool tickMode = false;
  };

  ScanSettings readSettings();
  void applyTileHeight(int height);
  // Ticks of another gallery of this process, by path: taken quietly (no tickChanged), since
  // nothing changed on this list's bus.
  void takeTicks(const std::map<std::string, bool>& ticks);
  void shareTicks(const std::map<std::string, bool>& ticks);
  void showList(uint64_t generation, const ScanResult& result);
  void takeThumbnail(uint64_t generation, int index, const QImage& image, bool placeholder);
  void clicked(int index, QPoint pos, Qt::KeyboardModifiers modifiers);
  void starsClicked(int index, QPoint pos);
  void contextMenu(QPoint globalPos);
  void openLinkAddress();
  const QImage& placeholder();

  ConfigBus& bus_;
  GalleryTiles* list_;
  GalleryModel model_;
  // Guards scanInputs_ (read by the reload thread) and the r1/r2 of entries_.
  mutable std::mutex mutex_;
  ScanInputs scanInputs_;
  // What the user interface shows; only its thread touches these.
  uint64_t shown_ = 0;
  GalleryList items_ = std::make_shared<const std::vector<GalleryItem>>();
  std::vector<Entry> entries_;  // items_ as entries, with ticks, ratings and extraction results
  std::vector<bool> selected_;
  std::vector<QImage> thumbnails_;
  std::vector<bool> arrived_;
  int arrivedCount_ = 0;
  QStringList folders_;
  QString filter_;
  bool tickMode_ = false;
  bool large_ = false;
  QImage placeholder_;
  // Last: the threads go first, before anything they call into.
  std::unique_ptr<GalleryReloader> reloader_;
  std::unique_ptr<ThumbnailWorkers> workers_;
};

// The bar along the top of the gallery: the search field, and the view, help and settings
// buttons. The buttons send topClick(-2), topClick(-1) and topClickSettings on the bus; each
// change of the search text sends reloadList with the new text (clearing it included).
class ArrangeBar : public QWidget {
  Q_OBJECT

 public:
  ArrangeBar(ConfigBus& bus, QWidget* parent);

  // Where the menus open, in the bar's coordinates.
  QRect helpButtonRect() const;
  QRect viewButtonRect() const;
  QRect settingsButtonRect() const;
  QString searchText() const;

 public slots:
  // A key the window routed to the search field.
  void keyDown(int key, const QString& text);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  ConfigBus& bus_;
  controls::SearchField* search_;
  controls::ControlFonts fonts_;
};

}  // namespace mv::config
