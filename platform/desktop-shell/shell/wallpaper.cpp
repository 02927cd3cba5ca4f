#include "platform/desktop-shell/shell/wallpaper.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstring>

#include "common/settings_names.h"
#include "common/store/settings_store.h"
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

// Copies source into target with its top-left corner at (left, top), cut to the target.
void Blit(Picture& target, const Picture& source, int left, int top) {
  int x0 = std::max(left, 0), x1 = std::min(left + source.width, target.width);
  int y0 = std::max(top, 0), y1 = std::min(top + source.height, target.height);
  if (x0 >= x1) return;
  for (int y = y0; y < y1; ++y) {
    std::memcpy(target.Row(y) + x0 * 4, source.Row(y - top) + (x0 - left) * 4,
                static_cast<size_t>(x1 - x0) * 4);
  }
}

// The picture fitted into one monitor's rectangle of the virtual screen.
Expected<void> FitInto(Picture& target, const Picture& source, const RECT& monitor,
                       const RECT& area, uint32_t colour) {
  PictureSize fit = FitInside(source.width, source.height, monitor.width(), monitor.height());
  auto scaled = ScalePicture(source, fit.width, fit.height);
  if (!scaled) return scaled.error();
  // A picture with transparent parts shows the desktop colour through them.
  ComposeOverColour(*scaled, colour);
  Blit(target, *scaled, monitor.left - area.left + (monitor.width() - fit.width) / 2,
       monitor.top - area.top + (monitor.height() - fit.height) / 2);
  return {};
}

}  // namespace

Wallpaper::Inputs Wallpaper::CurrentInputs() {
  Inputs inputs;
  inputs.path = ReadUserSetting(KeyPath(settings::kDesktopKeyPath), "Wallpaper", "", true);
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
  // No monitor shows more than its own size: big photographs decode smaller at once.
  DecodeOptions options;
  for (const RECT& m : inputs.monitors) {
    options.scaleToFitWidth = std::max(options.scaleToFitWidth, m.width());
    options.scaleToFitHeight = std::max(options.scaleToFitHeight, m.height());
  }
  auto source = DecodePictureFile(path, options);
  auto canvas = source ? MakePicture(area_.width(), area_.height()) : Expected<Picture>(Picture());
  if (!source || !canvas) {
    problem_ = path + ": " + (source ? canvas.error() : source.error()).message;
    return true;
  }
  FillPicture(*canvas, colour_);
  for (const RECT& m : inputs.monitors) {
    if (auto fitted = FitInto(*canvas, *source, m, area_, colour_); !fitted) {
      problem_ = path + ": " + fitted.error().message;
      return true;
    }
  }
  picture_ = std::move(*canvas);
  return true;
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
