// The slideshow's wallpaper list: the pictures of the wallpaper folders as reflected thumbnails
// with a tick each, under a bar that filters by rating stars.
//
// It is the slideshow page's TickList: a tick click (or Space on the selection) flips the
// picture's Ticked in the tags file and reports tickChanged on the list's own bus.
#pragma once

#include <QImage>
#include <QTimer>
#include <map>
#include <memory>
#include <unordered_map>

#include "config/controls/scrolling_list.h"
#include "config/pages/tick_page.h"
#include "config/pages/wallpaper_model.h"

namespace mv::config {

// "Filter by", five stars and "and higher". A click on the stars stores the clicked position as
// the minimum rating and reports filterChange(-10).
class StarFilterBar : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kStarStep = 14;  // pixels per star

  StarFilterBar(const ConfigBus& bus, QWidget* parent);
  int minStars() const { return minStars_; }
  QSize sizeHint() const override;

 signals:
  void filterChange(int entry);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  QRect starsRect() const;

  QString caption_;
  QString tail_;
  int minStars_;
};

// The thumbnails in a scrolling grid, each with a tick box over its top-left corner.
class WallpaperGrid : public controls::ScrollingList {
  Q_OBJECT

 public:
  static constexpr int kTickBox = 18;

  explicit WallpaperGrid(QWidget* parent);
  void setThumbnails(std::vector<QImage> thumbnails, std::vector<bool> ticks);
  // The tick box of the item drawn at `pos`, or -1.
  int tickAt(QPoint pos) const;

 signals:
  void tickClicked(int index);

 protected:
  void drawItem(QPainter& painter, const QRect& rect, const Item& item, bool selected,
                bool hovered) override;
  void paintEvent(QPaintEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  QRect tickRect(const QRect& tile) const;

  std::vector<QImage> thumbnails_;
  std::vector<bool> ticks_;
  std::map<int, QRect> drawn_;  // where the last paint put each visible item
};

class WallpaperList : public QWidget, public TickList {
  Q_OBJECT

 public:
  WallpaperList(const ConfigBus& windowBus, QWidget* parent,
                WallpaperModel::Options options = DefaultOptions());

  static WallpaperModel::Options DefaultOptions();

  QWidget* widget() override { return this; }
  ConfigBus& bus() override { return bus_; }
  std::vector<Entry> Snapshot() const override;
  void SetTicked(int index, bool ticked) override;

  WallpaperModel& model() { return *model_; }
  WallpaperGrid& grid() { return *grid_; }
  StarFilterBar& filterBar() { return *filterBar_; }

 public slots:
  // Lists the folders again with the stored filter.
  void reload();
  // Takes in what the workers made since the last call.
  void refresh();

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  ConfigBus bus_;
  std::unique_ptr<WallpaperModel> model_;
  StarFilterBar* filterBar_;
  WallpaperGrid* grid_;
  QTimer poll_;
  struct CachedImage {
    std::shared_ptr<const Picture> source;
    QImage image;
  };
  std::unordered_map<std::string, CachedImage> images_;  // by picture path
};

}  // namespace mv::config
