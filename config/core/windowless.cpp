// The command words that do one job without a window and end. They may block (the switch-off
// waits for the engine to let go of the desktop): nobody is looking at a window meanwhile.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <thread>

#include "common/control_names.h"
#include "common/settings_names.h"
#include "common/store/settings_store.h"
#include "config/core/apply_steps.h"
#include "config/core/command_line.h"
#include "config/core/entry.h"
#include "config/core/registration.h"
#include "config/core/startup.h"
#include "platform/base/known_folders.h"
#include "platform/base/paths.h"
#include "platform/base/process.h"
#include "platform/windowing/windowing.h"

namespace mv::config {
namespace names = mv::settings;
namespace {

// How long the engine gets to restart without its plug-in before the old wallpaper returns.
constexpr auto kEngineLetGo = std::chrono::milliseconds(3000);
constexpr int kHelperWaitMs = 2000;  // the repair helper INSTALL2 starts
constexpr UINT kCloseTimeoutMs = 5000;

int Fail(const std::string& reason) {
  std::fprintf(stderr, "MuravelConfig.exe: %s\n", reason.c_str());
  return 1;
}

std::string Program(const std::string& appFolder, const char* name) {
  if (auto found = FindFileNoCase(appFolder, name)) return *found;
  return JoinPath(appFolder, name);
}

int Report(const Expected<void>& result, const char* what) {
  return result ? 0 : Fail(std::string(what) + ": " + result.error().message);
}

// ---- Registration ----

int Install(const std::string& appFolder) {
  (void)MakeDirectories(LocalAppDataFolder());
  (void)MakeDirectories(ExtractedDataFolder());
  int status = Report(RegisterPackageType(appFolder), "registering the package type");
  return Report(RegisterDesktopMenu(appFolder), "registering the desktop menu") | status;
}

int Install2(const std::string& appFolder) {
  int status = Report(RegisterPackageType(appFolder), "registering the package type");
  std::string helper = Program(appFolder, "MVFix.exe");
  if (!FileExists(helper)) return status;
  auto started = StartProcess(helper, {"INJECT"});
  if (!started) return Fail("cannot start " + helper + ": " + started.error().message);
  (void)WaitProcess(*started, kHelperWaitMs);  // reaps it when it ends in time
  return status;
}

// ---- Switching off ----

int SwitchOff() {
  if (ReadPathSetting(names::kProduct, names::kPlugin, "").empty()) return 0;
  {
    auto lock = TakeApplyLock();
    if (!lock) return Fail(lock.error().message);
    WriteSwitchedOff(true);
  }
  SendEngineRestart();
  std::this_thread::sleep_for(kEngineLetGo);
  RestoreOldWallpaper();
  TellConfigWindow();
  return 0;
}

int Uninstall() {
  int status = Report(RemoveRegistration(), "removing the registration");
  return SwitchOff() | status;
}

// ---- Applying the handed-over background ----

// Takes the background the opener or the random switcher handed over, and the switcher's wish
// to stay on, in one step under their lock, so a hand-over never pairs one writer's file with
// another's flag. A flag left behind by a hand-over that never arrived is consumed too, so it
// cannot keep random switching on for a later apply of the user's.
std::optional<std::string> TakeHandOver() {
  auto lock = HandOverLock();
  if (!lock) {
    Fail(lock.error().message);
    return std::nullopt;
  }
  std::string file = ReadPathSetting(names::kProduct, names::kNuvraToApply, "");
  std::string keepRandom = ReadSetting(names::kProduct, names::kNoDisableRand, "");
  if (!file.empty() || (!keepRandom.empty() && keepRandom != "0")) {
    WriteSetting(names::kNoDisableRand, "0");
  }
  if (file.empty()) {
    Fail("nothing to apply: NuvraToApply is empty");
    return std::nullopt;
  }
  WriteSetting(names::kNuvraToApply, "");
  if (!FileExists(file)) {
    Fail("nothing to apply: " + file + " does not exist");
    return std::nullopt;
  }
  if (keepRandom != "1") WriteSetting(names::kRandomNuvra, "0");
  return file;
}

void WriteBackground(const std::string& file, const std::string& appFolder) {
  if (ReadPathSetting(names::kProduct, names::kPlugin, "").empty()) {
    (void)SaveOldWallpaper();
    ShowAsWallpaper(OwnWallpaperPicture(appFolder));
  }
  Background background{BackgroundKind(file, appFolder), file, file, ""};
  WriteSetting(names::kAppliedNuvra, file);
  // A picture is its own plug-in: nothing to extract, and no reason to load the package library.
  if (background.kind != kind::kStillImage) ExtractBackground(background, appFolder);
  PreviousPlugin old = ReadPreviousPlugin();
  KindSettings settings = SettingsForKind(background, appFolder);
  WriteKindSettings(settings, WriteOutNames::ForMonitor(0));
  bool fullReload =
      ReadSettingInt(names::kMultiMon, 0) != 0 || !SamePlugin(background.kind, settings, old);
  NotifyEngineOfApply(fullReload);
}

int ApplyNuvra(const std::string& appFolder) {
  if (CompositionMissing())
    return Fail(std::string(kCompositionTitle) + ": desktop composition is off");
  auto lock = TakeApplyLock();
  if (!lock) return Fail(lock.error().message);
  std::optional<std::string> file = TakeHandOver();
  if (!file) return 1;
  WriteBackground(*file, appFolder);
  TellConfigWindow();
  return 0;
}

// ---- The rest ----

int Fix(const std::string& appFolder) {
  std::string launcher = Program(appFolder, "muravellauncher.exe");
  auto started = StartProcess(launcher, {});
  return started ? 0 : Fail("cannot start " + launcher + ": " + started.error().message);
}

int Close() {
  if (!HasDisplay()) return 0;
  HWND window = FindWindow(control::kConfigWindowClass, control::kConfigWindowTitle);
  if (!window) return 0;
  LRESULT ignored = 0;
  (void)SendMessageTimeout(window, WM_CLOSE, 0, 0, SMTO_ABORTIFHUNG, kCloseTimeoutMs, &ignored);
  return 0;
}

}  // namespace

int RunWindowlessWord(Word word, const std::string& appFolder) {
  CreateStartupFolders();
  switch (word) {
    case Word::kInstall:
      return Install(appFolder);
    case Word::kInstall2:
      return Install2(appFolder);
    case Word::kUninstall:
      return Uninstall();
    case Word::kOff:
      return SwitchOff();
    case Word::kApplyNuvra:
      return ApplyNuvra(appFolder);
    case Word::kFix:
      return Fix(appFolder);
    case Word::kClose:
      return Close();
    case Word::kFixDwm2:
    case Word::kFixDwm:
    case Word::kFixTheme:
    case Word::kInstall3:
    case Word::kNone:
      return 0;
  }
  return 0;
}

}  // namespace mv::config
