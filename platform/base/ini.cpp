#include "platform/base/ini.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>

#include "platform/base/paths.h"
#include "platform/base/text.h"

namespace mv {
namespace {

// Settings files are small; a larger one is not one of ours and is treated as missing.
constexpr size_t kIniFileLimit = 16u << 20;

// Offsets within a document are 32-bit. Settings files are small; the file functions below
// refuse anything above kIniFileLimit.
constexpr size_t kMaxDocumentBytes = size_t{1} << 30;

thread_local uint64_t g_linesExamined = 0;

bool StartsWith(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

std::string StripQuotes(std::string_view value) {
  if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
      value.back() == value.front()) {
    value = value.substr(1, value.size() - 2);
  }
  return std::string(value);
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

char AsciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c; }

// Sets the 0x20 bit of the upper-case letters among eight ASCII bytes.
uint64_t LowerAscii8(uint64_t bytes) {
  constexpr uint64_t kHigh = 0x8080808080808080u;
  const uint64_t fromA = (bytes + 0x3F3F3F3F3F3F3F3Fu) & kHigh;  // byte >= 'A'
  const uint64_t pastZ = (bytes + 0x2525252525252525u) & kHigh;  // byte > 'Z'
  return bytes | ((fromA & ~pastZ) >> 2);
}

// Whether two names fold alike (FoldCase(a) == FoldCase(b)). An ASCII prefix folds to itself
// whatever follows it, so a difference there settles the question without the locale's tables.
bool SameName(std::string_view a, std::string_view b) {
  constexpr uint64_t kHigh = 0x8080808080808080u;
  const size_t common = std::min(a.size(), b.size());
  size_t i = 0;
  for (; i + 8 <= common; i += 8) {
    uint64_t x, y;
    std::memcpy(&x, a.data() + i, 8);
    std::memcpy(&y, b.data() + i, 8);
    if (((x | y) & kHigh) != 0) return FoldCase(a) == FoldCase(b);
    if (LowerAscii8(x) != LowerAscii8(y)) return false;
  }
  for (; i < common; ++i) {
    if (static_cast<unsigned char>(a[i] | b[i]) >= 0x80) return FoldCase(a) == FoldCase(b);
    if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
  }
  // Past an equal ASCII prefix the longer name has more characters, and folding keeps their
  // number.
  return a.size() == b.size();
}

uint64_t Load(const char* bytes, size_t size) {
  uint64_t value = 0;
  std::memcpy(&value, bytes, size);
  return value;
}

// The bytes of text as 64-bit chunks, eight at a time; the last chunk overlaps the one before
// it, and a text shorter than eight bytes is gathered from a few overlapping loads.
template <typename Visit>
bool ForEachChunk(std::string_view text, Visit visit) {
  const char* p = text.data();
  const size_t n = text.size();
  if (n >= 8) {
    for (size_t at = 0; at + 8 < n; at += 8) {
      if (!visit(Load(p + at, 8))) return false;
    }
    return visit(Load(p + n - 8, 8));
  }
  if (n >= 4) return visit(Load(p, 4) | Load(p + n - 4, 4) << 32);
  if (n == 0) return visit(0);
  return visit(Load(p, 1) | Load(p + n / 2, 1) << 8 | Load(p + n - 1, 1) << 16);
}

// Hashes a name, ASCII letters lowered when kFold; false (with kFold) for a name that is not
// ASCII, which the locale's folding must take care of.
template <bool kFold>
bool HashChunks(std::string_view text, uint64_t& hash) {
  hash = 0x9E3779B97F4A7C15u ^ text.size();
  const bool ascii = ForEachChunk(text, [&](uint64_t chunk) {
    if constexpr (kFold) {
      if ((chunk & 0x8080808080808080u) != 0) return false;
      chunk = LowerAscii8(chunk);
    }
    hash = (hash ^ chunk) * 0xBF58476D1CE4E5B9u;
    hash ^= hash >> 31;
    return true;
  });
  hash ^= hash >> 33;
  hash *= 0xFF51AFD7ED558CCDu;
  hash ^= hash >> 33;
  return ascii;
}

// Names that fold alike have the same tag, the upper half of their hash.
uint32_t NameTag(std::string_view name) {
  uint64_t hash;
  if (!HashChunks<true>(name, hash)) HashChunks<false>(FoldCase(name), hash);
  return static_cast<uint32_t>(hash >> 32);
}

std::string_view LineEndText(uint8_t end) {
  static constexpr std::string_view kTexts[] = {"", "\r\n", "\n", "\r"};
  return kTexts[end];
}

// The position of the first c at or after from, or the text's size.
template <typename Char>
size_t FindFrom(std::basic_string_view<Char> text, Char c, size_t from) {
  if (from >= text.size()) return text.size();  // an empty text may have no storage at all
  if constexpr (sizeof(Char) == 1) {
    const void* hit = std::memchr(text.data() + from, c, text.size() - from);
    return hit ? static_cast<size_t>(static_cast<const Char*>(hit) - text.data()) : text.size();
  } else {
    return std::min(text.find(c, from), text.size());
  }
}

// Calls emit(begin, size, end) for each line of text; a line ends at CR LF, LF or a lone CR
// (end 1, 2, 3), the last one perhaps at the end of the text (end 0). The next CR and the next
// LF are each searched for once, so a text with many of one and none of the other costs no more.
template <typename Char, typename Emit>
void SplitLines(std::basic_string_view<Char> text, Emit emit) {
  const size_t size = text.size();
  size_t nextCr = FindFrom(text, Char('\r'), 0);
  size_t nextLf = FindFrom(text, Char('\n'), 0);
  for (size_t start = 0; start < size;) {
    if (nextCr < start) nextCr = FindFrom(text, Char('\r'), start);
    if (nextLf < start) nextLf = FindFrom(text, Char('\n'), start);
    const size_t end = std::min(nextCr, nextLf);
    uint8_t kind = 0;
    size_t next = end;
    if (end == nextLf && end < size) {
      kind = 2;
      next = end + 1;
    } else if (end < size) {
      const bool pair = end + 1 < size && nextLf == end + 1;
      kind = pair ? 1 : 3;
      next = end + (pair ? 2 : 1);
    }
    emit(start, end - start, kind);
    start = next;
  }
}

void AppendUtf16Le(std::string& out, std::u16string_view text) {
  for (char16_t c : text) {
    out += static_cast<char>(c & 0xFF);
    out += static_cast<char>(c >> 8);
  }
}

// Cuts text to at most limit bytes without splitting a UTF-8 sequence.
std::string CutUtf8(std::string text, size_t limit) {
  if (text.size() <= limit) return text;
  size_t end = limit;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  text.resize(end);
  return text;
}

std::optional<IniDocument> LoadDocument(const std::string& path) {
  Expected<std::string> bytes = ReadWholeFile(path, kIniFileLimit);
  if (!bytes) return std::nullopt;
  return IniDocument::Parse(*bytes);
}

// Serialises writers of any ini file: threads of this process through the mutex, other
// processes through an flock on a lock file beside the ini file. The lock file stays, so every
// writer locks the same inode; locking the ini file itself would not survive the rename.
class IniWriteLock {
 public:
  explicit IniWriteLock(const std::string& path) : guard_(ProcessMutex()) {
    std::string lockPath = path + ".lock";
    fd_ = open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd_ < 0) {
      error_ = ErrnoError("cannot open " + lockPath);
      return;
    }
    while (flock(fd_, LOCK_EX) != 0) {
      if (errno != EINTR) {
        error_ = ErrnoError("cannot lock " + lockPath);
        return;
      }
    }
  }
  ~IniWriteLock() {
    if (fd_ >= 0) close(fd_);  // closing releases the flock
  }
  IniWriteLock(const IniWriteLock&) = delete;
  IniWriteLock& operator=(const IniWriteLock&) = delete;

  const std::optional<Error>& error() const { return error_; }

 private:
  static std::mutex& ProcessMutex() {
    static std::mutex& mutex = *new std::mutex;  // never destroyed: writers may run at exit
    return mutex;
  }
  std::lock_guard<std::mutex> guard_;
  int fd_ = -1;
  std::optional<Error> error_;
};

// Reads the file (a missing one is empty), lets change edit it and writes it back atomically.
template <typename Change>
Expected<void> ModifyIniFile(const std::string& path, Change change, bool followLinks = true) {
  IniWriteLock lock(path);
  if (lock.error()) return *lock.error();
  IniDocument document = IniDocument::Parse("");
  struct stat link {};
  const bool isLink = lstat(path.c_str(), &link) == 0 && S_ISLNK(link.st_mode);
  if (FileExists(path) && (followLinks || !isLink)) {
    Expected<std::string> bytes = ReadWholeFile(path, kIniFileLimit);
    if (!bytes) return bytes.error();
    document = IniDocument::Parse(*bytes);
  }
  Expected<void> changed = change(document);
  if (!changed) return changed;
  return WriteFileAtomically(path, document.Serialize());
}

char HexDigit(unsigned value) { return "0123456789ABCDEF"[value & 15]; }

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

}  // namespace

// ---- IniDocument: the name tables ----

void IniDocument::NameTable::Reset(size_t expected) {
  size_t capacity = 16;
  while (capacity < expected * 2) capacity *= 2;
  slots_.assign(capacity, Slot{0, kNone});
  used_ = 0;
}

// Slots are found by the tag alone, so the table can grow without the names.
template <typename Equal>
uint32_t IniDocument::NameTable::Find(uint32_t tag, Equal equal) const {
  if (slots_.empty()) return kNone;
  const size_t mask = slots_.size() - 1;
  for (size_t i = tag & mask;; i = (i + 1) & mask) {
    const Slot& slot = slots_[i];
    if (slot.id == kNone) return kNone;
    if (slot.tag == tag && equal(slot.id)) return slot.id;
  }
}

template <typename Equal>
uint32_t IniDocument::NameTable::Add(uint32_t tag, uint32_t id, Equal equal) {
  if ((used_ + 1) * 2 > slots_.size()) Grow();
  const size_t mask = slots_.size() - 1;
  size_t i = tag & mask;
  for (; slots_[i].id != kNone; i = (i + 1) & mask) {
    if (slots_[i].tag == tag && equal(slots_[i].id)) return slots_[i].id;
  }
  slots_[i] = {tag, id};
  ++used_;
  return id;
}

void IniDocument::NameTable::Grow() {
  std::vector<Slot> old = std::move(slots_);
  Reset(std::max<size_t>(used_ + 1, old.size()));
  const size_t mask = slots_.size() - 1;
  for (const Slot& slot : old) {
    if (slot.id == kNone) continue;
    size_t i = slot.tag & mask;
    while (slots_[i].id != kNone) i = (i + 1) & mask;
    slots_[i] = slot;
    ++used_;
  }
}

uint32_t IniDocument::FindSection(std::string_view section) const {
  return sectionTable_.Find(NameTag(section),
                            [&](uint32_t other) { return SameName(SectionName(other), section); });
}

// A short section is searched line by line; a name with a key table is looked up there.
uint32_t IniDocument::FindKey(uint32_t first, std::string_view key, Parts* found) const {
  Parts parts;
  auto isKey = [&](uint32_t id) {
    parts = Read(View(lines_[id].text));
    return SameName(parts.name, key);
  };
  const Section& section = sections_[first];
  const uint32_t tag = NameTag(key);
  uint32_t id = kNone;
  if (section.keys != kNone) {
    id = keyTables_[section.keys].Find(tag, isKey);
  } else {
    g_linesExamined += section.end - section.header;
    for (uint32_t position = section.header + 1; position < section.end && id == kNone;
         ++position) {
      const Line& line = lines_[order_[position]];
      if (line.kind == Kind::kKey && line.tag == tag && isKey(order_[position])) {
        id = order_[position];
      }
    }
  }
  if (found != nullptr && id != kNone) *found = parts;
  return id;
}

// Indexes the keys of every section of the name whose first section this is, each key by its
// first occurrence.
void IniDocument::IndexKeys(uint32_t first) {
  size_t lines = 0;
  for (uint32_t s = first; s != kNone; s = sections_[s].next) {
    lines += sections_[s].end - sections_[s].header;
  }
  NameTable table;
  table.Reset(lines);
  for (uint32_t s = first; s != kNone; s = sections_[s].next) {
    for (uint32_t position = sections_[s].header + 1; position < sections_[s].end; ++position) {
      const uint32_t id = order_[position];
      if (lines_[id].kind != Kind::kKey) continue;
      table.Add(lines_[id].tag, id,
                [&](uint32_t other) { return SameName(Name(lines_[other]), Name(lines_[id])); });
    }
  }
  g_linesExamined += lines;
  if (sections_[first].keys == kNone) {
    sections_[first].keys = static_cast<uint32_t>(keyTables_.size());
    keyTables_.push_back(std::move(table));
  } else {
    keyTables_[sections_[first].keys] = std::move(table);
  }
}

// ---- IniDocument: building ----

// What kind of line a text is, with its name and value: the name of a section or key and the
// value of a key, each trimmed of blanks.
IniDocument::Parts IniDocument::Read(std::string_view text) {
  auto trimmed = [](std::string_view part) {
    size_t begin = 0, end = part.size();
    while (begin < end && IsBlank(part[begin])) ++begin;
    while (end > begin && IsBlank(part[end - 1])) --end;
    return part.substr(begin, end - begin);
  };
  Parts parts;
  const std::string_view body = trimmed(text);
  if (body.empty() || body.front() == ';') return parts;  // blank or comment
  if (body.front() == '[') {
    if (size_t close = body.rfind(']'); close != std::string_view::npos) {
      parts.kind = Kind::kSection;
      parts.name = trimmed(body.substr(1, close - 1));
    }
  } else if (size_t equals = body.find('='); equals != std::string_view::npos) {
    parts.kind = Kind::kKey;
    parts.name = trimmed(body.substr(0, equals));
    parts.value = trimmed(body.substr(equals + 1));
  }
  return parts;
}

// Reads the line text_[text]. Only its kind and its name's tag are kept: the name and value
// are read again from the text when needed, which keeps a line at 16 bytes.
IniDocument::Line IniDocument::MakeLine(Range text, LineEnd end) const {
  const Parts parts = Read(View(text));
  Line line;
  line.text = text;
  line.kind = parts.kind;
  line.end = end;
  if (parts.kind != Kind::kOther) line.tag = NameTag(parts.name);
  return line;
}

// Makes a line and puts it at the end of the file; a section header there begins a section.
uint32_t IniDocument::AddLine(Range text, LineEnd end) {
  const uint32_t id = static_cast<uint32_t>(lines_.size());
  lines_.push_back(MakeLine(text, end));
  order_.push_back(id);
  if (utf16_) rawLines_.emplace_back();
  if (lines_.back().kind == Kind::kSection) OpenSection(static_cast<uint32_t>(order_.size()) - 1);
  return id;
}

// Begins a section at this position of order_ (the lines after it up to the next header are
// its body) and links it to the others of its name.
void IniDocument::OpenSection(uint32_t position) {
  if (!sections_.empty()) sections_.back().end = position;
  const uint32_t section = static_cast<uint32_t>(sections_.size());
  sections_.push_back({position, static_cast<uint32_t>(order_.size())});
  const Line& header = lines_[order_[position]];
  const std::string_view name = Read(View(header.text)).name;
  sections_.back().name = {static_cast<uint32_t>(name.data() - text_.data()),
                           static_cast<uint32_t>(name.size())};
  const uint32_t first = sectionTable_.Add(
      header.tag, section, [&](uint32_t other) { return SameName(SectionName(other), name); });
  if (first == section) {
    sections_[section].last = section;
  } else {
    sections_[sections_[first].last].next = section;
    sections_[first].last = section;
  }
}

// Closes the last section and gives a key table to every name whose line-by-line search could
// cost more than a few lines: one with several sections or a long one.
void IniDocument::FinishSections() {
  if (!sections_.empty()) sections_.back().end = static_cast<uint32_t>(order_.size());
  for (uint32_t s = 0; s < sections_.size(); ++s) {
    const Section& section = sections_[s];
    if (section.last != kNone && (section.last != s || section.end - section.header > kScanLimit)) {
      IndexKeys(s);
    }
  }
}

// Finds the sections in order_ again after lines were taken out.
void IniDocument::Reindex() {
  sections_.clear();
  sectionTable_.Reset(0);
  keyTables_.clear();
  for (uint32_t position = 0; position < order_.size(); ++position) {
    if (lines_[order_[position]].kind == Kind::kSection) OpenSection(position);
  }
  g_linesExamined += order_.size();
  FinishSections();
}

IniDocument IniDocument::Parse(std::string_view bytes) {
  IniDocument document;
  bytes = bytes.substr(0, kMaxDocumentBytes);
  if (StartsWith(bytes, "\xFF\xFE")) {
    document.ReadUtf16(bytes.substr(2));
  } else {
    if (StartsWith(bytes, "\xEF\xBB\xBF")) {
      document.utf8Bom_ = true;
      bytes.remove_prefix(3);
    }
    document.text_.assign(bytes);
    const size_t lines = std::count(bytes.begin(), bytes.end(), '\n') + 1;
    document.lines_.reserve(lines);
    document.order_.reserve(lines);
    SplitLines(bytes, [&](size_t begin, size_t size, uint8_t end) {
      document.AddLine({static_cast<uint32_t>(begin), static_cast<uint32_t>(size)},
                       static_cast<LineEnd>(end));
    });
  }
  for (const Line& line : document.lines_) {
    if (line.end != LineEnd::kNone) {
      document.lineEnd_ = line.end;
      break;
    }
  }
  g_linesExamined += document.lines_.size();
  document.FinishSections();
  return document;
}

// Each line keeps where its bytes lie, so an unchanged line goes back unit for unit, even one
// that no UTF-8 text can hold (half a surrogate pair).
void IniDocument::ReadUtf16(std::string_view bytes) {
  utf16_ = true;
  if (bytes.size() % 2 != 0) {
    tail_ = bytes.substr(bytes.size() - 1);
    bytes.remove_suffix(1);
  }
  raw_.assign(bytes);
  std::u16string units(bytes.size() / 2, u'\0');
  for (size_t i = 0; i < units.size(); ++i) {
    units[i] = static_cast<char16_t>(static_cast<unsigned char>(bytes[2 * i]) |
                                     static_cast<unsigned char>(bytes[2 * i + 1]) << 8);
  }
  SplitLines(std::u16string_view(units), [&](size_t begin, size_t size, uint8_t end) {
    const uint32_t start = static_cast<uint32_t>(text_.size());
    text_ += Utf16ToUtf8(std::u16string_view(units).substr(begin, size));
    const uint32_t id =
        AddLine({start, static_cast<uint32_t>(text_.size()) - start}, static_cast<LineEnd>(end));
    rawLines_[id] = {static_cast<uint32_t>(2 * begin), static_cast<uint32_t>(2 * size)};
  });
}

// ---- IniDocument: reading ----

std::optional<std::string> IniDocument::Get(std::string_view section, std::string_view key) const {
  const uint32_t first = FindSection(section);
  if (first == kNone) return std::nullopt;
  Parts parts;
  if (FindKey(first, key, &parts) == kNone) return std::nullopt;
  return StripQuotes(parts.value);
}

std::vector<std::string> IniDocument::SectionNames() const {
  std::vector<std::string> names;
  for (const Section& section : sections_) {
    if (section.last != kNone) names.emplace_back(View(section.name));
  }
  g_linesExamined += sections_.size();
  return names;
}

std::vector<std::string> IniDocument::KeyNames(std::string_view section) const {
  std::vector<std::string> names;
  const uint32_t first = FindSection(section);
  for (uint32_t s = first; s != kNone; s = sections_[s].next) {
    for (uint32_t position = sections_[s].header + 1; position < sections_[s].end; ++position) {
      const uint32_t id = order_[position];
      const Line& line = lines_[id];
      if (line.kind == Kind::kKey && FindKey(first, Name(line)) == id) {
        names.emplace_back(Name(line));
      }
    }
    g_linesExamined += sections_[s].end - sections_[s].header;
  }
  return names;
}

bool IniDocument::HasSection(std::string_view section) const {
  return FindSection(section) != kNone;
}

// ---- IniDocument: writing ----

Expected<IniDocument::Range> IniDocument::AddText(std::string_view text) {
  if (text_.size() + text.size() > UINT32_MAX) return Error{EFBIG, "ini document too large"};
  const Range range{static_cast<uint32_t>(text_.size()), static_cast<uint32_t>(text.size())};
  text_ += text;
  return range;
}

// Puts the line that AddLine made last at `position` instead.
void IniDocument::MoveLastLineTo(uint32_t position) {
  const uint32_t id = order_.back();
  order_.pop_back();
  order_.insert(order_.begin() + position, id);
  for (Section& section : sections_) {
    if (section.header >= position) ++section.header;
    if (section.end >= position) ++section.end;
  }
}

// Takes the lines at the marked positions out of the file and indexes it again.
void IniDocument::DropLines(const std::vector<bool>& dropped) {
  size_t kept = 0;
  for (size_t position = 0; position < order_.size(); ++position) {
    if (!dropped[position]) order_[kept++] = order_[position];
  }
  order_.resize(kept);
  Reindex();
}

Expected<void> IniDocument::Set(std::string_view section, std::string_view key,
                                std::optional<std::string_view> value) {
  auto breaksLine = [](std::string_view text) {
    return text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
  };
  std::string_view trimmedSection = Trim(section);
  std::string_view trimmedKey = Trim(key);
  if (breaksLine(section) || trimmedSection.find(']') != std::string_view::npos) {
    return Error{EINVAL, "section name not storable in an ini file"};
  }
  if (trimmedKey.empty() || breaksLine(key) || trimmedKey.find('=') != std::string_view::npos ||
      trimmedKey.front() == '[' || trimmedKey.front() == ';') {
    return Error{EINVAL, "key name not storable in an ini file"};
  }
  if (value && breaksLine(*value)) return Error{EINVAL, "value holds a line break"};

  const uint32_t first = FindSection(trimmedSection);
  const uint32_t existing = first == kNone ? kNone : FindKey(first, trimmedKey);
  if (!value) {
    if (existing == kNone) return {};
    // Every occurrence goes, so a duplicate further down cannot come back to life.
    std::vector<bool> dropped(order_.size(), false);
    for (uint32_t s = first; s != kNone; s = sections_[s].next) {
      for (uint32_t position = sections_[s].header + 1; position < sections_[s].end; ++position) {
        const Line& line = lines_[order_[position]];
        dropped[position] = line.kind == Kind::kKey && SameName(Name(line), trimmedKey);
      }
    }
    DropLines(dropped);
    return {};
  }
  if (existing != kNone) return ReplaceValue(existing, *value);
  if (first != kNone) return AddKey(first, trimmedKey, *value);
  Expected<Range> header = AddText("[" + std::string(trimmedSection) + "]");
  if (!header) return header.error();
  AddLine(*header, LineEnd::kNone);  // opens the section
  return AddKey(static_cast<uint32_t>(sections_.size()) - 1, trimmedKey, *value);
}

// The key keeps its spelling and its line end; the rest of the line is new.
Expected<void> IniDocument::ReplaceValue(uint32_t id, std::string_view value) {
  const std::string text = std::string(Name(lines_[id])) + "=" + std::string(value);
  Expected<Range> range = AddText(text);
  if (!range) return range.error();
  lines_[id] = MakeLine(*range, lines_[id].end);
  if (utf16_) rawLines_[id] = {};
  return {};
}

// A key new to the file goes after the last non-blank line of the first section of its name,
// so blank lines keep separating sections.
Expected<void> IniDocument::AddKey(uint32_t first, std::string_view key, std::string_view value) {
  Expected<Range> range = AddText(std::string(key) + "=" + std::string(value));
  if (!range) return range.error();
  const uint32_t id = AddLine(*range, LineEnd::kNone);
  uint32_t position = sections_[first].end;
  for (; position > sections_[first].header + 1; --position) {
    ++g_linesExamined;
    const Line& above = lines_[order_[position - 1]];
    if (above.kind != Kind::kOther || !Trim(View(above.text)).empty()) break;
  }
  MoveLastLineTo(position);
  const Section& section = sections_[first];
  if (section.keys != kNone) {
    keyTables_[section.keys].Add(lines_[id].tag, id, [](uint32_t) { return false; });
  } else if (section.end - section.header > kScanLimit) {
    IndexKeys(first);
  }
  return {};
}

void IniDocument::DeleteSection(std::string_view section) {
  const uint32_t first = FindSection(section);
  if (first == kNone) return;
  std::vector<bool> dropped(order_.size(), false);
  for (uint32_t s = first; s != kNone; s = sections_[s].next) {
    std::fill(dropped.begin() + sections_[s].header, dropped.begin() + sections_[s].end, true);
  }
  DropLines(dropped);
}

std::string IniDocument::Serialize() const {
  g_linesExamined += order_.size();
  // Every line ends with a line end, the last one too.
  auto endOf = [&](const Line& line) {
    return LineEndText(static_cast<uint8_t>(line.end == LineEnd::kNone ? lineEnd_ : line.end));
  };
  if (!utf16_) {
    std::string bytes = utf8Bom_ ? "\xEF\xBB\xBF" : "";
    bytes.reserve(text_.size() + 2 * order_.size() + 3);
    for (uint32_t id : order_) {
      bytes += View(lines_[id].text);
      bytes += endOf(lines_[id]);
    }
    return bytes;
  }
  std::string bytes = "\xFF\xFE";
  for (uint32_t id : order_) {
    const Range raw = rawLines_[id];
    if (raw.size > 0) {
      bytes.append(raw_, raw.begin, raw.size);
    } else {
      AppendUtf16Le(bytes, Utf8ToUtf16(View(lines_[id].text)));
    }
    for (char c : endOf(lines_[id])) {
      bytes += c;
      bytes += '\0';
    }
  }
  return bytes + tail_;
}

uint64_t IniLinesExaminedForTesting() { return g_linesExamined; }

// ---- file functions ----

std::string ReadIniString(const std::string& path, std::string_view section, std::string_view key,
                          std::string_view fallback, size_t capacity) {
  if (capacity == 0) return {};
  std::optional<std::string> value;
  if (std::optional<IniDocument> document = LoadDocument(path)) {
    value = document->Get(section, key);
  }
  if (!value) {
    size_t end = fallback.find_last_not_of(' ');
    value = std::string(end == std::string_view::npos ? std::string_view()
                                                      : fallback.substr(0, end + 1));
  }
  return CutUtf8(std::move(*value), capacity - 1);
}

int ReadIniInt(const std::string& path, std::string_view section, std::string_view key,
               int fallback) {
  std::optional<IniDocument> document = LoadDocument(path);
  if (!document) return fallback;
  std::optional<std::string> value = document->Get(section, key);
  if (!value || value->empty()) return fallback;
  return ParseLeadingInt(*value);
}

Expected<void> WriteIniString(const std::string& path, std::string_view section,
                              std::string_view key, std::optional<std::string_view> value) {
  return ModifyIniFile(path,
                       [&](IniDocument& document) { return document.Set(section, key, value); });
}

Expected<void> EditIniFile(const std::string& path,
                           const std::function<Expected<void>(IniDocument&)>& change) {
  return ModifyIniFile(path, change, /*followLinks=*/false);
}

Expected<void> DeleteIniSection(const std::string& path, std::string_view section) {
  if (!FileExists(path)) return {};
  return ModifyIniFile(path, [&](IniDocument& document) -> Expected<void> {
    document.DeleteSection(section);
    return {};
  });
}

std::vector<std::string> IniSectionNames(const std::string& path) {
  std::optional<IniDocument> document = LoadDocument(path);
  return document ? document->SectionNames() : std::vector<std::string>{};
}

std::vector<std::string> IniKeyNames(const std::string& path, std::string_view section) {
  std::optional<IniDocument> document = LoadDocument(path);
  return document ? document->KeyNames(section) : std::vector<std::string>{};
}

Expected<void> WriteIniStruct(const std::string& path, std::string_view section,
                              std::string_view key, std::string_view bytes) {
  std::string text;
  unsigned sum = 0;
  for (char c : bytes) {
    unsigned byte = static_cast<unsigned char>(c);
    sum += byte;
    text += HexDigit(byte >> 4);
    text += HexDigit(byte);
  }
  text += HexDigit((sum & 0xFF) >> 4);
  text += HexDigit(sum);
  return WriteIniString(path, section, key, text);
}

std::optional<std::string> ReadIniStruct(const std::string& path, std::string_view section,
                                         std::string_view key, size_t size) {
  std::optional<IniDocument> document = LoadDocument(path);
  if (!document) return std::nullopt;
  std::optional<std::string> text = document->Get(section, key);
  if (!text || text->size() != 2 * size + 2) return std::nullopt;
  std::string bytes;
  unsigned sum = 0;
  for (size_t i = 0; i + 1 < text->size(); i += 2) {
    int high = HexValue((*text)[i]);
    int low = HexValue((*text)[i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    unsigned byte = static_cast<unsigned>(high * 16 + low);
    if (i / 2 == size) {
      if (byte != (sum & 0xFF)) return std::nullopt;
      return bytes;
    }
    sum += byte;
    bytes += static_cast<char>(byte);
  }
  return std::nullopt;
}

}  // namespace mv
