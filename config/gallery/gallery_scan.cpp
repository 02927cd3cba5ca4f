/*
 * Builds the gallery's item list from settings that are read once. ReadScanSettings gathers the
 * folder order, filters, applied paths and tick list. ScanGallery hands them to a Scanner, which
 * walks each folder, turns each recognised file into a GalleryItem and closes the list with the
 * link item. Each file is classified, described by its class, rated, filtered and then passed to
 * Append, which marks applied and ticked items and picks the selection. SearchMatches,
 * FirstSentence, ClassifyFile and WriteRating are the same rules exposed on their own for tests
 * and the view menu.
 */
#include "config/gallery/gallery_scan.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>

#include "common/settings_names.h"
#include "common/store/settings_store.h"
#include "package/format.h"
#include "package/nuvra_control.h"
#include "platform/base/ini.h"
#include "platform/base/known_folders.h"
#include "platform/base/platform_profile.h"
#include "platform/base/text.h"
#include "platform/media/picture.h"
#include "platform/registry/hive.h"
#include "platform/windowing/displays.h"
#include "shell/language.h"

namespace mv::config {
namespace fs = std::filesystem;
namespace {

// A user folder is hostile input like any other: its tree may be deep or loop through links.
constexpr int kMaxDepth = 32;

// True only when the stored value reads as exactly 1. The fallback counts when the key is absent,
// so a fallback of 1 makes the flag on by default.
bool IniFlag(std::string_view file, std::string_view section, std::string_view key, int fallback) {
  return ReadIniSetting(section, key, fallback, file) == 1;
}

// The user folders listed under NuvraDir whose value is 1, each with its NuvraDirSub switch.
std::vector<ScanFolder> UserFolders() {
  // Each value under the folder section is named by a folder path, and its recursive switch is the
  // same name looked up in the sub-folder section, off when absent. An unreadable key gives no
  // folders rather than an error.
  std::vector<ScanFolder> folders;
  const KeyPath key = KeyPath(settings::kSettingsRoot) /
                      IniSettingKey(settings::kNuvraIni, settings::kNuvraDirSection);
  auto values = EnumerateValues(HiveRoot::kCurrentUser, key);
  if (!values) return folders;
  for (const HiveNamedValue& value : *values) {
    // Values that do not start with the number 1 are skipped, and so are unnamed values, since the
    // name is the folder's path.
    if (ParseLeadingInt(value.value.data) != 1 || value.name.empty()) continue;
    const bool recursive =
        IniFlag(settings::kNuvraIni, settings::kNuvraDirSubSection, value.name, 0);
    folders.push_back({value.name, recursive, FolderNaming::kFileName});
  }
  return folders;
}

// The order built here is the gallery's order: package folders first, then system wallpapers, then
// the user's folders. Internal switches "1" and "2" default to on, so a missing setting includes
// both groups.
std::vector<ScanFolder> ScanOrder() {
  std::vector<ScanFolder> folders;
  if (IniFlag(settings::kNuvraIni, settings::kNuvraDirInternalSection, "1", 1)) {
    // Package folders are taken flat; only wallpaper folders and the user's own folders can
    // recurse.
    folders.push_back({UserPackageFolder(), false, FolderNaming::kFileName});
    folders.push_back({SharedPackageFolder(), false, FolderNaming::kFileName});
  }
  // The system's wallpapers live in a subfolder per set, so those folders are walked whole.
  if (IniFlag(settings::kNuvraIni, settings::kNuvraDirInternalSection, "2", 1)) {
    for (const std::string& folder : SystemWallpaperFolders())
      folders.push_back({folder, true, FolderNaming::kWallpaper});
  }
  for (ScanFolder& folder : UserFolders()) folders.push_back(std::move(folder));
  return folders;
}

// Reads keys "0", "1" and onwards in turn. The first key that holds "-", or is absent and so reads
// as the "-" fallback, ends the list, and at most kMaxGalleryItems entries are read. For example,
// 0=/a.scr, 1=/b.scr, 2=- gives two paths.
std::vector<std::string> RandomList() {
  std::vector<std::string> list;
  for (int i = 0; i < kMaxGalleryItems; ++i) {
    std::string value = ReadIniSettingText(settings::kRandBackgroundsSection, std::to_string(i),
                                           "-", settings::kMuravelIni);
    if (value == "-") break;
    list.push_back(std::move(value));
  }
  return list;
}

// Reads the whole file as raw bytes; a file that cannot be opened yields empty text instead of an
// error.
std::string ReadFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// Takes the text after the last dot, upper-cased byte by byte, so "Photo.Jpg" gives "JPG". A name
// with no dot, such as "jpg", or one ending in a dot gives an empty extension.
std::string ExtensionOf(std::string_view fileName) {
  const size_t dot = fileName.rfind('.');
  if (dot == std::string_view::npos) return {};
  std::string extension(fileName.substr(dot + 1));
  for (char& c : extension) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return extension;
}

// The state of one scan while it walks the folders.
class Scanner {
 public:
  // Keeps references to the settings and the callback, so a Scanner must not outlive them. The
  // ratings file is parsed once and the search text is folded once, not once per file.
  Scanner(const ScanSettings& settings, const std::function<bool()>& cancelled)
      : settings_(settings), cancelled_(cancelled) {
    ratings_ = IniDocument::Parse(ReadFileBytes(settings.ratingsFile));
    search_ = FoldCase(settings.search);
  }

  ScanResult Run();

 private:
  // The cap counts listed items only. The link item is added after the walk, so a full result
  // holds kMaxGalleryItems plus one.
  bool Full() const { return static_cast<int>(result_.items.size()) >= kMaxGalleryItems; }
  // Remembers a true answer, so the callback is never asked again after it cancels and every later
  // check stops at once.
  bool Stopped() {
    if (!result_.cancelled && cancelled_ && cancelled_()) result_.cancelled = true;
    return result_.cancelled;
  }
  void ScanFolderTree(const ScanFolder& folder, const fs::path& path, int depth);
  void AddFile(const ScanFolder& folder, const fs::path& file);
  bool DescribePackage(GalleryItem& item);
  bool DescribePicture(GalleryItem& item, const std::string& extension);
  std::string WallpaperName(const fs::path& file);
  int RatingOf(const std::string& path) const;
  void Append(GalleryItem item);
  void AppendLinkItem();

  const ScanSettings& settings_;
  const std::function<bool()>& cancelled_;
  IniDocument ratings_;
  std::string search_;
  std::map<std::string, int> wallpaperNumbers_;
  ScanResult result_;
};

// Each folder costs one cancellation check before it is walked, and each directory entry inside it
// costs one more.
ScanResult Scanner::Run() {
  for (const ScanFolder& folder : settings_.folders) {
    if (Full() || Stopped()) break;
    std::error_code error;
    // Folders that do not exist or are not directories are skipped without being recorded.
    if (!fs::is_directory(folder.path, error)) continue;
    // Every existing folder is recorded before the folder filter applies, so the folder list stays
    // complete while only one folder is listed. Only a repeat of the folder recorded just before
    // is dropped.
    if (result_.folders.empty() || result_.folders.back() != folder.path)
      result_.folders.push_back(folder.path);
    if (!settings_.folderFilter.empty() && folder.path != settings_.folderFilter) continue;
    ScanFolderTree(folder, folder.path, 0);
  }
  // Appended even after the cap or a cancellation, so every result ends with the link item.
  AppendLinkItem();
  // In tick mode the selection is the first ticked item. Append never sets it in this mode, so it
  // stays -1 when nothing is ticked.
  if (settings_.tickMode) {
    for (size_t i = 0; i < result_.items.size(); ++i) {
      if (result_.items[i].ticked) {
        result_.selected = static_cast<int>(i);
        break;
      }
    }
  }
  return std::move(result_);
}

// Collects the whole directory before visiting any entry. An error while iterating ends the
// collection, and the entries read so far are still visited.
void Scanner::ScanFolderTree(const ScanFolder& folder, const fs::path& path, int depth) {
  std::error_code error;
  std::vector<fs::directory_entry> entries;
  for (fs::directory_iterator it(path, error), end; !error && it != end; it.increment(error))
    entries.push_back(*it);
  // Directory order is the file system's whim; a sorted list keeps the gallery stable.
  std::sort(entries.begin(), entries.end(),
            [](const auto& a, const auto& b) { return a.path().filename() < b.path().filename(); });
  // Files and subfolders interleave in name order: with "b.scr" and "sub" in one folder, b is
  // listed before anything inside sub. Names compare character by character, so "10.scr" comes
  // before "2.scr".
  for (const fs::directory_entry& entry : entries) {
    if (Full() || Stopped()) return;
    const std::string name = entry.path().filename().string();
    // Links are not followed: a link to a folder above would make the walk endless.
    const fs::file_status status = entry.symlink_status(error);
    // Under symlink_status a link is neither a directory nor a regular file, so links to files are
    // skipped too. Subfolders whose names start with a dot are never entered, though files named
    // that way are listed. The top folder is depth 0, so the deepest folder entered is at depth
    // 32.
    if (fs::is_directory(status)) {
      if (folder.recursive && depth < kMaxDepth && !name.starts_with("."))
        ScanFolderTree(folder, entry.path(), depth + 1);
    } else if (fs::is_regular_file(status)) {
      AddFile(folder, entry.path());
    }
  }
}

// The name is set before the describe step because a package's header may replace it. The search
// then sees the final name and author, and a failure at any step drops the file.
void Scanner::AddFile(const ScanFolder& folder, const fs::path& file) {
  const std::string fileName = file.filename().string();
  const FileClass fileClass = ClassifyFile(fileName);
  if (fileClass == FileClass::kNone) return;
  GalleryItem item;
  item.path = file.string();
  item.folder = folder.path;
  item.name =
      folder.naming == FolderNaming::kWallpaper ? WallpaperName(file) : file.stem().string();
  // Kinds without an author keep "-"; packages overwrite it from their header.
  item.author = "-";
  const std::string extension = ExtensionOf(fileName);
  switch (fileClass) {
    case FileClass::kPackage:
      if (!DescribePackage(item)) return;
      break;
    case FileClass::kVideo:
      if (!settings_.showVideos) return;
      item.kind = kind::kVideoFile;
      // Only WMV gets its own text. Every other video extension (AVI, MPG, MPEG, WTV) is described
      // as MPEG and gets the second line.
      if (extension == "WMV") {
        item.description = "WMV Video file";
      } else {
        item.description = "MPEG Video file";
        item.secondLine = "MPEG Video";
      }
      break;
    case FileClass::kPicture:
      if (!DescribePicture(item, extension)) return;
      break;
    case FileClass::kScreensaver:
      item.kind = kind::kScreensaver;
      item.description = "Screensaver";
      break;
    case FileClass::kNone:
      return;
  }
  // Every kind is rated alike. An unrated file counts as 3 stars, so it passes any minStars up to
  // 3.
  item.rating = RatingOf(item.path);
  if (item.rating < settings_.minStars) return;
  if (!search_.empty() && !SearchMatches(search_, item.name, item.author)) return;
  Append(std::move(item));
}

// Returns whether the package stays listed; the item's kind, name, description and author are
// taken from the header.
bool Scanner::DescribePackage(GalleryItem& item) {
  nuvra::HeaderBlock header;
  if (GetNuvraFileHeader(item.path.c_str(), header.bytes.data(),
                         static_cast<int>(header.bytes.size())) <= 0) {
    // An unreadable header keeps the file name; it still lists, so the user can delete it.
    item.kind = 0;
    // Kind 0 and the file-name title stay, and the item is listed only while videos are shown.
    return settings_.showVideos;
  }
  item.kind = header.mode();
  const std::string name = Utf16ToUtf8(header.name());
  // An empty header name keeps the file's stem as the title.
  if (!name.empty()) item.name = lang::Translate(name, settings_.installFolder);
  // This check runs after translation, so it compares the translated name.
  if (item.name == "Desktop Slideshow") return false;
  item.description = FirstSentence(Utf16ToUtf8(header.description()));
  std::string author = Utf16ToUtf8(header.authorName());
  // One fixed company name in the author text is replaced by another, at its first occurrence
  // only.
  constexpr std::string_view kCompany = "Halvorne Corporation";
  if (const size_t at = author.find(kCompany); at != std::string::npos)
    author.replace(at, kCompany.size(), "Halvorne Design");
  item.author = author.empty() ? "-" : author;
  // Kinds below kPluginPackage follow the video switch, the plugin kind follows the dynamic switch
  // and the layered kind follows the hybrid switch; any other kind is always listed.
  if (item.kind < kind::kPluginPackage) return settings_.showVideos;
  if (item.kind == kind::kPluginPackage) return settings_.showDynamic;
  if (item.kind == kind::kLayered) return settings_.showHybrid;
  return true;
}

// Sizes come from the picture's content. An unreadable picture, or one with either side below
// kMinPictureSide, is dropped. With screenSized on, both sides must also reach the primary
// screen's size, so 1280 x 1024 on a 1920 x 1080 screen passes the minimum but fails this check.
bool Scanner::DescribePicture(GalleryItem& item, const std::string& extension) {
  if (!settings_.showWalls) return false;
  auto info = ProbePictureFile(item.path);
  if (!info) return false;
  if (info->width < kMinPictureSide || info->height < kMinPictureSide) return false;
  if (settings_.screenSized &&
      (info->width < settings_.screenWidth || info->height < settings_.screenHeight))
    return false;
  item.kind = kind::kStillImage;
  item.width = info->width;
  item.height = info->height;
  char line[64];
  // Uses the upper-cased extension, with JPG written as JPEG, e.g. "1280 x 1024 JPEG Wallpaper";
  // snprintf cuts anything past 63 characters.
  std::snprintf(line, sizeof line, "%d x %d %s Wallpaper", info->width, info->height,
                extension == "JPG" ? "JPEG" : extension.c_str());
  item.description = line;
  return true;
}

std::string Scanner::WallpaperName(const fs::path& file) {
  const std::string set = file.parent_path().filename().string();
  return set + " " + std::to_string(++wallpaperNumbers_[set]);
}

// Ratings are stored in a section named by the full path. A missing or blank value counts as 3
// stars; otherwise the leading number is used as it stands, with no range check here.
int Scanner::RatingOf(const std::string& path) const {
  const auto stars = ratings_.Get(path, "SkinStars");
  if (!stars || Trim(*stars).empty()) return 3;
  return ParseLeadingInt(*stars);
}

// Applied paths compare without regard to case, and a match in any slot marks the item applied.
// Only slot 0, outside tick mode, sets the selection, and only at its first match. Ticks compare
// exactly, case included.
void Scanner::Append(GalleryItem item) {
  for (size_t slot = 0; slot < settings_.applied.size(); ++slot) {
    if (settings_.applied[slot].empty() || !EqualNoCase(settings_.applied[slot], item.path))
      continue;
    item.applied = true;
    if (slot == 0 && !settings_.tickMode && result_.selected < 0)
      result_.selected = static_cast<int>(result_.items.size());
  }
  item.ticked = std::find(settings_.tickList.begin(), settings_.tickList.end(), item.path) !=
                settings_.tickList.end();
  result_.items.push_back(std::move(item));
}

// The link item bypasses Append and every filter, so it is never applied or ticked, and its rating
// stays kLinkItemRating whatever minStars is.
void Scanner::AppendLinkItem() {
  GalleryItem link;
  link.path = std::string(kLinkItemPath);
  link.name = lang::Translate(settings_.linkName, settings_.installFolder);
  link.description = lang::Translate(settings_.linkDescription, settings_.installFolder);
  link.author = "-";
  link.kind = kind::kLinkItem;
  link.rating = kLinkItemRating;
  result_.items.push_back(std::move(link));
}

// Gives the size of the first described display, or a fixed fallback size when none is described.
std::pair<int, int> PrimaryScreenSize() {
  const auto monitors = DescribeDisplays();
  if (monitors.empty()) return {1920, 1080};
  const RECT& r = monitors.front().rect;
  return {r.right - r.left, r.bottom - r.top};
}

}  // namespace

std::string RatingsFilePath() { return UserPackageFolder() + "/skins2.nbd"; }

// minStars comes from one ini file and the show switches from another. Walls default to on only
// when UserInterfaceExports("IsTouchWindow") answers true.
ScanSettings ReadScanSettings(const std::string& installFolder, std::string search,
                              std::string folderFilter, bool tickMode) {
  using namespace settings;
  ScanSettings s;
  s.folders = ScanOrder();
  s.minStars = ReadIniSetting(kTessaConfigSection, kMinStars, 2, kPX7Ini);
  s.showVideos = ReadIniSetting(kTessaConfigSection, kShowVideos, 1, kMV8Ini) == 1;
  s.showDynamic = ReadIniSetting(kTessaConfigSection, kShowDynamic, 1, kMV8Ini) == 1;
  s.showHybrid = ReadIniSetting(kTessaConfigSection, kShowHybrid, 1, kMV8Ini) == 1;
  const int wallsDefault = UserInterfaceExports("IsTouchWindow") ? 1 : 0;
  s.showWalls = ReadIniSetting(kTessaConfigSection, kShowWalls, wallsDefault, kMV8Ini) == 1;
  s.screenSized = ReadIniSetting(kTessaConfigSection, kScreenSized, 0, kMV8Ini) == 1;
  std::tie(s.screenWidth, s.screenHeight) = PrimaryScreenSize();
  s.search = std::move(search);
  s.folderFilter = std::move(folderFilter);
  s.ratingsFile = RatingsFilePath();
  // Writes one entry per monitor slot, empty where nothing is applied, so applied always holds
  // kMonitorSlots entries and Append selects by slot 0.
  for (int slot = 0; slot < kMonitorSlots; ++slot)
    s.applied.push_back(ReadPathSetting(kProduct, MonitorValueName(kAppliedNuvra, slot), ""));
  s.tickMode = tickMode;
  // With random mode on the window's list holds the random list's ticks too, so an apply from
  // it writes that list back instead of switching random mode off.
  s.randomListRead = tickMode || Trim(ReadSetting(kProduct, kRandomNuvra, "0")) == "1";
  // tickList stays empty unless the random list is read.
  if (s.randomListRead) s.tickList = RandomList();
  s.installFolder = installFolder;
  return s;
}

ScanResult ScanGallery(const ScanSettings& settings, const std::function<bool()>& cancelled) {
  // The Scanner is a temporary, and its references to both arguments last until Run returns.
  return Scanner(settings, cancelled).Run();
}

// Only the first occurrence in each field counts. In "Overseas sea" the first "sea" follows the
// letter r, so the field fails even though a later "sea" follows a space. An empty search matches
// everything.
bool SearchMatches(std::string_view search, std::string_view name, std::string_view author) {
  const std::string text = FoldCase(search);
  if (text.empty()) return true;
  for (std::string_view field : {name, author}) {
    const std::string folded = FoldCase(field);
    const size_t at = folded.find(text);
    if (at == std::string::npos) continue;
    if (at == 0 || folded[at - 1] == ' ' || folded[at - 1] == ',') return true;
  }
  return false;
}

// The dot cut runs before the line-break cut: "Two lines\nthen. a dot" becomes "Two lines\nthen."
// and then "Two lines". A dot at position 0 is not cut at, so ".hidden\nmore" gives ".hidden".
std::string FirstSentence(std::string_view description) {
  const size_t dot = description.find('.');
  if (dot != std::string_view::npos && dot > 0) description = description.substr(0, dot + 1);
  const size_t lineBreak = description.find_first_of("\r\n");
  return std::string(description.substr(0, lineBreak));
}

// Decides by the name alone; the file's content is not read.
FileClass ClassifyFile(std::string_view fileName) {
  const std::string extension = ExtensionOf(fileName);
  if (extension == "NUVRA") return FileClass::kPackage;
  if (extension == "WMV" || extension == "AVI" || extension == "MPG" || extension == "MPEG" ||
      extension == "WTV")
    return FileClass::kVideo;
  if (extension == "JPG" || extension == "BMP" || extension == "PNG") return FileClass::kPicture;
  if (extension == "SCR") return FileClass::kScreensaver;
  return FileClass::kNone;
}

// Star counts outside 1 to 5 are refused before the disk is touched. A failure to create the
// folder is ignored, so WriteIniString's result is the answer.
bool WriteRating(const std::string& ratingsFile, const std::string& path, int stars) {
  if (stars < 1 || stars > 5) return false;
  std::error_code error;
  fs::create_directories(fs::path(ratingsFile).parent_path(), error);
  return WriteIniString(ratingsFile, path, "SkinStars", std::to_string(stars)).ok();
}

}  // namespace mv::config
