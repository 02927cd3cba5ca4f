// The gallery's threads together: reloads published while four workers make thumbnails and a
// reader walks the lists, as the window does. Built with ThreadSanitizer as its own program, so
// any unsynchronised access between them fails the run; without it the test still checks that
// every item of the newest list gets its thumbnail and no stale one is taken.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <set>
#include <thread>

#include "config/gallery/gallery_model.h"
#include "config/gallery/tests/gallery_fixtures.h"
#include "config/gallery/thumbnail_maker.h"
#include "platform/base/testing/private_home.h"

namespace mv::config {
namespace {

TEST(GalleryThreads, ReloadsDuringThumbnailWork) {
  mv::testing::PrivateHome home("gallery-threads");
  const std::string folder = home.root() + "/walls";
  for (int i = 0; i < 24; ++i)
    testing::WritePicture(folder + "/" + std::to_string(i) + ".png", 640 + i, 512,
                          0xff000000u | static_cast<uint32_t>(i * 9000));
  for (int i = 0; i < 24; ++i) testing::WriteText(folder + "/" + std::to_string(i) + ".scr", "");

  GalleryModel model;
  ThumbnailMaker maker(ThumbnailCache(home.root() + "/cache/thumbnails"), {});
  std::mutex mutex;
  std::set<int> arrived;  // indexes of the newest generation that got a thumbnail
  uint64_t shown = 0;     // the generation the "user interface" shows
  std::atomic<int> published{0};

  ScanSettings settings;
  settings.folders = {{folder}};
  settings.ratingsFile = home.root() + "/skins2.nbd";
  GalleryReloader reloader(
      model, [&] { return settings; },
      [&](uint64_t generation, const GalleryList&, const ScanResult&) {
        std::lock_guard lock(mutex);
        shown = generation;
        arrived.clear();
        ++published;
      });
  ThumbnailWorkers workers(
      model, [&](const GalleryItem& item, int height) { return maker.Make(item, height); },
      [&](uint64_t generation, int index, Thumbnail thumbnail) {
        std::lock_guard lock(mutex);
        // What the window does with a thumbnail of an older list: nothing.
        if (generation != shown) return;
        EXPECT_TRUE(thumbnail.placeholder || !thumbnail.picture.empty());
        arrived.insert(index);
      });

  for (int round = 0; round < 12; ++round) {
    reloader.Request();
    model.SetPriorityIndex(round % 5);
    model.SetDisplayHeight(90 + round);
    // Readers hold on to a list while the next one replaces it.
    GalleryList list = model.list();
    for (const GalleryItem& item : *list) ASSERT_FALSE(item.path.empty());
    std::this_thread::sleep_for(std::chrono::milliseconds(round % 3 == 0 ? 40 : 3));
  }
  reloader.Request();

  // The model is asked outside the receiver's lock: the announcement holds the model's lock
  // while it takes the receiver's, as a window's would if it locked.
  const auto shownNow = [&] {
    std::lock_guard lock(mutex);
    return shown;
  };
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < deadline) {
    const uint64_t generation = model.generation();
    if (model.AllDone() && shownNow() == generation && generation != 0) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_TRUE(model.AllDone());
  const uint64_t generation = model.generation();
  const GalleryList list = model.list();
  std::lock_guard lock(mutex);
  ASSERT_EQ(shown, generation);
  EXPECT_GE(published.load(), 1);
  // Every item of the newest list: the 24 pictures, 24 screensavers and the link item.
  EXPECT_EQ(arrived.size(), list->size());
  EXPECT_EQ(list->size(), 49u);
}

}  // namespace
}  // namespace mv::config
