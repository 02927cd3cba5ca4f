// What each kind of gallery item shows as its thumbnail, made on a worker thread:
// - packages: the preview picture inside the package;
// - pictures and videos: the desktop's thumbnail cache at 256 pixels (512 when that is lower
//   than the tile shows), made on a miss (pictures by a scaled decode, videos from the frame a
//   tenth of the way in) and written back for every program to use;
// - screensavers: an icon of 164 x 164 at (46, 92) in 256 x 256;
// - anything else, and whatever could not be made: the placeholder.
#pragma once

#include <string>
#include <vector>

#include "config/gallery/gallery_model.h"
#include "config/gallery/thumbnail_cache.h"

namespace mv::config {

class ThumbnailMaker {
 public:
  // iconFolders: where icon themes live (the "icons" folder of each data folder).
  ThumbnailMaker(ThumbnailCache cache, std::vector<std::string> iconFolders);
  // The desktop's cache and icon themes.
  static ThumbnailMaker Default();

  Thumbnail Make(const GalleryItem& item, int displayHeight) const;

  // Made from the picture or video itself, at most side x side (the cache's work on a miss).
  static Expected<Picture> Render(const std::string& path, int kind, int side);

  const ThumbnailCache& cache() const { return cache_; }

 private:
  Thumbnail Package(const std::string& path) const;
  Thumbnail Cached(const GalleryItem& item, int displayHeight) const;
  std::optional<Picture> CachedAt(const GalleryItem& item, const FileStamp& stamp,
                                  ThumbnailSize size) const;
  Thumbnail Screensaver() const;

  ThumbnailCache cache_;
  std::vector<std::string> iconFolders_;
};

// The screensaver tile: icon scaled to 164 x 164 at (46, 92) on a transparent 256 x 256 picture.
Expected<Picture> ScreensaverTile(const Picture& icon);

}  // namespace mv::config
