#include "engine/core/wallpaper_snapshot.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <mutex>

#include "common/control_names.h"
#include "common/settings_names.h"
#include "common/store/settings_store.h"
#include "engine/core/control_messages.h"
#include "engine/core/device_objects.h"
#include "engine/core/engine_state.h"
#include "engine/core/platform_glue.h"
#include "engine/core/seams.h"
#include "platform/base/known_folders.h"
#include "platform/base/paths.h"
#include "platform/desktop-shell/client/desktop_wallpaper.h"
#include "platform/gfx/graphics.h"
#include "platform/windowing/windowing.h"

namespace mv::engine {
namespace {

constexpr intptr_t kWallSetFrames = 3;  // full frames the still-image renderer draws again

// What the watch knows, shared by the entry thread and whichever thread pauses the loop.
struct WatchMemory {
  std::mutex lock;
  std::string lastSeen;  // the wallpaper value at attach or as the engine last set it
  // The user chose a wallpaper of their own: no snapshot may replace it before the restart.
  std::atomic<bool> givenUp{false};
};

WatchMemory& Memory() {
  static WatchMemory* memory = new WatchMemory;
  return *memory;
}

void RememberWallpaper(const std::string& value) {
  std::lock_guard guard(Memory().lock);
  Memory().lastSeen = value;
}

// Whether value is news: not the value the watch saw last. Remembers it either way.
bool ReplaceRemembered(const std::string& value) {
  std::lock_guard guard(Memory().lock);
  if (Memory().lastSeen == value) return false;
  Memory().lastSeen = value;
  return true;
}

std::string SnapshotFolder() { return JoinPath(DataHome(), "Halvorne"); }

// The shell engine and a render host of all monitors put their picture on the desktop; a host
// of one monitor, the screensaver and the configuration application's preview do not.
bool TakesSnapshotsHere(const EngineState& s) {
  if (!TakesWallpaperSnapshots(s)) return false;
  if (!s.inShell.load() && s.monitorNumber.load() != 0) return false;
  return !Memory().givenUp.load();
}

void MarkMonitorWindows(const EngineState& s) {
  for (const ScreenSlot& slot : s.slots) {
    HWND window(static_cast<uint32_t>(slot.window));
    if (window && IsWindow(window)) SetProp(window, control::kWallSetProperty, kWallSetFrames);
  }
}

// Makes the file the system wallpaper, broadcast, with the atom that marks the change as the
// engine's own while it travels.
void SetWallpaperToFile(const std::string& path) {
  MarkMonitorWindows(State());
  // Remembered before the broadcast: the watch in this process sees the change during it.
  RememberWallpaper(path);
  ATOM atom = GlobalAddAtom(control::kSettingWallpaperAtom);
  SetDesktopWallpaper(path, -1, SPIF_UPDATEINIFILE | SPIF_SENDCHANGE);
  if (atom && GlobalFindAtom(control::kSettingWallpaperAtom)) GlobalDeleteAtom(atom);
}

std::string Lowered(std::string_view text) {
  std::string lowered(text);
  std::transform(lowered.begin(), lowered.end(), lowered.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return lowered;
}

}  // namespace

std::string SnapshotFilePath() { return JoinPath(SnapshotFolder(), "deskwall.bmp"); }
std::string PauseSnapshotFilePath() { return JoinPath(SnapshotFolder(), "deskwall2.bmp"); }

bool IsOwnWallpaper(std::string_view value) {
  std::string lowered = Lowered(value);
  return lowered.find("halvorne/deskwall.bmp") != std::string::npos ||
         lowered.find("halvorne/deskwall2.bmp") != std::string::npos;
}

bool SaveSlotZeroPicture(const std::string& path) {
  gfx::Surface* backBuffer = SlotBackBuffer(0);
  if (!backBuffer) return false;  // the video case: the host of all monitors has the picture
  if (!MakeDirectories(std::string(DirName(path)))) return false;
  return gfx::Succeeded(
      gfx::SaveSurfaceToFile(path.c_str(), gfx::kImageFileBmp, backBuffer, nullptr));
}

void WriteSnapshot() {
  if (!TakesSnapshotsHere(State())) return;
  std::string path = SnapshotFilePath();
  // A failed save keeps the wallpaper as it is, rather than naming a missing or stale file.
  if (SaveSlotZeroPicture(path)) SetWallpaperToFile(path);
}

void WritePauseSnapshot() {
  if (!TakesSnapshotsHere(State())) return;
  std::string path = PauseSnapshotFilePath();
  if (!SaveSlotZeroPicture(path)) return;
  SetWallpaperToFile(path);
  // The stored value keeps naming the start snapshot, which pause snapshots never replace; the
  // desktop goes on showing this one until the next change. Without a start snapshot on disk
  // the value stays at this file, so the next log-on still finds a picture.
  std::string snapshot = SnapshotFilePath();
  if (!FileExists(snapshot)) return;
  RememberWallpaper(snapshot);
  SetDesktopWallpaper(snapshot, -1, SPIF_UPDATEINIFILE);
}

void RememberWallpaperAtAttach() {
  Memory().givenUp.store(false);
  RememberWallpaper(DesktopWallpaperPath());
}

void WatchWallpaperChange(HWND desktop) {
  if (ATOM atom = GlobalFindAtom(control::kSettingWallpaperAtom)) GlobalDeleteAtom(atom);
  std::string value = DesktopWallpaperPath();
  if (IsOwnWallpaper(value)) return;
  // A theme or colour change, or one that comes before the first snapshot, still names the
  // picture the watch saw last: that is no choice of the user's.
  if (!ReplaceRemembered(value)) return;
  if (ReadPathSetting(settings::kProduct, settings::kPlugin, "").empty()) return;
  Memory().givenUp.store(true);
  State().snapshotPending.store(false);
  SetTimer(desktop, kWallpaperWatchTimer, kWallpaperWatchDelayMs);
  WriteSetting(settings::kPlugin, "");
  WriteSetting(settings::kAppliedNuvra, "");
}

void OnWallpaperWatchTimer(HWND desktop) {
  KillTimer(desktop, kWallpaperWatchTimer);
  SendMessage(desktop, EngineMessages().notify, static_cast<WPARAM>(control::notify::kRestart),
              control::notify::kRestartValue);
}

}  // namespace mv::engine
