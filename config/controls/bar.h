// The bar family: a horizontal strip of items that scrolls, with a sizing edge on its left, an
// optional settings link on its right, and drawn arrows at the ends while there is more to see.
//
// The pointer shows the horizontal sizing cursor over the left kSizingEdge pixels (unless the
// owner switches that off), the pointing hand over anything the hit test finds, and the arrow
// elsewhere. Holding a button near either end of the strip scrolls it (EdgeAutoScroll).
#pragma once

#include <QStringList>
#include <QWidget>
#include <vector>

#include "config/controls/edge_scroll.h"
#include "config/controls/style.h"

namespace mv::controls {

class Bar : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kSizingEdge = 13;

  struct Hit {
    enum Kind { None, Item, ScrollBack, ScrollForward, SettingsLink };
    Kind kind = None;
    int index = -1;
    bool operator==(const Hit&) const = default;
  };

  explicit Bar(QWidget* parent = nullptr);

  void setItems(const QStringList& items);
  int itemCount() const { return static_cast<int>(items_.size()); }
  // The item drawn as the current one, or -1.
  void setCurrentItem(int index);
  int currentItem() const { return current_; }
  // The text of the settings link at the right end; empty shows none.
  void setSettingsLink(const QString& text);
  // The owner turns the left sizing edge off where the bar cannot be resized.
  void setLeftEdgeSizing(bool enabled);

  int scrollOffset() const { return offset_; }
  int maxScrollOffset() const;

  // What lies under `pos`; decides the pointing-hand cursor and what a click does.
  virtual Hit hitTest(QPoint pos) const;
  Qt::CursorShape cursorAt(QPoint pos) const;

 public slots:
  // Lays the bar out again and repaints it, after its items or their states changed.
  void refresh();
  // Scroll by a distance in pixels, or by one item.
  void scrollLeft(int distance);
  void scrollRight(int distance);
  void scrollItemLeft();
  void scrollItemRight();

 signals:
  void itemClicked(int index);
  // The settings link was clicked.
  void settingClick();

 protected:
  // Called when an item is clicked; the base reports it with itemClicked.
  virtual void onItemClicked(int index);
  virtual void drawItem(QPainter& painter, const QRect& rect, int index, bool hovered);
  const QString& itemText(int index) const { return items_.at(static_cast<size_t>(index)); }
  const ControlFonts& fonts() const { return fonts_; }

  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  QRect stripRect() const;
  QRect linkRect() const;
  QRect itemRect(int index) const;
  int contentWidth() const;
  void scrollTo(int offset);

  ControlFonts fonts_;
  std::vector<QString> items_;
  std::vector<int> itemWidths_;
  QString link_;
  EdgeAutoScroll autoScroll_;
  Hit pressed_;
  Hit hovered_;
  int current_ = -1;
  int offset_ = 0;
  bool leftEdgeSizing_ = true;
};

// A bar of filter entries that the user switches on and off.
class FilterBar : public Bar {
  Q_OBJECT

 public:
  explicit FilterBar(QWidget* parent = nullptr);
  bool isOn(int entry) const;
  void setOn(int entry, bool on);

 signals:
  // An entry was switched by the user.
  void filterChange(int entry, bool on);

 protected:
  void onItemClicked(int index) override;
  void drawItem(QPainter& painter, const QRect& rect, int index, bool hovered) override;

 private:
  std::vector<bool> on_;
};

}  // namespace mv::controls
