#include "platform/paint/cairo/sources.h"

#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "platform/paint/icon_theme.h"

namespace mv::paint::cairo {
namespace {

constexpr int kMaxSide = 16384;
// Icons in themes go up to 512 pixels; a larger file in an icon folder is not an icon.
constexpr int kMaxIconSide = 1024;
// A desktop shows a few dozen icons at one or two sizes; past this the caches start over.
constexpr size_t kCacheLimit = 256;

Error BadView(const std::string& why) { return Error{kPaintBadArgument, "picture view: " + why}; }

Expected<void> CheckView(const PictureView& view) {
  if (!view.pixels) return BadView("no pixels");
  if (view.width < 1 || view.height < 1 || view.width > kMaxSide || view.height > kMaxSide)
    return BadView(std::to_string(view.width) + "x" + std::to_string(view.height) +
                   " is not a picture size");
  if (view.pitch < view.width * 4)
    return BadView("a pitch of " + std::to_string(view.pitch) + " is shorter than a row");
  return {};
}

void Premultiply(const PictureView& view, uint8_t* out, int stride) {
  for (int y = 0; y < view.height; ++y) {
    const uint8_t* in = view.pixels + static_cast<size_t>(y) * view.pitch;
    uint8_t* row = out + static_cast<size_t>(y) * stride;
    for (int x = 0; x < view.width * 4; x += 4) {
      const unsigned a = in[x + 3];
      for (int c = 0; c < 3; ++c) row[x + c] = static_cast<uint8_t>((in[x + c] * a + 127) / 255);
      row[x + 3] = static_cast<uint8_t>(a);
    }
  }
}

Error SurfaceError(cairo_surface_t* surface) {
  return Error{kPaintFailed, std::string("picture surface: ") +
                                 cairo_status_to_string(cairo_surface_status(surface))};
}

}  // namespace

Expected<PictureSource> PictureSource::Of(const PictureView& view) {
  if (auto checked = CheckView(view); !checked) return checked.error();
  PictureSource source;
  const bool opaque = view.alpha == PixelAlpha::kOpaque;
  const cairo_format_t format = opaque ? CAIRO_FORMAT_RGB24 : CAIRO_FORMAT_ARGB32;
  // Cairo reads rows of whole 32-bit pixels; any other pitch, or straight alpha, needs a copy.
  if (view.alpha == PixelAlpha::kStraight || view.pitch % 4 != 0) {
    const int stride = view.width * 4;
    source.copy_.resize(static_cast<size_t>(stride) * view.height);
    if (view.alpha == PixelAlpha::kStraight) {
      Premultiply(view, source.copy_.data(), stride);
    } else {
      for (int y = 0; y < view.height; ++y)
        std::memcpy(source.copy_.data() + static_cast<size_t>(y) * stride,
                    view.pixels + static_cast<size_t>(y) * view.pitch, stride);
    }
    source.surface_.reset(cairo_image_surface_create_for_data(source.copy_.data(), format,
                                                              view.width, view.height, stride));
  } else {
    // Cairo never writes to a surface that is only ever a source.
    source.surface_.reset(cairo_image_surface_create_for_data(
        const_cast<uint8_t*>(view.pixels), format, view.width, view.height, view.pitch));
  }
  if (cairo_surface_status(source.surface_.get()) != CAIRO_STATUS_SUCCESS)
    return SurfaceError(source.surface_.get());
  return source;
}

PictureSource::~PictureSource() {
  // Cairo may still hold a reference (a copy it made for the display server); finishing drops
  // everything that points into pixels that are about to go.
  if (surface_) cairo_surface_finish(surface_.get());
}

namespace {

struct IconCache {
  std::mutex mutex;
  std::optional<IconTheme> theme;  // read on first use
  std::map<std::pair<std::string, int>, std::string> paths;
  std::map<std::string, std::shared_ptr<const Picture>> pictures;
};

IconCache& Icons() {
  static IconCache* cache = new IconCache;  // painting may go on while the process exits
  return *cache;
}

Expected<std::string> FindIconPath(IconCache& cache, std::string_view name, int size) {
  std::lock_guard lock(cache.mutex);
  if (!cache.theme) cache.theme = IconTheme::Load(kIconThemeName);
  auto key = std::make_pair(std::string(name), size);
  if (auto it = cache.paths.find(key); it != cache.paths.end()) return it->second;
  auto path = cache.theme->Find(name, size);
  if (!path) return path.error();
  if (cache.paths.size() >= kCacheLimit) cache.paths.clear();
  cache.paths.emplace(std::move(key), *path);
  return path;
}

}  // namespace

Expected<std::shared_ptr<const Picture>> LoadIcon(std::string_view name, int size) {
  IconCache& cache = Icons();
  auto path = FindIconPath(cache, name, size);
  if (!path) return path.error();
  {
    std::lock_guard lock(cache.mutex);
    if (auto it = cache.pictures.find(*path); it != cache.pictures.end()) return it->second;
  }
  DecodeOptions options;
  options.maxWidth = options.maxHeight = kMaxIconSide;
  auto picture = DecodePictureFile(*path, options);
  if (!picture)
    return Error{kPaintIconUnreadable, "icon " + *path + ": " + picture.error().message};
  auto shared = std::make_shared<const Picture>(std::move(*picture));
  std::lock_guard lock(cache.mutex);
  if (cache.pictures.size() >= kCacheLimit) cache.pictures.clear();
  cache.pictures.emplace(*path, shared);
  return shared;
}

}  // namespace mv::paint::cairo
