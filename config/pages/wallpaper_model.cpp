#include "config/pages/wallpaper_model.h"

#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <chrono>

#include "platform/base/text.h"

namespace mv::config {
namespace {

// Thumbnails are background work: they run only when nothing else wants the processor. A
// failure leaves the thread at normal priority, which costs speed elsewhere but nothing else.
void LowerToIdlePriority() {
  sched_param param{};
  (void)pthread_setschedparam(pthread_self(), SCHED_IDLE, &param);
}

// How long an idle worker waits before it looks for work again, unless a listing wakes it.
constexpr auto kIdleWalkPause = std::chrono::milliseconds(50);

}  // namespace

WallpaperModel::WallpaperModel(Options options)
    : options_(std::move(options)), tags_(options_.tagsPath) {
  for (int i = 0; i < options_.workers; ++i) {
    workers_.emplace_back([this] {
      LowerToIdlePriority();
      Work();
    });
  }
}

WallpaperModel::~WallpaperModel() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  for (std::thread& worker : workers_) worker.join();
}

void WallpaperModel::List(const std::vector<WallFolder>& folders, const TagFilter& filter) {
  const std::vector<std::string> paths = ListWallpaperFiles(folders);
  // Settling every picture's section before the workers write theirs keeps two pictures of one
  // name from taking each other's section, whichever is thumbnailed first.
  IniDocument document = tags_.Read();
  const bool unsettled = std::any_of(paths.begin(), paths.end(), [&](const std::string& path) {
    return !WallTagsFile::OwnsSection(document, path);
  });
  if (unsettled && tags_.Claim(paths).ok()) document = tags_.Read();
  std::vector<Slot> slots;
  for (const std::string& path : paths) {
    const PictureRecord record = WallTagsFile::RecordIn(document, path);
    auto tagged = [&](std::string_view name) {
      const std::optional<std::string> value = document.Get(record.section, name);
      return value && ParseLeadingInt(*value) == 1;
    };
    if (!PassesTagFilter(filter, tagged)) continue;
    slots.push_back({WallItem{path, record.ticked, record.width, record.height, nullptr}});
  }
  {
    std::lock_guard lock(mutex_);
    slots_ = std::move(slots);
    ++generation_;
    repaintDue_ = true;
  }
  changed_.notify_all();
}

std::vector<WallItem> WallpaperModel::Items() const {
  std::lock_guard lock(mutex_);
  std::vector<WallItem> items;
  items.reserve(slots_.size());
  for (const Slot& slot : slots_) items.push_back(slot.item);
  return items;
}

bool WallpaperModel::SetTicked(int index, bool ticked) {
  std::string path;
  {
    std::lock_guard lock(mutex_);
    if (index < 0 || static_cast<size_t>(index) >= slots_.size()) return false;
    path = slots_[static_cast<size_t>(index)].item.path;
  }
  Expected<bool> changed = tags_.SetTicked(path, ticked);
  if (!changed) return false;
  std::lock_guard lock(mutex_);
  // The list may have been replaced meanwhile; the file holds the tick either way.
  if (static_cast<size_t>(index) < slots_.size() &&
      slots_[static_cast<size_t>(index)].item.path == path) {
    slots_[static_cast<size_t>(index)].item.ticked = ticked;
  }
  return *changed;
}

bool WallpaperModel::TakeRepaintDue() {
  std::lock_guard lock(mutex_);
  return std::exchange(repaintDue_, false);
}

bool WallpaperModel::WaitUntilThumbnailed(int timeoutMs) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] {
    return std::all_of(slots_.begin(), slots_.end(), [](const Slot& slot) { return slot.done; });
  });
}

void WallpaperModel::Work() {
  while (true) {
    std::optional<Claim> claim = ClaimNext();
    if (!claim) return;
    Deliver(*claim, LoadOrMakeThumbnail(tags_, options_.thumbsFolder, claim->path,
                                        options_.scalePercent, options_.scaler));
  }
}

std::optional<WallpaperModel::Claim> WallpaperModel::ClaimNext() {
  std::unique_lock lock(mutex_);
  while (!stopping_) {
    for (size_t i = 0; i < slots_.size(); ++i) {
      Slot& slot = slots_[i];
      if (slot.claimed || slot.done || slot.item.path.empty()) continue;
      slot.claimed = true;
      return Claim{slot.item.path, i, generation_};
    }
    changed_.wait_for(lock, kIdleWalkPause);
  }
  return std::nullopt;
}

void WallpaperModel::Deliver(const Claim& claim, Expected<WallThumbnail> made) {
  {
    std::lock_guard lock(mutex_);
    if (claim.generation != generation_) return;  // a listing since: that list is gone
    Slot& slot = slots_[claim.index];
    slot.done = true;
    if (made) {
      slot.item.width = made->width;
      slot.item.height = made->height;
      slot.item.thumbnail = std::make_shared<const Picture>(std::move(made->picture));
    }
    repaintDue_ = true;
  }
  changed_.notify_all();
}

}  // namespace mv::config
