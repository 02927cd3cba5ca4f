// Listing the backgrounds: which folders are scanned, in what order, what each file becomes and
// which items the filters hide. Plain C++ without Qt, so the scan runs on any thread and under
// ThreadSanitizer; the gallery widget only shows what a scan returns.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "config/core/entry.h"
#include "config/core/startup.h"

namespace mv::config {

// The most items a gallery lists; files beyond it are not listed.
inline constexpr int kMaxGalleryItems = 8000;
// Pictures narrower or lower than this are never backgrounds worth listing.
inline constexpr int kMinPictureSide = 512;
// The closing item's path and rating (a rating no filter reaches).
inline constexpr std::string_view kLinkItemPath = "~";
inline constexpr int kLinkItemRating = 9999;

// One tile of the gallery: the entry the rest of the application sees, and what only the
// gallery needs to draw and filter it.
struct GalleryItem : Entry {
  std::string secondLine;  // "MPEG Video" under the description of MPEG-like videos
  std::string folder;      // the scanned folder it was found under (the view menu's folder list)
  bool applied = false;    // the applied background of one of the monitor slots
};

// How the files of a folder are named.
enum class FolderNaming {
  kFileName,   // the file name without its extension
  kWallpaper,  // the name of the file's own folder and a running number ("gnome 2")
};

struct ScanFolder {
  std::string path;
  bool recursive = false;
  FolderNaming naming = FolderNaming::kFileName;
};

// Everything a scan depends on, read once before it starts (ReadScanSettings), so a scan never
// sees settings change half-way and tests can state them outright.
struct ScanSettings {
  std::vector<ScanFolder> folders;  // in scan order
  bool showVideos = true;
  bool showDynamic = true;
  bool showHybrid = true;
  bool showWalls = true;
  bool screenSized = false;
  int minStars = 2;
  int screenWidth = 1920;  // the primary monitor
  int screenHeight = 1080;
  std::string search;                // empty: no search
  std::string folderFilter;          // empty: every folder; else only the folder of that path
  std::string ratingsFile;           // skins2.nbd
  std::vector<std::string> applied;  // per monitor slot, empty where none
  bool tickMode = false;
  // The paths that come out ticked, in any mode: the random list when tick mode or random mode
  // is on (randomListRead), else whatever the gallery had ticked.
  std::vector<std::string> tickList;
  bool randomListRead = false;
  std::string installFolder;  // for the language files
  std::string linkName = "Revert to your old desktop";
  std::string linkDescription = "Download more backgrounds from the community";
};

// The settings of the current user: the filters, the folders of the scan order, the applied
// backgrounds, the random list in tick mode or with random mode on, the primary monitor's size.
// Search text, folder filter and tick mode are the gallery's own state and are passed in.
ScanSettings ReadScanSettings(const std::string& installFolder, std::string search,
                              std::string folderFilter, bool tickMode);

struct ScanResult {
  std::vector<GalleryItem> items;    // the link item last
  int selected = -1;                 // the applied background, or the first ticked item
  std::vector<std::string> folders;  // the scanned folders that exist, in scan order
  bool cancelled = false;            // stopped early: the items are incomplete
};

// Lists the folders. `cancelled` is asked between files; once it answers true the scan stops.
ScanResult ScanGallery(const ScanSettings& settings, const std::function<bool()>& cancelled = {});

// The rules of the scan, for tests and for the view menu.

// A search text matches when it starts the name or the author, or when its first occurrence in
// one of them follows a space or a comma; compared without regard to case.
bool SearchMatches(std::string_view search, std::string_view name, std::string_view author);

// A package's description line: its text up to and including the first "." (unless the text
// starts with it), then cut before the first line break.
std::string FirstSentence(std::string_view description);

// What a file is, by its extension compared without regard to case; kind::k... codes, or 0 for
// a file the gallery does not list. Packages answer kind::kPluginPackage only as a class; their
// real kind comes from their header.
enum class FileClass { kNone, kPackage, kVideo, kPicture, kScreensaver };
FileClass ClassifyFile(std::string_view fileName);

// The ratings file in the user's package folder (UserPackageFolder, config/core/startup.h).
std::string RatingsFilePath();

// Writes a rating (1 to 5 stars) for a path into the ratings file.
bool WriteRating(const std::string& ratingsFile, const std::string& path, int stars);

}  // namespace mv::config
