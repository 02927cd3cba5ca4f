#pragma once

// The desktop wallpaper as programs set it: the user's Wallpaper and WallpaperStyle values under
// HKCU\Control Panel\Desktop, and the setting-change broadcast after which the shell of the
// display paints the named picture again. The engine's snapshots, the package library's apply
// and the configuration application all set it through here.

#include <string>

#include "platform/base/export.h"
#include "platform/windowing/types.h"

namespace mv {

// The setting code of the broadcast (wParam of WM_SETTINGCHANGE).
inline constexpr UINT SPI_SETDESKWALLPAPER = 0x0014;
// What SetDesktopWallpaper does besides remembering the choice.
inline constexpr UINT SPIF_UPDATEINIFILE = 0x01;  // write the user's values
inline constexpr UINT SPIF_SENDCHANGE = 0x02;     // then tell every top-level window

// How the shell lays a picture on each monitor. Stored as this number in WallpaperStyle.
enum WallpaperStyle : int {
  kWallpaperCentre = 0,   // 1:1 in the middle, over the background colour
  kWallpaperTile = 1,     // 1:1 repeated from the monitor's top-left corner
  kWallpaperStretch = 2,  // to the monitor's size, shape not kept
  kWallpaperFit = 3,      // whole, keeping its shape, over the background colour
  kWallpaperFill = 4,     // covering the monitor, keeping its shape, the overhang cut
};
inline constexpr char kWallpaperStyleValue[] = "WallpaperStyle";

// Sets the wallpaper to path (empty: no picture, the background colour shows). A style of 0..4
// is written too; a negative one leaves the stored style. With SPIF_UPDATEINIFILE the values are
// written; with SPIF_SENDCHANGE, WM_SETTINGCHANGE (SPI_SETDESKWALLPAPER, 0) is then sent to every
// top-level window, each send bounded and abandoned if the receiver hangs. False, with nothing
// broadcast, when a value could not be written or the style is above 4.
MV_EXPORT bool SetDesktopWallpaper(const std::string& path, int style, UINT flags);

// Sends WM_SETTINGCHANGE (SPI_SETDESKWALLPAPER, 0) to every top-level window of the system, as
// SPIF_SENDCHANGE does, for a caller that changed what the desktop shows by other means.
MV_EXPORT void BroadcastWallpaperChange();

// The stored wallpaper path (empty when none) and style (kWallpaperFit when missing or not 0..4).
MV_EXPORT std::string DesktopWallpaperPath();
MV_EXPORT int DesktopWallpaperStyle();

}  // namespace mv
