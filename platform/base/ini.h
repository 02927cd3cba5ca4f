#pragma once

// Private-profile (ini) files with the rules the product's files were written for:
//
// - Section and key names compare without regard to case (Unicode case folding).
// - A line "key=value" belongs to the section above it; lines without '=' and lines starting
//   with ';' are ignored on reading and kept as they are on writing.
// - Values are trimmed of spaces and tabs, then one pair of matching outer quotes ("..." or
//   '...') is removed.
// - The first occurrence of a duplicated key wins.
// - Files may be UTF-8 (with or without a byte-order mark) or UTF-16LE with a byte-order mark.
//   A write keeps the file's encoding, its line ends and every line it does not change.
//
// Writes go through a temporary file and a rename, so a reader sees the old file or the new one.
// Writers of one file are serialised within the process (a mutex) and between processes (an
// flock on "<file>.lock" beside it); readers take no lock.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/expected.h"
#include "platform/base/export.h"

namespace mv {

// An ini document in memory: every line of the file, in order, with its sections and keys
// indexed once, so a look-up costs the same however long the file is.
class MV_EXPORT IniDocument {
 public:
  // Never fails: whatever cannot be read as a section or a key is kept as an opaque line. A line
  // ends at CR LF, LF or a lone CR. Only the first 1 GiB is read.
  static IniDocument Parse(std::string_view bytes);

  // The value as the file holds it, trimmed and unquoted; nullopt when section or key is missing.
  std::optional<std::string> Get(std::string_view section, std::string_view key) const;

  // Names in file order, each once (the spelling of its first occurrence).
  std::vector<std::string> SectionNames() const;
  std::vector<std::string> KeyNames(std::string_view section) const;
  bool HasSection(std::string_view section) const;

  // Sets a key, adding the section and key where missing; nullopt deletes the key. Names and
  // values that would break the line structure (line breaks, a key holding '=' or starting with
  // '[' or ';', a section holding ']') are refused, so text from outside cannot add keys.
  Expected<void> Set(std::string_view section, std::string_view key,
                     std::optional<std::string_view> value);
  void DeleteSection(std::string_view section);

  // The bytes to write back, in the encoding the document was read in. Lines keep their own
  // line ends; a new line, and a last line that had none, get the file's first line end.
  std::string Serialize() const;

 private:
  static constexpr uint32_t kNone = UINT32_MAX;
  // Up to this many lines a section is searched line by line; beyond, its name gets a key table.
  static constexpr uint32_t kScanLimit = 16;
  enum class Kind : uint8_t { kOther, kSection, kKey };
  enum class LineEnd : uint8_t { kNone, kCrLf, kLf, kCr };
  struct Range {
    uint32_t begin = 0;
    uint32_t size = 0;
  };
  // A line's text lies in text_.
  struct Line {
    Range text;        // without its line end
    uint32_t tag = 0;  // sections and keys: NameTag(name)
    Kind kind = Kind::kOther;
    LineEnd end = LineEnd::kNone;  // none: the file's first line end, when written
  };
  struct Parts {
    Kind kind = Kind::kOther;
    std::string_view name;   // section or key name as spelled, trimmed
    std::string_view value;  // keys: the raw value after '=', trimmed
  };
  // A section's header and body are the positions [header, end) of order_.
  struct Section {
    uint32_t header;
    uint32_t end;
    uint32_t next = kNone;  // the next section of the same name, in file order
    uint32_t last = kNone;  // first section of a name: the last one of that name; others: none
    uint32_t keys = kNone;  // first section of a name: its key table in keyTables_, if it has one
    Range name;             // as spelled, trimmed
  };
  // An open-addressing table of ids (of sections or of key lines) found by their names' tags;
  // the names stay in the document, so an entry takes 8 bytes.
  class NameTable {
   public:
    void Reset(size_t expected);
    template <typename Equal>
    uint32_t Find(uint32_t tag, Equal equal) const;
    // Adds id unless an equal entry is there; returns the entry's id either way.
    template <typename Equal>
    uint32_t Add(uint32_t tag, uint32_t id, Equal equal);

   private:
    void Grow();
    struct Slot {
      uint32_t tag;
      uint32_t id;
    };
    std::vector<Slot> slots_;
    size_t used_ = 0;
  };

  std::string text_;                  // the text as UTF-8, then the text of changed lines
  std::vector<Line> lines_;           // every line by id; an id stays while the document lives
  std::vector<uint32_t> order_;       // line ids in file order
  std::vector<Section> sections_;     // in file order
  NameTable sectionTable_;            // folded name -> first section of that name
  std::vector<NameTable> keyTables_;  // folded key -> its first line, for some names
  LineEnd lineEnd_ = LineEnd::kCrLf;
  bool utf16_ = false;
  bool utf8Bom_ = false;
  std::string raw_;              // UTF-16 files: the bytes after the mark, so unchanged lines
  std::vector<Range> rawLines_;  // go back as they were (by line id; empty once changed)
  std::string tail_;             // UTF-16 files: an odd last byte, kept as it was

  std::string_view View(Range range) const {
    return std::string_view(text_).substr(range.begin, range.size);
  }
  std::string_view Name(const Line& line) const { return Read(View(line.text)).name; }
  std::string_view SectionName(uint32_t section) const { return View(sections_[section].name); }
  void ReadUtf16(std::string_view bytes);
  static Parts Read(std::string_view text);
  Line MakeLine(Range text, LineEnd end) const;
  uint32_t AddLine(Range text, LineEnd end);
  void OpenSection(uint32_t position);
  void FinishSections();
  void Reindex();
  void IndexKeys(uint32_t first);
  // The first section of that name, and in the sections of its name the key's first line;
  // names compare without regard to case.
  uint32_t FindSection(std::string_view section) const;
  uint32_t FindKey(uint32_t first, std::string_view key, Parts* found = nullptr) const;
  Expected<Range> AddText(std::string_view text);
  void MoveLastLineTo(uint32_t position);
  void DropLines(const std::vector<bool>& dropped);
  Expected<void> ReplaceValue(uint32_t id, std::string_view value);
  Expected<void> AddKey(uint32_t first, std::string_view key, std::string_view value);
};

// For tests: how many lines this thread's document operations have looked at so far. Parsing,
// listing and writing look at the lines they cover; a look-up at most at one short section's.
MV_EXPORT uint64_t IniLinesExaminedForTesting();

// Reads a text value. capacity is the caller's buffer in bytes, terminator included: the result
// holds at most capacity - 1 bytes, cut back to a whole UTF-8 character. A missing file, section
// or key gives the fallback (with its trailing spaces removed); a key with an empty value gives "".
MV_EXPORT std::string ReadIniString(const std::string& path, std::string_view section,
                                    std::string_view key, std::string_view fallback,
                                    size_t capacity = 256);

// Reads an integer: optional sign and leading decimal digits, anything else 0. A missing or empty
// value gives the fallback.
MV_EXPORT int ReadIniInt(const std::string& path, std::string_view section, std::string_view key,
                         int fallback);

// Writes a text value, creating the file, section and key as needed; nullopt deletes the key.
MV_EXPORT Expected<void> WriteIniString(const std::string& path, std::string_view section,
                                        std::string_view key,
                                        std::optional<std::string_view> value);

// A locked edit: reads the file, lets `change` read and set as many keys and sections as it
// needs, and writes the result once, all under the writers' lock, so no writer of this process
// or another slips in between the read and the write. A missing file starts empty. When
// `change` fails nothing is written and its error is returned. A symbolic link at path is not
// followed: it reads as a missing file and the write replaces the link itself, so a planted link
// can neither feed another file in nor send the write elsewhere.
MV_EXPORT Expected<void> EditIniFile(const std::string& path,
                                     const std::function<Expected<void>(IniDocument&)>& change);

// Deletes a whole section (every section of that name) with its keys.
MV_EXPORT Expected<void> DeleteIniSection(const std::string& path, std::string_view section);

// Section names of a file, and the key names of one section, in file order. A missing file gives
// an empty list.
MV_EXPORT std::vector<std::string> IniSectionNames(const std::string& path);
MV_EXPORT std::vector<std::string> IniKeyNames(const std::string& path, std::string_view section);

// A block of bytes stored as a value: two upper-case hexadecimal digits per byte followed by a
// check byte (the sum of the bytes modulo 256). Reading gives nullopt unless the value has
// exactly the expected size and its check byte matches.
MV_EXPORT Expected<void> WriteIniStruct(const std::string& path, std::string_view section,
                                        std::string_view key, std::string_view bytes);
MV_EXPORT std::optional<std::string> ReadIniStruct(const std::string& path,
                                                   std::string_view section, std::string_view key,
                                                   size_t size);

}  // namespace mv
