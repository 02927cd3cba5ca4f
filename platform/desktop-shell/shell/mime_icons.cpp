/*
 * Builds a MIME lookup from each data folder's globs2, icons and generic-icons files, then answers
 * a file name's type and a type's icon names. ReadGlobs sorts every pattern into one of three
 * stores: case-insensitive "*.ext" suffixes and plain whole names go into maps keyed in lower case
 * and already reduced to their best entry through Offer, while all other patterns are kept whole
 * and tried with fnmatch at lookup time. TypeOf offers the name hit, each suffix hit and each
 * matching pattern to one Match, so all three stores compete by the same rank. IconsFor reads only
 * the two pair maps.
 */
#include "platform/desktop-shell/shell/mime_icons.h"

#include <fnmatch.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <tuple>

#include "platform/base/known_folders.h"
#include "platform/base/paths.h"
#include "platform/base/text.h"

namespace mv::shell {
namespace {

// These are the characters fnmatch treats as special; a glob without any of them can only match a
// name equal to it.
bool HasWildcard(std::string_view text) {
  return text.find_first_of("*?[") != std::string_view::npos;
}

}  // namespace

MimeIcons MimeIcons::Load(const std::vector<std::string>& dataFolders) {
  MimeIcons mime;
  for (const std::string& folder : dataFolders) {
    std::string base = JoinPath(folder, "mime");
    mime.ReadGlobs(JoinPath(base, "globs2"));
    ReadPairs(JoinPath(base, "icons"), mime.icons_);
    ReadPairs(JoinPath(base, "generic-icons"), mime.genericIcons_);
  }
  return mime;
}

MimeIcons MimeIcons::Load() { return Load(DataFolders()); }

void MimeIcons::Offer(Match& best, const Match& candidate) {
  // Weight first; then a pattern that matched with the name's case over one that ignored it;
  // then the longer pattern. Earlier folders come first, so a later entry takes over only when
  // it is better.
  auto rank = [](const Match& m) { return std::tuple(m.weight, m.caseSensitive, m.length); };
  // A default Match has weight -1, so any entry with weight 0 or more replaces it; the comparison
  // is strict, so two weight-50 entries for ".png" from two folders keep the first folder's type.
  if (rank(candidate) > rank(best)) best = candidate;
}

// Lines "weight:type:pattern[:flags]".
void MimeIcons::ReadGlobs(const std::string& file) {
  std::ifstream in(file);
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    // For "50:image/png:*.png", first is 2 and second is 12, giving weight 50, type "image/png"
    // and glob "*.png".
    size_t first = line.find(':'), second = line.find(':', first + 1);
    if (first == std::string::npos || second == std::string::npos) continue;
    Pattern p{ParseLeadingInt(line.substr(0, first)), line.substr(first + 1, second - first - 1),
              line.substr(second + 1)};
    // For "50:text/x-c:*.C:cs" the glob is "*.C:cs"; "cs" after its colon marks it case-sensitive
    // and the glob is cut back to "*.C".
    if (size_t flags = p.glob.find(':'); flags != std::string::npos) {
      p.caseSensitive = p.glob.find("cs", flags) != std::string::npos;
      p.glob.resize(flags);
    }
    if (p.type.empty() || p.glob.empty()) continue;
    // "*.png" is a suffix; "*.tar.*" is not, having a wildcard past the first character, and "*."
    // is too short.
    bool suffix = p.glob.size() > 2 && p.glob.compare(0, 2, "*.") == 0 &&
                  !HasWildcard(std::string_view(p.glob).substr(1));
    if (suffix && !p.caseSensitive) {
      // The key drops the "*": "*.PNG" is stored under ".png", the form TypeOf looks up from each
      // dot.
      Offer(suffixes_[AsciiLower(p.glob.substr(1))], Match{p.weight, p.glob.size(), false, p.type});
    } else if (!HasWildcard(p.glob) && !p.caseSensitive) {
      Offer(names_[AsciiLower(p.glob)], Match{p.weight, p.glob.size(), false, p.type});
    } else {
      // Case-sensitive suffixes and names land here too, so fnmatch can honour their case.
      others_.push_back(std::move(p));
    }
  }
}

// Lines "type:icon-name"; the first folder that names a type wins.
void MimeIcons::ReadPairs(const std::string& file,
                          std::unordered_map<std::string, std::string>& to) {
  std::ifstream in(file);
  std::string line;
  while (std::getline(in, line)) {
    size_t colon = line.find(':');
    if (colon == std::string::npos || colon == 0 || colon + 1 == line.size()) continue;
    // emplace leaves a type already read alone, which is how the first folder's entry wins.
    to.emplace(line.substr(0, colon), line.substr(colon + 1));
  }
}

std::string MimeIcons::TypeOf(std::string_view fileName) const {
  // Map keys are lower case; fnmatch below gets the name in its own case.
  std::string lower = AsciiLower(fileName);
  Match best;
  if (auto it = names_.find(lower); it != names_.end()) best = it->second;
  // Every suffix from the first dot on: "a.tar.gz" asks for ".tar.gz", then ".gz".
  for (size_t dot = lower.find('.'); dot != std::string::npos; dot = lower.find('.', dot + 1)) {
    if (auto it = suffixes_.find(lower.substr(dot)); it != suffixes_.end()) Offer(best, it->second);
  }
  std::string name(fileName);
  for (const Pattern& p : others_) {
    int flags = p.caseSensitive ? 0 : FNM_CASEFOLD;
    if (fnmatch(p.glob.c_str(), name.c_str(), flags) == 0) {
      Offer(best, Match{p.weight, p.glob.size(), p.caseSensitive, p.type});
    }
  }
  // Empty when nothing was offered, since a default Match has no type.
  return best.type;
}

std::vector<std::string> MimeIcons::IconsFor(std::string_view type) const {
  std::vector<std::string> names;
  std::string key(type);
  if (auto it = icons_.find(key); it != icons_.end()) names.push_back(it->second);
  std::string dashed = key;
  for (char& c : dashed) {
    if (c == '/') c = '-';
  }
  names.push_back(dashed);
  if (auto it = genericIcons_.find(key); it != genericIcons_.end()) names.push_back(it->second);
  // A type with no slash, or one starting with '/', gets no media icon.
  if (size_t slash = key.find('/'); slash != std::string::npos && slash > 0) {
    names.push_back(key.substr(0, slash) + "-x-generic");
  }
  // The generic icon is often the media's own: each name once.
  for (size_t i = 1; i < names.size(); ++i) {
    if (std::find(names.begin(), names.begin() + i, names[i]) != names.begin() + i) {
      // After an erase, i is stepped back so the element that moved into place i is checked too;
      // "image/png" with generic icon "image-x-generic" keeps only one "image-x-generic".
      names.erase(names.begin() + i--);
    }
  }
  return names;
}

}  // namespace mv::shell
