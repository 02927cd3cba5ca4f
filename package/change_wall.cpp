/*
 * Applies a requested desktop background across three slots: the system wallpaper, the
 * motion-desktop video and the current package. Their stored state comes from the current user's
 * registry hive and the shell. ChangeWallpaper sorts one path into a slot by extension, then
 * ChangeWallpaperSlots takes a process-wide timed lock and runs one Apply. Apply::Run reads the
 * stored slots, resolves the paths, handles a replaced package file and checks refusals before any
 * write; it then turns slots off before setting new ones. Each step updates stored_, so later
 * steps compare against the slots as already changed, and every change is recorded as a line for
 * people.
 */
#include "package/change_wall.h"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "common/control_names.h"
#include "common/settings_names.h"
#include "package/diagnostic_log.h"
#include "package/extract.h"
#include "package/messages.h"
#include "platform/base/modules.h"
#include "platform/base/paths.h"
#include "platform/base/platform_profile.h"
#include "platform/base/text.h"
#include "platform/desktop-shell/client/desktop_wallpaper.h"
#include "platform/registry/hive.h"
#include "platform/windowing/windowing.h"

namespace mv::nuvra {
namespace {

// Made where used: globals stay trivially destructible, as the library may be unloaded.
KeyPath ProductKey() { return KeyPath(settings::kProductKeyPath); }
KeyPath CurrentKey() { return ProductKey() / KeyPath("CurrentNuvra"); }
KeyPath VideoKey() { return ProductKey() / KeyPath("VideoSample"); }
// A fixed path outside the product key, where the motion-desktop slot's path and position style
// are kept.
KeyPath MotionKey() {
  return KeyPath("Software\\Microsoft\\Windows\\CurrentVersion\\MotionDesktop");
}

// Window classes that TellEngine and TellTriggers find with FindWindow; the engine is matched with
// an empty window title.
constexpr char kEngineClass[] = "NDesk";
constexpr char kTriggersClass[] = "NuvraTriggers";
// Message numbers posted to the triggers window: the first after a broadcast change, the second
// when its trigger file is emptied.
constexpr UINT kTriggersChanged = 1034;
constexpr UINT kTriggersEmptied = 1035;
// A package path containing this name, in any case, opens the maker site instead of applying
// anything.
constexpr char kGetMore[] = "get more nuvras.nuvra";
// Global atom added when the stored package path is applied again but the file's checksum no
// longer matches.
constexpr char kReplacedAtom[] = "NuvraChecksumChanged";
constexpr char kNoCompositionCaption[] = "Halvorne Muravel\u2122";
constexpr char kNoCompositionText[] =
    "The Desktop Window Manager is not running, Muravel requires the Desktop Window Manager "
    "(uxsms) service to be running to function.\n\n"
    "Turn on the desktop's compositing manager, then apply the background again. Help is on "
    "https://www.halvorne.com/muravel.";
// Other programs call this library too; one stuck call must not block them for ever.
constexpr auto kStateLockLimit = std::chrono::seconds(30);

// Allocated once and never freed, so no destructor runs at unload; the static's initialisation is
// thread-safe by the language.
std::timed_mutex& StateLock() {
  static auto* lock = new std::timed_mutex;
  return *lock;
}

// Text is cut at its first NUL, so a stored terminator is dropped; a missing or non-text value
// reads as empty.
std::string ReadText(const KeyPath& key, std::string_view name) {
  auto value = QueryValue(HiveRoot::kCurrentUser, key, name);
  if (!value || value->type != ValueType::kText) return {};
  return value->data.substr(0, value->data.find('\0'));
}

// A 32-bit value; a text holding a number is read too, as older writers stored one.
int32_t ReadNumber(const KeyPath& key, std::string_view name) {
  auto value = QueryValue(HiveRoot::kCurrentUser, key, name);
  if (!value) return 0;
  if (value->type == ValueType::kDword) return static_cast<int32_t>(value->AsDword());
  // atoi gives 0 for text that is not a number, so a missing, non-numeric or other-typed value all
  // read as 0.
  return value->type == ValueType::kText ? std::atoi(value->data.c_str()) : 0;
}

// A key that cannot be written is skipped: the rest of the apply goes on.
void WriteText(const KeyPath& key, std::string_view name, std::string_view text) {
  (void)SetValue(HiveRoot::kCurrentUser, key, name, HiveValue::Text(text));
}
void WriteNumber(const KeyPath& key, std::string_view name, uint32_t number) {
  (void)SetValue(HiveRoot::kCurrentUser, key, name, HiveValue::Dword(number));
}

// Case is ignored, so "C:\A.jpg" and "c:\a.JPG" are the same path.
bool Differs(const std::string& a, const std::string& b) {
  if (a.empty() && b.empty()) return false;
  return FoldCase(a) != FoldCase(b);
}

bool HasExtension(const std::string& path, std::initializer_list<const char*> extensions) {
  std::string folded = FoldCase(path);
  for (const char* extension : extensions) {
    std::string_view e(extension);
    // The path must be longer than the extension, so a path that is only ".avi" matches nothing.
    if (folded.size() > e.size() && folded.compare(folded.size() - e.size(), e.size(), e) == 0)
      return true;
  }
  return false;
}

// The three slots as stored.
struct Slots {
  std::string wallpaper, video, package;
  int wallpaperStyle = 0, videoStyle = 0, packageStyle = 0;
  // QuickChecksum of the package file when it was set; 0 when none was stored.
  uint32_t packageChecksum = 0;
};

// The wallpaper comes from the shell, the video from the motion-desktop key and the package from
// CurrentNuvra; missing values read as empty or 0.
Slots ReadSlots() {
  Slots s;
  s.wallpaper = DesktopWallpaperPath();
  s.wallpaperStyle = DesktopWallpaperStyle();
  s.video = ReadText(MotionKey(), "FilePath");
  s.videoStyle = ReadNumber(MotionKey(), "PositionStyle");
  s.package = ReadText(CurrentKey(), "FilePath");
  s.packageStyle = ReadNumber(CurrentKey(), "PositionStyle");
  s.packageChecksum = static_cast<uint32_t>(ReadNumber(CurrentKey(), "FileChecksum"));
  return s;
}

// One apply: the requested slots, the stored ones and what was done.
class Apply {
 public:
  // A negative style keeps the stored one; an empty path turns that slot off. The setup is held by
  // reference, so it must outlive Run.
  Apply(int style, std::string w, std::string v, std::string p, const WallSetup& setup)
      : s_(style), w_(std::move(w)), v_(std::move(v)), p_(std::move(p)), setup_(setup) {}
  Expected<WallChanges> Run();

 private:
  void ResolvePaths();
  void ForgetReplacedPackage();
  Expected<void> CheckRefusals();
  void VideoOff();
  void PackageOff();
  void SetWallpaper();
  void SetPackage();
  void SetVideo();
  void ChangeStyleOnly();
  void WriteDeskMode(int style);
  void MotionChangeVideo(const std::string& path, int style);
  void TellEngine(WPARAM code, LPARAM value, bool wait);
  void TellTriggers(UINT message, LPARAM value);
  void Changed(std::string line) { changes_.lines.push_back(std::move(line)); }

  int s_;
  std::string w_, v_, p_;
  const WallSetup& setup_;
  Slots stored_;
  // Set when the package was given as kUseCurrent; this stops ForgetReplacedPackage from treating
  // it as a fresh apply.
  bool packageFromCurrent_ = false;
  // True when videos go to the engine's plug-in instead of the motion desktop.
  bool ownPlayer_ = false;
  // A video given together with a package: the video then goes through the engine rather than the
  // motion-desktop values.
  bool packageAndVideo_ = false;
  bool oldSystem_ = false;
  // Set by steps that change the package; Run then broadcasts once and tells the triggers window.
  bool notify_ = false;
  std::string plugin_;
  WallChanges changes_;
};

Expected<WallChanges> Apply::Run() {
  stored_ = ReadSlots();
  // The plug-in is looked for in setup's folder, else in the folder of the module that called in.
  std::string folder = setup_.libraryFolder.empty() ? CallingModuleFolder() : setup_.libraryFolder;
  plugin_ = VideoPluginIn(folder);
  // No motion desktop here, so the engine's own player plays every video when it is installed,
  // whatever Internal says.
  constexpr bool kMotionDesktop = false;
  // With kMotionDesktop false, this is true exactly when a plug-in was found.
  ownPlayer_ = !plugin_.empty() && (ReadNumber(ProductKey(), "Internal") != 0 || !kMotionDesktop);
  // Systems before composition play videos only through the engine.
  oldSystem_ = CurrentPlatformProfile().windowsVersion < 600;
  ResolvePaths();
  if (FoldCase(p_).find(kGetMore) != std::string::npos) {
    OpenMakerSite("/nuvras?referer=getmore1c");
    return changes_;
  }
  ForgetReplacedPackage();
  // Applying the stored package again keeps its stored style and video unless new ones are given.
  // For example, style -1 with the same package becomes the stored packageStyle.
  if (!p_.empty() && !Differs(p_, stored_.package)) {
    if (s_ < 0) s_ = stored_.packageStyle;
    if (v_.empty()) v_ = stored_.video;
  }
  if (auto refused = CheckRefusals(); !refused) return refused.error();
  // A video with no package takes the package slot, so the engine plays it as the current package.
  // With a package as well, both stay and packageAndVideo_ routes the video through the engine.
  if (!v_.empty() && KindOfPath(v_) == WallKind::kVideo && ownPlayer_) {
    if (p_.empty()) {
      p_ = std::move(v_);
      v_.clear();
    } else {
      packageAndVideo_ = true;
    }
  }
  // The offs come before the sets, and each step updates stored_. SetWallpaper, for instance, acts
  // only when no video or package is requested.
  VideoOff();
  PackageOff();
  SetWallpaper();
  SetPackage();
  SetVideo();
  // Runs after the sets, which already stored s_ as the style of a package or wallpaper they set,
  // so such a slot is not restyled twice.
  if (s_ >= 0) ChangeStyleOnly();
  if (notify_) {
    BroadcastWallpaperChange();
    TellTriggers(kTriggersChanged, 0);
  }
  return changes_;
}

void Apply::ResolvePaths() {
  // kUseCurrent in any case becomes the stored path. A path to a missing file is dropped, turning
  // that slot off. A relative path such as "pics/a.jpg" is made absolute against the current
  // directory and normalised, or dropped if that fails.
  auto resolve = [](std::string& path, const std::string& stored, bool* fromCurrent) {
    if (FoldCase(path) == FoldCase(kUseCurrent)) {
      path = stored;
      if (fromCurrent) *fromCurrent = true;
    }
    if (!path.empty() && !FileExists(path)) path.clear();
    // The shell and the engine read the stored path from folders of their own.
    if (!path.empty() && path.front() != '/') {
      std::error_code failed;
      std::string full = std::filesystem::absolute(path, failed).lexically_normal().string();
      path = failed ? std::string() : full;
    }
  };
  resolve(w_, stored_.wallpaper, nullptr);
  resolve(v_, stored_.video, nullptr);
  resolve(p_, stored_.package, &packageFromCurrent_);
}

// The same package path applied again, but the file under it was replaced: a fresh apply.
void Apply::ForgetReplacedPackage() {
  // Only a package equal to the stored one, and named explicitly, is checked.
  if (p_.empty() || Differs(p_, stored_.package) || packageFromCurrent_) return;
  uint32_t now = QuickChecksum(p_);
  // A zero on either side means no stored checksum or an unreadable file, so nothing is forgotten.
  if (stored_.packageChecksum == 0 || now == 0 || now == stored_.packageChecksum) return;
  GlobalAddAtom(kReplacedAtom);
  ForgetFolderInUse();
  WriteText(CurrentKey(), "FilePath", "");
  WriteNumber(CurrentKey(), "FileChecksum", 0);
  // With stored_.package cleared, the path now differs, so SetPackage writes it again with a fresh
  // checksum.
  stored_.package.clear();
}

// Refusals come before anything is written.
Expected<void> Apply::CheckRefusals() {
  // A hook in setup replaces the DWM query.
  bool composition =
      setup_.compositionEnabled ? setup_.compositionEnabled() : DwmIsCompositionEnabled();
  // Older systems play everything through the engine, so they are not refused here.
  if (!oldSystem_ && (!v_.empty() || !p_.empty()) && !composition) {
    ShowMessage(kNoCompositionCaption, kNoCompositionText, NUVRA_MESSAGE_INFORMATION_OK);
    WriteLogEntry("No DWM");
    return Error{kWallNoComposition, "videos and packages need a compositing manager"};
  }
  // Only the engine's player plays anything here: what it does not take would land in a motion
  // desktop that never shows it, and the call would still report success.
  if (v_.empty() || !Differs(v_, stored_.video)) return {};
  if (KindOfPath(v_) != WallKind::kVideo) {
    return Error{kWallUnsupportedType, std::string(BaseName(v_)) + " is not a video"};
  }
  if (!ownPlayer_) {
    return Error{kWallNoVideoPlayer, "no video plug-in (MuravelVideo.dll) is installed to play " +
                                         std::string(BaseName(v_))};
  }
  return {};
}

void Apply::VideoOff() {
  // Acts only when the video slot is asked to be empty while one is stored.
  if (!Differs(v_, stored_.video) || !v_.empty()) return;
  stored_.video.clear();
  // Only without a requested package are the motion-desktop values emptied and the change
  // broadcast at this point.
  if (p_.empty()) {
    MotionChangeVideo("", s_);
    BroadcastWallpaperChange();
  }
  Changed("motion-desktop video turned off");
}

void Apply::PackageOff() {
  // Acts only when the package slot is asked to be empty while one is stored.
  if (!Differs(p_, stored_.package) || !p_.empty()) return;
  Changed("current package " + stored_.package + " turned off");
  stored_.package.clear();
  WriteText(CurrentKey(), "FilePath", "");
  WriteNumber(CurrentKey(), "FileChecksum", 0);
  // The triggers window is told only when a trigger file was stored.
  if (!ReadText(CurrentKey(), "TriggerFile").empty()) {
    WriteText(CurrentKey(), "TriggerFile", "");
    TellTriggers(kTriggersEmptied, 101);
  }
  WriteText(ProductKey(), settings::kPlugin, "");
  // Waits for the engine, at most setup's timeout, to restart without its plug-in before the later
  // steps write.
  TellEngine(control::notify::kRestart, control::notify::kRestartValue, true);
  // The engine lets its plug-in go before the video it is to play next is named.
  if (!v_.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(200));
  notify_ = true;
}

void Apply::SetWallpaper() {
  // The system wallpaper is set only when no video or package is requested.
  if (!Differs(w_, stored_.wallpaper) || !v_.empty() || !p_.empty()) return;
  stored_.wallpaper = w_;
  if (s_ >= 0) stored_.wallpaperStyle = s_;
  // A style of -1 keeps the system's current style.
  if (!SetDesktopWallpaper(w_, s_ >= 0 ? s_ : -1, SPIF_UPDATEINIFILE | SPIF_SENDCHANGE)) return;
  Changed(w_.empty() ? std::string("wallpaper cleared")
                     : "wallpaper set to " + w_ + " (style " +
                           std::to_string(stored_.wallpaperStyle) + ")");
}

void Apply::SetPackage() {
  if (!Differs(p_, stored_.package) || p_.empty()) return;
  stored_.package = p_;
  if (s_ >= 0) stored_.packageStyle = s_;
  WriteText(CurrentKey(), "FilePath", p_);
  // This checksum is what ForgetReplacedPackage compares against on the next apply of the same
  // path.
  WriteNumber(CurrentKey(), "FileChecksum", QuickChecksum(p_));
  WriteNumber(CurrentKey(), "PositionStyle", static_cast<uint32_t>(stored_.packageStyle));
  WriteDeskMode(stored_.packageStyle);
  // A video that Run moved into the package slot is reported as a video.
  const char* what = KindOfPath(p_) == WallKind::kVideo ? "video " : "current package ";
  Changed(what + p_ + " shown (style " + std::to_string(stored_.packageStyle) + ")");
  notify_ = true;
}

void Apply::SetVideo() {
  if (!Differs(v_, stored_.video) || v_.empty()) return;
  stored_.video = v_;
  // Without a requested style, the video takes the package's stored style.
  if (s_ < 0) s_ = stored_.packageStyle;
  if (packageAndVideo_ || oldSystem_) {
    WriteText(VideoKey(), settings::kLastVideo, v_);
    WriteDeskMode(s_);
    WriteText(ProductKey(), settings::kPlugin, plugin_);
    TellEngine(control::notify::kRestart, control::notify::kRestartValue, false);
  } else {
    MotionChangeVideo(v_, s_);
  }
  Changed("video set to " + v_ + " (style " + std::to_string(s_) + ")");
}

// Run calls this only for a style of 0 or more. Each stored slot whose style differs is restyled;
// the wallpaper only when neither other slot is in use.
void Apply::ChangeStyleOnly() {
  if (!stored_.package.empty() && s_ != stored_.packageStyle) {
    stored_.packageStyle = s_;
    WriteNumber(CurrentKey(), "PositionStyle", static_cast<uint32_t>(s_));
    WriteDeskMode(s_);
    Changed("style of the current package set to " + std::to_string(s_));
    notify_ = true;
    // LastContentType is read again from the key here, and the engine is told only when it is 1
    // and a plug-in exists.
    if (ReadNumber(CurrentKey(), "LastContentType") == 1 && ownPlayer_) {
      TellEngine(control::notify::kSettingsChanged, control::notify::kSettingsOther, false);
    }
  }
  if (!stored_.video.empty() && s_ != stored_.videoStyle) {
    stored_.videoStyle = s_;
    if (packageAndVideo_ || oldSystem_) {
      WriteDeskMode(s_);
      TellEngine(control::notify::kSettingsChanged, control::notify::kSettingsOther, false);
    } else {
      MotionChangeVideo(stored_.video, s_);
    }
    Changed("style of the video set to " + std::to_string(s_));
  }
  if (!stored_.wallpaper.empty() && s_ != stored_.wallpaperStyle && stored_.package.empty() &&
      stored_.video.empty()) {
    stored_.wallpaperStyle = s_;
    if (SetDesktopWallpaper(stored_.wallpaper, s_, SPIF_UPDATEINIFILE | SPIF_SENDCHANGE)) {
      Changed("style of the wallpaper set to " + std::to_string(s_));
    }
  }
}

// Styles outside 0..4 write nothing; otherwise the same mode goes to both the product key and the
// video key.
void Apply::WriteDeskMode(int style) {
  std::string mode = DeskModeOfStyle(style);
  if (mode.empty()) return;
  WriteText(ProductKey(), settings::kDeskMode, mode);
  WriteText(VideoKey(), settings::kDeskMode, mode);
}

// The motion-desktop server does not exist here; its values are written as it would leave them.
void Apply::MotionChangeVideo(const std::string& path, int style) {
  WriteText(MotionKey(), "FilePath", path);
  // A negative style leaves the stored position style.
  if (style >= 0) WriteNumber(MotionKey(), "PositionStyle", static_cast<uint32_t>(style));
}

void Apply::TellEngine(WPARAM code, LPARAM value, bool wait) {
  HWND engine = FindWindow(kEngineClass, "");
  if (!engine) return;
  // Registered by name, so every process that registers this name gets the same message number.
  UINT message = RegisterWindowMessage(control::kNotifyMessage);
  if (!wait) {
    // Posting returns at once; only the restart in PackageOff waits for the engine.
    PostMessage(engine, message, code, value);
    return;
  }
  // A hung engine costs this call its timeout, never more.
  LRESULT ignored = 0;
  SendMessageTimeout(engine, message, code, value, SMTO_ABORTIFHUNG, setup_.sendTimeoutMs,
                     &ignored);
}

void Apply::TellTriggers(UINT message, LPARAM value) {
  if (HWND triggers = FindWindow(kTriggersClass, nullptr)) PostMessage(triggers, message, 0, value);
}

}  // namespace

// Checked in order: video, picture, then package. For example, "A.WMV" is kVideo and "a.txt" is
// kOther.
WallKind KindOfPath(const std::string& path) {
  if (path.empty()) return WallKind::kNone;
  if (HasExtension(path, {".mpg", ".mpeg", ".wmv", ".avi"})) return WallKind::kVideo;
  if (HasExtension(path, {".bmp", ".png", ".tga", ".tif", ".jpg", ".jpeg"}))
    return WallKind::kPicture;
  if (HasExtension(path, {".nuvra"})) return WallKind::kPackage;
  return WallKind::kOther;
}

std::string DeskModeOfStyle(int style) {
  // Indexed by style: style 0 gives "2" and style 2 gives "0".
  static constexpr const char* kModes[] = {"2", "4", "0", "3", "1"};
  return style >= 0 && style <= 4 ? kModes[style] : "";
}

// For example, a 3-byte file holding bytes 1, 2 and 3 gives 3 * 1024 + 6 = 3078. A file over 10240
// bytes adds only its first 10240.
uint32_t QuickChecksum(const std::string& path) {
  if (path.empty() || !FileExists(path)) return 0;
  std::ifstream file(path, std::ios::binary | std::ios::ate);
  if (!file) return 0;
  // Opened with ate, so tellg gives the file's size.
  auto size = static_cast<uint64_t>(file.tellg());
  char head[10240];
  file.seekg(0);
  file.read(head, static_cast<std::streamsize>(std::min<uint64_t>(size, sizeof head)));
  // The size is cut to 32 bits and the multiply wraps.
  uint32_t sum = static_cast<uint32_t>(size) * 1024u;
  for (std::streamsize i = 0; i < file.gcount(); ++i) sum += static_cast<uint8_t>(head[i]);
  return sum;
}

std::string VideoPluginIn(const std::string& folder) {
  // Names are tried in this order, so the first one wins when both exist.
  for (const char* name : {"MuravelVideo.dll", "videosample.dll"}) {
    if (auto found = FindFileNoCase(folder, name); found && FileExists(*found)) return *found;
  }
  return {};
}

Expected<WallChanges> ChangeWallpaper(int style, const std::string& path, const WallSetup& setup) {
  // An empty path turns off all three slots.
  if (path.empty()) return ChangeWallpaperSlots(style, "", "", "", setup);
  // Only this exact casing keeps every slot; other casings reach KindOfPath and are refused as
  // kOther.
  if (path == kUseCurrent) return ChangeWallpaperSlots(style, path, path, path, setup);
  switch (KindOfPath(path)) {
    case WallKind::kPackage:
      return ChangeWallpaperSlots(style, "", "", path, setup);
    case WallKind::kVideo:
      return ChangeWallpaperSlots(style, "", path, "", setup);
    // Our shell paints every style itself, fit and fill included.
    case WallKind::kPicture:
      return ChangeWallpaperSlots(style, path, "", "", setup);
    default:
      return Error{kWallUnsupportedType,
                   std::string(BaseName(path)) + " is neither a picture, a video nor a package"};
  }
}

Expected<WallChanges> ChangeWallpaperSlots(int style, const std::string& wallpaper,
                                           const std::string& video, const std::string& package,
                                           const WallSetup& setup) {
  // Waits at most kStateLockLimit. An Apply runs only while the lock is held, so applies within
  // this process never overlap.
  std::unique_lock hold(StateLock(), std::defer_lock);
  if (!hold.try_lock_for(kStateLockLimit)) {
    return Error{kWallBusy, "another program is changing the background"};
  }
  return Apply(style, wallpaper, video, package, setup).Run();
}

}  // namespace mv::nuvra
