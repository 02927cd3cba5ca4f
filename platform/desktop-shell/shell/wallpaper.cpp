#include "platform/desktop-shell/shell/wallpaper.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstring>

#include "common/settings_names.h"
#include "common/store/settings_store.h"
#include "platform/desktop-shell/client/desktop_wallpaper.h"
#include "platform/windowing/displays.h"

namespace mv::shell {
namespace {

void FillPicture(Picture& picture, uint32_t argb) {
  const uint8_t pixel[4] = {static_cast<uint8_t>(argb), static_cast<uint8_t>(argb >> 8),
                            static_cast<uint8_t>(argb >> 16), 0xFF};
  for (int y = 0; y < picture.height; ++y) {
    uint8_t* row = picture.Row(y);
    for (int x = 0; x < picture.width; ++x) std::memcpy(row + x * 4, pixel, 4);
  }
}

// Copies source into target with its top-left corner at (left, top), cut to clip (a rectangle
// of target).
void Blit(Picture& target, const Picture& source, int left, int top, const RECT& clip) {
  int x0 = std::max({left, 0, static_cast<int>(clip.left)});
  int x1 = std::min({left + source.width, target.width, static_cast<int>(clip.right)});
  int y0 = std::max({top, 0, static_cast<int>(clip.top)});
  int y1 = std::min({top + source.height, target.height, static_cast<int>(clip.bottom)});
  if (x0 >= x1) return;
  for (int y = y0; y < y1; ++y) {
    std::memcpy(target.Row(y) + x0 * 4, source.Row(y - top) + (x0 - left) * 4,
                static_cast<size_t>(x1 - x0) * 4);
  }
}

// The size the picture takes on a monitor in a style that scales it.
PictureSize ScaledSize(const Picture& source, const RECT& monitor, int style) {
  int width = monitor.width(), height = monitor.height();
  if (style == kWallpaperStretch) return PictureSize{width, height};
  if (style == kWallpaperFit) return FitInside(source.width, source.height, width, height);
  // Fill: the side that needs the larger factor sets it; the other overhangs and is cut.
  int64_t across = int64_t{source.width} * height, down = int64_t{source.height} * width;
  if (across >= down) {
    return PictureSize{static_cast<int>(std::max<int64_t>(1, across / source.height)), height};
  }
  return PictureSize{width, static_cast<int>(std::max<int64_t>(1, down / source.width))};
}

// The picture laid on one monitor's rectangle of the virtual screen in the given style, never
// reaching into a neighbouring monitor.
Expected<void> LayOnto(Picture& target, const Picture& source, const RECT& monitor,
                       const RECT& area, int style) {
  RECT clip{monitor.left - area.left, monitor.top - area.top, 0, 0};
  clip.right = clip.left + monitor.width();
  clip.bottom = clip.top + monitor.height();
  if (style == kWallpaperTile) {
    for (int y = clip.top; y < clip.bottom; y += source.height) {
      for (int x = clip.left; x < clip.right; x += source.width) Blit(target, source, x, y, clip);
    }
    return {};
  }
  const Picture* laid = &source;
  Expected<Picture> scaled = Picture();
  if (style != kWallpaperCentre) {
    PictureSize size = ScaledSize(source, monitor, style);
    scaled = ScalePicture(source, size.width, size.height);
    if (!scaled) return scaled.error();
    laid = &*scaled;
  }
  Blit(target, *laid, clip.left + (monitor.width() - laid->width) / 2,
       clip.top + (monitor.height() - laid->height) / 2, clip);
  return {};
}

}  // namespace

Wallpaper::Inputs Wallpaper::CurrentInputs() {
  Inputs inputs;
  inputs.path = ReadUserSetting(KeyPath(settings::kDesktopKeyPath), "Wallpaper", "", true);
  inputs.style = DesktopWallpaperStyle();
  inputs.colour = ReadDesktopBackgroundColour();
  for (const MonitorDescription& m : DescribeDisplays()) inputs.monitors.push_back(m.rect);
  struct stat info {};
  if (!inputs.path.empty() && stat(inputs.path.c_str(), &info) == 0) {
    inputs.regular = S_ISREG(info.st_mode);
    inputs.size = info.st_size;
    inputs.modified = info.st_mtim.tv_sec * 1000000000LL + info.st_mtim.tv_nsec;
  }
  return inputs;
}

bool Wallpaper::Reload() {
  Inputs inputs = CurrentInputs();
  if (inputs_ && *inputs_ == inputs) return false;
  inputs_ = inputs;
  area_ = VirtualScreenRect();
  colour_ = inputs.colour;
  picture_ = Picture();
  problem_.clear();
  const std::string& path = inputs.path;
  if (path.empty() || area_.empty()) return true;
  // Anything but a regular file (a pipe would never end) is not read.
  if (!inputs.regular) {
    problem_ = path + ": not a picture file";
    return true;
  }
  // In fit no monitor shows more than its own size: big photographs decode smaller at once.
  // The other styles need the picture's own pixels (1:1, or scaled past the monitor's size).
  DecodeOptions options;
  for (const RECT& m : inputs.monitors) {
    if (inputs.style != kWallpaperFit) break;
    options.scaleToFitWidth = std::max(options.scaleToFitWidth, m.width());
    options.scaleToFitHeight = std::max(options.scaleToFitHeight, m.height());
  }
  auto source = DecodePictureFile(path, options);
  auto canvas = source ? MakePicture(area_.width(), area_.height()) : Expected<Picture>(Picture());
  if (!source || !canvas) {
    problem_ = path + ": " + (source ? canvas.error() : source.error()).message;
    return true;
  }
  // A picture with transparent parts shows the desktop colour through them.
  ComposeOverColour(*source, colour_);
  FillPicture(*canvas, colour_);
  for (const RECT& m : inputs.monitors) {
    if (auto laid = LayOnto(*canvas, *source, m, area_, inputs.style); !laid) {
      problem_ = path + ": " + laid.error().message;
      return true;
    }
  }
  picture_ = std::move(*canvas);
  return true;
}

bool Wallpaper::Publish() const {
  if (!picture_.empty()) {
    return PublishDesktopPicture(picture_.pixels.data(), picture_.width, picture_.height,
                                 picture_.pitch);
  }
  if (area_.empty()) return false;
  auto plain = MakePicture(area_.width(), area_.height());
  if (!plain) return false;
  FillPicture(*plain, colour_);
  return PublishDesktopPicture(plain->pixels.data(), plain->width, plain->height, plain->pitch);
}

void Wallpaper::Paint(paint::Painter& painter, POINT originOnScreen) const {
  RECT dest{area_.left - originOnScreen.x, area_.top - originOnScreen.y, 0, 0};
  dest.right = dest.left + area_.width();
  dest.bottom = dest.top + area_.height();
  RECT clip = painter.clip();
  bool covered = clip.left >= dest.left && clip.top >= dest.top && clip.right <= dest.right &&
                 clip.bottom <= dest.bottom;
  // Outside the virtual screen (a window reaching past it) the colour shows.
  if (picture_.empty() || !covered) painter.Fill(clip, paint::Color::Argb(colour_));
  if (picture_.empty()) return;
  paint::PictureView view{picture_.pixels.data(), picture_.width, picture_.height, picture_.pitch,
                          paint::PixelAlpha::kOpaque};
  (void)painter.DrawPicture(view, dest);
}

}  // namespace mv::shell
