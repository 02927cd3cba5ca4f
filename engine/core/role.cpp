#include "engine/core/role.h"

#include "common/settings_names.h"
#include "common/store/settings_store.h"
#include "engine/core/engine_start.h"
#include "engine/core/entry_thread.h"
#include "engine/core/plugin_host.h"
#include "engine/core/random_switcher.h"
#include "engine/core/render_loop.h"
#include "engine/core/seams.h"
#include "platform/base/modules.h"
#include "platform/base/platform_profile.h"

namespace mv::engine {
namespace {

// Longer than a restart's own bounded waits (the 5-second stop of the render loop).
constexpr uint32_t kEntryThreadStopMs = 10000;

}  // namespace

Role DecideRole() {
  if (IsModuleLoaded("MuravelConfig.exe")) return Role::kConfiguration;
  // A render host is checked first, but a saver's module or path makes the engine a screensaver.
  bool saver = IsModuleLoaded("MVScreen.exe") || IsModuleLoaded("MVScreen.scr") ||
               IsModuleLoaded("MuravelSaver.scr") ||
               ExecutablePath().find(".SCR") != std::string::npos;
  if (IsModuleLoaded("EXPLORER.EXE")) return Role::kShell;
  if (saver) return Role::kScreensaver;
  if (IsModuleLoaded("MVHost.exe")) return Role::kRenderHost;
  return Role::kPlain;
}

void ApplyRoleAtLoad() {
  EngineState& s = State();
  s.engineFolder = ModuleFolderOf(reinterpret_cast<const void*>(&ApplyRoleAtLoad));
  s.inShell.store(false);
  Role role = DecideRole();
  s.role = role;
  if (role == Role::kConfiguration) return;
  if (role == Role::kRenderHost || role == Role::kScreensaver) s.hostAllowed.store(true);
  if (role == Role::kScreensaver) s.screensaver.store(true);
  if (role == Role::kShell) {
    s.inShell.store(true);
    if (!CurrentPlatformProfile().safeMode) {
      StartShellEntryThread();
      StartRandomBackgroundThread();
    }
  }
}

void ShutdownEngineNow() {
  EngineState& s = State();
  s.keepRunning.store(false);
  StopRandomBackgroundThread();
  StopRenderLoop();
  if (s.inShell.load()) {
    mv::WriteSetting(mv::settings::kWasloading, "0");
    ShellProcessDetach();
  }
  bool entryEnded = StopEntryThread(kEntryThreadStopMs);
  // A restart the entry thread finished meanwhile may have started the loop again.
  StopRenderLoop();
  if (entryEnded) {
    FreeRendererAndReleaseDevice();
  } else {
    // The entry thread may still be inside the renderer or using the device: keep both.
    AbandonCurrentPluginLibrary();
  }
  ShutdownPluginHost();
}

}  // namespace mv::engine
