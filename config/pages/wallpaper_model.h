// The wallpaper list's items and the two workers that make their thumbnails.
//
// A listing replaces the items under the lock and starts a new generation; workers claim an
// item under the lock, make its thumbnail outside it, and hand it back only if the listing it
// came from is still current, so a reload never receives a thumbnail of the list before it.
// No Qt here: the widget polls for due repaints.
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "config/pages/wall_folders.h"
#include "config/pages/wall_thumbnail.h"

namespace mv::config {

struct WallItem {
  std::string path;
  bool ticked = false;
  int width = 0;
  int height = 0;
  std::shared_ptr<const Picture> thumbnail;  // null until made
};

class WallpaperModel {
 public:
  struct Options {
    std::string tagsPath;
    std::string thumbsFolder;
    int scalePercent = 100;
    PictureScaler scaler;  // null: the smooth scale of the picture library
    int workers = 2;
  };

  // Starts the workers, at the lowest priority.
  explicit WallpaperModel(Options options);
  ~WallpaperModel();
  WallpaperModel(const WallpaperModel&) = delete;
  WallpaperModel& operator=(const WallpaperModel&) = delete;

  // Lists the pictures of `folders` that pass `filter`, with their stored ticks and sizes.
  void List(const std::vector<WallFolder>& folders, const TagFilter& filter);

  std::vector<WallItem> Items() const;
  // Sets an item's tick in its section; true when it changed.
  bool SetTicked(int index, bool ticked);
  // Whether a thumbnail arrived since the last call.
  bool TakeRepaintDue();
  // Waits until every item has been tried (tests and benchmarks); false on timeout.
  bool WaitUntilThumbnailed(int timeoutMs) const;

 private:
  struct Slot {
    WallItem item;
    bool claimed = false;
    bool done = false;
  };
  struct Claim {
    std::string path;
    size_t index = 0;
    uint64_t generation = 0;
  };

  void Work();
  std::optional<Claim> ClaimNext();
  void Deliver(const Claim& claim, Expected<WallThumbnail> made);

  const Options options_;
  const WallTagsFile tags_;
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<Slot> slots_;  // guarded by mutex_
  uint64_t generation_ = 0;  // guarded by mutex_
  bool repaintDue_ = false;  // guarded by mutex_
  bool stopping_ = false;    // guarded by mutex_
  std::vector<std::thread> workers_;
};

}  // namespace mv::config
