#pragma once

// Names from and for packages. A package's name becomes part of file and folder names
// ("<Name> Info.txt", the cache folder), and its content files' names become paths below the
// cache folder and lines on a terminal; one set of rules here serves the reader, the extraction
// and the builder, so the builder never makes a package that extraction would refuse.

#include <string>
#include <string_view>
#include <vector>

#include "platform/base/expected.h"
#include "platform/base/export.h"

namespace mv::nuvra {

// The longest file name the file systems we run on accept, in bytes.
inline constexpr size_t kMaxFileNameBytes = 255;

// How deep and how long a content file's place below its package folder may be. Real packages
// stay far below both; the limits keep a hostile name table from making thousands of folders
// or paths the system cannot open.
inline constexpr size_t kMaxContentDepth = 32;  // folders above the file
inline constexpr size_t kMaxContentPathBytes = 1024;

// The record every package folder of the cache keeps beside the content files.
inline constexpr char kCacheRecordName[] = "cache.ini";

// name with each of " * / : < > ? \ | and every control character replaced by a space, leading
// and trailing spaces removed, then cut (at a whole UTF-8 character) so that the result followed
// by suffix fits kMaxFileNameBytes. A result that would be empty, "." or ".." becomes "_".
MV_EXPORT std::string SafeFileName(std::u16string_view name, std::string_view suffix = {});

// A content file's place below its package folder, '/'-separated UTF-8, from its name-table
// folder ("\" for the root, else like "images\") and file name. Refused: an empty name, a
// separator inside the file name, a control character (C0, DEL or C1) anywhere, an absolute or
// drive-letter folder, an empty, "." or ".." component, a component above kMaxFileNameBytes,
// a place deeper or longer than the limits above, and the cache record's own place. The error
// never repeats the name.
MV_EXPORT Expected<std::string> ContentPath(std::u16string_view folder, std::u16string_view name);

// Refuses two content paths that would be one file on extraction (equal without regard to
// case), and a path that another uses as a folder. The error names the path.
MV_EXPORT Expected<void> CheckDistinctContentPaths(const std::vector<std::string_view>& paths);

// UTF-8 text with every control character (C0, DEL, C1) shown as '?', for terminals and
// messages: a name from a package must not turn into terminal commands.
MV_EXPORT std::string PrintableText(std::string_view utf8);

}  // namespace mv::nuvra
