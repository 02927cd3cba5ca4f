/*
 * Qt widgets for the wallpaper list: a star filter bar over a grid of thumbnails with tick boxes.
 * WallpaperList owns the WallpaperModel. Its constructor lists the folders once and starts a timer
 * that, every kPollMs, asks the model whether workers delivered thumbnails and calls refresh if
 * so. refresh copies the model's items into grid tiles, QImages and tick flags, converting each
 * picture only once while the model keeps handing out the same shared picture. A star click stores
 * the minimum rating and triggers reload. A tick click or Space flips the item's tick through the
 * model, then refreshes and emits tickChanged on the list's own bus.
 */
#include "config/pages/wallpaper_list.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <algorithm>

#include "common/settings_names.h"
#include "common/store/settings_store.h"
#include "config/controls/style.h"
#include "config/pages/page_text.h"
#include "platform/base/paths.h"

namespace mv::config {
namespace names = mv::settings;

namespace {

constexpr int kBarHeight = 26;
constexpr int kStars = 5;
constexpr int kNameLine = 20;
// How often the list looks for thumbnails the workers finished.
constexpr int kPollMs = 100;

// copy() makes the QImage own its pixels; without it the image would keep pointing into the
// Picture's buffer.
QImage ToImage(const Picture& picture) {
  // The picture's bytes are B, G, R, A in memory: QImage's ARGB32 on a little-endian machine.
  return QImage(picture.pixels.data(), picture.width, picture.height, picture.pitch,
                QImage::Format_ARGB32)
      .copy();
}

}  // namespace

// ---- StarFilterBar ----

StarFilterBar::StarFilterBar(const ConfigBus& bus, QWidget* parent)
    : QWidget(parent),
      caption_(PageText(bus, "Filter by")),
      tail_(PageText(bus, "and higher")),
      minStars_(
          ReadIniSetting(names::kTessaConfigSection, names::kWallMinStars, 2, names::kPX7Ini)) {}

QSize StarFilterBar::sizeHint() const { return {300, kBarHeight}; }

QRect StarFilterBar::starsRect() const {
  // The stars start after a 12-pixel margin, the caption and an 8-pixel gap; they are kStarStep x
  // kStars = 70 pixels wide and 12 tall, centred vertically.
  const int left = 12 + fontMetrics().horizontalAdvance(caption_) + 8;
  return {left, (height() - 12) / 2, kStarStep * kStars, 12};
}

void StarFilterBar::paintEvent(QPaintEvent*) {
  const controls::Palette& colours = controls::ControlPalette();
  QPainter painter(this);
  painter.fillRect(rect(), colours.surface);
  painter.setPen(colours.border);
  painter.drawLine(0, height() - 1, width(), height() - 1);
  painter.setPen(colours.text);
  const QRect stars = starsRect();
  controls::DrawControlText(painter, caption_, QRect(12, 0, stars.left() - 12, height()),
                            Qt::AlignLeft | Qt::AlignVCenter);
  painter.setRenderHint(QPainter::Antialiasing);
  controls::DrawRating(painter, stars.topLeft(), 12, std::clamp(minStars_, 0, kStars), kStars);
  painter.setPen(colours.mutedText);
  controls::DrawControlText(painter, tail_,
                            QRect(stars.right() + 8, 0, width() - stars.right() - 8, height()),
                            Qt::AlignLeft | Qt::AlignVCenter);
}

void StarFilterBar::mouseReleaseEvent(QMouseEvent* event) {
  const QRect stars = starsRect();
  const QPoint pos = event->position().toPoint();
  if (pos.x() < stars.left() || pos.x() > stars.right()) return;
  // Example: a release 30 pixels right of the stars' left edge gives 30 / 14 = 2 stars; the first
  // 14 pixels give 0.
  minStars_ = (pos.x() - stars.left()) / kStarStep;
  WriteIniSetting(names::kTessaConfigSection, names::kWallMinStars, std::to_string(minStars_),
                  names::kPX7Ini);
  update();
  emit filterChange(-10);
}

// ---- WallpaperGrid ----

WallpaperGrid::WallpaperGrid(QWidget* parent) : ScrollingList(parent) {
  // Each tile holds the 130 x 175 thumbnail plus a 20-pixel name line and 8 pixels of padding, so
  // 138 x 203.
  setTileSize({130 + 8, 175 + kNameLine + 8});
}

void WallpaperGrid::setThumbnails(std::vector<QImage> thumbnails, std::vector<bool> ticks) {
  thumbnails_ = std::move(thumbnails);
  ticks_ = std::move(ticks);
  update();
}

QRect WallpaperGrid::tickRect(const QRect& tile) const {
  return {tile.left() + 8, tile.top() + 8, kTickBox, kTickBox};
}

int WallpaperGrid::tickAt(QPoint pos) const {
  for (const auto& [index, tile] : drawn_) {
    if (tickRect(tile).contains(pos)) return index;
  }
  return -1;
}

void WallpaperGrid::drawItem(QPainter& painter, const QRect& rect, const Item& item, bool selected,
                             bool hovered) {
  // The base hands out references into its own item list, in order.
  const int index = static_cast<int>(&item - &this->item(0));
  // Recorded so tickAt can map a click back to the item painted under it.
  drawn_[index] = rect;
  const controls::Palette& colours = controls::ControlPalette();
  if (selected || hovered) {
    painter.fillRect(rect, selected ? colours.pressed : colours.hover);
  }
  // The thumbnail is drawn into a fixed 130 x 175 rectangle and drawImage scales it to fit, so a
  // 150 percent thumbnail of 195 x 262 fills it at the screen's pixel density.
  const QRect picture(rect.left() + 4, rect.top() + 4, 130, 175);
  const size_t at = static_cast<size_t>(index);
  if (at < thumbnails_.size() && !thumbnails_[at].isNull()) {
    painter.drawImage(picture, thumbnails_[at]);
  } else {
    // Placeholder until the thumbnail arrives: 10 pixels in from the sides and top and 55 up from
    // the bottom, a 110 x 110 square that leaves out the reflection band.
    painter.fillRect(picture.adjusted(10, 10, -10, -55), colours.window.darker(104));
  }
  const bool ticked = at < ticks_.size() && ticks_[at];
  const QRect box = tickRect(rect);
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(QPen(ticked ? colours.accent : colours.border, 1.5));
  painter.setBrush(ticked ? colours.accent : colours.surface);
  painter.drawRoundedRect(QRectF(box).adjusted(0.5, 0.5, -0.5, -0.5), 3, 3);
  if (ticked)
    controls::DrawCheckMark(painter, QRectF(box).adjusted(3, 3, -3, -3), colours.accentText);
  painter.restore();
  painter.setFont(fonts().regular);
  painter.setPen(colours.text);
  const QRect name(rect.left() + 4, picture.bottom() + 2, picture.width(), kNameLine);
  controls::DrawControlText(
      painter, QFontMetrics(fonts().regular).elidedText(item.name, Qt::ElideRight, name.width()),
      name, Qt::AlignHCenter | Qt::AlignVCenter);
}

void WallpaperGrid::paintEvent(QPaintEvent* event) {
  // Only what this paint draws may take tick clicks: a tile scrolled away must not keep a box
  // under another tile.
  drawn_.clear();
  ScrollingList::paintEvent(event);
}

void WallpaperGrid::mouseReleaseEvent(QMouseEvent* event) {
  ScrollingList::mouseReleaseEvent(event);
  if (event->button() != Qt::LeftButton) return;
  const int index = tickAt(event->position().toPoint());
  if (index >= 0) emit tickClicked(index);
}

void WallpaperGrid::keyPressEvent(QKeyEvent* event) {
  // Space toggles the selected item's tick and is not passed on; other keys go to the base list.
  if (event->key() == Qt::Key_Space && selectedItem() >= 0) {
    emit tickClicked(selectedItem());
    return;
  }
  ScrollingList::keyPressEvent(event);
}

// ---- WallpaperList ----

WallpaperModel::Options WallpaperList::DefaultOptions() {
  WallpaperModel::Options options;
  options.tagsPath = WallTagsPath();
  options.thumbsFolder = WallThumbsFolder();
  // The thumbnails are made for the screen's pixels, so they stay sharp on a scaled screen.
  options.scalePercent = qRound(qApp->devicePixelRatio() * 100);
  return options;
}

WallpaperList::WallpaperList(const ConfigBus& windowBus, QWidget* parent,
                             WallpaperModel::Options options)
    : QWidget(parent), model_(std::make_unique<WallpaperModel>(std::move(options))) {
  bus_.setAppFolder(windowBus.appFolder());
  filterBar_ = new StarFilterBar(bus_, this);
  grid_ = new WallpaperGrid(this);
  connect(filterBar_, &StarFilterBar::filterChange, this, &WallpaperList::reload);
  connect(grid_, &WallpaperGrid::tickClicked, this, [this](int index) {
    // The current tick is read from a fresh snapshot and inverted; an index beyond the list, such
    // as one from before a reload, is ignored.
    const std::vector<Entry> entries = Snapshot();
    if (static_cast<size_t>(index) < entries.size()) {
      SetTicked(index, !entries[static_cast<size_t>(index)].ticked);
    }
  });
  poll_.setInterval(kPollMs);
  connect(&poll_, &QTimer::timeout, this, [this] {
    // The model uses no Qt, so its workers only set a flag, and this timer takes the flag and
    // refreshes.
    if (model_->TakeRepaintDue()) refresh();
  });
  poll_.start();
  reload();
}

std::vector<Entry> WallpaperList::Snapshot() const {
  std::vector<Entry> entries;
  for (const WallItem& item : model_->Items()) {
    Entry entry;
    entry.path = item.path;
    entry.kind = kind::kStillImage;
    entry.ticked = item.ticked;
    entry.name = std::string(BaseName(item.path));
    entry.width = item.width;
    entry.height = item.height;
    entries.push_back(std::move(entry));
  }
  return entries;
}

void WallpaperList::SetTicked(int index, bool ticked) {
  if (!model_->SetTicked(index, ticked)) return;
  refresh();
  emit bus_.tickChanged();
}

void WallpaperList::reload() {
  model_->List(WallpaperFolders(), ReadTagFilter());
  refresh();
}

void WallpaperList::refresh() {
  (void)model_->TakeRepaintDue();
  const std::vector<WallItem> items = model_->Items();
  std::vector<controls::ScrollingList::Item> tiles;
  std::vector<QImage> thumbnails;
  std::vector<bool> ticks;
  std::unordered_map<std::string, CachedImage> images;
  // Tiles are replaced only when the count or any name differs; otherwise the grid keeps its items
  // and only thumbnails and ticks change.
  bool sameItems = items.size() == static_cast<size_t>(grid_->itemCount());
  for (const WallItem& item : items) {
    const QString name = QString::fromStdString(std::string(BaseName(item.path)));
    sameItems = sameItems && grid_->item(static_cast<int>(tiles.size())).name == name;
    tiles.push_back({name, {}, {}, 0});
    // Each picture is turned into an image once, not on every poll.
    CachedImage image;
    if (auto cached = images_.find(item.path);
        cached != images_.end() && cached->second.source == item.thumbnail) {
      image = cached->second;
    } else if (item.thumbnail) {
      image = {item.thumbnail, ToImage(*item.thumbnail)};
    }
    thumbnails.push_back(image.image);
    // Items without a thumbnail get a null QImage, which drawItem shows as the placeholder, and
    // are not cached.
    if (image.source) images.emplace(item.path, std::move(image));
    ticks.push_back(item.ticked);
  }
  // Rebuilding the map on every pass drops the images of pictures no longer listed.
  images_ = std::move(images);
  if (!sameItems) grid_->setItems(std::move(tiles));
  grid_->setThumbnails(std::move(thumbnails), std::move(ticks));
}

void WallpaperList::resizeEvent(QResizeEvent*) {
  filterBar_->setGeometry(0, 0, width(), kBarHeight);
  grid_->setGeometry(0, kBarHeight, width(), std::max(0, height() - kBarHeight));
}

}  // namespace mv::config
