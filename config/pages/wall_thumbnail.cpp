/*
 * Builds and caches the wallpaper list's thumbnails. LoadOrMakeThumbnail first tries
 * CachedThumbnail. A cache hit needs three things: the picture owns a section in the tags file,
 * the thumbnail is a regular file no older than the picture, and it decodes to exactly the
 * expected size. Any miss falls through to making a new one. Making probes the picture, decodes it
 * fitted into the square (DecodeFitted), adds the reflection (MakeReflectedThumbnail), stores
 * colour tags and size to learn the section, and only then saves the PNG named from that section.
 * ThumbnailGeometryAt supplies every size, so the cache check and the maker agree on dimensions at
 * a given scale.
 */
#include "config/pages/wall_thumbnail.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstring>

#include "platform/base/paths.h"

namespace mv::config {
namespace {

// The modification time in nanoseconds; nullopt when the file is missing. A link counts as
// missing when `links` is false.
std::optional<int64_t> ModifiedAt(const std::string& path, bool links) {
  struct stat info {};
  // With `links` false, lstat reports a symbolic link itself, which then fails the regular-file
  // test below; with true, stat follows the link to its target.
  if ((links ? stat(path.c_str(), &info) : lstat(path.c_str(), &info)) != 0) return std::nullopt;
  if (!S_ISREG(info.st_mode)) return std::nullopt;
  // Seconds and nanoseconds are combined so two edits within one second still order correctly; 5 s
  // and 250 ns gives 5000000250.
  return int64_t{info.st_mtim.tv_sec} * 1'000'000'000 + info.st_mtim.tv_nsec;
}

// The cached thumbnail, when the picture owns its section and the file is at least as new as
// the picture (a picture edited since is thumbnailed again).
std::optional<WallThumbnail> CachedThumbnail(const WallTagsFile& tags,
                                             const std::string& thumbsFolder,
                                             const std::string& picturePath, int scalePercent) {
  const IniDocument document = tags.Read();
  if (!WallTagsFile::OwnsSection(document, picturePath)) return std::nullopt;
  const PictureRecord record = WallTagsFile::RecordIn(document, picturePath);
  const std::string file = JoinPath(thumbsFolder, ThumbnailFileName(record.section, scalePercent));
  const std::optional<int64_t> thumbTime = ModifiedAt(file, /*links=*/false);
  const std::optional<int64_t> pictureTime = ModifiedAt(picturePath, /*links=*/true);
  // Equal times count as fresh; a missing thumbnail or picture also falls through to remaking.
  if (!thumbTime || !pictureTime || *thumbTime < *pictureTime) return std::nullopt;
  const ThumbnailGeometry size = ThumbnailGeometryAt(scalePercent);
  Expected<Picture> cached =
      DecodePictureFile(file, DecodeOptions::Within(size.width, size.height));
  // A file of any other size, such as one left from another geometry, is treated as absent and
  // remade.
  if (!cached || cached->width != size.width || cached->height != size.height) return std::nullopt;
  return WallThumbnail{std::move(*cached), record.section, record.width, record.height, false};
}

// The picture at its size fitted into the thumbnail's square.
Expected<Picture> DecodeFitted(const std::string& picturePath, const PictureInfo& info, int square,
                               const PictureScaler& scaler) {
  const PictureSize fit = FitInside(info.width, info.height, square, square);
  if (scaler) {
    Expected<Picture> whole = DecodePictureFile(picturePath);
    if (!whole) return whole.error();
    return scaler(*whole, fit.width, fit.height);
  }
  DecodeOptions options;
  options.scaleToFitWidth = square;
  options.scaleToFitHeight = square;
  options.enlargeToFit = true;
  Expected<Picture> fitted = DecodePictureFile(picturePath, options);
  // The codec may already land on the fitted size; otherwise the result is rescaled to exactly
  // `fit`, so MakeReflectedThumbnail's size check passes.
  if (!fitted || (fitted->width == fit.width && fitted->height == fit.height)) return fitted;
  return ScalePicture(*fitted, fit.width, fit.height);
}

// Copies 4-byte pixels row by row: rows outside the target are skipped, each row is cut at the
// target's right edge, and a negative left copies nothing.
void CopyInto(const Picture& source, Picture& target, int left, int top) {
  for (int y = 0; y < source.height; ++y) {
    if (top + y < 0 || top + y >= target.height) continue;
    const int width = std::min(source.width, target.width - left);
    if (left < 0 || width <= 0) return;
    std::memcpy(target.Row(top + y) + size_t(left) * 4, source.Row(y), size_t(width) * 4);
  }
}

}  // namespace

ThumbnailGeometry ThumbnailGeometryAt(int scalePercent) {
  // Each length truncates after the clamp. At 150, 130 becomes 195 and 45 becomes 67, giving 195 x
  // 262. At 10, the clamp to 25 gives a 32 square and 11 reflection lines.
  const int percent = std::clamp(scalePercent, 25, 400);
  auto scaled = [percent](int pixels) { return pixels * percent / 100; };
  return {scaled(130), scaled(130) + scaled(45), scaled(130), scaled(45)};
}

Expected<Picture> MakeReflectedThumbnail(const Picture& fitted, int scalePercent) {
  const ThumbnailGeometry size = ThumbnailGeometryAt(scalePercent);
  if (fitted.empty() || fitted.width > size.square || fitted.height > size.square) {
    return Error{kPictureBadArgument, "the picture is not fitted to the thumbnail's square"};
  }
  Expected<Picture> thumbnail = MakePicture(size.width, size.height);
  if (!thumbnail) return thumbnail.error();
  const bool tall = fitted.height >= fitted.width;
  // Example at 100: a 100 x 130 picture sits at left 15, top 0, and a 130 x 80 one sits at left 0,
  // top 50.
  const int left = tall ? (size.square - fitted.width) / 2 : 0;
  const int top = tall ? 0 : size.square - fitted.height;
  CopyInto(fitted, *thumbnail, left, top);

  const double scale = std::clamp(scalePercent, 25, 400) / 100.0;
  for (int line = 0; line < size.reflection; ++line) {
    const int opacity = std::max(0, static_cast<int>(90 - line * 2 / scale));
    const uint8_t* from = thumbnail->Row(size.square - 1 - line);
    uint8_t* to = thumbnail->Row(size.square + line);
    for (int x = 0; x < size.width; ++x) {
      // Colour bytes are copied unchanged; only the alpha byte is scaled, so a fully opaque pixel
      // starts the reflection at 90 of 255.
      std::memcpy(to + x * 4, from + x * 4, 3);
      to[x * 4 + 3] = static_cast<uint8_t>(from[x * 4 + 3] * opacity / 255);
    }
  }
  return thumbnail;
}

std::string ThumbnailFileName(const std::string& section, int scalePercent) {
  // Example: section s gives s.Thumb at 100 and s150.Thumb at 150, so each scale keeps its own
  // file.
  return section + (scalePercent == 100 ? std::string() : std::to_string(scalePercent)) + ".Thumb";
}

Expected<WallThumbnail> LoadOrMakeThumbnail(const WallTagsFile& tags,
                                            const std::string& thumbsFolder,
                                            const std::string& picturePath, int scalePercent,
                                            const PictureScaler& scaler) {
  if (auto cached = CachedThumbnail(tags, thumbsFolder, picturePath, scalePercent)) {
    return std::move(*cached);
  }
  Expected<PictureInfo> info = ProbePictureFile(picturePath);
  if (!info) return info.error();
  const ThumbnailGeometry size = ThumbnailGeometryAt(scalePercent);
  Expected<Picture> fitted = DecodeFitted(picturePath, *info, size.square, scaler);
  if (!fitted) return fitted.error();
  Expected<Picture> thumbnail = MakeReflectedThumbnail(*fitted, scalePercent);
  if (!thumbnail) return thumbnail.error();

  WallThumbnail made{std::move(*thumbnail), {}, info->width, info->height, true};
  // The colour tags are computed from the finished thumbnail, not from the full picture.
  Expected<std::string> section =
      tags.StoreTags(picturePath, ComputeColourTags(made.picture), info->width, info->height);
  // Without its section the file could not be told apart from another picture's: show the
  // thumbnail, keep nothing.
  if (!section) return made;
  made.section = *section;
  // A failed folder creation or save still returns the thumbnail, only uncached, so the next load
  // makes it again.
  if (MakeDirectories(thumbsFolder, 0700).ok()) {
    (void)SavePng(made.picture,
                  JoinPath(thumbsFolder, ThumbnailFileName(made.section, scalePercent)));
  }
  return made;
}

}  // namespace mv::config
