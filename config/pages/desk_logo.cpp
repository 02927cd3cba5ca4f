/*
 * Draws the emblem with QPainter onto a transparent, premultiplied ARGB image: a radial-gradient
 * sun first, then three translucent wave bands over it. Band builds each band as one closed path.
 * DrawDeskLogo gives every band a horizontal fade to transparent at both edges.
 */
#include "config/pages/desk_logo.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <cmath>

namespace mv::config {
namespace {

// A band between two sine waves across the picture, phase-shifted so the bands interleave.
QPainterPath Band(double baseline, double amplitude, double phase, double thickness) {
  QPainterPath path;
  constexpr int kSteps = 64;
  // One full sine period spans kDeskLogoWidth, so each band's edge makes exactly one wave across
  // the picture, starting at sin(phase).
  auto y = [&](double x, double offset) {
    return baseline + offset + amplitude * std::sin(x / kDeskLogoWidth * 2.0 * M_PI + phase);
  };
  path.moveTo(0, y(0, 0));
  for (int i = 1; i <= kSteps; ++i) {
    double x = double(kDeskLogoWidth) * i / kSteps;
    path.lineTo(x, y(x, 0));
  }
  // The lower edge is walked back from right to left, thickness below the upper edge, so the path
  // closes into a band that does not cross itself.
  for (int i = kSteps; i >= 0; --i) {
    double x = double(kDeskLogoWidth) * i / kSteps;
    path.lineTo(x, y(x, thickness));
  }
  path.closeSubpath();
  return path;
}

}  // namespace

QImage DrawDeskLogo() {
  QImage image(kDeskLogoWidth, kDeskLogoHeight, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);

  QRadialGradient sun(QPointF(214, 44), 30);
  sun.setColorAt(0, QColor(0xff, 0xd8, 0x6b));
  sun.setColorAt(1, QColor(0xf0, 0x9a, 0x3e));
  painter.setBrush(sun);
  painter.drawEllipse(QPointF(214, 44), 28, 28);

  // Bands fade out towards the edges, so the picture sits on any background.
  const QColor colours[] = {QColor(0x3a, 0x78, 0xc9, 200), QColor(0x5c, 0xa8, 0xd8, 170),
                            QColor(0x2a, 0x4f, 0x8f, 190)};
  for (int i = 0; i < 3; ++i) {
    QLinearGradient fade(0, 0, kDeskLogoWidth, 0);
    QColor edge = colours[i];
    edge.setAlpha(0);
    fade.setColorAt(0, edge);
    fade.setColorAt(0.2, colours[i]);
    fade.setColorAt(0.8, colours[i]);
    fade.setColorAt(1, edge);
    painter.setBrush(fade);
    // Each band i sits 12 px lower, waves 3 px higher and shifts 1.3 radians: i = 2 gives baseline
    // 82, amplitude 16 and phase 2.6.
    painter.drawPath(Band(58 + 12 * i, 10 + 3 * i, 1.3 * i, 14));
  }
  return image;
}

}  // namespace mv::config
