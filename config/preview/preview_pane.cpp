// A pane with the entry's name and the Apply button; the live preview replaces the drawing.
#include "config/preview/preview_pane.h"

#include <QMouseEvent>
#include <QPainter>

namespace mv::config {

PreviewPane::PreviewPane(ConfigBus& bus, QWidget* parent) : QWidget(parent), bus_(bus) {}
PreviewPane::~PreviewPane() = default;

void PreviewPane::showEntry(int, const Entry& entry) {
  entry_ = entry;
  update();
}

void PreviewPane::reload(int) {}

QRect PreviewPane::optionBarRect(double scale) const {
  return {static_cast<int>(20 * scale), height() - static_cast<int>(140 * scale),
          width() - static_cast<int>(40 * scale), static_cast<int>(66 * scale)};
}

QRect PreviewPane::applyButtonRect() const { return {width() - 160, height() - 60, 140, 40}; }

void PreviewPane::shutDown() {}
void PreviewPane::post(int, int) {}

void PreviewPane::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.drawText(rect().adjusted(20, 20, -20, -80), Qt::AlignTop | Qt::AlignLeft,
                   QString::fromStdString(entry_.name));
  painter.drawRect(applyButtonRect());
  painter.drawText(applyButtonRect(), Qt::AlignCenter, "Apply");
}

void PreviewPane::mouseReleaseEvent(QMouseEvent* event) {
  QRect button = applyButtonRect();
  if (!button.contains(event->position().toPoint())) return;
  emit bus_.applyButton(event->position().x() < button.right() - kApplyMenuWidth);
}

}  // namespace mv::config
