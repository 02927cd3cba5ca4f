// The slideshow's colour tags and the tags file that keeps them.
//
// Every wallpaper gets colour tags from its thumbnail, and the tags file (an ini file in the
// thumbnail folder) holds one section per picture with its tags, its size and whether the
// slideshow uses it. Two thumbnail workers and the listing write that file at once, so every
// change of a picture's section is one locked edit of the file: read, change, write once.
//
// A picture's section is named after its folder's name and its file name, which two pictures
// can share (a/x/1.jpg and b/x/1.jpg). Each section therefore stores the picture's Path, and a
// picture whose name is held by another path gets the name with a short hash of its full path.
//
// Nothing here uses Qt, so the workers and their tests run without it.
#pragma once

#include <array>
#include <bitset>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/expected.h"
#include "platform/base/ini.h"
#include "platform/media/picture.h"

namespace mv::config {

// The tags, in the order they are tested and stored; the names are the tags file's keys.
inline constexpr std::array<std::string_view, 9> kColourTagNames = {
    "Red", "Green", "Blue", "Yellow", "Purple", "Cyan", "Grey", "Light", "Dark"};
enum ColourTag { kRed, kGreen, kBlue, kYellow, kPurple, kCyan, kGrey, kLight, kDark };
using ColourTags = std::bitset<kColourTagNames.size()>;

// The tags of a thumbnail, from its fully opaque pixels only: the transparent margin and the
// fading reflection say nothing about the picture's colours.
ColourTags ComputeColourTags(const Picture& thumbnail);

// The user's tag filter: the filter values in stored order (true shows pictures with that tag)
// and whether pictures without any of them show.
struct TagFilter {
  std::vector<std::pair<std::string, bool>> values;
  bool showUntagged = true;
};
// `tagged(name)` says whether the picture's section sets that name to 1.
bool PassesTagFilter(const TagFilter& filter, const std::function<bool(std::string_view)>& tagged);

// The name a picture's section and thumbnail start from: "<folder name> <file name>".
std::string PictureBaseName(std::string_view picturePath);

// One picture's stored record.
struct PictureRecord {
  std::string section;
  bool ticked = false;
  int width = 0;
  int height = 0;
};

class WallTagsFile {
 public:
  explicit WallTagsFile(std::string path) : path_(std::move(path)) {}
  const std::string& path() const { return path_; }

  // The section of `picturePath` in a document read from this file.
  static std::string SectionIn(const IniDocument& document, std::string_view picturePath);
  // Whether that section is the picture's own already (it stores the picture's Path).
  static bool OwnsSection(const IniDocument& document, std::string_view picturePath);

  // The file read once, for a whole listing.
  IniDocument Read() const;
  static PictureRecord RecordIn(const IniDocument& document, std::string_view picturePath);

  // Gives every picture of `paths` that has no section of its own one, in a single edit, so a
  // later edit by a worker finds the names settled. Returns the pictures' sections in order.
  Expected<std::vector<std::string>> Claim(const std::vector<std::string>& paths) const;
  // Stores a picture's tags and size: one locked edit of its section. Returns the section.
  Expected<std::string> StoreTags(std::string_view picturePath, ColourTags tags, int width,
                                  int height) const;
  // Sets the picture's Ticked: one locked edit. Returns whether it changed.
  Expected<bool> SetTicked(std::string_view picturePath, bool ticked) const;

 private:
  using SectionChange = std::function<Expected<void>(IniDocument&, const std::string& section)>;
  Expected<std::string> EditSection(std::string_view picturePath,
                                    const SectionChange& change) const;

  std::string path_;
};

}  // namespace mv::config
