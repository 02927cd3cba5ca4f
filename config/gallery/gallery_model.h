// The gallery's list between threads: the reload thread publishes each scan as a new, immutable
// list; thumbnail workers claim items of the newest list and hand back what they made; the user
// interface takes the newest list and ignores thumbnails of older ones.
//
// Nothing is changed in place, so no reader can see a list half-replaced or freed under it: a
// list lives as long as somebody holds it. Every published list gets a new generation number;
// a thumbnail carries the generation it was made for, so one that arrives after a reload is
// recognised and dropped. Plain C++, no Qt.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "config/gallery/gallery_scan.h"
#include "platform/media/picture.h"

namespace mv::config {

using GalleryList = std::shared_ptr<const std::vector<GalleryItem>>;

// A thumbnail as made: a picture, or the word that nothing could be made (the tile then shows
// the placeholder picture).
struct Thumbnail {
  Picture picture;
  bool placeholder = false;
};

// What a worker asks for: one item of one generation's list.
struct ThumbnailJob {
  uint64_t generation = 0;
  int index = -1;
  GalleryList list;  // keeps the item alive while the worker uses it
  const GalleryItem& item() const { return (*list)[static_cast<size_t>(index)]; }
};

class GalleryModel {
 public:
  // Publishes a list; the result is its generation (the first is 1). `announce` is called with
  // the generation and the list before any worker can claim an item of it (under the model's
  // lock, so it must not call back into the model): whoever takes thumbnails learns of the list
  // before its first thumbnail can arrive.
  using Announce = std::function<void(uint64_t generation, const GalleryList& list)>;
  uint64_t Publish(std::vector<GalleryItem> items, const Announce& announce = {});
  uint64_t generation() const;
  // The newest list (an empty one before the first Publish).
  GalleryList list() const;

  // The first item of the newest list that nobody has claimed, starting at the priority index
  // (the first visible tile) and wrapping round; claimed for the caller. Nothing when every
  // item is claimed.
  std::optional<ThumbnailJob> Claim();
  // The job's thumbnail is done (whatever the generation is now).
  void Finish(const ThumbnailJob& job);
  // Every item of the newest list has its thumbnail.
  bool AllDone() const;
  // Where claiming starts; the user interface sets the first visible tile.
  void SetPriorityIndex(int index);

  // The tile's picture height in pixels, for workers that pick a thumbnail size by it.
  void SetDisplayHeight(int pixels) { displayHeight_ = pixels; }
  int displayHeight() const { return displayHeight_; }

  // Blocks until a new list is published or the time passes, whichever comes first.
  void WaitForWork(std::chrono::milliseconds limit, uint64_t seenGeneration);
  // Wakes every waiter (shutting down).
  void WakeAll();

 private:
  enum class State : uint8_t { kFree, kClaimed, kDone };

  mutable std::mutex mutex_;
  std::condition_variable published_;
  GalleryList list_ = std::make_shared<const std::vector<GalleryItem>>();
  std::vector<State> states_;
  uint64_t generation_ = 0;
  int priority_ = 0;
  int done_ = 0;
  std::atomic<int> displayHeight_{100};
};

// Lowers the calling thread to the idle class: it runs only when nothing else wants the CPU.
void LowerCurrentThreadPriority();

// The reload thread: each request leads to one scan whose list is published; a request that
// arrives during a scan stops it and starts a fresh one, so only the newest settings count.
class GalleryReloader {
 public:
  using ReadSettings = std::function<ScanSettings()>;
  // Called on the reload thread for each published scan, with the list as published (the
  // result's own items have moved into it), before any thumbnail of it is made; it must not
  // call into the model.
  using Published =
      std::function<void(uint64_t generation, const GalleryList& list, const ScanResult& result)>;

  GalleryReloader(GalleryModel& model, ReadSettings read, Published published);
  ~GalleryReloader();
  GalleryReloader(const GalleryReloader&) = delete;
  GalleryReloader& operator=(const GalleryReloader&) = delete;

  void Request();

 private:
  void Run();

  GalleryModel& model_;
  ReadSettings read_;
  Published published_;
  std::mutex mutex_;
  std::condition_variable wake_;
  uint64_t requested_ = 0;  // guarded by mutex_
  std::atomic<uint64_t> latest_{0};
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// Workers that make thumbnails for the newest list: each claims an item, makes its thumbnail
// without any lock held, hands it to the sink with its generation, and claims the next.
class ThumbnailWorkers {
 public:
  static constexpr int kDefaultCount = 4;
  using Maker = std::function<Thumbnail(const GalleryItem& item, int displayHeight)>;
  // Called on a worker thread; the receiver checks the generation before it uses the picture.
  using Sink = std::function<void(uint64_t generation, int index, Thumbnail thumbnail)>;

  ThumbnailWorkers(GalleryModel& model, Maker maker, Sink sink, int count = kDefaultCount);
  ~ThumbnailWorkers();
  ThumbnailWorkers(const ThumbnailWorkers&) = delete;
  ThumbnailWorkers& operator=(const ThumbnailWorkers&) = delete;

 private:
  void Run();

  GalleryModel& model_;
  Maker maker_;
  Sink sink_;
  std::atomic<bool> stop_{false};
  std::vector<std::thread> threads_;
};

}  // namespace mv::config
