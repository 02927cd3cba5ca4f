#pragma once

// Making a file the desktop background for other programs: a still picture becomes the system
// wallpaper, a package becomes the current package (CurrentNuvra, the engine's DeskMode), and a
// video plays through the engine's video plug-in. Three slots are kept consistent (wallpaper,
// motion-desktop video, current package), the engine is told to reload and the change is
// broadcast. This system has no motion desktop: its slot is only ever emptied or kept, and its
// registry values are written as the missing server would leave them.
//
// Calls may come from any thread; they run one at a time.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/base/expected.h"
#include "platform/base/export.h"

namespace mv::nuvra {

// Error codes of the apply calls beside errno values.
enum WallErrorCode : int {
  kWallUnsupportedType = 3101,  // neither picture, video nor package
  kWallNoComposition = 3102,    // a video or package needs the compositing manager
  kWallNoVideoPlayer = 3103,    // a video, and no video plug-in beside the library
  kWallBusy = 3104,             // another call held the state past the limit
};

// In a slot: that slot's stored path, whatever it is.
inline constexpr char kUseCurrent[] = "USE_CURRENT";

enum class WallKind { kNone, kPicture, kVideo, kPackage, kOther };
// By extension, without regard to case; an empty path is kNone.
MV_EXPORT WallKind KindOfPath(const std::string& path);

// The engine's fit mode ("0".."4") for a wallpaper style 0..4; empty for any other style.
MV_EXPORT std::string DeskModeOfStyle(int style);

// The file's size * 1024 plus the sum of its first 10240 bytes, wrapping at 32 bits; 0 for an
// empty path or a file that cannot be read. Cheap enough to tell a replaced package at each apply.
MV_EXPORT uint32_t QuickChecksum(const std::string& path);

// The video plug-in in folder ("MuravelVideo.dll", else "videosample.dll", either case); empty
// when there is none.
MV_EXPORT std::string VideoPluginIn(const std::string& folder);

struct WallSetup {
  std::string libraryFolder;                 // where the video plug-in is looked for; empty:
                                             // this library's own folder
  std::function<bool()> compositionEnabled;  // empty: the display's compositing manager
  unsigned sendTimeoutMs = 2000;             // the engine's answer to its reload request
};

// What an apply did, one line per change for people; empty when nothing changed.
struct WallChanges {
  std::vector<std::string> lines;
  bool changed() const { return !lines.empty(); }
};

// Sorts path into its slot and applies it (an empty path turns everything off; "USE_CURRENT"
// keeps every slot and changes only the style). A negative style keeps the stored one.
MV_EXPORT Expected<WallChanges> ChangeWallpaper(int style, const std::string& path,
                                                const WallSetup& setup = {});
// The same with each slot given (empty: that slot turned off).
MV_EXPORT Expected<WallChanges> ChangeWallpaperSlots(int style, const std::string& wallpaper,
                                                     const std::string& video,
                                                     const std::string& package,
                                                     const WallSetup& setup = {});

}  // namespace mv::nuvra
