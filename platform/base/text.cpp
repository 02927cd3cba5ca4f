/*
 * Converts between UTF-8 and UTF-16, folds case through a Unicode-aware C locale, and parses
 * leading integers and fractions leniently. NextCodePoint decodes one UTF-8 sequence and
 * AppendUtf8 encodes one code point. The UTF-16 converters and FoldCase are built on these two, so
 * damaged input becomes U+FFFD rather than an error. The case locale is made once and shared by
 * every fold, and ErrnoError turns the current errno into an Error carrying its message.
 */
#include "platform/base/text.h"

#include <locale.h>
#include <wctype.h>

#include <charconv>
#include <cerrno>
#include <cstring>

#include "platform/base/expected.h"

namespace mv {

Error ErrnoError(const std::string& what) {
  // errno is saved before the string building below can change it.
  int code = errno;
  return Error{code, what + ": " + std::strerror(code)};
}

namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Decodes one UTF-8 sequence at text[i], advancing i; overlong, surrogate and out-of-range
// sequences decode as U+FFFD.
char32_t NextCodePoint(std::string_view text, size_t& i) {
  auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
  unsigned char lead = byte(i++);
  if (lead < 0x80) return lead;
  int extra = 0;
  char32_t cp = 0;
  char32_t minimum = 0;
  // The lead byte's high bits give the length; for example 0xE2 matches 1110xxxx, leaving 2
  // continuation bytes and 4 payload bits in cp.
  if ((lead & 0xE0) == 0xC0) {
    extra = 1, cp = lead & 0x1F, minimum = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    extra = 2, cp = lead & 0x0F, minimum = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    extra = 3, cp = lead & 0x07, minimum = 0x10000;
  } else {
    // A stray continuation byte, or a lead of 0xF8 and above, is consumed alone and gives one
    // replacement.
    return kReplacement;
  }
  for (int k = 0; k < extra; ++k) {
    // A missing or non-continuation byte is not consumed, so the next call starts a fresh sequence
    // at that byte.
    if (i >= text.size() || (byte(i) & 0xC0) != 0x80) return kReplacement;
    cp = (cp << 6) | (byte(i++) & 0x3F);
  }
  // Each length has its smallest legal value, so C0 AF, which assembles 0x2F, is overlong;
  // surrogate values and values past U+10FFFF are rejected as well.
  if (cp < minimum || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return kReplacement;
  return cp;
}

// Encodes cp in 1 to 4 bytes chosen by its size; for example U+00C4 becomes 0xC3 0x84, since 0xC4
// >> 6 is 3 and 0xC4 & 0x3F is 4.
void AppendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// glibc's C.UTF-8 locale carries the full Unicode case tables; it is built in, so it always
// exists whatever locales the machine has generated.
locale_t UnicodeLocale() {
  // The static is made once, with thread-safe initialisation by the language rule, and it is never
  // freed; if C.UTF-8 cannot be made, the plain C locale is used instead.
  static locale_t locale = [] {
    locale_t made = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
    return made ? made : newlocale(LC_CTYPE_MASK, "C", static_cast<locale_t>(nullptr));
  }();
  return locale;
}

}  // namespace

std::u16string Utf8ToUtf16(std::string_view utf8) {
  std::u16string out;
  // One unit per byte is always enough, because no UTF-8 sequence yields more UTF-16 units than it
  // has bytes.
  out.reserve(utf8.size());
  for (size_t i = 0; i < utf8.size();) {
    char32_t cp = NextCodePoint(utf8, i);
    // Code points above U+FFFF split into a surrogate pair: 0x1F600 less 0x10000 is 0xF600, which
    // gives 0xD800 + 0x3D = 0xD83D and 0xDC00 + 0x200 = 0xDE00.
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out += static_cast<char16_t>(0xD800 + (cp >> 10));
      out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
    } else {
      out += static_cast<char16_t>(cp);
    }
  }
  return out;
}

std::string Utf16ToUtf8(std::u16string_view utf16) {
  std::string out;
  out.reserve(utf16.size());
  for (size_t i = 0; i < utf16.size(); ++i) {
    char32_t unit = utf16[i];
    // Only a high surrogate directly followed by a low one combines, and the extra ++i consumes
    // the pair together.
    if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < utf16.size() && utf16[i + 1] >= 0xDC00 &&
        utf16[i + 1] <= 0xDFFF) {
      unit = 0x10000 + ((unit - 0xD800) << 10) + (utf16[i + 1] - 0xDC00);
      ++i;
    } else if (unit >= 0xD800 && unit <= 0xDFFF) {
      unit = kReplacement;
    }
    AppendUtf8(out, unit);
  }
  return out;
}

std::u16string Utf16LeBytesToText(std::string_view bytes) {
  std::u16string out;
  out.reserve(bytes.size() / 2);
  // An odd last byte has no partner and is ignored.
  for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
    out += static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                 (static_cast<unsigned char>(bytes[i + 1]) << 8));
  }
  // Only a leading U+FEFF is removed; later ones stay in the text.
  if (!out.empty() && out.front() == 0xFEFF) out.erase(0, 1);
  return out;
}

std::string FoldCase(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size());
  locale_t locale = UnicodeLocale();
  for (size_t i = 0; i < utf8.size();) {
    unsigned char lead = static_cast<unsigned char>(utf8[i]);
    // ASCII is lowered directly, without a locale lookup.
    if (lead < 0x80) {
      out += static_cast<char>(lead >= 'A' && lead <= 'Z' ? lead + 32 : lead);
      ++i;
      continue;
    }
    char32_t cp = NextCodePoint(utf8, i);
    // Upper then lower maps the several lower forms of one letter (final sigma) together.
    wint_t folded = towlower_l(towupper_l(static_cast<wint_t>(cp), locale), locale);
    AppendUtf8(out, static_cast<char32_t>(folded));
  }
  return out;
}

// Both sides are folded in full, so case is ignored but accents are not: Ä and A still differ.
bool EqualNoCase(std::string_view a, std::string_view b) { return FoldCase(a) == FoldCase(b); }

std::string AsciiLower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  }
  return out;
}

// Only ASCII letters compare without case here, and a suffix longer than the text never matches.
bool EndsWithNoCase(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() &&
         AsciiLower(text.substr(text.size() - suffix.size())) == AsciiLower(suffix);
}

std::string_view Trim(std::string_view text) {
  size_t begin = text.find_first_not_of(" \t");
  // Empty text, or text that is all blanks, gives an empty view.
  if (begin == std::string_view::npos) return {};
  size_t end = text.find_last_not_of(" \t");
  return text.substr(begin, end - begin + 1);
}

int ParseLeadingInt(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\n' ||
                             text[i] == '\r' || text[i] == '\v' || text[i] == '\f')) {
    ++i;
  }
  bool negative = false;
  // At most one sign is read.
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  uint32_t value = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    // The arithmetic is unsigned and wraps modulo 2^32, so long digit strings cannot overflow
    // undefinedly.
    value = value * 10u + static_cast<uint32_t>(text[i] - '0');
  }
  // Negation is unsigned too, so -1 becomes 0xFFFFFFFF, which reads back as -1.
  if (negative) value = 0u - value;
  return static_cast<int>(value);
}

double ParseLeadingDouble(std::string_view text) {
  // from_chars ignores the process locale, so "0.75" reads the same in a program whose
  // toolkit switched the decimal separator to a comma.
  std::string_view rest = Trim(text);
  // from_chars rejects a leading plus, so one is skipped by hand.
  if (!rest.empty() && rest.front() == '+') rest.remove_prefix(1);
  double value = 0.0;
  // Text after the number is ignored; for example " 0.5x" trims to "0.5x" and reads 0.5.
  auto [end, error] = std::from_chars(rest.data(), rest.data() + rest.size(), value);
  (void)end;
  // Unreadable or out-of-range text gives 0.0.
  return error == std::errc() ? value : 0.0;
}

}  // namespace mv
