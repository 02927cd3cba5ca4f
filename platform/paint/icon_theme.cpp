#include "platform/paint/icon_theme.h"

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <set>
#include <sstream>
#include <tuple>

#include "platform/base/ini.h"
#include "platform/base/known_folders.h"
#include "platform/base/paths.h"
#include "platform/base/text.h"
#include "platform/paint/paint.h"

namespace mv::paint {
namespace {

constexpr const char* kHicolor = "hicolor";
// index.theme files are a few kilobytes; a larger one is no theme index.
constexpr size_t kIndexLimit = 1u << 20;

// A name that stays one file name wherever it is joined: icon and theme names come from
// desktop files and settings, which anyone can write.
bool PlainName(std::string_view name) {
  return !name.empty() && name.size() <= 255 && name.front() != '.' &&
         name.find('/') == std::string_view::npos && name.find('\0') == std::string_view::npos;
}

std::vector<std::string> SplitList(std::string_view text) {
  std::vector<std::string> items;
  std::stringstream stream{std::string(text)};
  for (std::string item; std::getline(stream, item, ',');) {
    std::string_view trimmed = Trim(item);
    if (!trimmed.empty()) items.emplace_back(trimmed);
  }
  return items;
}

int IntOr(const IniDocument& index, std::string_view section, std::string_view key, int fallback) {
  auto value = index.Get(section, key);
  return value && !value->empty() ? ParseLeadingInt(*value) : fallback;
}

}  // namespace

std::vector<std::string> IconFolders() {
  std::vector<std::string> folders;
  if (std::string home = HomeFolder(); !home.empty()) folders.push_back(home + "/.icons");
  folders.push_back(DataHome() + "/icons");
  const char* dataDirs = std::getenv("XDG_DATA_DIRS");
  std::string list = dataDirs && *dataDirs ? dataDirs : "/usr/local/share:/usr/share";
  std::stringstream stream(list);
  for (std::string dir; std::getline(stream, dir, ':');) {
    if (!dir.empty()) folders.push_back(JoinPath(dir, "icons"));
  }
  return folders;
}

IconTheme IconTheme::Load(std::string_view name) {
  return Load(name, IconFolders(), {"/usr/share/pixmaps"});
}

IconTheme IconTheme::Load(std::string_view name, const std::vector<std::string>& iconFolders,
                          const std::vector<std::string>& fallbackFolders) {
  IconTheme result;
  result.fallbackFolders_ = fallbackFolders;
  // hicolor is the last resort of every theme, so it comes after all of them whoever names it.
  result.Add(std::string(name), iconFolders, false);
  result.Add(kHicolor, iconFolders, true);
  return result;
}

// Depth first through Inherits: each theme is asked before the themes it inherits. A name met
// before is not read again, which also ends inheritance cycles.
void IconTheme::Add(const std::string& name, const std::vector<std::string>& iconFolders,
                    bool hicolor) {
  if (!PlainName(name) || (name == kHicolor) != hicolor) return;
  if (std::count(asked_.begin(), asked_.end(), name)) return;
  asked_.push_back(name);
  Theme theme{name, {}, {}};
  std::optional<IniDocument> index;
  for (const std::string& folder : iconFolders) {
    std::string root = JoinPath(folder, name);
    if (!DirectoryExists(root)) continue;
    theme.roots.push_back(root);
    if (index) continue;
    if (auto bytes = ReadWholeFile(JoinPath(root, "index.theme"), kIndexLimit)) {
      index = IniDocument::Parse(*bytes);
    }
  }
  if (!index) return;  // not installed: nothing to ask
  theme.folders = ReadFolders(*index);
  themes_.push_back(std::move(theme));
  for (const std::string& parent : SplitList(index->Get("Icon Theme", "Inherits").value_or(""))) {
    Add(parent, iconFolders, hicolor);
  }
}

std::vector<IconTheme::Folder> IconTheme::ReadFolders(const IniDocument& index) {
  std::vector<Folder> folders;
  auto names = SplitList(index.Get("Icon Theme", "Directories").value_or(""));
  for (const std::string& extra :
       SplitList(index.Get("Icon Theme", "ScaledDirectories").value_or(""))) {
    names.push_back(extra);
  }
  for (const std::string& path : names) {
    Folder folder;
    folder.path = path;
    folder.size = IntOr(index, path, "Size", 0);
    if (folder.size <= 0 || !PlainRelativePath(path)) continue;
    folder.scale = std::max(1, IntOr(index, path, "Scale", 1));
    std::string type = AsciiLower(index.Get(path, "Type").value_or("threshold"));
    folder.type = type == "fixed"      ? Folder::Type::kFixed
                  : type == "scalable" ? Folder::Type::kScalable
                                       : Folder::Type::kThreshold;
    folder.minSize = IntOr(index, path, "MinSize", folder.size);
    folder.maxSize = IntOr(index, path, "MaxSize", folder.size);
    folder.threshold = IntOr(index, path, "Threshold", 2);
    folders.push_back(std::move(folder));
  }
  return folders;
}

// How far a folder's icons are from the size wanted, in pixels; 0 when they serve it as is.
int IconTheme::Distance(const Folder& folder, int size) {
  const int scale = folder.scale;
  switch (folder.type) {
    case Folder::Type::kFixed:
      return std::abs(folder.size * scale - size);
    case Folder::Type::kScalable:
      if (size < folder.minSize * scale) return folder.minSize * scale - size;
      if (size > folder.maxSize * scale) return size - folder.maxSize * scale;
      return 0;
    case Folder::Type::kThreshold:
      if (size < (folder.size - folder.threshold) * scale)
        return (folder.size - folder.threshold) * scale - size;
      if (size > (folder.size + folder.threshold) * scale)
        return size - (folder.size + folder.threshold) * scale;
      return 0;
  }
  return std::numeric_limits<int>::max();
}

// The theme's file for the icon: the first exact match in folder order, else the nearest size,
// on a tie the larger.
std::optional<std::string> IconTheme::LookUp(const Theme& theme, const std::string& fileName,
                                             int size) {
  std::optional<std::string> best;
  // Smaller is better: distance, then a folder meant for the plain scale, then larger icons.
  std::tuple<int, bool, int> bestRank{std::numeric_limits<int>::max(), true, 0};
  for (const Folder& folder : theme.folders) {
    std::tuple<int, bool, int> rank{Distance(folder, size), folder.scale != 1,
                                    -folder.size * folder.scale};
    if (rank >= bestRank) continue;
    for (const std::string& root : theme.roots) {
      std::string path = JoinPath(JoinPath(root, folder.path), fileName);
      if (!FileExists(path)) continue;
      if (std::get<0>(rank) == 0 && folder.scale == 1) return path;
      best = std::move(path);
      bestRank = rank;
      break;
    }
  }
  return best;
}

Expected<std::string> IconTheme::Find(std::string_view iconName, int size) const {
  if (!PlainName(iconName) || size <= 0) {
    return Error{kPaintBadArgument, "not an icon name: \"" + std::string(iconName) + "\""};
  }
  const std::string fileName = std::string(iconName) + ".png";
  for (const Theme& theme : themes_) {
    if (auto path = LookUp(theme, fileName, size)) return *path;
  }
  for (const std::string& folder : fallbackFolders_) {
    std::string path = JoinPath(folder, fileName);
    if (FileExists(path)) return path;
  }
  std::string themes;
  for (const std::string& name : Chain()) themes += (themes.empty() ? "" : ", ") + name;
  return Error{kPaintIconNotFound, "no icon \"" + std::string(iconName) + "\" as PNG in " +
                                       (themes.empty() ? "any installed theme" : themes)};
}

std::vector<std::string> IconTheme::Chain() const {
  std::vector<std::string> names;
  for (const Theme& theme : themes_) names.push_back(theme.name);
  return names;
}

}  // namespace mv::paint
