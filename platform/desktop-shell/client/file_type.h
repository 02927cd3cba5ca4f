#pragma once

// The package file type, registered the freedesktop way so that the desktop (ours or another)
// opens a .nuvra package with the opener:
//
// - the MIME type application/x-nuvra: the pattern *.nuvra in any case and the package's
//   leading bytes, in $XDG_DATA_HOME/mime/packages/, compiled by update-mime-database;
// - NuvraTasks.desktop in $XDG_DATA_HOME/applications/ ("Set as Desktop Background", not shown
//   in menus), whose Exec is the opener's absolute path and the file;
// - that entry as the type's default in $XDG_CONFIG_HOME/mimeapps.list, other lines kept.
//
// And the other direction: the command that "open" runs for a data file, found through the
// same files (the type by file name, the default application, its Exec).

#include <string>
#include <vector>

#include "platform/base/expected.h"
#include "platform/base/export.h"

namespace mv {

inline constexpr const char* kPackageMimeType = "application/x-nuvra";
inline constexpr const char* kPackageDesktopId = "NuvraTasks.desktop";

// Registers the type with the opener at openerPath (absolute). Files already written stay when
// a later step fails; the error says which step.
MV_EXPORT Expected<void> RegisterPackageFileType(const std::string& openerPath);

// Takes the registration back: the type, the entry, and the default if it still names the
// entry. Missing pieces are no error.
MV_EXPORT Expected<void> UnregisterPackageFileType();

// The argument vector that opens file (an absolute path) with its type's default application,
// the program as an absolute path. An error when the file's type, a default for it, or a usable
// entry is missing.
MV_EXPORT Expected<std::vector<std::string>> OpenCommandFor(const std::string& file);

}  // namespace mv
