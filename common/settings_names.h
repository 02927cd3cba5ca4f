#pragma once

// The names of the settings store, named once. Key paths are relative to the settings root
// (kSettingsRoot, below the current user's hive) unless they say otherwise; value names are the
// names every component reads and writes.

#include <string>
#include <string_view>

namespace mv::settings {

// Keys. kSettingsRoot and kProductKeyPath are relative to the current user's hive; the others
// are relative to kSettingsRoot, the form the store routines take.
inline constexpr std::string_view kSettingsRoot = "SOFTWARE\\Halvorne";
inline constexpr std::string_view kProductKeyPath = "SOFTWARE\\Halvorne\\Muravel";
inline constexpr std::string_view kProduct = "Muravel";
inline constexpr std::string_view kVideoSample = "Muravel\\VideoSample";
inline constexpr std::string_view kVideoSettings = "Muravel\\VideoSample\\Settings";
inline constexpr std::string_view kEffects = "Muravel\\Effects";  // + "\" + background id
inline constexpr std::string_view kColours = "Muravel\\Colours";  // + "\" + image path
inline constexpr std::string_view kHybridSettings = "Muravel\\HybridSettings";
inline constexpr std::string_view kCurrentNuvra = "Muravel\\CurrentNuvra";
// Platform profile overrides (values kWindowsVersion, kSafeMode).
inline constexpr std::string_view kPlatform = "Platform";
// Relative to the current user's hive, outside the settings root.
inline constexpr std::string_view kDesktopKeyPath = "Control Panel\\Desktop";
// The system colours; Background holds the desktop colour as "R G B".
inline constexpr std::string_view kColorsKeyPath = "Control Panel\\Colors";
inline constexpr std::string_view kBackgroundColour = "Background";

// Values of the product key.
inline constexpr std::string_view kPlugin = "Plugin";
inline constexpr std::string_view kScreensaverPlugin = "ScreensaverPlugin";
inline constexpr std::string_view kAppliedNuvra = "AppliedNuvra";
inline constexpr std::string_view kScreensaverAppliedNuvra = "ScreensaverAppliedNuvra";
inline constexpr std::string_view kRandomNuvra = "RandomNuvra";
inline constexpr std::string_view kNuvraToApply = "NuvraToApply";
inline constexpr std::string_view kNoDisableRand = "NoDisableRand";
inline constexpr std::string_view kWasloading = "Wasloading";
inline constexpr std::string_view kNoAA = "NoAA";
inline constexpr std::string_view kCorrectAspect = "CorrectAspect";
inline constexpr std::string_view kOverrideBack = "OverrideBack";
inline constexpr std::string_view kBackWidth = "BackWidth";
inline constexpr std::string_view kBackHeight = "BackHeight";
inline constexpr std::string_view kAllScreens3D = "AllScreens3D";
inline constexpr std::string_view kBatteryPause = "BatteryPause";
inline constexpr std::string_view kMaxPause = "MaxPause";
inline constexpr std::string_view kBatteryNotify = "BatteryNotify";
inline constexpr std::string_view kNormalIconTrans = "NormalIconTrans";
inline constexpr std::string_view kMouseoverIconTrans = "MouseoverIconTrans";
inline constexpr std::string_view kHybridFile = "HybridFile";
inline constexpr std::string_view kScreenSaverHybridFile = "ScreenSaverHybridFile";
inline constexpr std::string_view kHybridPreviewFile = "HybridPreviewFile";
// The renderer the configuration application's preview engine was last started with.
inline constexpr std::string_view kPreviewedPlugin = "PreviewedPlugin";
inline constexpr std::string_view kOldWall = "OldWall";    // the kept copy of the user's wallpaper
inline constexpr std::string_view kMultiMon = "MultiMon";  // non-zero: backgrounds per monitor
// The settings sheet's values: the quality flags (a 32-bit value, read only by the sheet) and the
// random option's switch.
inline constexpr std::string_view kPerformanceSetting = "PerformanceSetting";
inline constexpr std::string_view kHideRandom = "HideRandom";
// The background the configuration window's preview shows (its full path).
inline constexpr std::string_view kPreviewedNuvra = "PreviewedNuvra";

// Values of kVideoSample. kVideoSettings holds one value per video file, named by its path.
inline constexpr std::string_view kDeskMode = "DeskMode";
inline constexpr std::string_view kLastVideo = "LastVideo";
inline constexpr std::string_view kLastXML = "LastXML";
inline constexpr std::string_view kScreenSaverLastXML = "ScreenSaverLastXML";
inline constexpr std::string_view kScreenSaverLastVideo = "ScreenSaverLastVideo";
inline constexpr std::string_view kPreviewVideo = "PreviewVideo";
inline constexpr std::string_view kPreviewXML = "PreviewXML";

// Ini emulation: file Muravel.ini with its sections and keys.
inline constexpr std::string_view kMuravelIni = "Muravel.ini";
inline constexpr std::string_view kBackgroundSection = "Background";
inline constexpr std::string_view kRandBackgroundsSection = "RandBackgrounds";
inline constexpr std::string_view kMuravelSection = "Muravel";
inline constexpr std::string_view kSpeed = "Speed";
inline constexpr std::string_view kSwitcherSeq = "SwitcherSeq";
inline constexpr std::string_view kSwitcherFreq = "SwitcherFreq";
inline constexpr std::string_view kRandomWallpaperCount = "RandomWallpaperCount";
inline constexpr std::string_view kLastImage = "LastImage";
inline constexpr std::string_view kLang = "Lang";
// The configuration application's window settings: file MV4.ini, section kMuravelSection.
inline constexpr std::string_view kMV4Ini = "MV4.ini";
inline constexpr std::string_view kPreviewPane = "PreviewPane";  // pane width, 96-dpi units

// Ini emulation: file nuvra.ini, the gallery's folders. NuvraDirInternal holds "1" (the default
// package folder) and "2" (the system's wallpapers); NuvraDir one value per added folder, named
// by its path; NuvraDirSub the same names, "1" to include subfolders.
inline constexpr std::string_view kNuvraIni = "nuvra.ini";
inline constexpr std::string_view kNuvraDirInternalSection = "NuvraDirInternal";
inline constexpr std::string_view kNuvraDirSection = "NuvraDir";
inline constexpr std::string_view kNuvraDirSubSection = "NuvraDirSub";

// The gallery's filters (ini emulation): PX7.ini and MV8.ini share the section TessaConfig.
inline constexpr std::string_view kPX7Ini = "PX7.ini";
inline constexpr std::string_view kMV8Ini = "MV8.ini";
inline constexpr std::string_view kTessaConfigSection = "TessaConfig";
inline constexpr std::string_view kMinStars = "MinStars";
inline constexpr std::string_view kShowVideos = "ShowVideos";
inline constexpr std::string_view kShowDynamic = "ShowDynamic";
inline constexpr std::string_view kShowHybrid = "ShowHybrid";
inline constexpr std::string_view kShowWalls = "ShowWalls";
inline constexpr std::string_view kScreenSized = "ScreenSized";
inline constexpr std::string_view kLargeThumbs = "LargeThumbs";
// Product key: the address the gallery's closing item opens (a setting so that a distribution
// can point it at its own page).
inline constexpr std::string_view kGalleryLinkAddress = "GalleryLinkAddress";

// Ini file Colours: one section per picture (recolour.h names it), with these keys.
inline constexpr std::string_view kColoursIni = "Colours";
inline constexpr std::string_view kHue = "Hue";
inline constexpr std::string_view kUserOverride = "UserOverride";
inline constexpr std::string_view kSmartRecolouring = "SmartRecolouring";
inline constexpr std::string_view kOnlyColoured = "OnlyColoured";
inline constexpr std::string_view kBase = "Base";
inline constexpr std::string_view kRange = "Range";
inline constexpr std::string_view kRange2 = "Range2";  // the last range of the keep-one mode
inline constexpr std::string_view kSatScale = "SatScale";

// Values of kPlatform.
inline constexpr std::string_view kWindowsVersion = "WindowsVersion";
inline constexpr std::string_view kSafeMode = "SafeMode";

// Values of kDesktopKeyPath.
inline constexpr std::string_view kWallpaper = "Wallpaper";
inline constexpr std::string_view kScreenSaveActive = "ScreenSaveActive";    // "1": on
inline constexpr std::string_view kScreenSaveTimeOut = "ScreenSaveTimeOut";  // seconds
inline constexpr std::string_view kScreenSaverProgram = "SCRNSAVE.EXE";      // absolute path

// The slideshow's wallpaper list (ini emulation). PX5.ini: WallpaperDirInternal "2" (the
// system's wallpapers) and "3" (the pictures folders), each "1" or "0"; WallpaperDir one value
// per user folder, named by its path, "1" when ticked; WallpaperFilter7 one value per colour tag,
// "1" to show pictures with it, and kUntaggedFilter for pictures without any. PX7.ini's
// TessaConfig also holds WallMinStars. kSlideShow holds TimeDelay, the index of the change interval.
inline constexpr std::string_view kPX5Ini = "PX5.ini";
inline constexpr std::string_view kWallpaperDirInternalSection = "WallpaperDirInternal";
inline constexpr std::string_view kWallpaperDirSection = "WallpaperDir";
inline constexpr std::string_view kWallpaperFilterSection = "WallpaperFilter7";
inline constexpr std::string_view kUntaggedFilter = "** Untagged **";
inline constexpr std::string_view kWallMinStars = "WallMinStars";
inline constexpr std::string_view kSlideShow = "Muravel\\SlideShow";
inline constexpr std::string_view kTimeDelay = "TimeDelay";

// The configuration window's rectangle in MV8.ini, section TessaConfig (30000 when none is
// stored), beside the gallery's view choices.
inline constexpr std::string_view kWindowLeft = "LEFT";
inline constexpr std::string_view kWindowTop = "TOP";
inline constexpr std::string_view kWindowWidth = "WIDTH";
inline constexpr std::string_view kWindowHeight = "HEIGHT";
inline constexpr std::string_view kWindowMax = "MAX";

// The name of a value for monitor N (1 to 16): the base name followed by the decimal number
// ("Plugin" and 2 give "Plugin2"). Monitor 0 (all monitors) gives the base name itself.
inline std::string MonitorValueName(std::string_view base, int monitor) {
  std::string name(base);
  if (monitor != 0) name += std::to_string(monitor);
  return name;
}

}  // namespace mv::settings
