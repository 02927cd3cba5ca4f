// A plain gallery: the user's package folder by name. The full scan replaces listFolder().
#include "config/gallery/gallery.h"

#include <QMouseEvent>
#include <QPainter>
#include <algorithm>
#include <filesystem>

#include "platform/base/known_folders.h"

namespace mv::config {

Gallery::Gallery(ConfigBus& bus, QWidget* parent)
    : QWidget(parent), bus_(bus), list_(new controls::ScrollingList(this)) {
  connect(list_, &controls::ScrollingList::selectionChanged, &bus_, &ConfigBus::skinSelect);
  connect(list_, &controls::ScrollingList::itemActivated, &bus_, [this] { emit bus_.applyNow(); });
  listFolder();
}

Gallery::~Gallery() = default;

std::vector<Entry> Gallery::Snapshot() const {
  std::lock_guard lock(mutex_);
  return entries_;
}

int Gallery::Selection() const { return list_->selectedItem(); }

void Gallery::SetExtracted(int index, const std::string& r1, const std::string& r2) {
  std::lock_guard lock(mutex_);
  if (index < 0 || index >= static_cast<int>(entries_.size())) return;
  entries_[static_cast<size_t>(index)].r1 = r1;
  entries_[static_cast<size_t>(index)].r2 = r2;
}

void Gallery::resizeEvent(QResizeEvent*) { list_->setGeometry(rect()); }

void Gallery::setSelection(int index) { list_->setSelectedItem(index); }
void Gallery::setLargeTiles(bool large) { list_->setTileSize(QSize(150, large ? 190 : 136)); }
void Gallery::setTickMode(bool) {}
void Gallery::setTicked(int index, bool ticked) {
  {
    std::lock_guard lock(mutex_);
    if (index < 0 || index >= static_cast<int>(entries_.size())) return;
    Entry& entry = entries_[static_cast<size_t>(index)];
    if (entry.ticked == ticked) return;
    entry.ticked = ticked;
  }
  emit bus_.tickChanged();
}
void Gallery::setFolderFilter(const QString& folder) { filter_ = folder; }
QString Gallery::folderFilter() const { return filter_; }
QStringList Gallery::folders() const {
  return {QString::fromStdString(DocumentsFolder() + "/Halvorne/Nuvras")};
}
void Gallery::stopAnimation() {}
void Gallery::rescan() { listFolder(); }
void Gallery::setSearchText(const QString&) {}
void Gallery::selectLeft() { list_->scrollItemLeft(); }
void Gallery::selectRight() { list_->scrollItemRight(); }
void Gallery::selectUp() { list_->scrollItemUp(); }
void Gallery::selectDown() { list_->scrollItemDown(); }
void Gallery::scrollRowsUp(int steps) { list_->scrollUp(136 * std::max(steps, 1)); }
void Gallery::scrollRowsDown(int steps) { list_->scrollDown(136 * std::max(steps, 1)); }
void Gallery::scrollPageUp() { list_->scrollUp(list_->height()); }
void Gallery::scrollPageDown() { list_->scrollDown(list_->height()); }

void Gallery::listFolder() {
  std::vector<Entry> found;
  std::error_code error;
  for (const auto& file :
       std::filesystem::directory_iterator(DocumentsFolder() + "/Halvorne/Nuvras", error)) {
    if (!file.is_regular_file(error)) continue;
    Entry entry;
    entry.path = file.path().string();
    entry.name = file.path().stem().string();
    found.push_back(std::move(entry));
  }
  std::sort(found.begin(), found.end(),
            [](const Entry& a, const Entry& b) { return a.name < b.name; });
  std::vector<controls::ScrollingList::Item> items;
  for (const Entry& entry : found) items.push_back({QString::fromStdString(entry.name), {}, {}, 3});
  {
    std::lock_guard lock(mutex_);
    entries_ = std::move(found);
  }
  list_->setItems(std::move(items));
  list_->setGeometry(rect());
}

ArrangeBar::ArrangeBar(ConfigBus& bus, QWidget* parent) : QWidget(parent), bus_(bus) {}

QRect ArrangeBar::helpButtonRect() const { return {width() - 40, 0, 30, height()}; }
QRect ArrangeBar::viewButtonRect() const { return {width() - 120, 0, 70, height()}; }
QString ArrangeBar::searchText() const { return search_; }

void ArrangeBar::keyDown(int key, const QString& text) {
  if (key == Qt::Key_Backspace) {
    search_.chop(1);
  } else {
    search_ += text;
  }
  update();
}

void ArrangeBar::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.drawText(rect().adjusted(4, 0, -130, 0), Qt::AlignVCenter, search_);
  painter.drawText(viewButtonRect(), Qt::AlignCenter, "View");
  painter.drawText(helpButtonRect(), Qt::AlignCenter, "?");
}

void ArrangeBar::mouseReleaseEvent(QMouseEvent* event) {
  if (helpButtonRect().contains(event->position().toPoint())) emit bus_.topClick(-1);
  if (viewButtonRect().contains(event->position().toPoint())) emit bus_.topClick(-2);
}

}  // namespace mv::config
