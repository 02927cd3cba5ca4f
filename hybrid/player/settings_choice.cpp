/*
 * Picks the settings value the player reads from the process it runs in and the monitor it draws:
 * the configuration check comes first, then a nonzero monitor, then the screensaver test, and the
 * desktop value for monitor 0 is the last resort.
 */
#include "hybrid/player/settings_choice.h"

#include <string_view>

#include "hybrid/file/hybrid_file.h"
#include "platform/base/modules.h"

namespace mv::hybrid {

namespace {

bool InScreensaver() {
  if (IsModuleLoaded("MVScreen.exe") || IsModuleLoaded("MVScreen.scr") ||
      IsModuleLoaded("MuravelSaver.scr")) {
    return true;
  }
  const std::string program = ExecutablePath();
  // Only all-upper or all-lower case matches here: a path holding ".Scr" does not count as a
  // screensaver.
  return program.find(".SCR") != std::string::npos || program.find(".scr") != std::string::npos;
}

SettingsChoice Read(SettingsRule rule, std::string_view value_name) {
  return {rule, std::string(value_name), ReadHybridFileSetting(value_name)};
}

}  // namespace

SettingsChoice ChooseSettingsFile(int monitor) {
  if (IsModuleLoaded("MuravelConfig.exe")) {
    return Read(SettingsRule::kPreview, PreviewHybridFileValue());
  }
  if (monitor != 0) return Read(SettingsRule::kMonitor, DesktopHybridFileValue(monitor));
  if (InScreensaver()) {
    SettingsChoice choice = Read(SettingsRule::kScreensaver, ScreenSaverHybridFileValue());
    // An empty screensaver value falls back to monitor 0's desktop value, but the choice still
    // reports the screensaver rule.
    if (choice.path.empty()) choice = Read(SettingsRule::kScreensaver, DesktopHybridFileValue(0));
    return choice;
  }
  return Read(SettingsRule::kDesktop, DesktopHybridFileValue(0));
}

}  // namespace mv::hybrid
