/*
 * Wraps a POSIX file descriptor in FileStream. The open functions return a stream holding one
 * reference; AddRef and Release count references, and the last Release deletes the stream, whose
 * destructor closes any descriptor that Close has not already taken. Read and Write loop over
 * short transfers and interrupted calls. CopyTo moves bytes between two streams' current
 * positions, first through copy_file_range and then through a heap buffer when the kernel path is
 * unavailable. Failures come back as Expected errors carrying errno.
 */
#include "package/file_stream.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

namespace mv::nuvra {
namespace {

// One MiB, the buffer size of CopyTo's fallback; it is allocated only when the kernel copy stops
// short.
constexpr size_t kCopyBuffer = 1 << 20;

}  // namespace

Expected<FileStream*> FileStream::OpenRead(const std::string& path) {
  // O_CLOEXEC keeps the descriptor from passing into programs this process starts.
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return ErrnoError("cannot open " + path);
  struct stat info {};
  // A folder opens read-only without error, so it is refused here; a failed fstat gets the same
  // EISDIR answer.
  if (fstat(fd, &info) != 0 || S_ISDIR(info.st_mode)) {
    close(fd);
    return Error{EISDIR, path + " is a folder"};
  }
  return new FileStream(fd);
}

Expected<FileStream*> FileStream::OpenWrite(const std::string& path) {
  // Mode 0644 applies only when the file is created, and the umask can narrow it; an existing file
  // keeps its mode and loses its contents.
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return ErrnoError("cannot create " + path);
  return new FileStream(fd);
}

FileStream* FileStream::Adopt(int fd) { return new FileStream(fd); }

FileStream::~FileStream() {
  if (fd_ >= 0) close(fd_);
}

Expected<void> FileStream::Close() {
  // fd_ becomes -1 before close is tried, so the destructor never closes the number a second time,
  // even when close fails.
  int fd = fd_;
  fd_ = -1;
  if (fd >= 0 && close(fd) != 0) return ErrnoError("cannot finish writing");
  return {};
}

void FileStream::AddRef() { references_.fetch_add(1, std::memory_order_relaxed); }

void FileStream::Release() {
  // The thread that drops the count from 1 to 0 deletes the stream; acq_rel makes the other
  // holders' earlier work visible to it first.
  if (references_.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
}

Expected<size_t> FileStream::Read(void* buffer, size_t count) {
  size_t done = 0;
  auto* out = static_cast<char*>(buffer);
  while (done < count) {
    ssize_t n = read(fd_, out + done, count - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return ErrnoError("read failed");
    }
    // Zero from read is end of file, so a short total means the end was reached; errors other than
    // EINTR end the call even after some bytes were read.
    if (n == 0) break;
    done += size_t(n);
  }
  return done;
}

Expected<void> FileStream::Write(const void* buffer, size_t count) {
  size_t done = 0;
  const auto* in = static_cast<const char*>(buffer);
  while (done < count) {
    ssize_t n = write(fd_, in + done, count - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return ErrnoError("write failed");
    }
    done += size_t(n);
  }
  return {};
}

Expected<uint64_t> FileStream::Seek(int64_t offset, Origin origin) {
  int whence = origin == Origin::kStart     ? SEEK_SET
               : origin == Origin::kCurrent ? SEEK_CUR
                                            : SEEK_END;
  off_t at = lseek(fd_, offset, whence);
  if (at < 0) return ErrnoError("seek failed");
  return uint64_t(at);
}

Expected<uint64_t> FileStream::Size() const {
  struct stat info {};
  if (fstat(fd_, &info) != 0) return ErrnoError("stat failed");
  return uint64_t(info.st_size);
}

Expected<FileStream::CopyResult> FileStream::CopyTo(FileStream& target, uint64_t count) {
  CopyResult result;
  // The kernel copies without a trip through our memory where both ends allow it.
  while (result.read < count) {
    // Null offsets make the kernel use and advance both descriptors' positions, so the buffered
    // loop below resumes exactly where this one stopped.
    ssize_t n = copy_file_range(fd_, nullptr, target.fd_, nullptr, count - result.read, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      // These errors mean the kernel cannot copy between this pair (other file systems,
      // unsupported file types); the buffer takes over.
      if (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP ||
          errno == EBADF) {
        break;
      }
      return ErrnoError("copy failed");
    }
    // Zero means this stream is at its end, so no fallback is tried.
    if (n == 0) return result;
    result.read += uint64_t(n);
    result.written += uint64_t(n);
  }
  if (result.read == count) return result;
  std::unique_ptr<char[]> buffer(new char[kCopyBuffer]);
  while (result.read < count) {
    // Example: with 2.5 MiB left and no kernel copy, the reads are 1 MiB, 1 MiB and 0.5 MiB.
    size_t want = size_t(std::min<uint64_t>(kCopyBuffer, count - result.read));
    auto got = Read(buffer.get(), want);
    if (!got) return got.error();
    result.read += *got;
    // The zero read is added (nothing) before stopping, so read and written stay equal.
    if (*got == 0) break;
    auto wrote = target.Write(buffer.get(), *got);
    if (!wrote) return wrote.error();
    result.written += *got;
  }
  return result;
}

}  // namespace mv::nuvra
