#include "config/pages/extracted_cache.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <set>
#include <string_view>

#include "common/settings_names.h"
#include "common/store/settings_store.h"
#include "platform/base/paths.h"

namespace mv::config {
namespace {

namespace names = settings;

std::string Canonical(const std::string& path) {
  if (path.empty()) return {};
  char resolved[PATH_MAX];
  return realpath(path.c_str(), resolved) ? std::string(resolved) : std::string();
}

class CacheClearer {
 public:
  explicit CacheClearer(std::set<std::string> keep) : keep_(std::move(keep)) {}

  // Empties the opened folder `fd` (at `path`); takes ownership of fd.
  void ClearFolder(int fd, const std::string& path) {
    DIR* dir = fdopendir(fd);
    if (!dir) {
      close(fd);
      return;
    }
    while (dirent* entry = readdir(dir)) {
      std::string_view name = entry->d_name;
      if (name == "." || name == "..") continue;
      ClearEntry(dirfd(dir), JoinPath(path, name), entry->d_name);
    }
    closedir(dir);
  }

 private:
  void ClearEntry(int parent, const std::string& path, const char* name) {
    struct stat info {};
    if (fstatat(parent, name, &info, AT_SYMLINK_NOFOLLOW) != 0) return;
    if (!S_ISDIR(info.st_mode)) {
      // Files, and links to anything: the entry itself goes, never what a link names.
      unlinkat(parent, name, 0);
      return;
    }
    if (keep_.count(path)) return;
    // O_NOFOLLOW: a folder swapped for a link after the check above is refused, not entered.
    int child = openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (child < 0) return;
    ClearFolder(child, path);
    // Fails while a kept folder is inside, which is what keeps the way to it.
    unlinkat(parent, name, AT_REMOVEDIR);
  }

  std::set<std::string> keep_;
};

void AddFolderOf(std::vector<std::string>& folders, const std::string& path) {
  if (!path.empty()) folders.emplace_back(DirName(path));
}

}  // namespace

std::vector<std::string> ExtractedFoldersInUse() {
  std::vector<std::string> folders;
  auto product = [](std::string_view name) { return ReadPathSetting(names::kProduct, name, ""); };
  auto video = [](std::string_view name) { return ReadPathSetting(names::kVideoSample, name, ""); };
  for (int monitor = 0; monitor <= 16; ++monitor) {
    AddFolderOf(folders, product(names::MonitorValueName(names::kPlugin, monitor)));
    AddFolderOf(folders, product(names::MonitorValueName(names::kHybridFile, monitor)));
    AddFolderOf(folders, video(names::MonitorValueName(names::kLastVideo, monitor)));
  }
  AddFolderOf(folders, product(names::kScreensaverPlugin));
  AddFolderOf(folders, product(names::kScreenSaverHybridFile));
  AddFolderOf(folders, video(names::kScreenSaverLastVideo));
  AddFolderOf(folders, product(names::kPreviewedPlugin));
  AddFolderOf(folders, product(names::kHybridPreviewFile));
  AddFolderOf(folders, video(names::kPreviewVideo));
  return folders;
}

void ClearExtractedData(const std::string& root, const std::vector<std::string>& keep) {
  std::string canonicalRoot = Canonical(root);
  if (canonicalRoot.empty() || canonicalRoot == "/") return;
  std::set<std::string> kept;
  for (const std::string& folder : keep) {
    std::string canonical = Canonical(folder);
    if (canonical == canonicalRoot) return;  // playing from the root itself: nothing may go
    if (!canonical.empty()) kept.insert(canonical);
  }
  int fd = open(canonicalRoot.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return;
  CacheClearer(std::move(kept)).ClearFolder(fd, canonicalRoot);
}

}  // namespace mv::config
