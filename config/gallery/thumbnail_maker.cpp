/*
 * Chooses and produces the thumbnail for each gallery item. Make dispatches on the item's kind:
 * links get the placeholder, pictures and videos go through Cached, packages read the preview
 * bitmap stored in the package, and screensavers get a tile built from the first theme icon that
 * decodes. Cached first checks the shared cache's failure record, then asks CachedAt for the 256
 * size and possibly the 512 one; CachedAt renders and stores on a miss. Any path that cannot
 * produce pixels ends in Placeholder. The cache and icon folders are set at construction and only
 * read by the const methods afterwards.
 */
#include "config/gallery/thumbnail_maker.h"

#include <algorithm>
#include <cstring>

#include "package/nuvra_control.h"
#include "platform/base/known_folders.h"
#include "platform/media/video.h"

namespace mv::config {
namespace {

// Where the picture goes on a screensaver's tile.
constexpr int kTileSide = 256;
// The 164-pixel square covers columns 46 to 209 and rows 92 to 255, so it leaves 46 pixels on each
// side and ends exactly at the tile's bottom edge.
constexpr int kIconSide = 164;
constexpr int kIconLeft = 46;
constexpr int kIconTop = 92;
// A tenth of the way into a video is past a fade-in and still shows what it is.
constexpr double kVideoFrameShare = 0.1;

// Copies rather than borrows, so the Picture outlives NuvraFreeBitmap. Rows are taken as packed at
// four bytes per pixel: a 10 x 3 bitmap gives pitch 40 and 120 copied bytes. Callers must check
// width, height and pixels first.
Picture FromBitmap(const NuvraBitmap& bitmap) {
  Picture picture;
  picture.width = bitmap.width;
  picture.height = bitmap.height;
  picture.pitch = bitmap.width * 4;
  picture.pixels.assign(bitmap.pixels,
                        bitmap.pixels + static_cast<size_t>(picture.pitch) * bitmap.height);
  return picture;
}

Thumbnail Placeholder() { return Thumbnail{{}, true}; }

}  // namespace

ThumbnailMaker::ThumbnailMaker(ThumbnailCache cache, std::vector<std::string> iconFolders)
    : cache_(std::move(cache)), iconFolders_(std::move(iconFolders)) {}

ThumbnailMaker ThumbnailMaker::Default() {
  std::vector<std::string> icons;
  for (const std::string& folder : DataFolders()) icons.push_back(folder + "/icons");
  return ThumbnailMaker(ThumbnailCache::Default(), std::move(icons));
}

Thumbnail ThumbnailMaker::Make(const GalleryItem& item, int displayHeight) const {
  switch (item.kind) {
    case kind::kLinkItem:
      return Placeholder();
    case kind::kVideoFile:
    case kind::kStillImage:
      return Cached(item, displayHeight);
    case kind::kScreensaver:
      return Screensaver();
    default:
      return Package(item.path);
  }
}

// A null result means there is no preview. A bitmap with zero size or no pixels is still freed,
// and placeholder follows from whether anything was copied.
Thumbnail ThumbnailMaker::Package(const std::string& path) const {
  NuvraBitmap* bitmap = GetNuvraPreviewImage(path.c_str(), 0);
  if (!bitmap) return Placeholder();
  Thumbnail thumbnail;
  if (bitmap->width > 0 && bitmap->height > 0 && bitmap->pixels)
    thumbnail.picture = FromBitmap(*bitmap);
  NuvraFreeBitmap(bitmap);
  thumbnail.placeholder = thumbnail.picture.empty();
  return thumbnail;
}

// Both fit bounds get the same side, so 256 caps width and height alike. Videos give the frame at
// 10 percent of their length; everything else is decoded as a picture.
Expected<Picture> ThumbnailMaker::Render(const std::string& path, int kind, int side) {
  DecodeOptions options;
  options.scaleToFitWidth = side;
  options.scaleToFitHeight = side;
  if (kind == kind::kVideoFile) return DecodeVideoFrameAtShare(path, kVideoFrameShare, options);
  return DecodePictureFile(path, options);
}

std::optional<Picture> ThumbnailMaker::CachedAt(const GalleryItem& item, const FileStamp& stamp,
                                                ThumbnailSize size) const {
  // A valid cached entry is returned without decoding. On a miss the item is rendered at the
  // enum's value, 256 or 512 pixels.
  if (auto cached = cache_.Find(item.path, stamp, size)) return cached;
  auto made = Render(item.path, item.kind, static_cast<int>(size));
  if (!made) return std::nullopt;
  // A cache that cannot be written still leaves the thumbnail for this run.
  (void)cache_.Store(item.path, stamp, size, *made);
  return std::move(*made);
}

Thumbnail ThumbnailMaker::Cached(const GalleryItem& item, int displayHeight) const {
  if (cache_.Contains(item.path)) return Placeholder();
  const auto stamp = StampOf(item.path);
  // With no stamp, or with a failure recorded for this same mtime and size, nothing is decoded. A
  // changed file no longer matches the record and gets tried again.
  if (!stamp || cache_.FailedBefore(item.path, *stamp)) return Placeholder();
  // Only a failure at 256 is recorded. If the later 512 attempt fails, the 256 picture is kept.
  auto picture = CachedAt(item, *stamp, ThumbnailSize::kLarge);
  if (!picture) {
    (void)cache_.RecordFailure(item.path, *stamp);
    return Placeholder();
  }
  // A wide picture's 256 is too low for a tall tile: ask the next size up.
  if (picture->height < displayHeight) {
    // Example: a 256 x 144 picture shown in a 200-pixel-high tile is below 200, so 512 is tried,
    // which gives up to 512 x 288.
    if (auto larger = CachedAt(item, *stamp, ThumbnailSize::kXLarge)) picture = std::move(larger);
  }
  return Thumbnail{std::move(*picture), false};
}

Thumbnail ThumbnailMaker::Screensaver() const {
  // A screensaver program carries no icon of its own here; the theme's icon for programs
  // stands for all of them.
  static constexpr const char* kSizes[] = {"256x256", "512x512", "96x96", "64x64", "48x48"};
  // Folders are searched in order, and within each folder the sizes in the listed order. The first
  // icon that both decodes and tiles wins.
  for (const std::string& folder : iconFolders_) {
    for (const char* size : kSizes) {
      const std::string icon =
          folder + "/Adwaita/" + size + "/mimetypes/application-x-executable.png";
      auto picture = DecodePictureFile(icon, DecodeOptions::Within(1024, 1024));
      if (!picture) continue;
      if (auto tile = ScreensaverTile(*picture)) return Thumbnail{std::move(*tile), false};
    }
  }
  return Placeholder();
}

// Each of the 164 rows copies 656 bytes into tile row 92 + y, starting 184 bytes in. The rest of
// the tile keeps whatever MakePicture filled it with.
Expected<Picture> ScreensaverTile(const Picture& icon) {
  auto scaled = ScalePicture(icon, kIconSide, kIconSide);
  if (!scaled) return scaled.error();
  auto tile = MakePicture(kTileSide, kTileSide);
  if (!tile) return tile.error();
  for (int y = 0; y < kIconSide; ++y) {
    std::memcpy(tile->Row(kIconTop + y) + size_t{kIconLeft} * 4, scaled->Row(y),
                size_t{kIconSide} * 4);
  }
  return std::move(*tile);
}

}  // namespace mv::config
