/*
 * Takes an exclusive flock on a file by retrying a non-blocking attempt every few milliseconds
 * until a steady-clock deadline passes. The open descriptor is then wrapped in a move-only
 * FileLock, and closing it in the destructor releases the lock. HandOverLock is the same
 * acquisition on a fixed file in the hive folder.
 */
#include "common/store/file_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>

#include "platform/base/known_folders.h"
#include "platform/base/paths.h"

namespace mv {
namespace {

constexpr auto kRetry = std::chrono::milliseconds(5);

}  // namespace

Expected<FileLock> FileLock::Acquire(const std::string& path, int timeoutMs) {
  (void)MakeDirectories(std::string(DirName(path)));
  int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return ErrnoError("cannot open " + path);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    // errno is saved because close may change it, and it is restored before ErrnoError reads it.
    int error = errno;
    // An interrupted try is retried like a held lock; any other error ends the attempt.
    if (error != EWOULDBLOCK && error != EINTR) {
      close(fd);
      errno = error;
      return ErrnoError("cannot lock " + path);
    }
    // The deadline is checked only after a failed try, so a timeoutMs of 0 or less still makes
    // exactly one attempt.
    if (std::chrono::steady_clock::now() >= deadline) {
      close(fd);
      return Error{ETIMEDOUT, "another program holds " + path};
    }
    std::this_thread::sleep_for(kRetry);
  }
  return FileLock(fd);
}

FileLock::FileLock(FileLock&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }

FileLock& FileLock::operator=(FileLock&& other) noexcept {
  if (this != &other) {
    // Any lock this object already holds is released before it takes over the other descriptor.
    if (fd_ >= 0) close(fd_);
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

FileLock::~FileLock() {
  if (fd_ >= 0) close(fd_);  // closing the last descriptor releases the flock
}

Expected<FileLock> HandOverLock(int timeoutMs) {
  return FileLock::Acquire(JoinPath(HiveFolder(), "hand-over.lock"), timeoutMs);
}

}  // namespace mv
