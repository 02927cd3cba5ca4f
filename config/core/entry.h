// One background the gallery lists, as the rest of the configuration application sees it.
//
// The gallery owns the live list; everything else works on snapshots of it, so a rescan on the
// gallery's thread never changes an entry under a reader's feet.
#pragma once

#include <string>
#include <vector>

namespace mv::config {

// What an entry is. Packages carry their header's content type (below kPluginPackage a video);
// the other kinds belong to plain files and to the gallery's own items.
namespace kind {
inline constexpr int kVideoWithTrigger = 2;  // a package whose video comes with a trigger file
inline constexpr int kPluginPackage = 4;     // a package with its own plug-in library
inline constexpr int kLayered = 5;           // a layered animation
inline constexpr int kLinkItem = 98;         // the closing "Revert to your old desktop" item
inline constexpr int kRandom = 99;           // the entry that stands for random switching
inline constexpr int kVideoFile = 100;       // a plain video file
inline constexpr int kStillImage = 101;      // a picture
inline constexpr int kScreensaver = 102;     // a screensaver program
}  // namespace kind

// Monitor slots: 0 is the whole desktop, n monitor n; each has its applied background
// ("AppliedNuvra", then "AppliedNuvra1" to "AppliedNuvra15").
inline constexpr int kMonitorSlots = 16;

struct Entry {
  std::string path;  // full path; "~" for the link item
  int kind = 0;
  bool ticked = false;
  // What extracting the entry gave (the package library's two paths); empty until extracted.
  std::string r1;
  std::string r2;
  std::string name;
  std::string description;
  std::string author;
  int rating = 3;  // stars, 1 to 5; the link item holds 9999 so no filter hides it
  int width = 0;   // pictures only
  int height = 0;
};

// The gallery as a list of entries.
class EntrySource {
 public:
  virtual ~EntrySource() = default;
  // The entries in the order the gallery shows them.
  virtual std::vector<Entry> Snapshot() const = 0;
  // The selected index, or -1.
  virtual int Selection() const = 0;
  // Keeps what extracting entry `index` gave, so the next apply need not extract it again.
  virtual void SetExtracted(int index, const std::string& r1, const std::string& r2) = 0;
};

}  // namespace mv::config
