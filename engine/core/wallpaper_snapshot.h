#pragma once

// The still wallpaper: the engine saves what monitor slot 0 shows as a bitmap and makes the
// shell use it as the system wallpaper, so the plain desktop (at log-on, while the engine is
// paused) shows the current background standing still. The other way round, the shell engine
// watches the wallpaper setting, and a picture the user chooses elsewhere switches the moving
// background off.
//
// The snapshot and pause snapshot themselves are WriteSnapshot and WritePauseSnapshot (seams.h).

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/windowing/types.h"

namespace mv::engine {

// The desktop window's timer that restarts the engine after the user chose another wallpaper.
inline constexpr uintptr_t kWallpaperWatchTimer = 534534;
inline constexpr UINT kWallpaperWatchDelayMs = 2000;

// $XDG_DATA_HOME/Halvorne/deskwall.bmp, the snapshot, and deskwall2.bmp, the pause snapshot.
std::string SnapshotFilePath();
std::string PauseSnapshotFilePath();

// Whether a wallpaper value names one of the two files: "halvorne/deskwall.bmp" or
// "halvorne/deskwall2.bmp" anywhere in it, whatever the case.
bool IsOwnWallpaper(std::string_view value);

// Saves slot 0's back buffer as an uncompressed bitmap at path, creating its folder. The file is
// replaced in one step; false (the previous file left as it was) when there is no back buffer or
// the folder or the file cannot be written.
bool SaveSlotZeroPicture(const std::string& path);

// The shell engine's wallpaper watch. Remembers the wallpaper value as the engine attaches: only
// a value that differs from the one last seen (at attach or set by the engine) is the user's
// choice, so a broadcast that still names the user's previous picture switches nothing off.
void RememberWallpaperAtAttach();
// WM_SETTINGCHANGE and WM_DWMCOLORIZATIONCOLORCHANGED at the attached desktop window. A choice of
// the user's empties Plugin and AppliedNuvra and arms kWallpaperWatchTimer.
void WatchWallpaperChange(HWND desktop);
// kWallpaperWatchTimer: the restart that then finds no renderer and detaches.
void OnWallpaperWatchTimer(HWND desktop);

}  // namespace mv::engine
