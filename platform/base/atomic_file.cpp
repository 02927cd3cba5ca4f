#include "platform/base/atomic_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <random>

#include "platform/base/paths.h"
#include "platform/base/process.h"

namespace mv {
namespace {

constexpr mode_t kNewFileMode = 0644;  // less the umask, which open applies

std::string FolderOf(const std::string& path) {
  std::string folder(DirName(path));
  return folder.empty() ? "." : folder;
}

// ".<name>.part-<pid>-<random>": the writer's process id tells a dead writer's leftover from a
// live writer's file.
std::string TemporaryPrefix(const std::string& path) {
  return "." + std::string(BaseName(path)) + ".part-";
}

std::string TemporaryName(const std::string& path) {
  static thread_local std::mt19937_64 random{std::random_device{}()};
  char tail[48];
  std::snprintf(tail, sizeof tail, "%d-%016llx", int(getpid()),
                static_cast<unsigned long long>(random()));
  return JoinPath(FolderOf(path), TemporaryPrefix(path) + tail);
}

// Removes the temporaries of this target that a writer left when it died.
void SweepDeadWritersTemporaries(const std::string& path) {
  const std::string prefix = TemporaryPrefix(path);
  DIR* dir = opendir(FolderOf(path).c_str());
  if (!dir) return;
  while (dirent* entry = readdir(dir)) {
    std::string_view name = entry->d_name;
    if (name.substr(0, prefix.size()) != prefix) continue;
    std::string_view rest = name.substr(prefix.size());
    int pid = 0;
    auto [end, error] = std::from_chars(rest.data(), rest.data() + rest.size(), pid);
    if (error != std::errc() || end == rest.data() + rest.size() || *end != '-') continue;
    if (pid == getpid() || ProcessExists(pid)) continue;
    unlinkat(dirfd(dir), entry->d_name, 0);
  }
  closedir(dir);
}

// Unnamed files are linked in through /proc (linkat with AT_EMPTY_PATH needs a privilege we do
// not have), so without /proc they could never be named.
bool CanLinkUnnamedFiles() {
  static const bool procMounted = access("/proc/self/fd", X_OK) == 0;
  return procMounted;
}

Expected<int> OpenNamed(const std::string& path, std::string& named) {
  SweepDeadWritersTemporaries(path);
  for (int attempt = 0; attempt < 8; ++attempt) {
    named = TemporaryName(path);
    int fd = open(named.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, kNewFileMode);
    if (fd >= 0) return fd;
    if (errno != EEXIST) break;
  }
  Error error = ErrnoError("cannot create a file beside " + path);
  named.clear();
  return error;
}

// The mode a replaced file had, so replacing it does not widen or narrow who may read it.
void KeepModeOfReplacedFile(int fd, const std::string& path) {
  struct stat old {};
  if (stat(path.c_str(), &old) == 0 && S_ISREG(old.st_mode)) fchmod(fd, old.st_mode & 07777);
}

}  // namespace

Expected<AtomicFile> AtomicFile::Create(const std::string& path, Temporary temporary) {
  if (temporary == Temporary::kUnnamedWherePossible && CanLinkUnnamedFiles()) {
    int fd = open(FolderOf(path).c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, kNewFileMode);
    if (fd >= 0) return AtomicFile(path, {}, fd);
    // Only a file system without unnamed files falls back; other errors are the caller's.
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
      return ErrnoError("cannot create a file in " + FolderOf(path));
    }
  }
  std::string named;
  auto fd = OpenNamed(path, named);
  if (!fd) return fd.error();
  return AtomicFile(path, std::move(named), *fd);
}

AtomicFile::AtomicFile(AtomicFile&& other) noexcept
    : path_(std::move(other.path_)), named_(std::move(other.named_)), fd_(other.fd_) {
  other.fd_ = -1;
  other.named_.clear();
}

AtomicFile& AtomicFile::operator=(AtomicFile&& other) noexcept {
  if (this != &other) {
    Abandon();
    path_ = std::move(other.path_);
    named_ = std::move(other.named_);
    fd_ = other.fd_;
    other.fd_ = -1;
    other.named_.clear();
  }
  return *this;
}

AtomicFile::~AtomicFile() { Abandon(); }

void AtomicFile::Abandon() {
  if (fd_ >= 0) close(fd_);
  if (!named_.empty()) unlink(named_.c_str());
  fd_ = -1;
  named_.clear();
}

Expected<void> AtomicFile::Write(std::string_view data) {
  if (fd_ < 0) return Error{EBADF, "the file " + path_ + " is no longer open"};
  size_t done = 0;
  while (done < data.size()) {
    ssize_t n = write(fd_, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return ErrnoError("cannot write " + path_);
    done += static_cast<size_t>(n);
  }
  return {};
}

// A link cannot replace a file, so where the target exists the file is linked under a
// temporary name first and renamed over it. Only a death in the moment between the two leaves
// that name behind.
Expected<void> AtomicFile::LinkUnnamed() {
  const std::string source = "/proc/self/fd/" + std::to_string(fd_);
  if (linkat(AT_FDCWD, source.c_str(), AT_FDCWD, path_.c_str(), AT_SYMLINK_FOLLOW) == 0) return {};
  if (errno != EEXIST) return ErrnoError("cannot write " + path_);
  for (int attempt = 0; attempt < 8; ++attempt) {
    std::string named = TemporaryName(path_);
    if (linkat(AT_FDCWD, source.c_str(), AT_FDCWD, named.c_str(), AT_SYMLINK_FOLLOW) != 0) {
      if (errno == EEXIST) continue;
      break;
    }
    if (rename(named.c_str(), path_.c_str()) == 0) return {};
    Error error = ErrnoError("cannot replace " + path_);
    unlink(named.c_str());
    return error;
  }
  return ErrnoError("cannot write " + path_);
}

Expected<void> AtomicFile::Commit(bool sync) {
  if (fd_ < 0) return Error{EBADF, "the file " + path_ + " is no longer open"};
  KeepModeOfReplacedFile(fd_, path_);
  if (sync && fsync(fd_) != 0) {
    Error error = ErrnoError("cannot write " + path_);
    Abandon();
    return error;
  }
  Expected<void> named;
  if (named_.empty()) {
    named = LinkUnnamed();
  } else if (rename(named_.c_str(), path_.c_str()) == 0) {
    named_.clear();
  } else {
    named = ErrnoError("cannot replace " + path_);
  }
  // A failed close after a successful link leaves a complete file: the data was written, and
  // where it mattered, synced.
  Abandon();
  return named;
}

Expected<void> WriteFileAtomically(const std::string& path, std::string_view data) {
  auto file = AtomicFile::Create(path);
  if (!file) return file.error();
  if (auto wrote = file->Write(data); !wrote) return wrote;
  return file->Commit(true);
}

}  // namespace mv
