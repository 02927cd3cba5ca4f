#pragma once

// Finding icons by name in an installed freedesktop icon theme.
//
// A theme is a folder of that name under one of the icon folders, with an index.theme naming
// its size folders (Size, Type Fixed / Scalable / Threshold, MinSize, MaxSize, Threshold) and
// the themes it inherits. A look-up takes the first exact size match among the theme's folders,
// else the nearest size (on a tie the larger, since shrinking an icon looks better than
// enlarging one); when the theme has no such name at all its parents are asked, then hicolor,
// then the loose pixmaps folders.
//
// Only PNG files count: the painter reads nothing else, so an icon a theme offers only as SVG
// is not found.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/expected.h"
#include "platform/base/export.h"

namespace mv {
class IniDocument;
}

namespace mv::paint {

// The folders themes are looked for in, first wins: ~/.icons, $XDG_DATA_HOME/icons, then
// icons/ under each of $XDG_DATA_DIRS (default /usr/local/share:/usr/share).
MV_EXPORT std::vector<std::string> IconFolders();

class MV_EXPORT IconTheme {
 public:
  // The theme and every theme it inherits, read from iconFolders. Never fails: a theme that is
  // not installed adds nothing, and hicolor is always asked last. fallbackFolders hold loose
  // icons (NAME.png) for when no theme has the name.
  static IconTheme Load(std::string_view name, const std::vector<std::string>& iconFolders,
                        const std::vector<std::string>& fallbackFolders);
  // The theme from IconFolders(), with /usr/share/pixmaps as the fallback.
  static IconTheme Load(std::string_view name);

  // The PNG file of the icon nearest the size (pixels). A name must be a plain file name
  // (no '/', no leading '.'), else kPaintBadArgument; kPaintIconNotFound when no theme has it.
  Expected<std::string> Find(std::string_view iconName, int size) const;

  // The themes asked, in order (the theme itself first when installed, hicolor last).
  std::vector<std::string> Chain() const;

 private:
  struct Folder {
    std::string path;  // relative to the theme's folder, "48x48/places"
    int size = 0;
    int scale = 1;
    enum class Type { kFixed, kScalable, kThreshold } type = Type::kThreshold;
    int minSize = 0;
    int maxSize = 0;
    int threshold = 2;
  };
  struct Theme {
    std::string name;
    std::vector<std::string> roots;  // the theme's folder under each icon folder that has it
    std::vector<Folder> folders;
  };

  void Add(const std::string& name, const std::vector<std::string>& iconFolders, bool hicolor);
  static std::vector<Folder> ReadFolders(const IniDocument& index);
  static int Distance(const Folder& folder, int size);
  static std::optional<std::string> LookUp(const Theme& theme, const std::string& fileName,
                                           int size);

  std::vector<Theme> themes_;
  std::vector<std::string> asked_;  // every theme name met, installed or not
  std::vector<std::string> fallbackFolders_;
};

}  // namespace mv::paint
