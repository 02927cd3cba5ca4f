/*
 * Checks and shapes the names a package carries. SafeFileName turns a package name into one file
 * name; ContentPath turns a name-table entry into a relative place below the package folder;
 * CheckDistinctContentPaths compares all those places at once; PrintableText masks control
 * characters before a name is shown. ContentPath's errors carry EINVAL with fixed wording, and
 * CheckDistinctContentPaths' errors carry EEXIST with the path passed through PrintableText.
 */
#include "package/names.h"

#include <cerrno>
#include <unordered_set>

#include "platform/base/paths.h"
#include "platform/base/text.h"

namespace mv::nuvra {
namespace {

// Covers C0 below 0x20, DEL 0x7F and C1 0x80..0x9F; a char16_t widens to char32_t, so surrogate
// halves never match.
bool IsControl(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

Error BadName(const std::string& why) { return Error{EINVAL, "a content file's name " + why}; }

}  // namespace

std::string SafeFileName(std::u16string_view name, std::string_view suffix) {
  std::u16string cleaned(name);
  for (char16_t& c : cleaned) {
    if (IsControl(c) || std::u16string_view(u"\"*/:<>?\\|").find(c) != std::u16string_view::npos) {
      c = u' ';
    }
  }
  std::string text = Utf16ToUtf8(cleaned);
  size_t first = text.find_first_not_of(' ');
  text = first == std::string::npos ? std::string() : text.substr(first);
  while (!text.empty() && text.back() == ' ') text.pop_back();

  // Example: the suffix " Info.txt" is 9 bytes, leaving 246 for the name; a suffix of 255 bytes or
  // more leaves 0, and the name becomes "_".
  size_t room = suffix.size() < kMaxFileNameBytes ? kMaxFileNameBytes - suffix.size() : 0;
  if (text.size() > room) {
    size_t cut = room;
    // Step back over continuation bytes so no character is split.
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    text.resize(cut);
    while (!text.empty() && text.back() == ' ') text.pop_back();
  }
  // Trimming empties a name made only of spaces or replaced characters.
  if (text.empty() || text == "." || text == "..") text = "_";
  return text + std::string(suffix);
}

Expected<std::string> ContentPath(std::u16string_view folder, std::u16string_view name) {
  if (name.empty()) return BadName("is empty");
  for (std::u16string_view text : {folder, name}) {
    for (char16_t c : text) {
      if (IsControl(c)) return BadName("holds a control character");
    }
  }
  if (name.find_first_of(u"\\/") != std::u16string_view::npos) {
    return BadName("holds a folder separator");
  }
  // "\" is the package root; a leading separator adds nothing, as every place is below it.
  std::string place = ToSlashes(Utf16ToUtf8(folder));
  // Leading and trailing slashes go, so a root folder leaves an empty place, and "/images/" with
  // "a.png" gives "images/a.png".
  size_t start = place.find_first_not_of('/');
  place.erase(0, start == std::string::npos ? place.size() : start);
  while (!place.empty() && place.back() == '/') place.pop_back();
  if (!place.empty()) place += '/';
  place += Utf16ToUtf8(name);
  // The length test runs on the joined text before PlainRelativePath judges it.
  if (place.size() > kMaxContentPathBytes) return BadName("is longer than a path may be");

  auto plain = PlainRelativePath(place);
  if (!plain) return BadName("leaves its folder or has an empty part");
  if (EqualNoCase(*plain, kCacheRecordName)) return BadName("is that of the cache's record");
  // Each slash is one folder above the file, so "a/b/c.png" has depth 2; every part, the file name
  // too, is held to kMaxFileNameBytes.
  size_t depth = 0;
  for (size_t begin = 0;;) {
    size_t slash = plain->find('/', begin);
    size_t end = slash == std::string::npos ? plain->size() : slash;
    if (end - begin > kMaxFileNameBytes)
      return BadName("has a part longer than a file name may be");
    if (slash == std::string::npos) return plain;
    if (++depth > kMaxContentDepth) return BadName("lies deeper than folders may nest");
    begin = slash + 1;
  }
}

Expected<void> CheckDistinctContentPaths(const std::vector<std::string_view>& paths) {
  // The vector is reserved and filled completely before the sets are built, so the string_views
  // stored in files keep pointing at live strings.
  std::vector<std::string> folded;
  folded.reserve(paths.size());
  std::unordered_set<std::string_view> files;
  std::unordered_set<std::string> folders;
  for (size_t i = 0; i < paths.size(); ++i) {
    folded.push_back(FoldCase(paths[i]));
  }
  for (size_t i = 0; i < paths.size(); ++i) {
    if (!files.insert(folded[i]).second) {
      return Error{EEXIST, "two content files would both be " + PrintableText(paths[i])};
    }
    // Every prefix ending before a slash is a folder: "Pics/x.png" adds "pics".
    for (size_t slash = folded[i].find('/'); slash != std::string::npos;
         slash = folded[i].find('/', slash + 1)) {
      folders.insert(folded[i].substr(0, slash));
    }
  }
  for (size_t i = 0; i < paths.size(); ++i) {
    // Example: "Pics/x.png" beside a file "pics" fails here, because "pics" is already a folder.
    if (folders.count(folded[i])) {
      return Error{EEXIST, PrintableText(paths[i]) + " would be a content file and a folder"};
    }
  }
  return {};
}

std::string PrintableText(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size());
  for (size_t i = 0; i < utf8.size(); ++i) {
    auto byte = static_cast<unsigned char>(utf8[i]);
    // C1 controls are U+0080..U+009F, in UTF-8 0xC2 followed by 0x80..0x9F.
    if (byte == 0xC2 && i + 1 < utf8.size() &&
        (static_cast<unsigned char>(utf8[i + 1]) & 0xE0) == 0x80) {
      // (byte & 0xE0) == 0x80 holds for 0x80..0x9F; the pair becomes a single '?' and both bytes
      // are skipped.
      out.push_back('?');
      ++i;
    } else if (byte < 0x20 || byte == 0x7F) {
      out.push_back('?');
    } else {
      // All other bytes, invalid UTF-8 included, pass unchanged.
      out.push_back(char(byte));
    }
  }
  return out;
}

}  // namespace mv::nuvra
