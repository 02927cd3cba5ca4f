/*
 * Resolves the user's and the system's standard folders from XDG environment variables, falling
 * back to fixed places below the home folder. HomeFolder is the root of most fallbacks; DataHome,
 * StateHome and ConfigHome build on it through FromEnvironment, and the named application folders
 * append fixed subpaths to those. The user directories try their own variable, then the
 * user-dirs.dirs file under ConfigHome, then a folder named after the kind in the home folder.
 * Every call rereads the environment, so a changed variable takes effect at the next call.
 */
#include "platform/base/known_folders.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include "platform/base/paths.h"
#include "platform/base/text.h"

namespace mv {
namespace {

std::string FromEnvironment(const char* name, const std::string& fallback) {
  const char* value = std::getenv(name);
  // XDG says relative values are invalid and must be ignored.
  if (value && value[0] == '/') return value;
  return fallback;
}

// Reads XDG_<KIND>_DIR from user-dirs.dirs: lines like XDG_PICTURES_DIR="$HOME/Pictures".
std::string UserDirectory(const std::string& kind, const std::string& fallback) {
  std::string variable = "XDG_" + kind + "_DIR";
  if (const char* value = std::getenv(variable.c_str()); value && value[0] == '/') return value;
  std::ifstream file(JoinPath(ConfigHome(), "user-dirs.dirs"));
  std::string line;
  while (std::getline(file, line)) {
    std::string_view text = Trim(line);
    // A line matches only when it starts with the whole variable name followed by '=', so a longer
    // name that merely shares the prefix is skipped.
    if (text.substr(0, variable.size() + 1) != variable + "=") continue;
    text.remove_prefix(variable.size() + 1);
    if (text.size() >= 2 && text.front() == '"' && text.back() == '"') {
      text = text.substr(1, text.size() - 2);
    }
    std::string value(text);
    // Only a leading $HOME is expanded: "$HOME/Pictures" becomes the home folder followed by
    // "/Pictures", the 5 characters of "$HOME" dropped; any other form stays as written and is
    // refused below unless it starts with '/'.
    if (value.rfind("$HOME", 0) == 0) value = HomeFolder() + value.substr(5);
    if (!value.empty() && value[0] == '/') return value;
  }
  // Reached when neither the variable nor any line gives an absolute path, including when the file
  // cannot be opened, since getline then fails at once.
  return JoinPath(HomeFolder(), fallback);
}

}  // namespace

std::string HomeFolder() {
  if (const char* home = std::getenv("HOME"); home && home[0] == '/') return home;
  // When HOME is unset or relative, the password entry of the real user id supplies the folder;
  // "/" is the last resort.
  if (passwd* entry = getpwuid(getuid()); entry && entry->pw_dir) return entry->pw_dir;
  return "/";
}

std::string DataHome() { return FromEnvironment("XDG_DATA_HOME", HomeFolder() + "/.local/share"); }
std::string StateHome() {
  return FromEnvironment("XDG_STATE_HOME", HomeFolder() + "/.local/state");
}
std::string ConfigHome() { return FromEnvironment("XDG_CONFIG_HOME", HomeFolder() + "/.config"); }
std::string TempFolder() { return FromEnvironment("TMPDIR", "/tmp"); }

std::string RuntimeFolder() {
  // The fallback is named with the numeric user id, so each user gets a distinct folder under
  // TempFolder; it is only named here, not created.
  std::string fallback = JoinPath(TempFolder(), "muravel-runtime-" + std::to_string(getuid()));
  return FromEnvironment("XDG_RUNTIME_DIR", fallback);
}

std::string DocumentsFolder() { return UserDirectory("DOCUMENTS", "Documents"); }
std::string PicturesFolder() { return UserDirectory("PICTURES", "Pictures"); }
std::string DesktopFolder() { return UserDirectory("DESKTOP", "Desktop"); }

std::vector<std::string> DataFolders() {
  std::vector<std::string> folders{DataHome()};
  const char* dirs = std::getenv("XDG_DATA_DIRS");
  // An unset or empty XDG_DATA_DIRS uses the default list; SearchFolders drops relative entries,
  // and DataHome always stays first.
  for (std::string& folder : SearchFolders(dirs && *dirs ? dirs : "/usr/local/share:/usr/share")) {
    folders.push_back(std::move(folder));
  }
  return folders;
}

std::string LocalAppDataFolder() { return DataHome() + "/Halvorne/Muravel"; }
std::string ExtractedDataFolder() { return DataHome() + "/Halvorne/Nuvra"; }
std::string LogFolder() { return StateHome() + "/Halvorne"; }
std::string PublicPackageFolder() { return DataHome() + "/Halvorne/Public"; }
std::string HiveFolder() { return ConfigHome() + "/Halvorne/hive"; }
std::string WindowsFolder() { return ConfigHome() + "/Halvorne"; }

std::vector<std::string> SystemWallpaperFolders() {
  return {"/usr/share/backgrounds", "/usr/share/wallpapers"};
}

}  // namespace mv
