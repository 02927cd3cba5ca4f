// Where the slideshow's pictures come from, and the settings the wallpaper settings dialog
// edits: the folders, their ticks and the change interval. No Qt here.
#pragma once

#include <string>
#include <vector>

#include "config/pages/wall_tags.h"

namespace mv::config {

// The user's folder of our files and, inside it, the thumbnails and the tags file.
std::string WallThumbsFolder();  // Documents/Halvorne/Nuvras/Thumbs
std::string WallTagsPath();      // WallThumbsFolder()/wall7.tags

// The public pictures folder, beside the common documents.
std::string PublicPicturesFolder();

struct WallFolder {
  std::string path;
  bool recursive = false;
};

// The folders to list, in order: the system's wallpapers (with subfolders) when "2" is on, the
// user's pictures, the public pictures and its "Sample Pictures" (without) when "3" is on, then
// every ticked user folder (with subfolders).
std::vector<WallFolder> WallpaperFolders();

// The pictures of `folders` a slideshow can show (".jpg" and ".bmp", in any case), each once, in
// folder order and by name within a folder. Links to folders are not followed, so a loop of
// links cannot keep a listing going.
std::vector<std::string> ListWallpaperFiles(const std::vector<WallFolder>& folders);

// The stored tag filter (none stored: every picture passes).
TagFilter ReadTagFilter();

// The settings dialog's rows: the two built-in rows first, then one per user folder.
struct WallFolderRow {
  std::string path;  // empty for the built-in rows
  bool ticked = true;
};
inline constexpr int kBuiltInRows = 2;
std::vector<WallFolderRow> ReadWallFolderRows();
// Stores every row's tick: the built-in rows' switches, then the user folders'.
void WriteWallFolderTicks(const std::vector<WallFolderRow>& rows);
void AddWallFolder(const std::string& path);
void RemoveWallFolder(const std::string& path);
// Rows from the third on are the user's own and can be removed; the same rule holds for a
// click and for a key.
inline bool CanRemoveRow(int row) { return row >= kBuiltInRows; }

// The change interval's index in kSlideshowIntervals (stored default 3, "30 seconds").
inline constexpr const char* kSlideshowIntervals[] = {"2 seconds",  "5 seconds",  "10 seconds",
                                                      "30 seconds", "60 seconds", "5 minutes"};
int ReadTimeDelay();
void WriteTimeDelay(int index);

}  // namespace mv::config
