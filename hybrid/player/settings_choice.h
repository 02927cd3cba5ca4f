#pragma once

// Which settings file the player shows: it depends on the process it runs in and the monitor
// it renders.
//
//   1. In the configuration application (MuravelConfig.exe loaded): HybridPreviewFile.
//   2. For a single monitor n (told through the monitor-number query): HybridFile<n>.
//   3. In a screensaver (MVScreen.exe, MVScreen.scr or MuravelSaver.scr loaded, or ".scr" or
//      ".SCR" in the program's path): ScreenSaverHybridFile, or HybridFile when that is empty.
//   4. Otherwise: HybridFile.
//
// Module names compare without regard to case. A missing value gives an empty path.

#include <string>

namespace mv::hybrid {

enum class SettingsRule { kPreview, kMonitor, kScreensaver, kDesktop };

struct SettingsChoice {
  SettingsRule rule = SettingsRule::kDesktop;
  std::string value_name;  // the value the path was read from
  std::string path;
};

SettingsChoice ChooseSettingsFile(int monitor);

}  // namespace mv::hybrid
