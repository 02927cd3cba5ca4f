#include "platform/base/ini.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <mutex>

#include "platform/base/paths.h"
#include "platform/base/text.h"

namespace mv {
namespace {

// Settings files are small; a larger one is not one of ours and is treated as missing.
constexpr size_t kIniFileLimit = 16u << 20;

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
Expected<void> ModifyIniFile(const std::string& path, Change change) {
  IniWriteLock lock(path);
  if (lock.error()) return *lock.error();
  IniDocument document = IniDocument::Parse("");
  if (FileExists(path)) {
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

// ---- IniDocument ----

IniDocument::Line IniDocument::ParseLine(std::string text) {
  Line line;
  std::string_view body = Trim(text);
  if (body.empty() || body.front() == ';') {
    // blank or comment
  } else if (body.front() == '[') {
    size_t close = body.rfind(']');
    if (close != std::string_view::npos) {
      line.kind = Line::Kind::kSection;
      line.name = std::string(Trim(body.substr(1, close - 1)));
    }
  } else if (size_t equals = body.find('='); equals != std::string_view::npos) {
    line.kind = Line::Kind::kKey;
    line.name = std::string(Trim(body.substr(0, equals)));
    line.value = std::string(Trim(body.substr(equals + 1)));
  }
  if (line.kind != Line::Kind::kOther) line.folded = FoldCase(line.name);
  line.text = std::move(text);
  return line;
}

IniDocument IniDocument::Parse(std::string_view bytes) {
  IniDocument document;
  std::string text;
  if (StartsWith(bytes, "\xFF\xFE")) {
    document.utf16_ = true;
    text = Utf16ToUtf8(Utf16LeBytesToText(bytes));
  } else if (StartsWith(bytes, "\xEF\xBB\xBF")) {
    document.utf8Bom_ = true;
    text = std::string(bytes.substr(3));
  } else {
    text = std::string(bytes);
  }
  size_t firstNewline = text.find('\n');
  if (firstNewline != std::string::npos && (firstNewline == 0 || text[firstNewline - 1] != '\r')) {
    document.lineEnd_ = "\n";
  }
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    size_t cut = end;
    while (cut > start && text[cut - 1] == '\r') --cut;
    document.lines_.push_back(ParseLine(text.substr(start, cut - start)));
    start = end + 1;
  }
  return document;
}

std::vector<IniDocument::Span> IniDocument::SectionSpans(std::string_view foldedSection) const {
  std::vector<Span> spans;
  for (size_t i = 0; i < lines_.size(); ++i) {
    if (lines_[i].kind != Line::Kind::kSection || lines_[i].folded != foldedSection) continue;
    size_t end = i + 1;
    while (end < lines_.size() && lines_[end].kind != Line::Kind::kSection) ++end;
    spans.push_back({i, end});
    i = end - 1;
  }
  return spans;
}

std::optional<std::string> IniDocument::Get(std::string_view section, std::string_view key) const {
  std::string foldedKey = FoldCase(key);
  for (const Span& span : SectionSpans(FoldCase(section))) {
    for (size_t i = span.header + 1; i < span.end; ++i) {
      const Line& line = lines_[i];
      if (line.kind == Line::Kind::kKey && line.folded == foldedKey) {
        return StripQuotes(line.value);
      }
    }
  }
  return std::nullopt;
}

std::vector<std::string> IniDocument::SectionNames() const {
  std::vector<std::string> names;
  std::vector<std::string> seen;
  for (const Line& line : lines_) {
    if (line.kind != Line::Kind::kSection) continue;
    if (std::find(seen.begin(), seen.end(), line.folded) != seen.end()) continue;
    seen.push_back(line.folded);
    names.push_back(line.name);
  }
  return names;
}

std::vector<std::string> IniDocument::KeyNames(std::string_view section) const {
  std::vector<std::string> names;
  std::vector<std::string> seen;
  for (const Span& span : SectionSpans(FoldCase(section))) {
    for (size_t i = span.header + 1; i < span.end; ++i) {
      const Line& line = lines_[i];
      if (line.kind != Line::Kind::kKey) continue;
      if (std::find(seen.begin(), seen.end(), line.folded) != seen.end()) continue;
      seen.push_back(line.folded);
      names.push_back(line.name);
    }
  }
  return names;
}

bool IniDocument::HasSection(std::string_view section) const {
  return !SectionSpans(FoldCase(section)).empty();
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

  std::string foldedKey = FoldCase(trimmedKey);
  std::vector<Span> spans = SectionSpans(FoldCase(trimmedSection));
  if (!value) {
    // Every occurrence goes, so a duplicate further down cannot come back to life.
    for (auto span = spans.rbegin(); span != spans.rend(); ++span) {
      for (size_t i = span->end; i-- > span->header + 1;) {
        if (lines_[i].kind == Line::Kind::kKey && lines_[i].folded == foldedKey) {
          lines_.erase(lines_.begin() + static_cast<ptrdiff_t>(i));
        }
      }
    }
    return {};
  }
  for (const Span& span : spans) {
    for (size_t i = span.header + 1; i < span.end; ++i) {
      Line& line = lines_[i];
      if (line.kind == Line::Kind::kKey && line.folded == foldedKey) {
        line = ParseLine(line.name + "=" + std::string(*value));
        return {};
      }
    }
  }
  Line added = ParseLine(std::string(trimmedKey) + "=" + std::string(*value));
  if (!spans.empty()) {
    // After the section's last non-blank line, so blank lines keep separating sections.
    size_t at = spans.front().end;
    while (at > spans.front().header + 1 && Trim(lines_[at - 1].text).empty()) --at;
    lines_.insert(lines_.begin() + static_cast<ptrdiff_t>(at), std::move(added));
    return {};
  }
  lines_.push_back(ParseLine("[" + std::string(trimmedSection) + "]"));
  lines_.push_back(std::move(added));
  return {};
}

void IniDocument::DeleteSection(std::string_view section) {
  std::vector<Span> spans = SectionSpans(FoldCase(section));
  for (auto span = spans.rbegin(); span != spans.rend(); ++span) {
    lines_.erase(lines_.begin() + static_cast<ptrdiff_t>(span->header),
                 lines_.begin() + static_cast<ptrdiff_t>(span->end));
  }
}

std::string IniDocument::Serialize() const {
  std::string text;
  // Every line ends with the file's line end, the last one too.
  for (const Line& line : lines_) {
    text += line.text;
    text += lineEnd_;
  }
  if (utf16_) {
    std::u16string wide = Utf8ToUtf16(text);
    std::string bytes = "\xFF\xFE";
    for (char16_t c : wide) {
      bytes += static_cast<char>(c & 0xFF);
      bytes += static_cast<char>(c >> 8);
    }
    return bytes;
  }
  return utf8Bom_ ? "\xEF\xBB\xBF" + text : text;
}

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
