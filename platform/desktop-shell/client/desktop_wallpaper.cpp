/*
 * Reads and writes the wallpaper path and style under the current user's Control Panel\Desktop key
 * and broadcasts the change to windows. SetDesktopWallpaper writes the path before the style, and
 * it broadcasts only after every requested write has succeeded. The readers fall back to an empty
 * path and the fit style.
 */
#include "platform/desktop-shell/client/desktop_wallpaper.h"

#include <charconv>
#include <string_view>

#include "platform/registry/hive.h"
#include "platform/windowing/windowing.h"

namespace mv {
namespace {

const KeyPath& DesktopKey() {
  // Built on first use and shared by every call.
  static const KeyPath key("Control Panel\\Desktop");
  return key;
}

// Each window gets this long to repaint; a hung one is skipped, not waited for.
constexpr UINT kBroadcastTimeoutMs = 2000;

}  // namespace

bool SetDesktopWallpaper(const std::string& path, int style, UINT flags) {
  // Checked before anything is written, so a style above 4 leaves the stored values alone;
  // negative styles pass.
  if (style > kWallpaperFill) return false;
  if (flags & SPIF_UPDATEINIFILE) {
    if (!SetValue(HiveRoot::kCurrentUser, DesktopKey(), "Wallpaper", HiveValue::Text(path)))
      return false;
    // A negative style skips this write and keeps the stored one; a failure here leaves the new
    // path already written.
    if (style >= 0 && !SetValue(HiveRoot::kCurrentUser, DesktopKey(), kWallpaperStyleValue,
                                HiveValue::Text(std::to_string(style))))
      return false;
  }
  if (flags & SPIF_SENDCHANGE) BroadcastWallpaperChange();
  return true;
}

void BroadcastWallpaperChange() {
  LRESULT ignored = 0;
  // The result is ignored: a window that hangs or times out does not make the call fail.
  SendMessageTimeout(HWND_BROADCAST, WM_SETTINGCHANGE, SPI_SETDESKWALLPAPER, 0, SMTO_ABORTIFHUNG,
                     kBroadcastTimeoutMs, &ignored);
}

std::string DesktopWallpaperPath() {
  auto value = QueryValue(HiveRoot::kCurrentUser, DesktopKey(), "Wallpaper");
  return value && value->type == ValueType::kText ? value->data : std::string();
}

int DesktopWallpaperStyle() {
  auto value = QueryValue(HiveRoot::kCurrentUser, DesktopKey(), kWallpaperStyleValue);
  int style = -1;
  if (value && value->type == ValueType::kText) {
    std::string_view text = value->data;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), style);
    // Text that does not parse to its end, such as "3x", counts as unreadable and becomes -1.
    if (error != std::errc() || end != text.data() + text.size()) style = -1;
  }
  // Any value outside 0..4, including the -1 of a missing or unreadable one, reads as
  // kWallpaperFit.
  return style >= kWallpaperCentre && style <= kWallpaperFill ? style : kWallpaperFit;
}

}  // namespace mv
