/*
 * Shows the backgrounds as a grid of tiles with thumbnail, text and rating stars, and serves as
 * the EntrySource the apply reads. Rescans run through GalleryReloader from a copy of the scan
 * inputs, and the result is queued back to this object's thread, where showList replaces items and
 * entries only for a newer generation. ThumbnailWorkers make thumbnails on their own threads and
 * queue them back; takeThumbnail drops any that belong to a replaced list. entries_ and
 * scanInputs_ are shared with those threads under mutex_, and ticks set in one gallery are copied
 * into every other live gallery of the process. ArrangeBar draws the search field and the view,
 * settings and help buttons.
 */
#include "config/gallery/gallery.h"

#include <unistd.h>

#include <QFile>
#include <QLinearGradient>
#include <QMenu>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "common/settings_names.h"
#include "common/store/settings_store.h"
#include "config/gallery/thumbnail_maker.h"
#include "platform/base/process.h"
#include "shell/language.h"

namespace mv::config {
namespace {

// Also the step of the row arithmetic used for the thumbnail priority and for scrolling.
constexpr int kGap = 10;  // between tiles, as the scrolling list lays them out
constexpr int kPadding = 6;
constexpr int kTextGap = 4;  // between the picture and the first line
constexpr int kStarCount = 5;
// Where the closing item leads when no address is set.
constexpr std::string_view kDefaultLinkAddress = "https://www.halvorne.com/muravel/backgrounds";

// Copies row by row through Row(y), taking width*4 bytes from each row, so the copy stays aligned
// even if a source row is longer than that.
QImage ToImage(const Picture& picture) {
  // Our pixels are B, G, R, A in memory: ARGB32 on a little-endian machine.
  QImage image(picture.width, picture.height, QImage::Format_ARGB32);
  for (int y = 0; y < picture.height; ++y)
    std::memcpy(image.scanLine(y), picture.Row(y), static_cast<size_t>(picture.width) * 4);
  return image;
}

// The picture of a tile that has nothing better: a dark screen with its power mark.
QImage DrawPlaceholder() {
  QImage image(256, 192, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing);
  QLinearGradient sky(0, 0, 0, 192);
  sky.setColorAt(0, QColor(0x4a, 0x5a, 0x70));
  sky.setColorAt(1, QColor(0x22, 0x2a, 0x36));
  painter.setPen(Qt::NoPen);
  painter.setBrush(sky);
  painter.drawRoundedRect(QRectF(8, 8, 240, 176), 10, 10);
  painter.setPen(QPen(QColor(0xd0, 0xd8, 0xe4), 9, Qt::SolidLine, Qt::RoundCap));
  painter.setBrush(Qt::NoBrush);
  // Qt takes angles in sixteenths of a degree: the arc starts at 120° and runs 300°, which leaves
  // a 60° gap at the top for the stroke drawn next.
  painter.drawArc(QRectF(92, 60, 72, 72), 120 * 16, 300 * 16);
  painter.drawLine(QPointF(128, 50), QPointF(128, 94));
  return image;
}

// The absolute path of a program on PATH: processes start by path, never through a shell.
std::string FindProgram(const std::string& name) {
  // An unset PATH falls back to "/usr/bin:/bin"; a PATH set to "" yields no folder at all and an
  // empty result.
  const char* path = std::getenv("PATH");
  std::string folders = path ? path : "/usr/bin:/bin";
  size_t start = 0;
  // With "<=", the text after the last colon is tried too; an empty entry (as in "a::b") and a
  // relative one such as "bin" are skipped, so only absolute candidates that can be executed are
  // returned.
  while (start <= folders.size()) {
    const size_t end = std::min(folders.find(':', start), folders.size());
    const std::string candidate = folders.substr(start, end - start) + "/" + name;
    if (end > start && candidate.front() == '/' && access(candidate.c_str(), X_OK) == 0)
      return candidate;
    start = end + 1;
  }
  return {};
}

// Every gallery of this process. The window's list and the random page's each hold ticks; a tick
// set in one shows in the other, so what the window applies is what the page shows ticked.
std::vector<Gallery*>& LiveGalleries() {
  // The constructor adds each gallery and the destructor removes it, so shareTicks only reaches
  // living objects.
  static std::vector<Gallery*> galleries;
  return galleries;
}

}  // namespace

// The tiles themselves: the scrolling list, drawn and clicked the gallery's way.
class GalleryTiles : public controls::ScrollingList {
 public:
  explicit GalleryTiles(Gallery& gallery) : ScrollingList(&gallery), gallery_(gallery) {}

  // The text line height comes from the bold font, and LayOutTile builds the layout from it.
  int lineHeight() const { return QFontMetrics(fonts().bold).height(); }
  const TileLayout& layout() const { return layout_; }
  void setLayout(const TileLayout& layout) {
    layout_ = layout;
    // The list's tile size follows every new layout, so the grid and the drawn tiles agree.
    setTileSize(layout.tile);
  }
  QRect pictureRect(const QRect& tile) const { return layout_.picture.translated(tile.topLeft()); }
  QRect starsRect(const QRect& tile) const { return layout_.stars.translated(tile.topLeft()); }

 protected:
  void paintEvent(QPaintEvent* event) override {
    // Thumbnails of what is in view are made first.
    gallery_.model_.SetPriorityIndex(scrollOffset() / (tileSize().height() + kGap) * columns());
    ScrollingList::paintEvent(event);
  }

  void drawTile(QPainter& painter, const QRect& rect, int index, bool current,
                bool hovered) override;

  void mousePressEvent(QMouseEvent* event) override {
    // Only the left button selects on press; the right button is handled on release.
    if (event->button() != Qt::LeftButton) return;
    const QPoint pos = event->position().toPoint();
    gallery_.clicked(itemAt(pos), pos, event->modifiers());
  }

  void mouseReleaseEvent(QMouseEvent* event) override {
    // The base list sees the release first, then the right button selects the tile under the
    // pointer and opens the menu only if something ended up selected.
    ScrollingList::mouseReleaseEvent(event);
    if (event->button() != Qt::RightButton) return;
    // A right click selects like a click, then offers what can be done with the selection.
    const QPoint pos = event->position().toPoint();
    gallery_.clicked(itemAt(pos), pos, Qt::NoModifier);
    if (selectedItem() >= 0) gallery_.contextMenu(event->globalPosition().toPoint());
  }

 private:
  void drawPicture(QPainter& painter, const QRect& area, int index);
  void drawTexts(QPainter& painter, const QRect& rect, const GalleryItem& item, int rating);

  Gallery& gallery_;
  TileLayout layout_;
  std::vector<QImage> scaled_;  // thumbnails at the size last drawn
};

// Worked case for a tile below kLargeTileHeight, 150 high with 16-pixel lines: 2 lines, picture
// 102 high and 181 wide, tile 193 wide, stars 10 each, with the stars at x 137 and y 131, 50 by
// 10.
TileLayout LayOutTile(int tileHeight, int lineHeight) {
  TileLayout layout;
  layout.lines = tileHeight >= Gallery::kLargeTileHeight ? 3 : 2;
  // At least one pixel, so a tile too small for its text still gets a valid picture rectangle.
  const int pictureHeight =
      std::max(1, tileHeight - 2 * kPadding - kTextGap - layout.lines * lineHeight);
  const int pictureWidth = pictureHeight * 16 / 9;
  layout.tile = QSize(pictureWidth + 2 * kPadding, tileHeight);
  layout.picture = QRect(kPadding, kPadding, pictureWidth, pictureHeight);
  // Stars never take more than half the line, so the text beside them stays readable; small
  // tiles, whose description shares the stars' line, get smaller ones.
  const int largest = layout.lines == 2 ? lineHeight * 2 / 3 : lineHeight - 3;
  // The lower bound is min(8, largest) so it never exceeds the upper bound, which std::clamp
  // requires when the lines are small.
  const int star = std::clamp(pictureWidth / 10, std::min(8, largest), largest);
  const int lastLine = kPadding + pictureHeight + kTextGap + (layout.lines - 1) * lineHeight;
  layout.stars = QRect(layout.tile.width() - kPadding - kStarCount * star,
                       lastLine + (lineHeight - star) / 2, kStarCount * star, star);
  return layout;
}

void GalleryTiles::drawTile(QPainter& painter, const QRect& rect, int index, bool current,
                            bool hovered) {
  const controls::Palette& colours = controls::ControlPalette();
  // A tile is drawn as selected when it is the list's current item or part of the multi-selection.
  const bool selected = current || gallery_.isSelected(index);
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(QPen(selected ? colours.accent : colours.border, selected ? 2.0 : 1.0));
  painter.setBrush(selected ? colours.pressed : (hovered ? colours.hover : colours.surface));
  painter.drawRoundedRect(QRectF(rect).adjusted(1, 1, -1, -1), 6, 6);
  painter.restore();
  const GalleryItem& item = *gallery_.item(index);
  const QRect picture = pictureRect(rect);
  drawPicture(painter, picture, index);
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  if (item.applied) {
    // The background in use wears a mark in the corner of its picture.
    const QRectF badge(picture.right() - 20, picture.top() + 4, 16, 16);
    painter.setPen(Qt::NoPen);
    painter.setBrush(colours.accent);
    painter.drawEllipse(badge);
    controls::DrawCheckMark(painter, badge.adjusted(3, 3, -3, -3), colours.accentText);
  }
  // Link items never get a tick box, since there is nothing to pick for random switching.
  if (gallery_.tickMode() && item.kind != kind::kLinkItem) {
    const QRectF box(picture.left() + 4, picture.top() + 4, 16, 16);
    const bool ticked = gallery_.isTicked(index);
    painter.setPen(QPen(ticked ? colours.accent : colours.border, 1.5));
    painter.setBrush(ticked ? colours.accent : colours.surface);
    painter.drawRoundedRect(box, 3, 3);
    if (ticked) controls::DrawCheckMark(painter, box.adjusted(3, 3, -3, -3), colours.accentText);
  }
  painter.restore();
  // The rating comes from entries_, not items_, because starsClicked stores new ratings only in
  // entries_.
  drawTexts(painter, rect, item, gallery_.entries_[static_cast<size_t>(index)].rating);
}

void GalleryTiles::drawPicture(QPainter& painter, const QRect& area, int index) {
  // A list with a new count starts again with no scaled copies.
  if (scaled_.size() != gallery_.thumbnails_.size())
    scaled_.assign(gallery_.thumbnails_.size(), {});
  if (!gallery_.arrived_[static_cast<size_t>(index)]) {
    // Drawing never waits: a tile whose thumbnail is still being made stays empty.
    painter.fillRect(area, controls::ControlPalette().hover);
    return;
  }
  const QImage& full = gallery_.thumbnail(index);
  QImage& fitted = scaled_[static_cast<size_t>(index)];
  // The scaled copy is cached per index and remade only when the fitted size changes, so plain
  // repaints do not rescale.
  const QSize size = full.size().scaled(area.size(), Qt::KeepAspectRatio);
  if (fitted.size() != size)
    fitted = full.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
  // A soft mat rather than black bars: the picture reads as framed by its tile.
  painter.fillRect(area, controls::ControlPalette().hover);
  painter.drawImage(area.left() + (area.width() - size.width()) / 2,
                    area.top() + (area.height() - size.height()) / 2, fitted);
}

void GalleryTiles::drawTexts(QPainter& painter, const QRect& rect, const GalleryItem& item,
                             int rating) {
  const controls::Palette& colours = controls::ControlPalette();
  const int line = lineHeight();
  const QRect picture = pictureRect(rect);
  // The first text line starts kTextGap below the picture and is exactly as wide as it.
  QRect text(picture.left(), picture.bottom() + 1 + kTextGap, picture.width(), line);
  const auto elided = [&](const std::string& full, const QFont& font, int width) {
    return QFontMetrics(font).elidedText(QString::fromStdString(full), Qt::ElideRight, width);
  };
  painter.setFont(fonts().bold);
  painter.setPen(colours.text);
  controls::DrawControlText(painter, elided(item.name, fonts().bold, text.width()), text,
                            Qt::AlignLeft | Qt::AlignVCenter);
  text.translate(0, line);
  painter.setFont(fonts().light);
  painter.setPen(colours.mutedText);
  const bool link = item.kind == kind::kLinkItem;
  const QRect stars = starsRect(rect);
  // The line the stars sit on leaves them their room.
  const auto width = [&](bool withStars) {
    return withStars && !link ? stars.left() - text.left() - 4 : text.width();
  };
  std::string description = item.description;
  if (!item.secondLine.empty()) description += " · " + item.secondLine;
  // On two-line tiles the description shares the stars' line; on three-line tiles the author line
  // does.
  controls::DrawControlText(painter, elided(description, fonts().light, width(layout_.lines == 2)),
                            text, Qt::AlignLeft | Qt::AlignVCenter);
  if (link) return;
  if (layout_.lines == 3) {
    text.translate(0, line);
    controls::DrawControlText(painter, elided(item.author, fonts().light, width(true)), text,
                              Qt::AlignLeft | Qt::AlignVCenter);
  }
  // The rating is clamped to 0 to 5 so that a stored value outside that range still draws.
  controls::DrawRating(painter, stars.topLeft(), stars.height(), std::clamp(rating, 0, kStarCount));
}

Gallery::Gallery(ConfigBus& bus, QWidget* parent)
    : QWidget(parent), bus_(bus), list_(new GalleryTiles(*this)) {
  // The layout is set before any list arrives, so the first thumbnails are requested at the drawn
  // picture height.
  applyTileHeight(kTileHeight);
  connect(list_, &controls::ScrollingList::selectionChanged, &bus_, &ConfigBus::skinSelect);
  // Activating a tile applies at once; the context menu's apply goes through applyLater instead.
  connect(list_, &controls::ScrollingList::itemActivated, &bus_, [this] { emit bus_.applyNow(); });
  reloader_ = std::make_unique<GalleryReloader>(
      model_, [this] { return readSettings(); },
      [this](uint64_t generation, const GalleryList& list, const ScanResult& result) {
        // The reloader calls back from its own thread; the list and copies of folders and selected
        // are captured by value and handed over through a queued call, so showList runs on this
        // object's thread.
        QMetaObject::invokeMethod(
            this,
            [this, generation, list, folders = result.folders, selected = result.selected] {
              ScanResult shown;
              shown.folders = folders;
              shown.selected = selected;
              items_ = list;
              showList(generation, shown);
            },
            Qt::QueuedConnection);
      });
  const ThumbnailMaker maker = ThumbnailMaker::Default();
  workers_ = std::make_unique<ThumbnailWorkers>(
      model_, [maker](const GalleryItem& item, int height) { return maker.Make(item, height); },
      [this](uint64_t generation, int index, Thumbnail thumbnail) {
        // QImage, never QPixmap: pixmaps belong to the user interface thread.
        QImage image = thumbnail.placeholder ? QImage() : ToImage(thumbnail.picture);
        QMetaObject::invokeMethod(
            this,
            [this, generation, index, image, placeholder = thumbnail.placeholder] {
              takeThumbnail(generation, index, image, placeholder);
            },
            Qt::QueuedConnection);
      });
  LiveGalleries().push_back(this);
  // The first scan starts right away; tiles appear only once showList receives its result.
  rescan();
}

Gallery::~Gallery() {
  // Removed from the live list first, so no other gallery shares ticks into a half-destroyed
  // object.
  std::erase(LiveGalleries(), this);
  // The threads call back into this object; they end before any of it goes.
  workers_.reset();
  reloader_.reset();
}

// Returns a copy made under the lock, so the caller can keep it while rescans replace entries_.
std::vector<Entry> Gallery::Snapshot() const {
  std::lock_guard lock(mutex_);
  return entries_;
}

// The list's current item only; the other tiles of a multi-selection are not included.
int Gallery::Selection() const { return list_->selectedItem(); }

void Gallery::SetExtracted(int index, const std::string& r1, const std::string& r2) {
  std::lock_guard lock(mutex_);
  // An index out of range is ignored, which covers a list replaced between Snapshot and this call.
  if (index < 0 || index >= static_cast<int>(entries_.size())) return;
  entries_[static_cast<size_t>(index)].r1 = r1;
  entries_[static_cast<size_t>(index)].r2 = r2;
}

ScanSettings Gallery::readSettings() {
  ScanInputs inputs;
  {
    std::lock_guard lock(mutex_);
    // The inputs are copied under the lock and read afterwards without it, so reading the settings
    // does not hold mutex_.
    inputs = scanInputs_;
  }
  ScanSettings settings =
      ReadScanSettings(inputs.appFolder.toStdString(), inputs.search.toStdString(),
                       inputs.folderFilter.toStdString(), inputs.tickMode);
  // Taken under the lock again, because ticks may change on the interface thread while the scan
  // runs.
  if (!settings.randomListRead) {
    // Ticks the user set stay through a search or a rescan.
    std::lock_guard lock(mutex_);
    for (const Entry& entry : entries_)
      if (entry.ticked) settings.tickList.push_back(entry.path);
  }
  return settings;
}

void Gallery::showList(uint64_t generation, const ScanResult& result) {
  // Results of an older or equal generation are dropped, so a slow scan that finishes after a
  // newer one cannot replace it.
  if (generation <= shown_) return;
  shown_ = generation;
  const size_t count = items_->size();
  std::vector<controls::ScrollingList::Item> tiles;
  tiles.reserve(count);
  {
    std::lock_guard lock(mutex_);
    // The entries are replaced under the lock, so Snapshot and readSettings never see half a list.
    entries_.assign(items_->begin(), items_->end());
  }
  for (const GalleryItem& item : *items_)
    tiles.push_back({QString::fromStdString(item.name),
                     QString::fromStdString(item.description),
                     {},
                     std::min(item.rating, kStarCount)});
  // Every per-index array is reset to the new count, so no thumbnail or flag carries over from the
  // old list.
  thumbnails_.assign(count, QImage());
  arrived_.assign(count, false);
  arrivedCount_ = 0;
  selected_.assign(count, false);
  folders_.clear();
  for (const std::string& folder : result.folders) folders_ << QString::fromStdString(folder);
  list_->setItems(std::move(tiles));
  // A result.selected of -1 selects nothing and leaves every flag false.
  if (result.selected >= 0) selected_[static_cast<size_t>(result.selected)] = true;
  list_->setSelectedItem(result.selected);
  list_->update();
  // In tick mode, the scanned ticks are pushed to every other gallery and saving is requested, so
  // all galleries start from the same ticks.
  if (tickMode_) {
    // The list in tick mode starts from the stored random list: the others follow it.
    std::map<std::string, bool> ticks;
    for (const Entry& entry : entries_) ticks.emplace(entry.path, entry.ticked);
    shareTicks(ticks);
    emit bus_.saveSettings();
  }
  emit listReloaded(static_cast<int>(count));
}

void Gallery::takeThumbnail(uint64_t generation, int index, const QImage& image, bool placeholder) {
  // A thumbnail of a list that has been replaced belongs to nobody.
  if (generation != shown_ || index < 0 || index >= static_cast<int>(arrived_.size())) return;
  // A second thumbnail for the same index is ignored, so arrivedCount_ counts each index once and
  // thumbnailsFinished fires once.
  if (arrived_[static_cast<size_t>(index)]) return;
  thumbnails_[static_cast<size_t>(index)] = placeholder ? this->placeholder() : image;
  arrived_[static_cast<size_t>(index)] = true;
  ++arrivedCount_;
  const QRect tile = list_->itemRect(index);
  // Only a tile inside the list's visible rectangle is repainted.
  if (tile.intersects(list_->rect())) list_->update(tile);
  if (arrivedCount_ == static_cast<int>(arrived_.size())) emit thumbnailsFinished();
}

const QImage& Gallery::placeholder() {
  // Loaded once from the application folder's UI/deskoff2.png; if that fails, a placeholder is
  // drawn and the result is cached either way.
  if (placeholder_.isNull()) {
    placeholder_.load(bus_.appFolder() + "/UI/deskoff2.png");
    if (placeholder_.isNull()) placeholder_ = DrawPlaceholder();
  }
  return placeholder_;
}

void Gallery::clicked(int index, QPoint pos, Qt::KeyboardModifiers modifiers) {
  if (index < 0) return;
  const GalleryItem& item = (*items_)[static_cast<size_t>(index)];
  // A link tile opens its address outside tick mode; in tick mode it goes on to be selected like
  // any other tile.
  if (item.kind == kind::kLinkItem && !tickMode_) return openLinkAddress();
  // A click on the stars of any other tile rates it, or ticks it in tick mode, instead of
  // selecting it.
  if (item.kind != kind::kLinkItem && starsRect(index).contains(pos))
    return starsClicked(index, pos);
  const int previous = list_->selectedItem();
  const std::vector<bool> before = selected_;
  if (modifiers & Qt::ControlModifier) {
    const auto count = std::count(selected_.begin(), selected_.end(), true);
    // The last selected item stays selected: something must remain to preview.
    if (!selected_[static_cast<size_t>(index)] || count > 1)
      selected_[static_cast<size_t>(index)] = !selected_[static_cast<size_t>(index)];
  } else if ((modifiers & Qt::ShiftModifier) && previous >= 0) {
    // Shift marks the range between the current item and the clicked one in addition to what was
    // already selected; without a current item it acts as a plain click.
    for (int i = std::min(previous, index); i <= std::max(previous, index); ++i)
      selected_[static_cast<size_t>(i)] = true;
  } else {
    // A plain click leaves only the clicked tile selected.
    std::fill(selected_.begin(), selected_.end(), false);
    selected_[static_cast<size_t>(index)] = true;
  }
  list_->setSelectedItem(index);
  // A change in the set while the current item stays the same is announced here; for example, Ctrl
  // clicking the current tile while two are selected unselects it and announces the same index
  // again.
  if (index == previous && selected_ != before) emit bus_.skinSelect(index);
  list_->update();
}

void Gallery::starsClicked(int index, QPoint pos) {
  Entry& entry = entries_[static_cast<size_t>(index)];
  // In tick mode the stars area toggles the tick instead of rating.
  if (tickMode_) return setTicked(index, !entry.ticked);
  const QRect stars = starsRect(index);
  // The star is picked from the click's position across the five: with stars 50 wide, 23 pixels in
  // gives 23*5/50+1 = 3; the clamp turns a click on the far edge, which gives 6, into 5.
  const int stars1 =
      std::clamp((pos.x() - stars.left()) * kStarCount / stars.width() + 1, 1, kStarCount);
  // The rating in memory changes only if it was written to the ratings file, so the tile always
  // shows what is stored.
  if (WriteRating(RatingsFilePath(), entry.path, stars1)) {
    std::lock_guard lock(mutex_);
    entry.rating = stars1;
  }
  list_->update(tileRect(index));
}

void Gallery::contextMenu(QPoint globalPos) {
  const int index = Selection();
  // Without a selection no menu opens.
  if (index < 0) return;
  const std::string folder = bus_.appFolder().toStdString();
  const auto text = [&](const char* english) {
    return QString::fromStdString(lang::Translate(english, folder));
  };
  QMenu menu(this);
  QAction* apply = menu.addAction(text("Apply background now"));
  QAction* remove = menu.addAction(text("Delete background"));
  QAction* open = menu.addAction(text("Open folder"));
  // The random entry is no file: nothing to delete, no folder to open.
  const bool isFile = (*items_)[static_cast<size_t>(index)].kind != kind::kRandom;
  remove->setEnabled(isFile);
  open->setEnabled(isFile);
  QAction* chosen = menu.exec(globalPos);
  // At most one action is chosen, so at most one signal goes out.
  if (chosen == apply) emit bus_.applyLater();
  if (chosen == remove) emit bus_.deleteEntry();
  if (chosen == open) emit bus_.openFolder();
}

void Gallery::openLinkAddress() {
  // A stored address wins, and otherwise kDefaultLinkAddress is used.
  const std::string address =
      ReadSetting(settings::kProduct, settings::kGalleryLinkAddress, kDefaultLinkAddress);
  const std::string opener = FindProgram("xdg-open");
  // Without xdg-open on PATH, or when it cannot start, the click does nothing.
  if (opener.empty()) return;
  auto pid = StartProcess(opener, {opener, address});
  if (!pid) return;
  // The browser may outlive us; the waiter only reaps the opener, in bounded steps.
  std::thread([child = *pid] {
    // Waits in one-minute steps for up to an hour; the loop ends early when the opener exits or
    // the wait fails for any reason other than a timeout.
    for (int minute = 0; minute < 60; ++minute) {
      auto ended = WaitProcess(child, 60000);
      if (ended || ended.error().code != ETIMEDOUT) return;
    }
  }).detach();
}

// The tile list always fills the whole gallery.
void Gallery::resizeEvent(QResizeEvent*) { list_->setGeometry(rect()); }

void Gallery::setSelection(int index) {
  // An index of -1 clears the selection; any other index outside the list is ignored.
  if (index < -1 || index >= itemCount()) return;
  std::fill(selected_.begin(), selected_.end(), false);
  if (index >= 0) selected_[static_cast<size_t>(index)] = true;
  list_->setSelectedItem(index);
  list_->update();
}

void Gallery::setLargeTiles(bool large) {
  large_ = large;
  applyTileHeight(large ? kLargeTileHeight : kTileHeight);
}

void Gallery::applyTileHeight(int height) {
  list_->setLayout(LayOutTile(height, list_->lineHeight()));
  // Thumbnails are requested at the picture height the layout draws, so they need no scaling up.
  model_.SetDisplayHeight(list_->layout().picture.height());
}

void Gallery::setTickMode(bool tickMode) {
  if (tickMode == tickMode_) return;
  tickMode_ = tickMode;
  // The scan inputs include tick mode, so a change takes effect only through the rescan.
  rescan();
}

void Gallery::setTicked(int index, bool ticked) {
  {
    std::lock_guard lock(mutex_);
    if (index < 0 || index >= static_cast<int>(entries_.size())) return;
    Entry& entry = entries_[static_cast<size_t>(index)];
    // Setting a tile to the tick it already has does nothing, and takeTicks changes entries
    // directly rather than through this method, so ticks shared between galleries are not shared
    // back.
    if (entry.ticked == ticked) return;
    entry.ticked = ticked;
  }
  list_->update(tileRect(index));
  shareTicks({{entries_[static_cast<size_t>(index)].path, ticked}});
  emit bus_.tickChanged();
}

void Gallery::takeTicks(const std::map<std::string, bool>& ticks) {
  for (size_t i = 0; i < entries_.size(); ++i) {
    // Ticks are matched by path, so paths this gallery does not list are ignored.
    const auto tick = ticks.find(entries_[i].path);
    if (tick == ticks.end() || entries_[i].ticked == tick->second) continue;
    {
      std::lock_guard lock(mutex_);
      entries_[i].ticked = tick->second;
    }
    list_->update(tileRect(static_cast<int>(i)));
  }
}

void Gallery::shareTicks(const std::map<std::string, bool>& ticks) {
  for (Gallery* other : LiveGalleries())
    if (other != this) other->takeTicks(ticks);
}

// The filter is only stored here and takes effect at the next rescan, which copies it into the
// scan inputs.
void Gallery::setFolderFilter(const QString& folder) { filter_ = folder; }
QString Gallery::folderFilter() const { return filter_; }
QStringList Gallery::folders() const { return folders_; }

// Tiles hold still pictures only; nothing plays that a deletion could disturb.
void Gallery::stopAnimation() {}

// The current folder, filter and tick mode are copied under the lock for the reloader to read;
// search is set by setSearchText.
void Gallery::rescan() {
  {
    std::lock_guard lock(mutex_);
    scanInputs_.appFolder = bus_.appFolder();
    scanInputs_.folderFilter = filter_;
    scanInputs_.tickMode = tickMode_;
  }
  reloader_->Request();
}

void Gallery::setSearchText(const QString& text) {
  {
    std::lock_guard lock(mutex_);
    // The same text again does not rescan.
    if (scanInputs_.search == text) return;
    scanInputs_.search = text;
  }
  rescan();
}

int Gallery::itemCount() const { return static_cast<int>(items_->size()); }
const GalleryItem* Gallery::item(int index) const {
  if (index < 0 || index >= itemCount()) return nullptr;
  return &(*items_)[static_cast<size_t>(index)];
}
bool Gallery::isSelected(int index) const {
  return index >= 0 && index < static_cast<int>(selected_.size()) &&
         selected_[static_cast<size_t>(index)];
}
bool Gallery::isTicked(int index) const {
  std::lock_guard lock(mutex_);
  return index >= 0 && index < static_cast<int>(entries_.size()) &&
         entries_[static_cast<size_t>(index)].ticked;
}
QImage Gallery::thumbnail(int index) const {
  if (index < 0 || index >= static_cast<int>(thumbnails_.size())) return {};
  return thumbnails_[static_cast<size_t>(index)];
}
bool Gallery::thumbnailsComplete() const {
  // A shown_ of 0 means no list has arrived yet, which keeps an empty start from counting as
  // complete.
  return shown_ != 0 && arrivedCount_ == static_cast<int>(arrived_.size());
}
int Gallery::tileHeight() const { return list_->tileSize().height(); }
// The position is in the gallery's coordinates and is mapped into the list's before the lookup.
int Gallery::itemAt(QPoint pos) const { return list_->itemAt(list_->mapFrom(this, pos)); }
QRect Gallery::tileRect(int index) const { return list_->itemRect(index); }
QRect Gallery::starsRect(int index) const { return list_->starsRect(list_->itemRect(index)); }
QRect Gallery::pictureRect(int index) const { return list_->pictureRect(list_->itemRect(index)); }

void Gallery::selectLeft() { list_->scrollItemLeft(); }
void Gallery::selectRight() { list_->scrollItemRight(); }
void Gallery::selectUp() { list_->scrollItemUp(); }
void Gallery::selectDown() { list_->scrollItemDown(); }
// A step count below 1 still scrolls one row.
void Gallery::scrollRowsUp(int steps) {
  list_->scrollUp((tileHeight() + kGap) * std::max(steps, 1));
}
void Gallery::scrollRowsDown(int steps) {
  list_->scrollDown((tileHeight() + kGap) * std::max(steps, 1));
}
void Gallery::scrollPageUp() {
  const int row = tileHeight() + kGap;
  // Scrolls by the whole rows that fit in the list, and at least one: a list 500 high with rows of
  // 160 scrolls 480.
  list_->scrollUp(std::max(1, list_->height() / row) * row);
}
void Gallery::scrollPageDown() {
  const int row = tileHeight() + kGap;
  list_->scrollDown(std::max(1, list_->height() / row) * row);
}

ArrangeBar::ArrangeBar(ConfigBus& bus, QWidget* parent)
    : QWidget(parent),
      bus_(bus),
      search_(new controls::SearchField(
          QString::fromStdString(lang::Translate("Search", bus.appFolder().toStdString())), this)) {
  // Each change of the text lists again; clearing it brings every item back.
  connect(search_, &controls::SearchField::textEdited, &bus_, &ConfigBus::reloadList);
}

// The buttons are placed from the right edge and do not overlap: help covers width-40 to width-10,
// settings width-76 to width-46, and view width-156 to width-82.
QRect ArrangeBar::helpButtonRect() const { return {width() - 40, 0, 30, height()}; }
QRect ArrangeBar::settingsButtonRect() const { return {width() - 76, 0, 30, height()}; }
QRect ArrangeBar::viewButtonRect() const { return {width() - 156, 0, 74, height()}; }
QString ArrangeBar::searchText() const { return search_->text(); }

void ArrangeBar::keyDown(int key, const QString& text) { search_->keyDown(key, text); }

void ArrangeBar::resizeEvent(QResizeEvent*) {
  // The search field takes what the 176 pixels for the buttons leave, kept between 60 and 280; a
  // bar 400 wide gives 224.
  const int width = std::clamp(this->width() - 176, 60, 280);
  search_->setGeometry(0, 2, width, std::max(0, height() - 4));
}

void ArrangeBar::paintEvent(QPaintEvent*) {
  const controls::Palette& colours = controls::ControlPalette();
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.fillRect(rect(), colours.window);
  painter.setFont(fonts_.regular);
  painter.setPen(colours.text);
  const QRect view = viewButtonRect();
  // The label is right-aligned 14 pixels short of the view button's edge, leaving room for the
  // down arrow drawn next.
  controls::DrawControlText(
      painter, QString::fromStdString(lang::Translate("View", bus_.appFolder().toStdString())),
      view.adjusted(0, 0, -14, 0), Qt::AlignRight | Qt::AlignVCenter);
  controls::DrawArrow(painter, QRectF(view.right() - 11, view.center().y() - 4, 8, 8),
                      controls::ArrowDirection::Down, colours.mutedText);
  // The settings button: a gear of eight teeth.
  const QPointF gear = QRectF(settingsButtonRect()).center();
  painter.setPen(QPen(colours.mutedText, 2.2, Qt::SolidLine, Qt::RoundCap));
  // Eight spokes at 45° steps, each running from radius 5 to radius 8, around a ring of radius
  // 4.5.
  for (int tooth = 0; tooth < 8; ++tooth) {
    const double angle = tooth * M_PI / 4;
    painter.drawLine(gear + QPointF(5 * std::cos(angle), 5 * std::sin(angle)),
                     gear + QPointF(8 * std::cos(angle), 8 * std::sin(angle)));
  }
  painter.setBrush(Qt::NoBrush);
  painter.drawEllipse(gear, 4.5, 4.5);
  const QRectF help = QRectF(helpButtonRect()).adjusted(5, 0, -5, 0);
  // The help circle takes the smaller of the button's width and its height less 8, so it stays
  // round inside its rectangle.
  const double side = std::min(help.width(), help.height() - 8);
  const QRectF circle(help.center().x() - side / 2, help.center().y() - side / 2, side, side);
  painter.setPen(QPen(colours.mutedText, 1.4));
  painter.drawEllipse(circle);
  painter.setFont(fonts_.bold);
  controls::DrawControlText(painter, "?", circle.toRect(), Qt::AlignCenter);
}

void ArrangeBar::mouseReleaseEvent(QMouseEvent* event) {
  const QPoint pos = event->position().toPoint();
  // Help reports -1 and view reports -2 through topClick; the rectangles do not overlap, so a
  // release sends at most one signal.
  if (helpButtonRect().contains(pos)) emit bus_.topClick(-1);
  if (viewButtonRect().contains(pos)) emit bus_.topClick(-2);
  if (settingsButtonRect().contains(pos)) emit bus_.topClickSettings();
}

}  // namespace mv::config
