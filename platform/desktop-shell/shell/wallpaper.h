#pragma once

// The desktop's wallpaper: the picture named by the user's Wallpaper setting, laid on each
// monitor in the user's WallpaperStyle (centred 1:1, tiled, stretched, fitted whole or filling
// it, see desktop_wallpaper.h) over the desktop colour, or the plain desktop colour when there
// is no picture or it cannot be read. The picture is made when the settings are announced, not
// when they are written: a value changed without the announcement shows at the next one. Every
// window that shows the bare desktop (the shell's desktop window, its slide-show windows, the icon
// list while it lies on them) paints its part of the same picture, so they meet without seams.
//
// Made and used on the shell's window thread.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/media/picture.h"
#include "platform/paint/paint.h"
#include "platform/windowing/types.h"

namespace mv::shell {

class Wallpaper {
 public:
  // Reads the setting, the desktop colour and the monitors again, and makes the picture again
  // when any of them or the picture file changed; true then. A picture that cannot be read
  // leaves the plain colour and a reason in problem().
  bool Reload();

  // Puts what the desktop shows (the picture, or the plain colour) on the root window for other
  // programs (PublishDesktopPicture). False when the display cannot take it.
  bool Publish() const;

  // Paints what lies under a window whose client area starts at originOnScreen.
  void Paint(paint::Painter& painter, POINT originOnScreen) const;

  // The virtual screen the picture covers.
  const RECT& area() const { return area_; }
  const std::string& problem() const { return problem_; }

 private:
  // What the picture is made of: the same inputs make the same picture.
  struct Inputs {
    std::string path;
    int style = 0;
    bool regular = false;
    int64_t size = 0;
    int64_t modified = 0;  // nanoseconds
    uint32_t colour = 0;
    std::vector<RECT> monitors;
    friend bool operator==(const Inputs&, const Inputs&) = default;
  };
  static Inputs CurrentInputs();

  std::optional<Inputs> inputs_;
  Picture picture_;  // the whole virtual screen, opaque; empty: the plain colour only
  RECT area_;
  uint32_t colour_ = 0xFF000000;  // 0xAARRGGBB
  std::string problem_;
};

}  // namespace mv::shell
