#pragma once

// The folders the system keeps its files in. Each follows the XDG variables, so tests point
// them at temporary folders by setting XDG_DATA_HOME and friends.

#include <string>
#include <vector>

#include "platform/base/export.h"

namespace mv {

MV_EXPORT std::string HomeFolder();
MV_EXPORT std::string DataHome();       // $XDG_DATA_HOME, else ~/.local/share
MV_EXPORT std::string StateHome();      // $XDG_STATE_HOME, else ~/.local/state
MV_EXPORT std::string ConfigHome();     // $XDG_CONFIG_HOME, else ~/.config
MV_EXPORT std::string RuntimeFolder();  // $XDG_RUNTIME_DIR, else a private folder under TempFolder
MV_EXPORT std::string TempFolder();     // $TMPDIR, else /tmp

// The user's Documents, Pictures and Desktop folders (XDG user directories).
MV_EXPORT std::string DocumentsFolder();
MV_EXPORT std::string PicturesFolder();
MV_EXPORT std::string DesktopFolder();

// Where shared data is looked for, first wins: DataHome(), then $XDG_DATA_DIRS (default
// /usr/local/share:/usr/share).
MV_EXPORT std::vector<std::string> DataFolders();

// Where our files go: the local application data (snapshots, thumbnails), the extracted-data
// cache, the diagnostic log, the shared package folder and the settings hive.
MV_EXPORT std::string LocalAppDataFolder();   // $XDG_DATA_HOME/Halvorne/Muravel
MV_EXPORT std::string ExtractedDataFolder();  // $XDG_DATA_HOME/Halvorne/Nuvra
MV_EXPORT std::string LogFolder();            // $XDG_STATE_HOME/Halvorne
MV_EXPORT std::string PublicPackageFolder();  // $XDG_DATA_HOME/Halvorne/Public
MV_EXPORT std::string HiveFolder();           // $XDG_CONFIG_HOME/Halvorne/hive
// Where the private-profile files that belong to no product folder live (px.ini), per user.
MV_EXPORT std::string WindowsFolder();  // $XDG_CONFIG_HOME/Halvorne

// The system's own wallpapers and themes.
MV_EXPORT std::vector<std::string> SystemWallpaperFolders();

}  // namespace mv
