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
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/expected.h"
#include "platform/base/export.h"

namespace mv {

// An ini document in memory: every line of the file, in order.
class MV_EXPORT IniDocument {
 public:
  // Never fails: whatever cannot be read as a section or a key is kept as an opaque line.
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

  // The bytes to write back, in the encoding the document was read in.
  std::string Serialize() const;

 private:
  struct Line {
    std::string text;  // without its line end
    enum class Kind { kOther, kSection, kKey } kind = Kind::kOther;
    std::string name;    // section or key name as spelled, trimmed
    std::string folded;  // FoldCase(name)
    std::string value;   // raw value text after '=', trimmed (keys only)
  };
  std::vector<Line> lines_;
  std::string lineEnd_ = "\r\n";
  bool utf16_ = false;
  bool utf8Bom_ = false;

  static Line ParseLine(std::string text);
  // Index of the first line of each section named (folded) section, with the end of its body.
  struct Span {
    size_t header;
    size_t end;  // one past the section's last line
  };
  std::vector<Span> SectionSpans(std::string_view foldedSection) const;
};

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
