#pragma once

// Which icon a file on the desktop gets: its MIME type from the shared MIME-info database's
// file-name patterns (globs2), and the icon names that type goes by, best first.

#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace mv::shell {

class MimeIcons {
 public:
  // The databases in the mime/ folder of each data folder, the first folder's entries first.
  static MimeIcons Load(const std::vector<std::string>& dataFolders);
  // $XDG_DATA_HOME, then $XDG_DATA_DIRS (default /usr/local/share:/usr/share).
  static MimeIcons Load();

  // The type whose pattern matches the file name best (highest weight, then a pattern that
  // keeps case, then the longest pattern); empty when none does.
  std::string TypeOf(std::string_view fileName) const;

  // Icon names for a type, best first: the database's own icon for it, the type's name with '-'
  // for '/', its generic icon, and the generic icon of its media ("image-x-generic").
  std::vector<std::string> IconsFor(std::string_view type) const;

 private:
  struct Match {
    int weight = -1;
    size_t length = 0;
    bool caseSensitive = false;
    std::string type;
  };
  struct Pattern {
    int weight = 0;
    std::string type;
    std::string glob;
    bool caseSensitive = false;
  };
  void ReadGlobs(const std::string& file);
  static void ReadPairs(const std::string& file, std::unordered_map<std::string, std::string>& to);
  static void Offer(Match& best, const Match& candidate);

  std::unordered_map<std::string, Match> suffixes_;  // "*.png" patterns by lower-case ".png"
  std::unordered_map<std::string, Match> names_;     // whole file names, lower-case
  std::vector<Pattern> others_;                      // patterns with wildcards inside
  std::unordered_map<std::string, std::string> icons_;
  std::unordered_map<std::string, std::string> genericIcons_;
};

}  // namespace mv::shell
