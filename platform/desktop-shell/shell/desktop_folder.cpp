#include "platform/desktop-shell/shell/desktop_folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <optional>

#include "platform/base/paths.h"
#include "platform/base/text.h"
#include "platform/desktop-shell/shell/desktop_entry.h"

namespace mv::shell {
namespace {

constexpr std::string_view kLauncherSuffix = ".desktop";

bool IsLauncherName(std::string_view name) {
  return name.size() > kLauncherSuffix.size() && EndsWithNoCase(name, kLauncherSuffix);
}

// Icons for a file that is not a launcher: its type's, then what every desktop has.
std::vector<std::string> FileIcons(const std::string& path, std::string_view name, bool folder,
                                   const MimeIcons& mime) {
  if (folder) return {"folder", "inode-directory"};
  std::vector<std::string> icons;
  if (std::string type = mime.TypeOf(name); !type.empty()) icons = mime.IconsFor(type);
  if (access(path.c_str(), X_OK) == 0) icons.push_back("application-x-executable");
  icons.push_back("text-x-generic");
  return icons;
}

// Nothing for a launcher marked as deleted (Hidden=true).
std::optional<DesktopItem> LauncherItem(const std::string& path, const std::string& name) {
  DesktopItem item;
  item.fileName = name;
  item.label = name.substr(0, name.size() - kLauncherSuffix.size());
  auto text = ReadWholeFile(path, kDesktopEntryLimit);
  auto entry = text ? ParseDesktopEntry(*text) : Expected<DesktopEntry>(text.error());
  if (entry) {
    if (entry->hidden) return std::nullopt;
    if (!entry->name.empty()) item.label = entry->name;
    if (!entry->icon.empty()) item.icons.push_back(entry->icon);
    item.launcher = entry->type == "Application" && !entry->exec.empty();
  }
  item.icons.push_back(item.launcher ? "application-x-executable" : "text-x-generic");
  return item;
}

bool SortsBefore(const DesktopItem& a, const DesktopItem& b) {
  if (a.folder != b.folder) return a.folder;
  std::string fa = FoldCase(a.label), fb = FoldCase(b.label);
  return fa != fb ? fa < fb : a.fileName < b.fileName;
}

// Trusted: the user's own executable file, or the system's, and writable by nobody else.
Expected<void> CheckTrusted(int fd, const std::string& path) {
  struct stat info {};
  if (fstat(fd, &info) != 0) return Error{errno, "cannot read " + path};
  if (!S_ISREG(info.st_mode)) return Error{EINVAL, path + " is not a regular file"};
  if (info.st_mode & (S_IWGRP | S_IWOTH)) {
    return Error{EPERM, path + " may be changed by others: not started"};
  }
  // The system's launchers (root's) need no mark for other users; root's own do.
  bool own = info.st_uid == getuid() && (info.st_mode & S_IXUSR);
  bool system = info.st_uid == 0 && getuid() != 0;
  if (!own && !system) {
    return Error{EPERM, path + " is not marked as trusted (executable by its owner): not started"};
  }
  return {};
}

}  // namespace

std::vector<DesktopItem> ReadDesktopFolder(const std::string& folder, const MimeIcons& mime) {
  std::vector<DesktopItem> items;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
    std::string name = entry.path().filename().string();
    if (name.empty() || name.front() == '.') continue;
    std::string path = entry.path().string();
    std::error_code statError;
    bool folderEntry = std::filesystem::is_directory(entry.path(), statError);
    // Only a regular file is read: a pipe or a device named like a launcher would never end.
    bool regular = std::filesystem::is_regular_file(entry.path(), statError);
    if (regular && IsLauncherName(name)) {
      if (auto item = LauncherItem(path, name)) items.push_back(std::move(*item));
      continue;
    }
    DesktopItem item;
    item.fileName = name;
    item.label = name;
    item.folder = folderEntry;
    item.icons = FileIcons(path, name, folderEntry, mime);
    items.push_back(std::move(item));
  }
  std::sort(items.begin(), items.end(), SortsBefore);
  return items;
}

Expected<LaunchCommand> LauncherCommand(const std::string& path) {
  // One open file for the check and the read, so the file checked is the file read; opening
  // does not wait for a pipe's writer, and the check refuses anything but a regular file.
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return Error{errno, "cannot open " + path};
  auto trusted = CheckTrusted(fd, path);
  std::string text;
  char chunk[4096];
  ssize_t n = 0;
  while (trusted && text.size() <= kDesktopEntryLimit && (n = read(fd, chunk, sizeof chunk)) > 0) {
    text.append(chunk, static_cast<size_t>(n));
  }
  close(fd);
  if (!trusted) return trusted.error();
  if (n < 0 || text.size() > kDesktopEntryLimit) return Error{EINVAL, "cannot read " + path};
  auto entry = ParseDesktopEntry(text);
  if (!entry) return Error{entry.error().code, path + ": " + entry.error().message};
  if (entry->type != "Application") return Error{EINVAL, path + " starts no program"};
  auto arguments = SplitExec(entry->exec);
  if (!arguments) return Error{arguments.error().code, path + ": " + arguments.error().message};
  auto program = ResolveProgram(arguments->front());
  if (!program) return Error{program.error().code, path + ": " + program.error().message};
  arguments->front() = *program;
  std::string workFolder = entry->path;
  if (!workFolder.empty() && workFolder.front() != '/') workFolder.clear();
  return LaunchCommand{std::move(*arguments), std::move(workFolder)};
}

}  // namespace mv::shell
