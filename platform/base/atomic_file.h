#pragma once

// AtomicFile: a file that becomes visible under its name only once it is complete. Readers see
// the previous file or the new one, never half of one, and a write that fails, is abandoned or
// dies with its process (even by SIGKILL) leaves the previous file as it was and nothing else.
//
// The data goes into an unnamed file (O_TMPFILE) in the target's folder, which the kernel frees
// when its last descriptor closes; Commit links it in and renames it over the target. Where the
// file system has no unnamed files, a named temporary beside the target stands in; it carries
// the writer's process id, and the next write of the same target removes those whose writer is
// gone.

#include <string>
#include <string_view>

#include "platform/base/expected.h"
#include "platform/base/export.h"

namespace mv {

class MV_EXPORT AtomicFile {
 public:
  enum class Temporary {
    kUnnamedWherePossible,
    kNamed,  // the stand-in, for file systems without unnamed files (and their tests)
  };

  // Opens the temporary for the file at path, whose folder must exist. Nothing appears at path
  // until Commit. A new file gets mode 0644 less the umask; a replaced one keeps its mode.
  static Expected<AtomicFile> Create(const std::string& path,
                                     Temporary temporary = Temporary::kUnnamedWherePossible);

  AtomicFile(AtomicFile&& other) noexcept;
  AtomicFile& operator=(AtomicFile&& other) noexcept;
  AtomicFile(const AtomicFile&) = delete;
  AtomicFile& operator=(const AtomicFile&) = delete;
  // Without Commit: the temporary goes, the target stays as it was.
  ~AtomicFile();

  // The temporary, open for reading and writing; it stays owned by this object (dup it to hand
  // it to something that closes what it holds).
  int descriptor() const { return fd_; }

  // Writes all of data at the current position, or fails.
  Expected<void> Write(std::string_view data);

  // Gives the temporary the target's name, replacing the file there in one step. With sync the
  // data reaches the disk first, so a crash cannot leave the name on an empty file. Afterwards
  // the object holds nothing; on failure the target is unchanged.
  Expected<void> Commit(bool sync = true);

  const std::string& path() const { return path_; }

 private:
  AtomicFile(std::string path, std::string named, int fd)
      : path_(std::move(path)), named_(std::move(named)), fd_(fd) {}
  void Abandon();
  Expected<void> LinkUnnamed();

  std::string path_;
  std::string named_;  // the named temporary, empty for an unnamed one
  int fd_ = -1;
};

}  // namespace mv
