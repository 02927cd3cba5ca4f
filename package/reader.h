#pragma once

// PackageReader walks a package lazily: each step reads what it needs once and keeps it. A step
// that fails fails every later one, so callers can check only the step they need.
//
// Nothing in a package is trusted: every length, offset and count is checked against the file
// before it is used, so a damaged or hostile file fails cleanly instead of reading past its end.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "package/crypto.h"
#include "package/file_stream.h"
#include "package/format.h"
#include "platform/base/expected.h"
#include "platform/base/export.h"

namespace mv::nuvra {

// One content file as the name table gives it (backslash-separated, as written on any system).
struct ContentEntry {
  std::u16string folder;  // "\" for the package root, else like "images\"
  std::u16string name;
  std::string path;  // its place below the package folder, checked by ContentPath (names.h)
};

// Where a content file's record lies in the package.
struct StoredRecord {
  uint64_t storedOffset = 0;  // first byte of the encrypted part
  uint32_t storedLength = 0;  // m
  uint32_t totalLength = 0;   // m + r
  uint64_t restOffset() const { return storedOffset + storedLength; }
  uint64_t restLength() const { return uint64_t(totalLength) - storedLength; }
};

class MV_EXPORT PackageReader {
 public:
  static Expected<std::unique_ptr<PackageReader>> Open(const std::string& path);
  // Reads a caller's stream, holding a reference of its own until the reader goes.
  static std::unique_ptr<PackageReader> FromStream(FileStream* stream);

  // Magic, notice, check and directory blocks and the header, with its texts terminated and the
  // version of plug-in packages raised to 102.
  Expected<const HeaderBlock*> ReadHeader();
  // Whether the check block agrees with the header (packages of version 101 and below carry 0).
  // Decryption is refused when it does not, except for those old packages.
  bool HeaderCheckMatches();

  // Preview, copyright and permissions (blocks E1..E5), each only where the directory names it.
  Expected<void> ReadTexts();
  const std::optional<std::string>& preview() const { return preview_; }
  const std::optional<std::u16string>& copyright() const { return copyright_; }
  const std::optional<std::u16string>& permissions() const { return permissions_; }

  // The file table and the name table; at least one file, names and folders adding up, every
  // name one that extraction may create (ContentPath) and no two of them the same file.
  Expected<const std::vector<ContentEntry>*> ReadFileTable();
  uint16_t encryptionMode() const { return encryptionMode_; }

  // Where each content file's record lies; every record inside the file.
  Expected<const std::vector<StoredRecord>*> ReadRecords();

  // The stored (still encrypted) first part of content file i, and the same decrypted.
  Expected<std::string> ReadStoredPart(size_t index);
  Expected<std::string> DecryptPart(size_t index);
  // Whether DecryptPart(index) would give at least one byte, told from the last blocks of the
  // stored part alone: cheap enough to check every part before writing any.
  Expected<void> CheckPartDecrypts(size_t index);
  Expected<std::string> Decrypt(std::string_view stored);

  uint64_t fileSize() const { return fileSize_; }
  FileStream& stream() { return *stream_; }

 private:
  struct Block {
    std::vector<uint8_t> data;  // at least the minimum size plus two zero bytes
    uint32_t length = 0;
    uint64_t end = 0;  // offset just past the block
  };

  explicit PackageReader(StreamRef stream);
  Expected<Block> ReadBlockAt(uint64_t offset, size_t minimum);
  Expected<uint32_t> ReadU32At(uint64_t offset);
  Expected<void> ReadRange(uint64_t offset, void* buffer, size_t count);
  Expected<void> DoReadHeader();
  Expected<void> DoReadTexts();
  Expected<void> DoReadFileTable();
  Expected<void> DoReadRecords();
  Expected<void> Fail(Error error);
  // Decryption is refused where the header check failed (packages of version 101 and below
  // carry none).
  Expected<void> CheckDecryptAllowed();
  // A directory entry, or 0 when the block is absent.
  uint64_t Entry(size_t k) const;

  StreamRef stream_;
  uint64_t fileSize_ = 0;
  std::optional<Error> failure_;

  bool headerRead_ = false;
  HeaderBlock header_;
  std::vector<uint8_t> headerRaw_;
  uint32_t headerLength_ = 0;
  uint32_t storedCheck_ = 0;
  int32_t directory_[kDirectoryEntries] = {};

  bool textsRead_ = false;
  std::optional<std::string> preview_;
  std::optional<std::u16string> copyright_;
  std::optional<std::u16string> permissions_;

  bool tableRead_ = false;
  uint16_t encryptionMode_ = 0;
  std::vector<ContentEntry> entries_;

  bool recordsRead_ = false;
  std::vector<StoredRecord> records_;
};

}  // namespace mv::nuvra
