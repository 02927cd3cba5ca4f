#pragma once

// Path rules. Paths are POSIX paths in UTF-8; where the system splits or joins paths it does so
// at '/'. Names that come from content (packages, settings files) only ever reach the file
// system through JoinInside, which refuses anything that could leave its base folder.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/expected.h"
#include "platform/base/export.h"

namespace mv {

// Turns Windows separators into '/', so a name written on Windows ("data\\a.png") reads here.
MV_EXPORT std::string ToSlashes(std::string_view path);

// The last component ("a/b/c.txt" -> "c.txt") and everything before it ("a/b"; "" for none).
MV_EXPORT std::string_view BaseName(std::string_view path);
MV_EXPORT std::string_view DirName(std::string_view path);

// Joins folder and name with exactly one '/' between them.
MV_EXPORT std::string JoinPath(std::string_view folder, std::string_view name);

// The absolute folders of a search list ("/usr/local/bin:/usr/bin", PATH, XDG_DATA_DIRS), in
// order; empty and relative entries are left out, as what they name depends on where a program
// was started.
MV_EXPORT std::vector<std::string> SearchFolders(std::string_view list);

// Checks that a relative name from outside is plain: not empty, not absolute, no empty, "." or
// ".." component, no NUL. Backslashes count as separators.
MV_EXPORT Expected<std::string> PlainRelativePath(std::string_view name);

// base + name, where name must be a plain relative path (above) and no existing component
// below base may be a symbolic link. The result always lies inside base.
MV_EXPORT Expected<std::string> JoinInside(std::string_view base, std::string_view name);

// Finds the entry of folder whose name equals name without regard to case (exact spelling is
// preferred); returns its full path.
MV_EXPORT std::optional<std::string> FindFileNoCase(std::string_view folder, std::string_view name);

MV_EXPORT bool FileExists(const std::string& path);
MV_EXPORT bool DirectoryExists(const std::string& path);

// Creates a folder and its parents (mode 0700 for new ones unless told otherwise).
MV_EXPORT Expected<void> MakeDirectories(const std::string& path, unsigned mode = 0700);

// Writes a whole file through an AtomicFile (atomic_file.h), synced before it replaces the old
// one: a reader sees the old file or the new one, never half of one, and a failed or killed
// write leaves no temporary behind.
MV_EXPORT Expected<void> WriteFileAtomically(const std::string& path, std::string_view data);

// Reads a whole file, refusing one larger than limit bytes.
MV_EXPORT Expected<std::string> ReadWholeFile(const std::string& path, size_t limit = 64u << 20);

}  // namespace mv
