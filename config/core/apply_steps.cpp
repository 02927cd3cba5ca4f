/*
 * Holds the single actions an apply is built from: taking the cross-process apply lock, telling
 * the engine's desktop window to reload or restart, checking composition, saving and restoring the
 * user's wallpaper, writing the switched-off settings, and reading a background's kind and
 * extracted parts through the package library. Engine messages use a registered window message
 * sent to the window found by class and title. Each message is skipped when there is no display or
 * no such window. SaveOldWallpaper and RestoreOldWallpaper share the OldWall setting: the first
 * records a copy there, and the second shows it.
 */
#include "config/core/apply_steps.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstring>

#include "common/control_names.h"
#include "common/settings_names.h"
#include "common/store/settings_store.h"
#include "config/core/entry.h"
#include "config/core/package_library.h"
#include "package/nuvra_control.h"
#include "platform/base/atomic_file.h"
#include "platform/base/known_folders.h"
#include "platform/base/modules.h"
#include "platform/base/paths.h"
#include "platform/base/platform_profile.h"
#include "platform/desktop-shell/client/desktop_wallpaper.h"
#include "platform/windowing/windowing.h"

namespace mv::config {
namespace names = mv::settings;
namespace notify = mv::control::notify;

const char* const kCompositionTitle = "Muravel requires the DWM to be enabled";
const char* const kCompositionText =
    "The Desktop Window Manager does not seem to be active at this time on your machine.\n\n"
    "Applying the Windows Aero theme or any Verdanis theme (if Verdanis is installed), should "
    "enable the DWM if your machine is capable of running it.";

namespace {

// Returns a null handle when there is no display, so the notifiers below then do nothing.
HWND EngineWindow() {
  if (!HasDisplay()) return HWND();
  return FindWindow(control::kDesktopWindowClass, control::kDesktopWindowTitle);
}

// Registered by name, so every process that registers the same name gets the same message number.
UINT NotifyMessage() { return RegisterWindowMessage(control::kNotifyMessage); }

// Our own pictures and the engine's snapshot: the user never chose them, so they are never
// what "the old wallpaper" means.
bool IsSystemPicture(const std::string& path) {
  // Lower-cased so that the match ignores case. A path that contains one of these names anywhere
  // also counts.
  std::string lower = path;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (const char* own : {"deskwall.bmp", "muravel.bmp", "muravel2.bmp"}) {
    if (lower.find(own) != std::string::npos) return true;
  }
  return false;
}

bool SameFile(const std::string& a, const std::string& b) {
  struct stat sa {
  }, sb{};
  // Compares device and inode. The result is false when either path cannot be stat'ed, so a
  // missing copy is never taken for the wallpaper itself.
  return stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
         sa.st_ino == sb.st_ino;
}

Expected<void> CopyFileAtomically(const std::string& source, const std::string& target) {
  // O_CLOEXEC keeps the descriptor out of processes started later.
  int in = open(source.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return ErrnoError("cannot open " + source);
  auto out = AtomicFile::Create(target);
  if (!out) {
    close(in);
    return out.error();
  }
  char buffer[1 << 16];
  for (;;) {
    ssize_t got = read(in, buffer, sizeof buffer);
    // Interrupted reads are retried. Any other read error abandons the copy before Commit.
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      close(in);
      return ErrnoError("cannot read " + source);
    }
    if (got == 0) break;
    if (auto written = out->Write(std::string_view(buffer, size_t(got))); !written) {
      close(in);
      return written;
    }
  }
  close(in);
  // Commit is reached only after the whole source has been written.
  return out->Commit();
}

}  // namespace

Expected<FileLock> TakeApplyLock(int timeoutMs) {
  // One lock file in the hive folder, shared by every process that applies.
  return FileLock::Acquire(JoinPath(HiveFolder(), "apply.lock"), timeoutMs);
}

EngineNotice NotifyEngineOfApply(bool fullReload) {
  HWND engine = EngineWindow();
  if (!engine) return EngineNotice::kNoEngine;
  const UINT message = NotifyMessage();
  // When no full reload is required, the engine is asked for its pause state. A failed or hung
  // send counts as detached and falls back to a full restart.
  if (!fullReload) {
    LRESULT state = notify::kQueryPauseDetached;
    if (!SendMessageTimeout(engine, message, notify::kQueryPause, 0, SMTO_ABORTIFHUNG,
                            kSendTimeoutMs, &state)) {
      state = notify::kQueryPauseDetached;
    }
    fullReload = state == notify::kQueryPauseDetached;
  }
  if (fullReload) {
    // Posted, so this returns without waiting for the engine.
    PostMessage(engine, message, notify::kRestart, notify::kRestartValue);
    return EngineNotice::kFullReload;
  }
  PostMessage(engine, message, notify::kReloadEffects, 0);
  // The settings-only path: an effects reload followed by the settings-changed notice.
  PostMessage(engine, message, notify::kSettingsChanged, notify::kSettingsApplied);
  return EngineNotice::kSettingsOnly;
}

void SendEngineRestart() {
  HWND engine = EngineWindow();
  if (!engine) return;
  // Unlike NotifyEngineOfApply, this waits for the engine for up to kSendTimeoutMs, so the restart
  // is taken before the caller's pause.
  LRESULT ignored = 0;
  (void)SendMessageTimeout(engine, NotifyMessage(), notify::kRestart, notify::kRestartValue,
                           SMTO_ABORTIFHUNG, kSendTimeoutMs, &ignored);
}

void TellConfigWindow() {
  if (!HasDisplay()) return;
  HWND window = FindWindow(control::kConfigWindowClass, control::kConfigWindowTitle);
  if (!window) return;
  LRESULT ignored = 0;
  (void)SendMessageTimeout(window, RegisterWindowMessage(control::kNewSkinMessage), 0, 0,
                           SMTO_ABORTIFHUNG, kSendTimeoutMs, &ignored);
}

bool CompositionMissing() {
  // Reported missing only when the probed user-interface export exists and composition is off.
  // Without the export, composition is never reported missing.
  return UserInterfaceExports("SetWindowRgnEx") && !DwmIsCompositionEnabled();
}

std::string OwnWallpaperPicture(const std::string& appFolder) {
  if (auto found = FindFileNoCase(appFolder, "Muravel.bmp")) return *found;
  return JoinPath(appFolder, "Muravel.bmp");
}

void ShowAsWallpaper(const std::string& picture) {
  (void)SetDesktopWallpaper(picture, -1, SPIF_UPDATEINIFILE | SPIF_SENDCHANGE);
}

std::string SaveOldWallpaper() {
  std::string wallpaper = DesktopWallpaperPath();
  // An empty path or one of the system's own pictures is returned as it is, and OldWall is left
  // unchanged.
  if (wallpaper.empty() || IsSystemPicture(wallpaper)) return wallpaper;
  const std::string folder = DataHome() + "/Halvorne";
  const std::string copy = JoinPath(folder, BaseName(wallpaper));
  // After the live background was switched off the wallpaper is this very copy: copying it
  // onto itself would empty it.
  if (!SameFile(wallpaper, copy)) {
    (void)MakeDirectories(folder);
    // When the copy fails, OldWall keeps its earlier value and the current path is still returned.
    if (auto copied = CopyFileAtomically(wallpaper, copy); !copied) {
      std::fprintf(stderr, "MuravelConfig.exe: the wallpaper was not kept: %s\n",
                   copied.error().message.c_str());
      return wallpaper;
    }
  }
  // Written both when a copy was just made and when the wallpaper already is that copy.
  WriteSetting(names::kOldWall, copy);
  return wallpaper;
}

void WriteSwitchedOff(bool everyMonitor) {
  WriteSetting(names::kRandomNuvra, "0");
  WriteSetting(names::kAppliedNuvra, "");
  if (everyMonitor) {
    // With everyMonitor, each numbered random setting from 0 to kMaxMonitors - 1 is cleared as
    // well.
    for (int monitor = 0; monitor < control::kMaxMonitors; ++monitor) {
      WriteSetting(std::string(names::kRandomNuvra) + std::to_string(monitor), "0");
    }
  }
  WriteSetting(names::kPlugin, "");
  WriteSettingIn(names::kVideoSample, names::kLastVideo, "");
}

void RestoreOldWallpaper() {
  std::string oldWall = ReadPathSetting(names::kProduct, names::kOldWall, "");
  // With no saved copy, the wallpaper is left as it is.
  if (!oldWall.empty()) ShowAsWallpaper(oldWall);
}

int BackgroundKind(const std::string& file, const std::string& appFolder) {
  // Pictures are recognised by their path. Anything else needs the package library.
  if (IsPicturePath(file)) return kind::kStillImage;
  const Module* library = PackageLibrary(appFolder);
  auto readHeader =
      library ? library->Entry<decltype(&GetNuvraFileHeader)>("GetNuvraFileHeader") : nullptr;
  unsigned char header[2048] = {};
  // Without the library, its entry point, or at least 16 header bytes, the kind is 0.
  if (!readHeader || readHeader(file.c_str(), header, sizeof header) < 16) return 0;
  // The kind is the 16-bit value at header bytes 14 and 15.
  int16_t kind = 0;
  std::memcpy(&kind, header + 14, sizeof kind);  // little-endian on every system we build for
  return kind;
}

void ExtractBackground(Background& background, const std::string& appFolder) {
  // The file itself with an empty r2 is the result whenever extraction is not possible or does not
  // return 1.
  background.r1 = background.file;
  background.r2.clear();
  const Module* library = PackageLibrary(appFolder);
  auto extract = library ? library->Entry<decltype(&ExtractNuvra)>("ExtractNuvra") : nullptr;
  if (!extract) return;
  // Each path buffer holds 4096 bytes, and c_str() below cuts each result at its first NUL.
  std::string first(4096, '\0'), second(4096, '\0');
  if (extract(background.file.c_str(), first.data(), first.size(), second.data(), second.size()) !=
      1) {
    return;
  }
  background.r1 = first.c_str();
  background.r2 = second.c_str();
}

}  // namespace mv::config
