#pragma once

// Text conversions. Paths and texts are UTF-8 everywhere; texts that a file format stores as
// UTF-16 are std::u16string (char16_t), never wchar_t, which is 32 bits here.

#include <optional>
#include <string>
#include <string_view>

#include "platform/base/export.h"

namespace mv {

// Invalid sequences become U+FFFD, so a damaged name still shows as something.
MV_EXPORT std::u16string Utf8ToUtf16(std::string_view utf8);
MV_EXPORT std::string Utf16ToUtf8(std::u16string_view utf16);

// Decodes UTF-16LE bytes (a byte-order mark, if present, is dropped).
MV_EXPORT std::u16string Utf16LeBytesToText(std::string_view bytes);

// Unicode simple case folding of a UTF-8 text: names that differ only by case fold alike
// ("Ärger" and "äRGER"). Used wherever names compare without regard to case.
MV_EXPORT std::string FoldCase(std::string_view utf8);
MV_EXPORT bool EqualNoCase(std::string_view a, std::string_view b);

// ASCII-only lower case, for protocol words and file suffixes.
MV_EXPORT std::string AsciiLower(std::string_view text);
MV_EXPORT bool EndsWithNoCase(std::string_view text, std::string_view suffix);

// Strips spaces and tabs at both ends.
MV_EXPORT std::string_view Trim(std::string_view text);

// Parses a number as the Windows text-to-integer routines do: leading white space, an optional
// sign, then leading decimal digits; anything else ends the number, and no digits give 0.
// Overflow wraps as a 32-bit integer would.
MV_EXPORT int ParseLeadingInt(std::string_view text);

// Parses a decimal fraction with a point ("0.75"); anything unreadable gives 0.
MV_EXPORT double ParseLeadingDouble(std::string_view text);

}  // namespace mv
