#pragma once

// Desktop entry files (NAME.desktop): what a launcher on the desktop shows and what it starts.
//
// Only the main group "[Desktop Entry]" counts, and only the keys the desktop uses. Values are
// read with the key-file escapes (\s \n \t \r \\) undone; localised keys ("Name[de]") are left
// to the plain one. Exec lines become an argument vector here, never a command for a command
// interpreter: quoting follows the desktop entry rules, the file codes (%f, %F, %u, %U) become
// the file opened, as one argument however it is spelt, other field codes are dropped, and "%%"
// is a plain '%'.

#include <string>
#include <string_view>
#include <vector>

#include "platform/base/expected.h"

namespace mv::shell {

struct DesktopEntry {
  std::string type;  // "Application", "Link", "Directory"
  std::string name;
  std::string icon;  // a theme icon name, or an absolute path to a picture
  std::string exec;
  std::string path;  // the folder the program runs in; empty: the shell's
  bool hidden = false;
};

// Entries larger than this are not desktop entries worth reading.
inline constexpr size_t kDesktopEntryLimit = 256 * 1024;

// The entry's keys; an error when the text has no "[Desktop Entry]" group.
Expected<DesktopEntry> ParseDesktopEntry(std::string_view text);

// The argument vector of an Exec value for opening file (nullptr: a launcher started without
// files, whose file codes vanish); an error for an unterminated quote, an empty command or a
// value that leaves no program.
Expected<std::vector<std::string>> SplitExec(std::string_view exec,
                                             const std::string* file = nullptr);

// The program of an argument vector as an absolute path: taken as it is when it holds a '/', else
// looked up in the folders of PATH. An error when nothing executable is found.
Expected<std::string> ResolveProgram(const std::string& program);

}  // namespace mv::shell
