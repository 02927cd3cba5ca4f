/*
 * Splits, joins and checks POSIX paths and runs small file-system queries. JoinPath is the
 * building block most other functions use; PlainRelativePath validates a name from outside, and
 * JoinInside extends a base with it one component at a time, refusing at the first existing
 * symbolic link. The remaining functions wrap stat, mkdir, opendir and read, reporting failures
 * through Expected with an errno code.
 */
#include "platform/base/paths.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/base/text.h"

namespace mv {

std::string ToSlashes(std::string_view path) {
  std::string out(path);
  for (char& c : out) {
    if (c == '\\') c = '/';
  }
  return out;
}

std::string_view BaseName(std::string_view path) {
  size_t slash = path.find_last_of('/');
  // A path with no slash is returned whole; a trailing slash gives an empty name.
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

std::string_view DirName(std::string_view path) {
  size_t slash = path.find_last_of('/');
  if (slash == std::string_view::npos) return {};
  // A slash at position 0 keeps the root: "/etc" gives "/", while "a/b" gives "a".
  return slash == 0 ? path.substr(0, 1) : path.substr(0, slash);
}

std::string JoinPath(std::string_view folder, std::string_view name) {
  std::string out(folder);
  while (out.size() > 1 && out.back() == '/') out.pop_back();
  size_t skip = 0;
  while (skip < name.size() && name[skip] == '/') ++skip;
  // An empty folder adds no separator, so the name comes back without a leading slash.
  if (!out.empty() && out.back() != '/') out += '/';
  out += name.substr(skip);
  return out;
}

std::vector<std::string> SearchFolders(std::string_view list) {
  std::vector<std::string> folders;
  while (!list.empty()) {
    size_t colon = list.find(':');
    std::string_view folder = list.substr(0, colon);
    // With no colon left the rest is taken whole; "a::/b" yields the parts "a", "" and "/b", of
    // which only "/b" is kept.
    list.remove_prefix(colon == std::string_view::npos ? list.size() : colon + 1);
    if (!folder.empty() && folder.front() == '/') folders.emplace_back(folder);
  }
  return folders;
}

Expected<std::string> PlainRelativePath(std::string_view name) {
  std::string path = ToSlashes(name);
  if (path.empty()) return Error{EINVAL, "empty name"};
  if (path.find('\0') != std::string::npos) return Error{EINVAL, "name holds a NUL byte"};
  if (path.front() == '/') return Error{EINVAL, "absolute name: " + path};
  // A colon as second character is refused, so "C:\x", turned into "C:/x" above, cannot pass as
  // relative.
  if (path.size() >= 2 && path[1] == ':') return Error{EINVAL, "drive-letter name: " + path};
  size_t start = 0;
  // Using <= also checks the part after a trailing slash: "a/" ends in an empty part and is
  // refused, as are "a//b" and "a/./b".
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    std::string_view part(path.data() + start, end - start);
    if (part.empty() || part == "." || part == "..") {
      return Error{EINVAL, "name leaves its folder or has an empty part: " + path};
    }
    start = end + 1;
  }
  return path;
}

Expected<std::string> JoinInside(std::string_view base, std::string_view name) {
  auto relative = PlainRelativePath(name);
  if (!relative) return relative.error();
  std::string path(base);
  size_t start = 0;
  const std::string& rel = *relative;
  while (start < rel.size()) {
    size_t end = rel.find('/', start);
    if (end == std::string::npos) end = rel.size();
    path = JoinPath(path, std::string_view(rel).substr(start, end - start));
    struct stat info {};
    // lstat does not follow the link, so a link is seen as one; components that do not exist pass
    // the check.
    if (lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode)) {
      return Error{ELOOP, "link in path: " + path};
    }
    start = end + 1;
  }
  return path;
}

std::optional<std::string> FindFileNoCase(std::string_view folder, std::string_view name) {
  std::string exact = JoinPath(folder, name);
  // The exact spelling is tried first, so a file spelled as asked needs no folder scan.
  if (access(exact.c_str(), F_OK) == 0) return exact;
  DIR* dir = opendir(std::string(folder).c_str());
  if (!dir) return std::nullopt;
  std::optional<std::string> found;
  std::string wanted = FoldCase(name);
  while (dirent* entry = readdir(dir)) {
    // The first case-folded match in directory order wins; entries are compared in the order
    // readdir returns them.
    if (FoldCase(entry->d_name) == wanted) {
      found = JoinPath(folder, entry->d_name);
      break;
    }
  }
  closedir(dir);
  return found;
}

bool FileExists(const std::string& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

bool DirectoryExists(const std::string& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

Expected<void> MakeDirectories(const std::string& path, unsigned mode) {
  if (path.empty() || DirectoryExists(path)) return {};
  std::string parent(DirName(path));
  // The parent != path check ends the recursion at "/", whose DirName is itself.
  if (!parent.empty() && parent != path) {
    auto made = MakeDirectories(parent, mode);
    if (!made) return made;
  }
  // EEXIST is accepted since the folder may appear between the existence check and mkdir.
  if (mkdir(path.c_str(), mode) != 0 && errno != EEXIST) {
    return ErrnoError("cannot create folder " + path);
  }
  return {};
}

Expected<std::string> ReadWholeFile(const std::string& path, size_t limit) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return ErrnoError("cannot open " + path);
  std::string data;
  char buffer[65536];
  for (;;) {
    ssize_t n = read(fd, buffer, sizeof buffer);
    // A read interrupted by a signal is retried rather than reported.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      Error error = ErrnoError("cannot read " + path);
      close(fd);
      return error;
    }
    if (n == 0) break;
    // The limit is checked before appending, so no more than limit bytes are ever held; a file of
    // exactly limit bytes is accepted.
    if (data.size() + static_cast<size_t>(n) > limit) {
      close(fd);
      return Error{EFBIG, path + " is larger than " + std::to_string(limit) + " bytes"};
    }
    data.append(buffer, static_cast<size_t>(n));
  }
  close(fd);
  return data;
}

}  // namespace mv
