/*
 * Draws the effects page's tiles and turns pointer and key input on them into choices and strength
 * drags. setEffects keeps the entries and one prescaled picture per entry in parallel vectors, so
 * a tile's index picks both its entry and its picture. drawItem paints each tile from those and
 * adds the slider only to the selected single effect whose bounds differ. A press on that slider
 * starts a drag that emits strengthDragged for each new value, and the strip shows that value only
 * once setStrength is called. A press elsewhere, or a key that moves the selection, emits
 * effectChosen.
 */
#include "config/pages/effect_strip.h"

#include <QKeyEvent>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include "platform/base/paths.h"

namespace mv::config {
namespace {

// A tile is 164 by 138; with kPad on each side its picture is 148 wide and kPictureHeight tall.
constexpr QSize kTile{164, 138};
constexpr int kPad = 8;
constexpr int kPictureHeight = 66;
constexpr int kSliderHeight = 12;

// The picture sits inset by kPad at the top and on both sides, so a tile at (0, 0) gets a 148 by
// 66 picture at (8, 8). PictureFor scales to this same size, so painting needs no further scaling.
QRect PictureRect(const QRect& tile) {
  return {tile.left() + kPad, tile.top() + kPad, tile.width() - 2 * kPad, kPictureHeight};
}

}  // namespace

EffectStrip::EffectStrip(QWidget* parent) : ScrollingList(parent) {
  setTileSize(kTile);
  setMinimumHeight(kTile.height() + 20);
}

QImage EffectStrip::GeneratedPicture(bool combined) {
  QImage image(256, 128, QImage::Format_ARGB32);
  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing);
  QLinearGradient sky(0, 0, 0, 128);
  sky.setColorAt(0, combined ? QColor(0x5b, 0x3f, 0x9c) : QColor(0x3d, 0x7c, 0xd8));
  sky.setColorAt(1, combined ? QColor(0xf2, 0x9e, 0x6d) : QColor(0xbf, 0xe3, 0xf7));
  painter.fillRect(image.rect(), sky);
  painter.setPen(Qt::NoPen);
  painter.setBrush(QColor(0xff, 0xd8, 0x4a));
  painter.drawEllipse(QPointF(190, 40), 18, 18);
  QPainterPath hills;
  hills.moveTo(0, 128);
  hills.lineTo(0, 92);
  hills.cubicTo(60, 60, 110, 110, 170, 84);
  hills.cubicTo(210, 68, 236, 80, 256, 74);
  hills.lineTo(256, 128);
  painter.setBrush(combined ? QColor(0x2f, 0x6b, 0x4a) : QColor(0x3f, 0x9a, 0x55));
  painter.drawPath(hills);
  return image;
}

QImage EffectStrip::PictureFor(const EffectEntry& entry, const std::string& effectsFolder) {
  QImage picture;
  // The effect's own picture is its full path with ".png" added, so "x.effect" looks for
  // "x.effect.png". The first entry has no path and skips this step.
  if (!entry.path.empty()) picture.load(QString::fromStdString(entry.path + ".png"));
  if (picture.isNull()) {
    // Only an entry that has a path and is not single counts as combined, so the first entry falls
    // back like a single effect.
    const bool combined = !entry.single && !entry.path.empty();
    auto base = FindFileNoCase(effectsFolder, combined ? "base2.png" : "base.png");
    if (base) picture.load(QString::fromStdString(*base));
    if (picture.isNull()) picture = GeneratedPicture(combined);
  }
  // Scaled once here, smoothly, rather than on every paint.
  const QSize size(kTile.width() - 2 * kPad, kPictureHeight);
  // Expanding keeps the aspect ratio and covers the whole area, and the copy then crops from the
  // top left. For example, the 256 by 128 drawn picture scales to 148 by 74 and loses its bottom 8
  // rows.
  return picture.scaled(size, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation)
      .copy(QRect(QPoint(0, 0), size));
}

void EffectStrip::setEffects(std::vector<EffectEntry> entries, int selected,
                             const std::string& effectsFolder) {
  entries_ = std::move(entries);
  pictures_.clear();
  std::vector<Item> items;
  for (const EffectEntry& entry : entries_) {
    pictures_.push_back(PictureFor(entry, effectsFolder));
    QString name = QString::fromStdString(entry.fileName);
    // The file's extension says nothing to a user; the first entry has none.
    const int dot = name.lastIndexOf('.');
    // A dot at position 0 is kept, so a name that starts with a dot is not emptied; "Snow.effect"
    // shows as "Snow".
    if (dot > 0) name.truncate(dot);
    items.push_back({name, QString::fromStdString(entry.description), QColor(), 0});
  }
  // A drag in progress refers to an old index, so it ends here.
  dragging_ = -1;
  // The blocker stops every signal the list emits from reaching connected slots while the
  // selection is cleared, the items are replaced and the selection is restored, so nothing is
  // written back.
  const QSignalBlocker quiet(this);
  setSelectedItem(-1);
  setItems(std::move(items));
  setSelectedItem(selected);
}

// This only redraws. The strip never changes a strength by itself, so it shows a new value only
// when this is called.
void EffectStrip::setStrength(int index, int strength) {
  if (index < 0 || index >= static_cast<int>(entries_.size())) return;
  entries_[static_cast<size_t>(index)].strength = strength;
  update();
}

bool EffectStrip::showsSlider(int index) const {
  if (index < 0 || index >= static_cast<int>(entries_.size()) || index != selectedItem()) {
    return false;
  }
  const EffectEntry& entry = entries_[static_cast<size_t>(index)];
  // Combined effects and the first entry have bounds of 0 and 0, so they never get a slider.
  // Neither does a single effect whose bounds are equal.
  return entry.single && entry.maximum > entry.minimum;
}

QRect EffectStrip::sliderRect(int index) const {
  if (!showsSlider(index)) return {};
  const QRect tile = itemRect(index);
  // The slider is inset a further 4 pixels on each side and sits kPad above the tile's bottom. For
  // a tile at (0, 0) it spans x 12 to 151 and y 117 to 128, because QRect's bottom is top plus
  // height minus one.
  return {tile.left() + kPad + 4, tile.bottom() - kPad - kSliderHeight, tile.width() - 2 * kPad - 8,
          kSliderHeight};
}

void EffectStrip::drawSlider(QPainter& painter, const QRect& slider,
                             const EffectEntry& entry) const {
  const controls::Palette& colours = controls::ControlPalette();
  // The span is at least 1, so equal bounds cannot divide by zero. With bounds 0 to 100 and
  // strength 25, share is 0.25 and the knob sits a quarter of the way along the track.
  const int span = std::max(1, entry.maximum - entry.minimum);
  const double share = static_cast<double>(entry.strength - entry.minimum) / span;
  const QRectF track(slider.left(), slider.center().y() - 2, slider.width(), 4);
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  painter.setBrush(colours.border);
  painter.drawRoundedRect(track, 2, 2);
  painter.setBrush(colours.accent);
  painter.drawRoundedRect(QRectF(track.left(), track.top(), track.width() * share, 4), 2, 2);
  painter.setPen(QPen(colours.accent, 1.5));
  painter.setBrush(colours.surface);
  painter.drawEllipse(QPointF(track.left() + track.width() * share, track.center().y()), 5, 5);
  painter.restore();
}

void EffectStrip::drawItem(QPainter& painter, const QRect& rect, const Item& item, bool selected,
                           bool hovered) {
  // The tile's index is the item's offset from the first item, which requires the list's items to
  // be stored contiguously in tile order.
  const int index = static_cast<int>(&item - &this->item(0));
  const controls::Palette& colours = controls::ControlPalette();
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(QPen(selected ? colours.accent : colours.border, selected ? 2.0 : 1.0));
  painter.setBrush(selected ? colours.pressed : (hovered ? colours.hover : colours.surface));
  painter.drawRoundedRect(QRectF(rect).adjusted(1, 1, -1, -1), 6, 6);
  painter.restore();
  const QRect picture = PictureRect(rect);
  painter.drawImage(picture, pictures_[static_cast<size_t>(index)]);
  // The name and the description each get one line of the bold font's height and are cut with an
  // ellipsis to the picture's width.
  const int line = QFontMetrics(fonts().bold).height();
  QRect text(picture.left(), picture.bottom() + 3, picture.width(), line);
  auto elided = [&](const QString& full, const QFont& font) {
    return QFontMetrics(font).elidedText(full, Qt::ElideRight, text.width());
  };
  painter.setFont(fonts().bold);
  painter.setPen(colours.text);
  controls::DrawControlText(painter, elided(item.name, fonts().bold), text,
                            Qt::AlignLeft | Qt::AlignVCenter);
  text.translate(0, line);
  painter.setFont(fonts().light);
  painter.setPen(colours.mutedText);
  controls::DrawControlText(painter, elided(item.detail, fonts().light), text,
                            Qt::AlignLeft | Qt::AlignVCenter);
  if (showsSlider(index)) {
    drawSlider(painter, sliderRect(index), entries_[static_cast<size_t>(index)]);
  }
}

void EffectStrip::dragTo(int x) {
  // Requires dragging_ to be a valid tile; the press and move handlers call this only while it is
  // set.
  const EffectEntry& entry = entries_[static_cast<size_t>(dragging_)];
  const QRect slider = sliderRect(dragging_);
  const int strength = StrengthAt(x, slider.left(), slider.width(), entry.minimum, entry.maximum);
  // Emits only on a change. The entry keeps its old strength until setStrength is called, so
  // moving within the same step emits nothing.
  if (strength != entry.strength) emit strengthDragged(dragging_, strength);
}

void EffectStrip::mousePressEvent(QMouseEvent* event) {
  const QPoint pos = event->position().toPoint();
  const int index = itemAt(pos);
  // The slider's hit area is a little taller than it looks, as fingers and pens are not exact.
  if (event->button() == Qt::LeftButton && sliderRect(index).adjusted(0, -4, 0, 4).contains(pos)) {
    dragging_ = index;
    dragTo(pos.x());
    // Returning here keeps a press on the slider from reaching the list, so it neither reselects
    // nor emits effectChosen.
    return;
  }
  ScrollingList::mousePressEvent(event);
  // Emitted for every left press on a tile, including the one already selected, after the list has
  // handled the press.
  if (event->button() == Qt::LeftButton && index >= 0) emit effectChosen(index);
}

void EffectStrip::mouseMoveEvent(QMouseEvent* event) {
  // The slider follows the pointer only while the left button is held; otherwise the movement goes
  // to the list.
  if (dragging_ >= 0 && (event->buttons() & Qt::LeftButton)) {
    dragTo(event->position().toPoint().x());
    return;
  }
  ScrollingList::mouseMoveEvent(event);
}

void EffectStrip::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) dragging_ = -1;
  ScrollingList::mouseReleaseEvent(event);
}

void EffectStrip::keyPressEvent(QKeyEvent* event) {
  const int before = selectedItem();
  ScrollingList::keyPressEvent(event);
  // Only a key that moves the selection onto a tile counts as a choice, so keys that leave the
  // selection unchanged write nothing.
  if (selectedItem() != before && selectedItem() >= 0) emit effectChosen(selectedItem());
}

}  // namespace mv::config
