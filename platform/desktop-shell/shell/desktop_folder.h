#pragma once

// The desktop folder's entries as the icons that show them: one item per entry (hidden files
// left out), folders first, then by name without regard to case.
//
// A launcher (NAME.desktop of type Application) starts its program only when it is trusted, as
// on other Linux desktops: the file belongs to the user and the user may execute it, or it
// belongs to the system (root) and the user is someone else, and nobody else may change it. A file
// a browser saved into the folder is neither, so a double click on it starts nothing, whatever its
// name and icon say.

#include <string>
#include <vector>

#include "platform/base/expected.h"
#include "platform/desktop-shell/shell/mime_icons.h"

namespace mv::shell {

struct LaunchCommand {
  std::vector<std::string> arguments;  // the program first, as an absolute path
  std::string folder;                  // where it runs; empty: the shell's own folder
};

struct DesktopItem {
  std::string fileName;  // within the folder
  std::string label;
  // What to show, best first: icon names of the theme, or one absolute path of a picture.
  std::vector<std::string> icons;
  bool folder = false;
  bool launcher = false;  // a program item: a double click opens it
};

// The items of the folder; none when it does not exist or cannot be read.
std::vector<DesktopItem> ReadDesktopFolder(const std::string& folder, const MimeIcons& mime);

// The command of a launcher file, read at the moment it is opened; an error saying why it does
// not start (not trusted, no program, an Exec line that does not parse).
Expected<LaunchCommand> LauncherCommand(const std::string& path);

}  // namespace mv::shell
