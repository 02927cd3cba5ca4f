#include "package/extract.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>

#include "package/diagnostic_log.h"
#include "package/messages.h"
#include "package/names.h"
#include "package/reader.h"
#include "platform/base/atomic_file.h"
#include "platform/base/ini.h"
#include "platform/base/known_folders.h"
#include "platform/base/paths.h"
#include "platform/base/text.h"

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace mv::nuvra {
namespace {

// Small enough to stay in the processor's cache between the read, the checksum and the write;
// a 1 MiB buffer made extraction about a tenth slower.
constexpr size_t kCopyBuffer = 256 << 10;
constexpr char kFolderSection[] = "CacheInfo";
constexpr char kUsersSection[] = "CacheInUse";

// The checksum runs over every byte of every package, so it must keep up with the copy: SSE2
// (always there on x86-64) sums sixteen bytes per instruction; elsewhere each 64-bit word is
// split into four 16-bit lanes that hold 128 words' worth before they are folded in.
uint32_t SumBytes(const uint8_t* data, size_t size) {
  uint64_t total = 0;
  size_t i = 0;
#ifdef __SSE2__
  const __m128i zero = _mm_setzero_si128();
  __m128i sums = zero;
  for (; size - i >= 16; i += 16) {
    __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i));
    sums = _mm_add_epi64(sums, _mm_sad_epu8(bytes, zero));
  }
  uint64_t halves[2];
  _mm_storeu_si128(reinterpret_cast<__m128i*>(halves), sums);
  total = halves[0] + halves[1];
#else
  constexpr uint64_t kLowBytes = 0x00FF00FF00FF00FFull;
  while (size - i >= 8) {
    size_t words = std::min<size_t>((size - i) / 8, 128);
    uint64_t lanes = 0;
    for (size_t w = 0; w < words; ++w, i += 8) {
      uint64_t word;
      std::memcpy(&word, data + i, 8);
      lanes += (word & kLowBytes) + ((word >> 8) & kLowBytes);
    }
    total += (lanes & 0xFFFF) + ((lanes >> 16) & 0xFFFF) + ((lanes >> 32) & 0xFFFF) + (lanes >> 48);
  }
#endif
  for (; i < size; ++i) total += data[i];
  return uint32_t(total);
}

uint32_t SumBytes(std::string_view bytes) {
  return SumBytes(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

// Reads a range of the package and adds it to the checksum, optionally writing it on; reports
// progress after each piece it writes.
class RangeCopier {
 public:
  RangeCopier(FileStream& package, const Progress& progress = {}, uint64_t total = 0)
      : package_(package), buffer_(new uint8_t[kCopyBuffer]), progress_(progress), total_(total) {}

  Expected<void> Pass(uint64_t offset, uint64_t count, AtomicFile* target) {
    if (auto at = package_.Seek(int64_t(offset), FileStream::Origin::kStart); !at)
      return at.error();
    while (count > 0) {
      size_t want = size_t(std::min<uint64_t>(kCopyBuffer, count));
      auto got = package_.Read(buffer_.get(), want);
      if (!got) return got.error();
      if (*got != want) return Error{EIO, "package ended early"};
      sum_ += SumBytes(buffer_.get(), want);
      count -= want;
      done_ += want;
      if (target) {
        auto wrote = target->Write({reinterpret_cast<const char*>(buffer_.get()), want});
        if (!wrote) return wrote.error();
        if (progress_) progress_(done_, total_);
      }
    }
    return {};
  }
  void Add(uint32_t sum, uint64_t bytes) {
    sum_ += sum;
    done_ += bytes;
  }
  uint32_t sum() const { return sum_; }
  uint64_t done() const { return done_; }

 private:
  FileStream& package_;
  std::unique_ptr<uint8_t[]> buffer_;
  Progress progress_;
  uint64_t total_;
  uint32_t sum_ = 0;
  uint64_t done_ = 0;
};

Error Refusal(int code, const std::string& message) { return Error{code, message}; }

bool IsPlainVideo(const std::string& path) {
  for (const char* suffix : {".mpg", ".mpeg", ".wmv", ".avi"}) {
    if (EndsWithNoCase(path, suffix)) return true;
  }
  return false;
}

std::string UserName() {
  struct passwd entry {};
  struct passwd* found = nullptr;
  char buffer[4096];
  if (getpwuid_r(geteuid(), &entry, buffer, sizeof buffer, &found) == 0 && found &&
      found->pw_name && *found->pw_name) {
    return found->pw_name;
  }
  const char* user = getenv("USER");
  return user && *user ? user : "-Nouser";
}

std::string OneLine(std::string text) {
  std::string out;
  for (char c : text) {
    if (c != '\r' && c != '\n') out.push_back(c);
  }
  return out;
}

// This user's entry in the root's record of which package folder is in use. Written only where
// the root already exists.
void SetFolderInUse(const std::string& folder) {
  std::string root = ExtractedDataFolder();
  if (!DirectoryExists(root)) return;
  (void)WriteIniString(JoinPath(root, kCacheRecordName), kUsersSection, "User-" + UserName(),
                       OneLine(folder));
}

}  // namespace

void ForgetFolderInUse() { SetFolderInUse(""); }

namespace {

// The 16-byte system-time record of a local time.
std::string SystemTimeBytes(const std::tm& t, int milliseconds) {
  const uint16_t fields[8] = {uint16_t(t.tm_year + 1900), uint16_t(t.tm_mon + 1),
                              uint16_t(t.tm_wday),        uint16_t(t.tm_mday),
                              uint16_t(t.tm_hour),        uint16_t(t.tm_min),
                              uint16_t(t.tm_sec),         uint16_t(milliseconds)};
  std::string bytes;
  for (uint16_t f : fields) {
    bytes.push_back(char(f & 0xFF));
    bytes.push_back(char(f >> 8));
  }
  return bytes;
}

// Bytes as a stored structure: two hexadecimal digits each, then a check byte.
std::string StructText(std::string_view bytes) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string text;
  uint8_t check = 0;
  for (char c : bytes) {
    auto b = uint8_t(c);
    text += kHex[b >> 4];
    text += kHex[b & 15];
    check = uint8_t(check + b);
  }
  text += kHex[check >> 4];
  text += kHex[check & 15];
  return text;
}

std::string Hex(uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "%x", value);
  return text;
}

// Where each content file goes, every path checked before a single folder is made: inside the
// package folder, no link on the way, and short enough to open (the reader checked the names).
Expected<std::vector<std::string>> ContentFilePaths(const std::string& folder,
                                                    const std::vector<ContentEntry>& entries) {
  std::vector<std::string> files;
  files.reserve(entries.size());
  for (const ContentEntry& entry : entries) {
    auto inside = JoinInside(folder, entry.path);
    if (!inside) return Refusal(kExtractNotPackage, inside.error().message);
    if (inside->size() >= PATH_MAX) {
      return Refusal(kExtractNotPackage, "a content file's path would be too long to create");
    }
    files.push_back(std::move(*inside));
  }
  return files;
}

// The record is reused only when it names as many files as the package holds, each of the size
// it was written with; an interrupted extraction has no record at all.
bool CacheHolds(const std::string& folder, const std::vector<std::string>& files,
                uint32_t checksum) {
  auto bytes = ReadWholeFile(JoinPath(folder, kCacheRecordName), 1 << 20);
  if (!bytes) return false;
  IniDocument record = IniDocument::Parse(*bytes);
  if (record.Get(kFolderSection, "NuvraChecksum").value_or("") != Hex(checksum)) return false;
  if (record.Get(kFolderSection, "FileCount").value_or("") != std::to_string(files.size())) {
    return false;
  }
  for (size_t i = 0; i < files.size(); ++i) {
    struct stat info {};
    if (lstat(files[i].c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return false;
    auto size = record.Get(kFolderSection, "File" + std::to_string(i) + "Size");
    if (!size || *size != std::to_string(info.st_size)) return false;
  }
  return true;
}

Expected<void> WriteCacheRecord(const std::string& folder, const std::string& packagePath,
                                const std::string& lastLoaded, uint32_t checksum,
                                const std::vector<std::string>& files) {
  IniDocument record = IniDocument::Parse({});
  auto set = [&](const std::string& key, const std::string& value) {
    return record.Set(kFolderSection, key, value);
  };
  if (auto ok = set("NuvraPath", OneLine(packagePath)); !ok) return ok;
  if (auto ok = set("LastLoaded", lastLoaded); !ok) return ok;
  if (auto ok = set("NuvraChecksum", Hex(checksum)); !ok) return ok;
  if (auto ok = set("FileCount", std::to_string(files.size())); !ok) return ok;
  for (size_t i = 0; i < files.size(); ++i) {
    struct stat info {};
    if (stat(files[i].c_str(), &info) != 0) return ErrnoError("cannot find " + files[i]);
    if (auto ok = set("File" + std::to_string(i) + "Size", std::to_string(info.st_size)); !ok) {
      return ok;
    }
  }
  return WriteFileAtomically(JoinPath(folder, kCacheRecordName), record.Serialize());
}

void ReportNewerVersion() {
  WriteLogEntry("newer version needed");
  int answer =
      ShowMessage("Halvorne Muravel\u2122: New Version Available",
                  "A newer version of Halvorne Muravel\u2122 is needed to play this Nuvra.\n\n"
                  "You can get the latest version from the Halvorne web site.\n\n"
                  "Would you like to be taken there now?",
                  NUVRA_MESSAGE_QUESTION_YES_NO);
  if (answer == 1) OpenMakerSite();
}

void ReportCorrupt() {
  WriteLogEntry("nuvra corrupt 1");
  int answer = ShowMessage(
      "Halvorne Muravel\u2122: Problem with Nuvra file",
      "This Nuvra file appears to be corrupted. Please try downloading it again.\n\n"
      "The Halvorne web site has more information about Nuvra files. Would you like to be taken "
      "there now?",
      NUVRA_MESSAGE_QUESTION_YES_NO);
  if (answer == 1) OpenMakerSite();
}

// Every stored part is known to decrypt to something before any file is touched, so a damaged
// package changes nothing in the cache. Each file takes its name as soon as it is complete, so
// this is the only place that can promise it; it reads four blocks a part.
Expected<void> CheckPartsDecrypt(PackageReader& reader, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    if (auto checked = reader.CheckPartDecrypts(i); !checked) {
      return Refusal(kExtractNotPackage,
                     "content file " + std::to_string(i) + ": " + checked.error().message);
    }
  }
  return {};
}

// One content file: its decrypted part, then its plain rest straight from the package. It takes
// its name only when complete, replacing the file there in one step; killed halfway, it leaves
// nothing behind.
Expected<void> WriteContentFile(const std::string& path, std::string_view plain,
                                const StoredRecord& record, RangeCopier& copier) {
  if (auto made = MakeDirectories(std::string(DirName(path))); !made) return made.error();
  auto file = AtomicFile::Create(path);
  if (!file) return file.error();
  if (auto wrote = file->Write(plain); !wrote) return wrote.error();
  if (record.restLength() > 0) {
    if (auto pass = copier.Pass(record.restOffset(), record.restLength(), &*file); !pass) {
      return pass.error();
    }
  }
  // Not synced: the cache record, written after every file, is what marks the set complete.
  return file->Commit(false);
}

// Decrypts and writes every content file, summing the package as it goes.
Expected<uint32_t> WriteContent(PackageReader& reader, const std::vector<std::string>& files,
                                const Progress& progress) {
  const auto& records = **reader.ReadRecords();
  if (auto checked = CheckPartsDecrypt(reader, files.size()); !checked) return checked.error();
  FileStream& package = reader.stream();
  RangeCopier copier(package, progress, reader.fileSize());
  uint64_t firstRecord = records.front().storedOffset - 12;
  if (auto pass = copier.Pass(0, firstRecord, nullptr); !pass) return pass.error();

  for (size_t i = 0; i < files.size(); ++i) {
    if (progress) progress(copier.done(), reader.fileSize());
    const StoredRecord& record = records[i];
    uint8_t head[12];
    if (auto at = package.Seek(int64_t(record.storedOffset - 12), FileStream::Origin::kStart);
        !at) {
      return at.error();
    }
    auto got = package.Read(head, sizeof head);
    if (!got || *got != sizeof head) return Error{EIO, "package ended early"};
    copier.Add(SumBytes(head, sizeof head), sizeof head);

    auto stored = reader.ReadStoredPart(i);
    if (!stored) return Refusal(kExtractNotPackage, stored.error().message);
    copier.Add(SumBytes(*stored), stored->size());
    auto plain = reader.Decrypt(*stored);
    if (!plain) return Refusal(kExtractNotPackage, plain.error().message);
    if (plain->empty()) {
      return Refusal(kExtractNotPackage, "content file " + std::to_string(i) + " is empty");
    }
    if (auto written = WriteContentFile(files[i], *plain, record, copier); !written) {
      return written.error();
    }
  }
  uint64_t end = records.back().storedOffset + records.back().totalLength;
  if (auto pass = copier.Pass(end, reader.fileSize() - end, nullptr); !pass) return pass.error();
  return copier.sum();
}

}  // namespace

Expected<uint32_t> PackageChecksum(const std::string& path) {
  auto opened = FileStream::OpenRead(path);
  if (!opened) return opened.error();
  StreamRef stream = StreamRef::Adopt(*opened);
  auto size = stream->Size();
  if (!size) return size.error();
  RangeCopier copier(*stream);
  if (auto pass = copier.Pass(0, *size, nullptr); !pass) return pass.error();
  return copier.sum();
}

std::string PackageFolderName(const HeaderBlock& header) {
  return SafeFileName(header.name(), " " + IdentityText(header.identity()));
}

Expected<Extracted> ExtractPackage(const std::string& path, const Progress& progress) {
  SetFolderInUse("");
  auto nowPoint = std::chrono::system_clock::now();
  std::time_t nowSeconds = std::chrono::system_clock::to_time_t(nowPoint);
  std::tm local{};
  localtime_r(&nowSeconds, &local);
  int milliseconds = int(
      std::chrono::duration_cast<std::chrono::milliseconds>(nowPoint.time_since_epoch()).count() %
      1000);

  auto opened = PackageReader::Open(path);
  if (!opened) return opened.error();
  PackageReader& reader = **opened;
  if (IsPlainVideo(path)) {
    Extracted plain;
    plain.main = plain.second = path;
    plain.files = {path};
    return plain;
  }

  auto header = reader.ReadHeader();
  if (!header) return Refusal(kExtractNotPackage, header.error().message);
  if ((*header)->requiredVersion() > kPlayerVersion) {
    ReportNewerVersion();
    return Refusal(kExtractNewerVersion, "a newer version of Muravel is needed to play this Nuvra");
  }
  if (!reader.HeaderCheckMatches()) {
    ReportCorrupt();
    return Refusal(kExtractCorrupt, "the Nuvra file is corrupted (its header check fails)");
  }
  auto entries = reader.ReadFileTable();
  if (!entries) return Refusal(kExtractNotPackage, entries.error().message);
  if (auto records = reader.ReadRecords(); !records) {
    return Refusal(kExtractNotPackage, records.error().message);
  }

  // Every name was checked by the reader and every path is checked here before anything is
  // created, so a hostile package leaves no trace.
  std::string root = ExtractedDataFolder();
  if (auto made = MakeDirectories(root); !made) return made.error();
  auto folder = JoinInside(root, PackageFolderName(**header));
  if (!folder) return folder.error();
  auto files = ContentFilePaths(*folder, **entries);
  if (!files) return files.error();
  if (mkdir(folder->c_str(), 0700) != 0 && errno != EEXIST) {
    return ErrnoError("cannot create " + *folder);
  }

  Extracted result;
  result.folder = *folder;
  result.files = std::move(*files);

  uint32_t checksum = 0;
  bool recorded = FileExists(JoinPath(*folder, kCacheRecordName));
  if (recorded) {
    auto sum = PackageChecksum(path);
    if (!sum) return sum.error();
    checksum = *sum;
    result.reused = CacheHolds(*folder, result.files, checksum);
  }
  if (!result.reused) {
    // Without its record the folder counts as incomplete until every file is in place again.
    unlink(JoinPath(*folder, kCacheRecordName).c_str());
    auto written = WriteContent(reader, result.files, progress);
    if (!written) return written.error();
    checksum = *written;
  }
  std::string lastLoaded = StructText(SystemTimeBytes(local, milliseconds));
  if (auto ok = WriteCacheRecord(*folder, path, lastLoaded, checksum, result.files); !ok) {
    return ok.error();
  }
  SetFolderInUse(*folder);
  result.main = result.files.front();
  if (result.files.size() > 1 && FileExists(result.files[1])) result.second = result.files[1];
  if (progress) progress(reader.fileSize(), reader.fileSize());
  return result;
}

}  // namespace mv::nuvra
