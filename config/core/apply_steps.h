// Steps the apply command word and the window's apply share: telling the engine and the
// configuration window, keeping the user's own wallpaper, reading and extracting packages.
#pragma once

#include <string>

#include "common/store/file_lock.h"
#include "config/core/write_out.h"

namespace mv::config {

// ---- One apply at a time -------------------------------------------------------------------

// Held while an apply writes its settings and tells the engine, by the apply command word and
// the window alike. The wait is bounded by how long an apply can take: an extraction of a large
// package, and a send to an engine that does not answer.
inline constexpr int kApplyLockTimeoutMs = 30000;
Expected<FileLock> TakeApplyLock(int timeoutMs = kApplyLockTimeoutMs);

// ---- The engine and the configuration window ----------------------------------------------

// How long a send to another program may take before it counts as unanswered.
inline constexpr int kSendTimeoutMs = 2000;

// What the engine was told after an apply.
enum class EngineNotice {
  kNoEngine,      // no engine window: it reads the settings when it starts
  kFullReload,    // restart request (100, 200)
  kSettingsOnly,  // reload effects (500, 0), then the plug-in's settings changed (101, 1)
};

// Tells the engine's desktop window that the settings changed. Unless fullReload, the engine's
// pause state is asked first (bounded): an engine that is detached, or does not answer, gets a
// restart anyway, since only an attached one can take new settings without it.
EngineNotice NotifyEngineOfApply(bool fullReload);

// Sends the engine the restart request and waits (bounded) for it to take it.
void SendEngineRestart();

// Tells an open configuration window that the current background changed (bounded).
void TellConfigWindow();

// Whether this system needs desktop composition for a live background and it is off now.
bool CompositionMissing();

// The box shown when composition is off, and the one-line form of it for windowless runs.
extern const char* const kCompositionTitle;
extern const char* const kCompositionText;

// ---- The user's own wallpaper --------------------------------------------------------------

// The picture shown as the wallpaper while a live background runs.
std::string OwnWallpaperPicture(const std::string& appFolder);

// Makes a picture the system wallpaper (values written, the change broadcast).
void ShowAsWallpaper(const std::string& picture);

// Keeps a copy of the user's wallpaper as OldWall, unless it is one of the system's own
// pictures, and returns the wallpaper's path as the settings hold it (empty for none). The copy
// goes to the local data folder under the picture's own name, written under a temporary name and
// renamed; a wallpaper that already is that copy is left as it is.
std::string SaveOldWallpaper();

// Writes the settings of "no live background": random switching off, no applied background, no
// plug-in, no video. With everyMonitor also each monitor's random switching.
void WriteSwitchedOff(bool everyMonitor);

// The user's wallpaper back, after the engine had its time to let go of the desktop.
void RestoreOldWallpaper();

// ---- Packages -----------------------------------------------------------------------------

// The content kind of a file: a picture by its name, else the package header's kind, else 0
// (read as a plain video file). The package library is loaded from appFolder by its path.
int BackgroundKind(const std::string& file, const std::string& appFolder);

// Fills r1 and r2 by extracting background.file into the extracted-data cache; a file that
// cannot be extracted stands for itself (r1 = the file, r2 empty).
void ExtractBackground(Background& background, const std::string& appFolder);

}  // namespace mv::config
