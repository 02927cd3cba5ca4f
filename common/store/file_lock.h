#pragma once

// Cross-process locks for settings that several programs write as a group. The store itself has
// no lock (every value is one transaction), but a hand-over of two values from one program to
// another, or a whole apply, must not interleave with another writer's.
//
// A lock is an flock on a file in the hive's folder: the kernel drops it when its holder dies,
// so a crash never leaves it taken. Each acquisition opens its own file description, so threads
// of one process exclude each other too. Every wait is bounded.

#include <string>

#include "platform/base/expected.h"
#include "platform/base/export.h"

namespace mv {

class MV_EXPORT FileLock {
 public:
  // Waits at most timeoutMs for the lock on the file at path (created when missing). ETIMEDOUT
  // when another holder kept it that long.
  static Expected<FileLock> Acquire(const std::string& path, int timeoutMs);

  FileLock(FileLock&& other) noexcept;
  FileLock& operator=(FileLock&& other) noexcept;
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  ~FileLock();  // releases it

 private:
  explicit FileLock(int fd) : fd_(fd) {}
  int fd_ = -1;
};

// Long enough for a writer that holds it for a few settings writes on a busy machine.
inline constexpr int kHandOverLockTimeoutMs = 5000;

// The lock under which a background is handed to the configuration application: the writer of
// NuvraToApply (the package opener, the random switcher) and its reader (the apply command)
// hold it while they write or take NuvraToApply and NoDisableRand together.
MV_EXPORT Expected<FileLock> HandOverLock(int timeoutMs = kHandOverLockTimeoutMs);

}  // namespace mv
