#pragma once

// FileStream: the library's one way to read and write files. A reference-counted stream over a
// file descriptor; the last Release closes it. Callers that hand a stream to the library keep
// their own reference; the library takes one of its own for as long as it uses the stream.

#include <atomic>
#include <cstdint>
#include <string>
#include <utility>

#include "platform/base/expected.h"
#include "platform/base/export.h"

namespace mv::nuvra {

class MV_EXPORT FileStream {
 public:
  enum class Origin { kStart, kCurrent, kEnd };
  struct CopyResult {
    uint64_t read = 0;
    uint64_t written = 0;
  };

  // An existing file for reading, or a file created or truncated for writing. The stream starts
  // with one reference, which the caller owns.
  static Expected<FileStream*> OpenRead(const std::string& path);
  static Expected<FileStream*> OpenWrite(const std::string& path);
  // Takes over an open descriptor (closed with the last reference).
  static FileStream* Adopt(int fd);

  void AddRef();
  void Release();

  // Reads up to count bytes; fewer only at the end of the file.
  Expected<size_t> Read(void* buffer, size_t count);
  // Writes all count bytes or fails.
  Expected<void> Write(const void* buffer, size_t count);
  Expected<uint64_t> Seek(int64_t offset, Origin origin);
  Expected<uint64_t> Position() { return Seek(0, Origin::kCurrent); }
  // The size of the file (the only thing stat reports).
  Expected<uint64_t> Size() const;
  // Copies count bytes from this stream's position to the target's, in the kernel where it can
  // and through a 1 MiB buffer where it cannot. Stops early only at the end of this stream.
  Expected<CopyResult> CopyTo(FileStream& target, uint64_t count);

  // Closes the file now, reporting what close reports (a write the kernel could not finish);
  // the stream is useless afterwards.
  Expected<void> Close();

  int descriptor() const { return fd_; }

 private:
  explicit FileStream(int fd) : fd_(fd) {}
  ~FileStream();

  int fd_;
  std::atomic<int> references_{1};
};

// Holds one reference to a stream.
class StreamRef {
 public:
  StreamRef() = default;
  // Takes over a reference the caller already owns.
  static StreamRef Adopt(FileStream* stream) {
    StreamRef ref;
    ref.stream_ = stream;
    return ref;
  }
  // Takes a new reference.
  static StreamRef Share(FileStream* stream) {
    if (stream) stream->AddRef();
    return Adopt(stream);
  }
  StreamRef(const StreamRef& other) : stream_(other.stream_) {
    if (stream_) stream_->AddRef();
  }
  StreamRef(StreamRef&& other) noexcept : stream_(std::exchange(other.stream_, nullptr)) {}
  StreamRef& operator=(StreamRef other) noexcept {
    std::swap(stream_, other.stream_);
    return *this;
  }
  ~StreamRef() {
    if (stream_) stream_->Release();
  }

  FileStream* get() const { return stream_; }
  FileStream* operator->() const { return stream_; }
  FileStream& operator*() const { return *stream_; }
  explicit operator bool() const { return stream_ != nullptr; }

 private:
  FileStream* stream_ = nullptr;
};

}  // namespace mv::nuvra
