#include "platform/desktop-shell/shell/wallpaper.h"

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

void Wallpaper::Reload() {
  area_ = VirtualScreenRect();
  colour_ = ReadDesktopBackgroundColour();
  picture_ = Picture();
  problem_.clear();
  std::string path = ReadUserSetting(KeyPath(settings::kDesktopKeyPath), "Wallpaper", "", true);
  if (path.empty() || area_.empty()) return;
  std::vector<MonitorDescription> monitors = DescribeDisplays();
  // No monitor shows more than its own size: big photographs decode smaller at once.
  DecodeOptions options;
  for (const MonitorDescription& m : monitors) {
    options.scaleToFitWidth = std::max(options.scaleToFitWidth, m.rect.width());
    options.scaleToFitHeight = std::max(options.scaleToFitHeight, m.rect.height());
  }
  auto source = DecodePictureFile(path, options);
  auto canvas = source ? MakePicture(area_.width(), area_.height()) : Expected<Picture>(Picture());
  if (!source || !canvas) {
    problem_ = path + ": " + (source ? canvas.error() : source.error()).message;
    return;
  }
  FillPicture(*canvas, colour_);
  for (const MonitorDescription& m : monitors) {
    if (auto fitted = FitInto(*canvas, *source, m.rect, area_, colour_); !fitted) {
      problem_ = path + ": " + fitted.error().message;
      return;
    }
  }
  picture_ = std::move(*canvas);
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
