// The wallpaper list's thumbnails: the picture fitted into a square with a fading reflection
// below it, cached as PNG files beside the tags file so each is made once.
//
// The area the picture does not cover is transparent (not a key colour), so the list draws it
// over any background and the colour tags see only the picture. No Qt here: the thumbnail
// workers run it.
#pragma once

#include <functional>
#include <string>

#include "config/pages/wall_tags.h"
#include "platform/base/expected.h"
#include "platform/media/picture.h"

namespace mv::config {

// At 100 percent: a 130 x 130 square for the picture and 45 lines of reflection below it.
struct ThumbnailGeometry {
  int width = 130;
  int height = 175;
  int square = 130;
  int reflection = 45;
};
ThumbnailGeometry ThumbnailGeometryAt(int scalePercent);

// Resamples a picture to exactly width x height. Null means the picture is decoded straight at
// its fitted size (the codec's reduced-resolution decode plus a smooth scale).
using PictureScaler = std::function<Expected<Picture>(const Picture&, int width, int height)>;

// The thumbnail of a picture: fitted into the square keeping its proportions (a picture at least
// as tall as wide centred at the top, a wider one across the full width resting on the square's
// bottom), then each reflection line a copy of the line as far above the bottom edge, its
// opacity falling from 90 by 2 / scale per line.
Expected<Picture> MakeReflectedThumbnail(const Picture& fitted, int scalePercent);

// The cached thumbnail's file for a picture whose section is `section`.
std::string ThumbnailFileName(const std::string& section, int scalePercent);

struct WallThumbnail {
  Picture picture;
  std::string section;
  int width = 0;  // the picture's own size, as stored in its section
  int height = 0;
  bool made = false;  // false: it came from the cache
};

// The picture's thumbnail: the cached file when it belongs to this picture and is not older
// than it; otherwise made, its tags and size stored (one edit of the picture's section) and the
// file written under a temporary name and renamed (a link planted at the name is replaced).
Expected<WallThumbnail> LoadOrMakeThumbnail(const WallTagsFile& tags,
                                            const std::string& thumbsFolder,
                                            const std::string& picturePath, int scalePercent,
                                            const PictureScaler& scaler = nullptr);

}  // namespace mv::config
