#pragma once

// Extraction into the per-user cache of extracted packages. Each package gets a folder named
// after its name and identity; a folder is reused only when its record (cache.ini) shows that
// it holds this very package completely, so an interrupted extraction is never taken for a
// finished one.

#include <string>
#include <vector>

#include "package/builder.h"
#include "package/names.h"
#include "platform/base/expected.h"
#include "platform/base/export.h"

namespace mv::nuvra {

// Error codes of ExtractPackage beside errno values.
enum ExtractErrorCode : int {
  kExtractNotPackage = 3001,    // unreadable or damaged package
  kExtractNewerVersion = 3002,  // needs a newer player
  kExtractCorrupt = 3003,       // the header check failed
};

struct Extracted {
  std::string folder;              // the package folder (empty for a plain video)
  std::vector<std::string> files;  // every content file, in table order
  std::string main;                // content file 0
  std::string second;              // content file 1, or empty
  bool reused = false;             // the cache already held the package
};

// Extracts a package, or passes a plain video file through. Refusals that a person must hear
// about (a newer player needed, a damaged file) are shown through the message sink and written
// to the diagnostic log.
MV_EXPORT Expected<Extracted> ExtractPackage(const std::string& path,
                                             const Progress& progress = {});

// Empties this user's entry in the cache's record of the package folder in use, so a package
// that was replaced on disk is extracted afresh instead of being taken from its old folder.
MV_EXPORT void ForgetFolderInUse();

// The sum of all bytes of a file as a wrapping 32-bit number, read in pieces.
MV_EXPORT Expected<uint32_t> PackageChecksum(const std::string& path);

// The cache folder name of a package: its name made safe, a space and its identity.
MV_EXPORT std::string PackageFolderName(const HeaderBlock& header);

}  // namespace mv::nuvra
