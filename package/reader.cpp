/*
 * PackageReader reads a package through a stream whose size is taken once, and every range it
 * reads is checked against that size first. Its steps build on each other: the header (magic,
 * notice, check and directory blocks, then the header block), then the texts, then the file and
 * name tables, then the records, and last the stored parts and their decryption. Each step runs
 * its Do function once and remembers success in a flag. The first failure from any step is kept in
 * failure_ and returned by ReadHeader, which every step calls first.
 */
#include "package/reader.h"

#include <cerrno>
#include <cstring>

#include "package/keys.h"
#include "package/names.h"

namespace mv::nuvra {
namespace {

// Every format problem is EINVAL with a message starting "not a package: ". Stream errors pass
// through with their own error.
Error NotPackage(const std::string& why) { return Error{EINVAL, "not a package: " + why}; }

// The entries of a name table held in memory, each checked as it is parsed.
Expected<std::vector<ContentEntry>> ParseNameTable(const uint8_t* table, uint32_t length,
                                                   uint32_t count) {
  // Every entry is two blocks of at least a length and one unit.
  if (uint64_t(count) * 12 > length) return NotPackage("more files than names");
  std::vector<ContentEntry> entries;
  // The reservation is bounded because count was already held to length / 12, so a 120-byte table
  // admits at most 10 entries whatever count claims.
  entries.reserve(count);
  uint32_t at = 0;
  for (uint32_t i = 0; i < count; ++i) {
    ContentEntry entry;
    for (std::u16string* text : {&entry.folder, &entry.name}) {
      // Both tests are written as subtractions from length, so at + 4 + size is never computed
      // before it is known to fit. With length 10 and at 4, only sizes up to 2 pass.
      if (length - at < 4) return NotPackage("name outside the name table");
      uint32_t size = LoadU32(table + at);
      if (size > length - at - 4) return NotPackage("name outside the name table");
      *text = TextFromBytes(table + at + 4, size);
      at += 4 + size;
      // Checked at once, so a table of empty names is refused at its first entry.
      if (text->empty()) return NotPackage("content file " + std::to_string(i) + " has no name");
    }
    // ContentPath joins folder and name into the relative path extraction uses. Its refusal is
    // reported with the entry's index.
    auto path = ContentPath(entry.folder, entry.name);
    if (!path) return NotPackage("content file " + std::to_string(i) + ": " + path.error().message);
    entry.path = std::move(*path);
    entries.push_back(std::move(entry));
  }
  // The views point into entries' own strings, which stay put because entries is not changed again
  // before it is returned.
  std::vector<std::string_view> paths(entries.size());
  for (size_t i = 0; i < entries.size(); ++i) paths[i] = entries[i].path;
  if (auto distinct = CheckDistinctContentPaths(paths); !distinct) {
    return NotPackage(distinct.error().message);
  }
  return entries;
}

}  // namespace

// A failed size query throws nothing. It is kept in failure_, so the first ReadHeader reports it.
// fileSize_ stays 0, so any range read would be refused anyway.
PackageReader::PackageReader(StreamRef stream) : stream_(std::move(stream)) {
  auto size = stream_->Size();
  if (size) {
    fileSize_ = *size;
  } else {
    failure_ = size.error();
  }
}

Expected<std::unique_ptr<PackageReader>> PackageReader::Open(const std::string& path) {
  auto stream = FileStream::OpenRead(path);
  if (!stream) return stream.error();
  // Open's reader owns the stream it opened. FromStream only shares the caller's stream.
  return std::unique_ptr<PackageReader>(new PackageReader(StreamRef::Adopt(*stream)));
}

std::unique_ptr<PackageReader> PackageReader::FromStream(FileStream* stream) {
  return std::unique_ptr<PackageReader>(new PackageReader(StreamRef::Share(stream)));
}

// Only the first error is stored; later errors still go back to their own caller, but ReadHeader
// keeps reporting the first.
Expected<void> PackageReader::Fail(Error error) {
  if (!failure_) failure_ = error;
  return error;
}

// Entries are stored signed, so zero or any value with the top bit set, such as 0x80000000, reads
// as an absent block rather than a far offset.
uint64_t PackageReader::Entry(size_t k) const {
  return directory_[k] > 0 ? uint64_t(directory_[k]) : 0;
}

// offset is checked first, so fileSize_ - offset cannot wrap. With a 100-byte file, offset 96
// allows count 4 but not 5. A short read also counts as a damaged package.
Expected<void> PackageReader::ReadRange(uint64_t offset, void* buffer, size_t count) {
  if (offset > fileSize_ || count > fileSize_ - offset) return NotPackage("block past the end");
  auto at = stream_->Seek(int64_t(offset), FileStream::Origin::kStart);
  if (!at) return at.error();
  auto got = stream_->Read(buffer, count);
  if (!got) return got.error();
  if (*got != count) return NotPackage("short read");
  return {};
}

Expected<uint32_t> PackageReader::ReadU32At(uint64_t offset) {
  uint8_t bytes[4];
  auto read = ReadRange(offset, bytes, 4);
  if (!read) return read.error();
  return LoadU32(bytes);
}

// The length is capped before anything is allocated. The buffer is max(length, minimum) + 2 zero
// bytes, so loads at fixed offsets in a block shorter than its minimum read zeros. The trailing
// zero unit also ends any UTF-16 text.
Expected<PackageReader::Block> PackageReader::ReadBlockAt(uint64_t offset, size_t minimum) {
  auto length = ReadU32At(offset);
  if (!length) return length.error();
  if (*length > kMaxBlockLength) return NotPackage("block length above the limit");
  Block block;
  block.length = *length;
  block.end = offset + 4 + *length;
  if (block.end > fileSize_) return NotPackage("block past the end");
  block.data.assign(std::max<size_t>(*length, minimum) + 2, 0);
  auto read = ReadRange(offset + 4, block.data.data(), *length);
  if (!read) return read.error();
  return block;
}

// Success is cached in headerRead_, and a failure goes through Fail. Once failure_ is set, by this
// step, a later step or the constructor, every call returns that stored error.
Expected<const HeaderBlock*> PackageReader::ReadHeader() {
  if (!headerRead_ && !failure_) {
    auto done = DoReadHeader();
    if (!done) return Fail(done.error()).error();
    headerRead_ = true;
  }
  if (failure_) return *failure_;
  return &header_;
}

Expected<void> PackageReader::DoReadHeader() {
  // Only the first 12 bytes of the magic block count, whatever its length says; the notice block
  // follows them.
  auto magicLength = ReadU32At(0);
  if (!magicLength) return magicLength.error();
  if (*magicLength > kMaxBlockLength) return NotPackage("no package signature at its start");
  // Fourteen zeroed bytes with at most 12 read keep the magic terminated for strcmp. A shorter
  // declared magic leaves zeros and compares as a shorter string.
  char magic[14] = {};
  uint32_t magicRead = std::min<uint32_t>(*magicLength, 12);
  if (auto read = ReadRange(4, magic, magicRead); !read) return read.error();
  if (std::strcmp(magic, kMagic) != 0) return NotPackage("no package signature at its start");

  // The notice block starts after the bytes actually read, not after the declared magic length.
  // Only its end is used.
  auto notice = ReadBlockAt(4 + magicRead, 1);
  if (!notice) return notice.error();
  auto check = ReadBlockAt(notice->end, kCheckBlockLength);
  if (!check) return check.error();
  // The stored check value sits at byte 4 of the check block; the minimum length makes the load
  // stay inside the buffer.
  storedCheck_ = LoadU32(check->data.data() + 4);
  auto directory = ReadBlockAt(check->end, kDirectoryLength);
  if (!directory) return directory.error();
  // Each raw 32-bit entry is kept as signed, which is what lets Entry treat top-bit values as
  // absent.
  for (size_t k = 0; k < kDirectoryEntries; ++k) {
    directory_[k] = int32_t(LoadU32(directory->data.data() + 4 * k));
  }

  // Directory entry 0, the header block, is the only block the header step requires.
  if (Entry(0) == 0) return NotPackage("no header");
  auto header = ReadBlockAt(Entry(0), kHeaderLength);
  if (!header) return header.error();
  headerRaw_ = std::move(header->data);
  headerLength_ = header->length;
  // Texts that fill their fields are cut by one unit, so each ends in a zero.
  for (size_t unit : {623u, 723u, 823u, 1023u}) StoreU16(headerRaw_.data() + 2 * unit, 0);
  // A plug-in package whose first header word is below 102 has it raised to 102 before the copy
  // into header_.
  if (LoadU16(headerRaw_.data() + header::kMode) == uint16_t(Kind::kPlugin) &&
      LoadU32(headerRaw_.data()) < 102) {
    StoreU32(headerRaw_.data(), 102);
  }
  // headerRaw_ holds at least kHeaderLength bytes because the block was read with that minimum.
  std::memcpy(header_.bytes.data(), headerRaw_.data(), kHeaderLength);
  return {};
}

// Returns false when the header cannot be read. For packagerVersion 101 and below the expected
// value is 0, so such a package matches only if its stored check is 0.
bool PackageReader::HeaderCheckMatches() {
  if (!ReadHeader()) return false;
#ifdef MURAVEL_FUZZING
  return true;  // the fuzzer would never get past a checksum
#else
  uint32_t expected =
      header_.packagerVersion() > 101 ? HeaderCheckValue(headerRaw_.data(), headerLength_) : 0;
  return expected == storedCheck_;
#endif
}

// Missing blocks leave their optionals empty. A failure here, like in the other steps, poisons
// every later call.
Expected<void> PackageReader::ReadTexts() {
  if (auto header = ReadHeader(); !header) return header.error();
  if (!textsRead_) {
    auto done = DoReadTexts();
    if (!done) return Fail(done.error());
    textsRead_ = true;
  }
  return {};
}

Expected<void> PackageReader::DoReadTexts() {
  // The preview is kept as raw bytes and not decoded here. The minimum of 1 gives a real buffer
  // even for an empty block.
  if (uint64_t at = Entry(1)) {
    auto block = ReadBlockAt(at, 1);
    if (!block) return block.error();
    preview_.emplace(reinterpret_cast<const char*>(block->data.data()), block->length);
  }
  // Entries 2 and 3 are only checked to lie inside the file; nothing of them is kept.
  for (size_t k : {2u, 3u}) {
    if (uint64_t at = Entry(k)) {
      auto length = ReadU32At(at);
      if (!length) return length.error();
      if (*length > kMaxBlockLength || at + 4 + *length > fileSize_) {
        return NotPackage("reserved block past the end");
      }
    }
  }
  if (uint64_t at = Entry(4)) {
    auto block = ReadBlockAt(at, 2);
    if (!block) return block.error();
    copyright_ = TextFromBytes(block->data.data(), block->length);
  }
  if (uint64_t at = Entry(5)) {
    auto block = ReadBlockAt(at, 2);
    if (!block) return block.error();
    permissions_ = TextFromBytes(block->data.data(), block->length);
  }
  return {};
}

Expected<const std::vector<ContentEntry>*> PackageReader::ReadFileTable() {
  if (auto header = ReadHeader(); !header) return header.error();
  if (!tableRead_) {
    auto done = DoReadFileTable();
    if (!done) return Fail(done.error()).error();
    tableRead_ = true;
  }
  return &entries_;
}

Expected<void> PackageReader::DoReadFileTable() {
  // The file table gives the count at byte 4 and the encryption mode at byte 10; a package with
  // zero content files is refused.
  if (Entry(6) == 0) return NotPackage("no file table");
  auto table = ReadBlockAt(Entry(6), kFileTableLength);
  if (!table) return table.error();
  uint32_t count = LoadU32(table->data.data() + 4);
  encryptionMode_ = LoadU16(table->data.data() + 10);
  if (count == 0) return NotPackage("no content files");
  if (Entry(7) == 0) return NotPackage("no name table");
  // One read for the whole table: names are small, and a table of millions of them must cost
  // one pass over its bytes, not two reads per name.
  auto names = ReadBlockAt(Entry(7), 0);
  if (!names) return names.error();
  // The parse is given the block's real length, not its buffer size, so the two padding zeros are
  // never taken as a name.
  auto entries = ParseNameTable(names->data.data(), names->length, count);
  if (!entries) return entries.error();
  entries_ = std::move(*entries);
  return {};
}

Expected<const std::vector<StoredRecord>*> PackageReader::ReadRecords() {
  if (auto table = ReadFileTable(); !table) return table.error();
  if (!recordsRead_) {
    auto done = DoReadRecords();
    if (!done) return Fail(done.error()).error();
    recordsRead_ = true;
  }
  return &records_;
}

// Records follow the 4-byte data marker back to back. Each is a 12-byte head (a word that must be
// 4, the stored length, the total length) and then total-length bytes. The next record starts at
// storedOffset + totalLength.
Expected<void> PackageReader::DoReadRecords() {
  if (Entry(8) == 0) return NotPackage("no data marker");
  auto marker = ReadU32At(Entry(8));
  if (!marker) return marker.error();
  if (*marker == 0) return NotPackage("data marker is 0");
  // Each record's head alone takes 12 bytes; a count the file cannot hold is refused unread.
  if (uint64_t(entries_.size()) * 12 > fileSize_ - std::min(fileSize_, Entry(8) + 4)) {
    return NotPackage("more files than records");
  }
  std::vector<StoredRecord> records;
  records.reserve(entries_.size());
  uint64_t at = Entry(8) + 4;
  for (size_t i = 0; i < entries_.size(); ++i) {
    uint8_t head[12];
    if (auto read = ReadRange(at, head, sizeof head); !read) return read.error();
    StoredRecord record;
    record.storedLength = LoadU32(head + 4);
    record.totalLength = LoadU32(head + 8);
    record.storedOffset = at + 12;
    if (LoadU32(head) != 4) return NotPackage("record without its length block");
    if (record.storedLength > record.totalLength) return NotPackage("stored part above total");
    if (record.storedLength > kMaxStoredLength) return NotPackage("stored part too long");
    // In encrypted mode a stored part must be whole 16-byte blocks, so 48 passes and 50 is
    // refused.
    if (encryptionMode_ == kStoredEncrypted && record.storedLength % 16 != 0) {
      return NotPackage("stored part is not whole cipher blocks");
    }
    // An in-file offset plus a 32-bit length cannot wrap in 64 bits, so this one comparison bounds
    // the whole record.
    if (record.storedOffset + record.totalLength > fileSize_)
      return NotPackage("record past the end");
    records.push_back(record);
    at = record.storedOffset + record.totalLength;
  }
  records_ = std::move(records);
  return {};
}

// The part is read whole into memory, bounded by kMaxStoredLength from DoReadRecords. A bad index
// or a read error here is returned without Fail, so it leaves the reader usable.
Expected<std::string> PackageReader::ReadStoredPart(size_t index) {
  auto records = ReadRecords();
  if (!records) return records.error();
  if (index >= records_.size()) return Error{EINVAL, "no such content file"};
  const StoredRecord& record = records_[index];
  std::string stored(record.storedLength, '\0');
  if (auto read = ReadRange(record.storedOffset, stored.data(), stored.size()); !read) {
    return read.error();
  }
  return stored;
}

// The file table is read first so encryptionMode_ is known. A failed header check is ignored for
// packages of version 101 and below and refused as EBADMSG above that.
Expected<void> PackageReader::CheckDecryptAllowed() {
  if (auto table = ReadFileTable(); !table) return table.error();
  if (!HeaderCheckMatches() && header_.packagerVersion() > 101) {
    return Error{EBADMSG, "header check failed"};
  }
  return {};
}

Expected<std::string> PackageReader::Decrypt(std::string_view stored) {
  if (auto allowed = CheckDecryptAllowed(); !allowed) return allowed.error();
  return DecryptStoredPart(stored, encryptionMode_, PackageKeys());
}

// Only the last min(m, kStoredTailBytes) bytes of a stored part of length m are read, starting at
// storedOffset + m minus that count. A part shorter than the tail is read whole.
Expected<void> PackageReader::CheckPartDecrypts(size_t index) {
  auto records = ReadRecords();
  if (!records) return records.error();
  if (index >= records_.size()) return Error{EINVAL, "no such content file"};
  if (auto allowed = CheckDecryptAllowed(); !allowed) return allowed;
  const StoredRecord& record = records_[index];
  std::string tail(std::min<size_t>(record.storedLength, kStoredTailBytes), '\0');
  uint64_t at = record.storedOffset + record.storedLength - tail.size();
  if (auto read = ReadRange(at, tail.data(), tail.size()); !read) return read;
  return CheckStoredPartTail(tail, record.storedLength, encryptionMode_, PackageKeys());
}

// The whole stored part is read before the decryption checks run, so a refused package still costs
// that read.
Expected<std::string> PackageReader::DecryptPart(size_t index) {
  auto stored = ReadStoredPart(index);
  if (!stored) return stored.error();
  return Decrypt(*stored);
}

}  // namespace mv::nuvra
