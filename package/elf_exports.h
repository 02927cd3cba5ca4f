#pragma once

// Reads which symbols an ELF shared library defines, straight from its dynamic symbol table,
// without loading it: a library handed to the package builder runs none of its code.

#include <string>
#include <vector>

#include "platform/base/expected.h"
#include "platform/base/export.h"

namespace mv::nuvra {

// The names of the functions and objects the library defines and exports. Fails for anything
// that is not a 64-bit little-endian ELF shared object with a dynamic symbol table.
MV_EXPORT Expected<std::vector<std::string>> ElfExportedSymbols(const std::string& path);

}  // namespace mv::nuvra
