/*
 * Reads and writes the slideshow's folder switches and change interval, kept as values of emulated
 * ini sections in the settings store, and lists the pictures in the chosen folders.
 * WallpaperFolders turns the built-in switches "2" and "3" and the ticked user folders into
 * folders to scan, and ListWallpaperFiles walks them and drops repeated paths. ReadWallFolderRows
 * and WriteWallFolderTicks give the settings dialog the same switches as rows, with the two
 * built-in rows first and matched by position. The add and remove functions change the user folder
 * values in the store at once.
 */
#include "config/pages/wall_folders.h"

#include <algorithm>
#include <filesystem>
#include <set>

#include "common/settings_names.h"
#include "common/store/settings_store.h"
#include "platform/base/known_folders.h"
#include "platform/base/paths.h"
#include "platform/base/text.h"
#include "platform/registry/hive.h"

namespace mv::config {
namespace names = mv::settings;
namespace fs = std::filesystem;

namespace {

// The built-in rows' switches in WallpaperDirInternal.
constexpr std::string_view kSystemWallpapersKey = "2";
constexpr std::string_view kPicturesKey = "3";

// A value of an emulated ini section: missing or empty reads as the fallback.
bool ReadSwitch(std::string_view section, std::string_view key, bool fallback) {
  // A stored number other than 1 counts as off, so "2" reads as false even when the fallback is
  // true.
  return ReadIniSetting(section, key, fallback ? 1 : 0, names::kPX5Ini) == 1;
}

// The values of an emulated ini section, in the store's order.
std::vector<HiveNamedValue> SectionValues(std::string_view iniFile, std::string_view section) {
  const KeyPath key = KeyPath(names::kSettingsRoot) / IniSettingKey(iniFile, section);
  // A missing or unreadable section gives an empty list, so the caller sees no user folders rather
  // than an error.
  return EnumerateValues(HiveRoot::kCurrentUser, key).value_or(std::vector<HiveNamedValue>{});
}

// A stored switch as the store's readers take it: leading digits, empty meaning the default.
bool SwitchText(const HiveNamedValue& value, bool fallback) {
  const std::string& text = value.value.data;
  // A non-text value also falls back; "1x" parses as 1 and reads as on, while "0" or "12" read as
  // off.
  if (value.value.type != ValueType::kText || text.empty()) return fallback;
  return ParseLeadingInt(text) == 1;
}

bool IsSlideshowPicture(const fs::path& path) {
  std::string extension = path.extension().string();
  // Upper-casing byte by byte makes ".jpg" and ".Jpg" match, while ".jpeg" still does not.
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return extension == ".JPG" || extension == ".BMP";
}

// The pictures of one folder, sorted, so a listing comes out the same every time.
std::vector<std::string> PicturesIn(const WallFolder& folder) {
  std::vector<std::string> found;
  std::error_code error;
  auto take = [&](const fs::directory_entry& entry) {
    std::error_code statError;
    // The status error is dropped, so an entry whose type cannot be read is skipped without ending
    // the walk.
    if (entry.is_regular_file(statError) && IsSlideshowPicture(entry.path())) {
      found.push_back(entry.path().string());
    }
  };
  // Unreadable subfolders are skipped, but any other error ends that folder's walk early; a
  // missing folder lists nothing.
  const auto options = fs::directory_options::skip_permission_denied;
  if (folder.recursive) {
    for (fs::recursive_directory_iterator it(folder.path, options, error), end; !error && it != end;
         it.increment(error)) {
      take(*it);
    }
  } else {
    for (fs::directory_iterator it(folder.path, options, error), end; !error && it != end;
         it.increment(error)) {
      take(*it);
    }
  }
  // Sorting by the full path string keeps a recursive folder's subfolders mixed in path order, not
  // grouped by depth.
  std::sort(found.begin(), found.end());
  return found;
}

}  // namespace

std::string WallThumbsFolder() { return JoinPath(DocumentsFolder(), "Halvorne/Nuvras/Thumbs"); }

std::string WallTagsPath() { return JoinPath(WallThumbsFolder(), "wall7.tags"); }

std::string PublicPicturesFolder() { return JoinPath(PublicPackageFolder(), "Pictures"); }

std::vector<WallFolder> WallpaperFolders() {
  std::vector<WallFolder> folders;
  // Both built-in switches default to on; the system folders are scanned with subfolders, the
  // pictures folders without.
  if (ReadSwitch(names::kWallpaperDirInternalSection, kSystemWallpapersKey, true)) {
    for (const std::string& folder : SystemWallpaperFolders()) folders.push_back({folder, true});
  }
  if (ReadSwitch(names::kWallpaperDirInternalSection, kPicturesKey, true)) {
    folders.push_back({PicturesFolder(), false});
    folders.push_back({PublicPicturesFolder(), false});
    folders.push_back({JoinPath(PublicPicturesFolder(), "Sample Pictures"), false});
  }
  // Each value's name is a folder path, taken in store order; an unticked folder is left out.
  for (const HiveNamedValue& value : SectionValues(names::kPX5Ini, names::kWallpaperDirSection)) {
    if (SwitchText(value, true)) folders.push_back({value.name, true});
  }
  return folders;
}

std::vector<std::string> ListWallpaperFiles(const std::vector<WallFolder>& folders) {
  std::vector<std::string> pictures;
  std::set<std::string> seen;  // a folder inside another ticked one lists its pictures once
  for (const WallFolder& folder : folders) {
    for (std::string& path : PicturesIn(folder)) {
      // The first folder to list a path keeps it, so the picture stays at that folder's place;
      // paths are compared as exact strings.
      if (seen.insert(path).second) pictures.push_back(std::move(path));
    }
  }
  return pictures;
}

TagFilter ReadTagFilter() {
  TagFilter filter;
  for (const HiveNamedValue& value :
       SectionValues(names::kPX5Ini, names::kWallpaperFilterSection)) {
    // Each filter value defaults to shown when empty or not text.
    filter.values.emplace_back(value.name, SwitchText(value, true));
  }
  filter.showUntagged = ReadSwitch(names::kWallpaperFilterSection, names::kUntaggedFilter, true);
  return filter;
}

std::vector<WallFolderRow> ReadWallFolderRows() {
  std::vector<WallFolderRow> rows;
  // Built-in rows carry an empty path and use the same defaults as WallpaperFolders, so the dialog
  // shows what the listing uses.
  rows.push_back({{}, ReadSwitch(names::kWallpaperDirInternalSection, kSystemWallpapersKey, true)});
  rows.push_back({{}, ReadSwitch(names::kWallpaperDirInternalSection, kPicturesKey, true)});
  for (const HiveNamedValue& value : SectionValues(names::kPX5Ini, names::kWallpaperDirSection)) {
    // Unlike WallpaperFolders, unticked user folders become rows too, so they can be ticked again.
    rows.push_back({value.name, SwitchText(value, true)});
  }
  return rows;
}

void WriteWallFolderTicks(const std::vector<WallFolderRow>& rows) {
  for (size_t i = 0; i < rows.size(); ++i) {
    const char* tick = rows[i].ticked ? "1" : "0";
    // Rows 0 and 1 map to switches "2" and "3" by position, so callers must keep the order
    // ReadWallFolderRows gives.
    if (i < kBuiltInRows) {
      WriteIniSetting(names::kWallpaperDirInternalSection,
                      i == 0 ? kSystemWallpapersKey : kPicturesKey, tick, names::kPX5Ini);
    } else if (!rows[i].path.empty()) {
      WriteIniSetting(names::kWallpaperDirSection, rows[i].path, tick, names::kPX5Ini);
    }
  }
}

void AddWallFolder(const std::string& path) {
  // The folder is written with "1", so it starts ticked.
  if (!path.empty()) WriteIniSetting(names::kWallpaperDirSection, path, "1", names::kPX5Ini);
}

void RemoveWallFolder(const std::string& path) {
  if (path.empty()) return;
  const KeyPath key =
      KeyPath(names::kSettingsRoot) / IniSettingKey(names::kPX5Ini, names::kWallpaperDirSection);
  (void)DeleteValue(HiveRoot::kCurrentUser, key, path);
}

int ReadTimeDelay() {
  // The stored text's leading number is used, "3" when unset; for example "9" is clamped to 5, the
  // last of the six intervals.
  const int index =
      ParseLeadingInt(ReadSetting(KeyPath(names::kSlideShow), names::kTimeDelay, "3"));
  constexpr int kLast = static_cast<int>(std::size(kSlideshowIntervals)) - 1;
  return std::clamp(index, 0, kLast);
}

void WriteTimeDelay(int index) {
  // The index is written as given; ReadTimeDelay clamps it on the way back.
  WriteSettingIn(KeyPath(names::kSlideShow), names::kTimeDelay, std::to_string(index));
}

}  // namespace mv::config
