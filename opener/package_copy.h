#pragma once

// Storing an opened package in the shared package folder, so the gallery lists it and the
// configuration application can apply it from there.
//
// The copy is written under a temporary name in the folder and renamed only when complete: a
// failed copy leaves nothing new behind and never a half package under the real name. Nothing
// found in the folder is followed: an entry already at the destination that is not a plain file
// (a planted link, a folder) refuses the store, and the temporary is made exclusively.

#include <string>
#include <string_view>

#include "platform/base/expected.h"

namespace mv::opener {

// The name a package is stored under: the last part of path (after the last '/') in upper
// case, so every spelling of one package lands on one entry. An error for an empty name, "."
// and "..".
Expected<std::string> StoredName(std::string_view path);

// Copies the file at source into folder (created with mode 0700 when missing) under
// StoredName(source), replacing a plain file of that name. Opening the stored copy itself
// leaves it as it is. Returns the stored copy's path.
Expected<std::string> StorePackage(const std::string& source, const std::string& folder);

}  // namespace mv::opener
