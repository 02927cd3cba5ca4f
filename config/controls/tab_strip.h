// The tab strip: a row of page titles over a pane, the current one underlined in the accent
// colour. The pointing hand shows over the tabs that can be chosen.
#pragma once

#include <QStringList>
#include <QWidget>

#include "config/controls/style.h"

namespace mv::controls {

class TabStrip : public QWidget {
  Q_OBJECT

 public:
  explicit TabStrip(QWidget* parent = nullptr);

  void setTabs(const QStringList& titles);
  int count() const { return static_cast<int>(titles_.size()); }
  int currentIndex() const { return current_; }
  void setCurrentIndex(int index);
  // The tab under `pos`, or -1.
  int tabAt(QPoint pos) const;
  QSize sizeHint() const override;

 signals:
  // The user chose another tab.
  void currentChanged(int index);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void leaveEvent(QEvent* event) override;

 private:
  QRect tabRect(int index) const;

  ControlFonts fonts_{13};
  QStringList titles_;
  int current_ = -1;
  int hovered_ = -1;
};

}  // namespace mv::controls
