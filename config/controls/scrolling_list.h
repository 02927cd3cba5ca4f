// The scrolling list family: a grid of tiles that scrolls vertically, with a selection, item
// activation (double click or Enter), the wheel, and scrolling by holding a button near the top
// or bottom edge (EdgeAutoScroll).
#pragma once

#include <QColor>
#include <QString>
#include <QWidget>
#include <vector>

#include "config/controls/edge_scroll.h"
#include "config/controls/style.h"

namespace mv::controls {

class ScrollingList : public QWidget {
  Q_OBJECT

 public:
  struct Item {
    QString name;
    QString detail;
    QColor colour;   // the tile's picture stand-in: a swatch of this colour
    int rating = 0;  // stars, 0 to 5
  };

  explicit ScrollingList(QWidget* parent = nullptr);

  void setItems(std::vector<Item> items);
  int itemCount() const { return static_cast<int>(items_.size()); }
  const Item& item(int index) const { return items_.at(static_cast<size_t>(index)); }
  void setTileSize(QSize size);

  int selectedItem() const { return selected_; }
  void setSelectedItem(int index);
  // The item under `pos`, or -1.
  int itemAt(QPoint pos) const;

  int scrollOffset() const { return offset_; }
  int maxScrollOffset() const;

 public slots:
  // Scroll by a distance in pixels.
  void scrollUp(int distance);
  void scrollDown(int distance);
  // Move the selection one item that way and bring it into view.
  void scrollItemLeft();
  void scrollItemRight();
  void scrollItemUp();
  void scrollItemDown();

 signals:
  void selectionChanged(int index);
  // An item was opened: a double click on it, or Enter on the selection.
  void itemActivated(int index);

 protected:
  virtual void drawItem(QPainter& painter, const QRect& rect, const Item& item, bool selected,
                        bool hovered);
  const ControlFonts& fonts() const { return fonts_; }
  // Where item `index` is drawn now, in the widget's coordinates.
  QRect itemRect(int index) const;

  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  int columns() const;
  void scrollTo(int offset);
  void moveSelection(int delta);

  ControlFonts fonts_;
  std::vector<Item> items_;
  QSize tile_{150, 120};
  EdgeAutoScroll autoScroll_;
  int selected_ = -1;
  int hovered_ = -1;
  int offset_ = 0;
};

// A list of colour swatches, each with its name under it.
class ColourList : public ScrollingList {
  Q_OBJECT

 public:
  explicit ColourList(QWidget* parent = nullptr);

 protected:
  void drawItem(QPainter& painter, const QRect& rect, const Item& item, bool selected,
                bool hovered) override;
};

}  // namespace mv::controls
