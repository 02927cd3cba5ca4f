// The desktop's shared thumbnail cache ($XDG_CACHE_HOME/thumbnails), read and written the way
// every other program on the desktop does, so a picture a file manager has thumbnailed costs us
// nothing and ours serve the file manager.
//
// A thumbnail is a PNG named by the MD5 of the file's URI, in a folder per size ("large" at most
// 256 pixels, "x-large" 512). It counts only while its Thumb::MTime equals the file's
// modification time (and its Thumb::Size the file's size, where it carries one). Failures are
// remembered per program under fail/, valid the same way. Folders are 0700 and files 0600, and
// a file appears under its name only complete (temporary name and rename).
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "platform/base/expected.h"
#include "platform/media/picture.h"

namespace mv::config {

enum class ThumbnailSize { kLarge = 256, kXLarge = 512 };

// What identifies the version of a file a thumbnail shows.
struct FileStamp {
  int64_t mtime = 0;  // seconds since the epoch
  int64_t size = 0;
};
std::optional<FileStamp> StampOf(const std::string& path);

// file:// and the absolute path, with every byte outside the unreserved and path characters
// percent-encoded.
std::string FileUri(const std::string& absolutePath);

// PNG text chunks (tEXt, and iTXt without compression), keyword to text.
std::map<std::string, std::string> ReadPngText(std::string_view png);
// The PNG with tEXt chunks added after its header chunk; empty when png is not a PNG.
std::string AddPngText(std::string_view png, const std::map<std::string, std::string>& text);

class ThumbnailCache {
 public:
  // The cache at root; Default() is $XDG_CACHE_HOME/thumbnails (else ~/.cache/thumbnails).
  explicit ThumbnailCache(std::string root, std::string software = "Muravel 8");
  static ThumbnailCache Default();

  const std::string& root() const { return root_; }
  std::string PathFor(const std::string& file, ThumbnailSize size) const;
  std::string FailurePathFor(const std::string& file) const;
  // Files inside the cache are never thumbnailed: that would feed the cache its own output.
  bool Contains(const std::string& file) const;

  // The cached thumbnail of file at that size if it is valid for stamp.
  std::optional<Picture> Find(const std::string& file, const FileStamp& stamp,
                              ThumbnailSize size) const;
  // Stores a thumbnail (at most the size's side) with the standard's keys.
  Expected<void> Store(const std::string& file, const FileStamp& stamp, ThumbnailSize size,
                       const Picture& thumbnail) const;

  // Whether this program failed on this version of the file before, and remembering it did.
  bool FailedBefore(const std::string& file, const FileStamp& stamp) const;
  Expected<void> RecordFailure(const std::string& file, const FileStamp& stamp) const;

 private:
  Expected<void> WriteEntry(const std::string& folder, const std::string& target,
                            const std::string& file, const FileStamp& stamp,
                            const Picture& picture) const;
  bool Valid(const std::map<std::string, std::string>& keys, const std::string& file,
             const FileStamp& stamp) const;

  std::string root_;
  std::string software_;
};

}  // namespace mv::config
