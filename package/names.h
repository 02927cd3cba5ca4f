#pragma once

// File names made from package texts. A package's name becomes part of file and folder names
// ("<Name> Info.txt", the cache folder), so one rule makes it safe for every one of them.

#include <string>
#include <string_view>

#include "platform/base/export.h"

namespace mv::nuvra {

// The longest file name the file systems we run on accept, in bytes.
inline constexpr size_t kMaxFileNameBytes = 255;

// name with each of " * / : < > ? \ | and every control character replaced by a space, leading
// and trailing spaces removed, then cut (at a whole UTF-8 character) so that the result followed
// by suffix fits kMaxFileNameBytes. A result that would be empty, "." or ".." becomes "_".
MV_EXPORT std::string SafeFileName(std::u16string_view name, std::string_view suffix = {});

}  // namespace mv::nuvra
