// Applying a background over a real hive and real files, with windows of other processes standing
// in for the engine ("NDesk") and the triggers program ("NuvraTriggers"), each logging what it
// gets.

#include "package/change_wall.h"

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>

#include "package/extract.h"
#include "package/nuvra_control.h"
#include "package/tests/fixtures.h"
#include "platform/base/ini.h"
#include "platform/base/known_folders.h"
#include "platform/base/paths.h"
#include "platform/base/ticks.h"
#include "platform/registry/hive.h"
#include "platform/windowing/tests/child_process.h"
#include "platform/windowing/windowing.h"

namespace mv::nuvra::testing {
namespace {

using mv::testing::AppProgram;
using mv::testing::ChildProcess;

const KeyPath kDesktop{"Control Panel\\Desktop"};
const KeyPath kProduct{"SOFTWARE\\Halvorne\\Muravel"};
const KeyPath kCurrent{"SOFTWARE\\Halvorne\\Muravel\\CurrentNuvra"};
const KeyPath kVideo{"SOFTWARE\\Halvorne\\Muravel\\VideoSample"};
const KeyPath kMotion{"Software\\Microsoft\\Windows\\CurrentVersion\\MotionDesktop"};

// Every value an apply may write, by a short name; missing values are left out.
using Stored = std::map<std::string, std::string>;
Stored ReadStored() {
  const std::pair<const char*, std::pair<KeyPath, const char*>> values[] = {
      {"Wallpaper", {kDesktop, "Wallpaper"}},  {"WallpaperStyle", {kDesktop, "WallpaperStyle"}},
      {"FilePath", {kCurrent, "FilePath"}},    {"PositionStyle", {kCurrent, "PositionStyle"}},
      {"Plugin", {kProduct, "Plugin"}},        {"DeskMode", {kProduct, "DeskMode"}},
      {"VideoDeskMode", {kVideo, "DeskMode"}}, {"LastVideo", {kVideo, "LastVideo"}},
      {"MotionFile", {kMotion, "FilePath"}},   {"TriggerFile", {kCurrent, "TriggerFile"}},
  };
  Stored stored;
  for (const auto& [label, where] : values) {
    auto value = QueryValue(HiveRoot::kCurrentUser, where.first, where.second);
    if (!value) continue;
    stored[label] =
        value->type == ValueType::kDword ? std::to_string(value->AsDword()) : value->data;
  }
  return stored;
}

// A window of another process that logs every message it gets.
class LoggingWindow {
 public:
  LoggingWindow(const char* className, bool hang = false)
      : process_(AppProgram("winmsg"), {"window", "--class", className, hang ? "--hang" : "--reply",
                                        hang ? "--log" : "0", "--log"}) {
    ok_ = process_.ReadLine().has_value();
  }
  bool ok() const { return ok_; }
  // Whether a line holding text arrives within timeoutMs; lines before it are passed over.
  bool Got(const std::string& text, int timeoutMs = 3000) {
    uint64_t deadline = TickCount64() + static_cast<uint64_t>(timeoutMs);
    while (TickCount64() < deadline) {
      auto line = process_.ReadLine(static_cast<int>(deadline - TickCount64()));
      if (line && line->find(text) != std::string::npos) return true;
    }
    return false;
  }

 private:
  ChildProcess process_;
  bool ok_ = false;
};

class ChangeWall : public TempHome {
 protected:
  void SetUp() override {
    if (!HasDisplay()) GTEST_SKIP() << "needs an X display (scripts/with-display)";
    picture_ = WritePreview("pictures/sea.png");
    package_ = Path("nuvras/waves.nuvra");
    ASSERT_TRUE(MakeDirectories(Path("nuvras")).ok());
    ASSERT_TRUE(
        BuildPackage(Request(package_, WriteFile("content/waves.avi", Bytes(4000, 7)), picture_))
            .ok());
    ASSERT_TRUE(MakeDirectories(Path("lib")).ok());
    setup_.libraryFolder = Path("lib");
    setup_.compositionEnabled = [] { return true; };
  }

  // A short clip made by ffmpeg.
  std::string MakeClip() {
    std::string clip = Path("videos/clip.avi");
    EXPECT_TRUE(MakeDirectories(Path("videos")).ok());
    ChildProcess ffmpeg("/usr/bin/ffmpeg", {"-loglevel", "error", "-f", "lavfi", "-i",
                                            "color=red:s=64x36:r=5", "-frames:v", "5", clip});
    EXPECT_EQ(ffmpeg.Wait(20000), 0);
    return clip;
  }
  std::string InstallVideoPlugin() { return WriteFile("lib/MuravelVideo.dll", "ELF"); }

  WallChanges Apply(int style, const std::string& path) {
    auto applied = ChangeWallpaper(style, path, setup_);
    EXPECT_TRUE(applied.ok()) << (applied ? "" : applied.error().message);
    return applied ? *applied : WallChanges();
  }

  std::string picture_, package_;
  WallSetup setup_;
};

uint32_t ReadNumberOf(const KeyPath& key, const char* name) {
  auto value = QueryValue(HiveRoot::kCurrentUser, key, name);
  return value ? value->AsDword() : 0;
}

void ClearHive() {
  (void)DeleteTree(HiveRoot::kCurrentUser, KeyPath("SOFTWARE"));
  (void)DeleteTree(HiveRoot::kCurrentUser, KeyPath("Software"));
  (void)DeleteTree(HiveRoot::kCurrentUser, KeyPath("Control Panel"));
}

// Each kind of file from a fresh hive: what lands where.
TEST_F(ChangeWall, EachKindOfFileLandsInItsSlot) {
  std::string clip = MakeClip();
  InstallVideoPlugin();
  struct Case {
    const char* what;
    int style;
    std::string path;
    Stored expected;
  };
  const Case cases[] = {
      {"picture, stretch", 2, picture_, {{"Wallpaper", picture_}, {"WallpaperStyle", "2"}}},
      // No motion desktop here: fit and fill are the shell's own styles.
      {"picture, fill", 4, picture_, {{"Wallpaper", picture_}, {"WallpaperStyle", "4"}}},
      {"package, fit",
       3,
       package_,
       {{"FilePath", package_}, {"PositionStyle", "3"}, {"DeskMode", "3"}, {"VideoDeskMode", "3"}}},
      // The engine's player plays a video as the current content.
      {"video, centre",
       0,
       clip,
       {{"FilePath", clip}, {"PositionStyle", "0"}, {"DeskMode", "2"}, {"VideoDeskMode", "2"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ClearHive();
    EXPECT_TRUE(Apply(c.style, c.path).changed());
    EXPECT_EQ(ReadStored(), c.expected);
    if (c.path != picture_) {
      EXPECT_EQ(ReadNumberOf(kCurrent, "FileChecksum"), QuickChecksum(c.path));
    }
  }
}

// What is refused or means nothing writes nothing.
TEST_F(ChangeWall, RefusalsAndNoOpsWriteNothing) {
  std::string clip = MakeClip();
  std::string notes = WriteFile("notes.txt", "text");
  std::string getMore = WriteFile("nuvras/Get More Nuvras.Nuvra", "x");
  std::vector<std::string> shown;
  NuvraSetMessageSink(
      [](const char* caption, const char* text, int, void* context) {
        static_cast<std::vector<std::string>*>(context)->push_back(std::string(caption) + ": " +
                                                                   text);
        return 1;
      },
      &shown);
  struct Case {
    const char* what;
    std::string path;
    bool composition;
    int refusal;  // 0: accepted, nothing changed
  };
  const Case cases[] = {
      {"unsupported type", notes, true, kWallUnsupportedType},
      {"video without a video plug-in", clip, true, kWallNoVideoPlayer},
      {"package without composition", package_, false, kWallNoComposition},
      {"a file that does not exist, from nothing", Path("missing.png"), true, 0},
      {"the page for more packages", getMore, true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    setup_.compositionEnabled = [&] { return c.composition; };
    auto applied = ChangeWallpaper(2, c.path, setup_);
    if (c.refusal) {
      ASSERT_FALSE(applied.ok());
      EXPECT_EQ(applied.error().code, c.refusal);
    } else {
      ASSERT_TRUE(applied.ok());
      EXPECT_FALSE(applied->changed());
    }
    EXPECT_EQ(ReadStored(), Stored());
  }
  // Nothing but the engine's player plays a video slot: a picture there is refused.
  auto pictureAsVideo = ChangeWallpaperSlots(2, "", picture_, "", setup_);
  ASSERT_FALSE(pictureAsVideo.ok());
  EXPECT_EQ(pictureAsVideo.error().code, kWallUnsupportedType);
  EXPECT_EQ(ReadStored(), Stored());
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].rfind("Halvorne Muravel\u2122: The Desktop Window Manager is not running", 0),
            0u);
  auto log = ReadWholeFile(JoinPath(LogFolder(), "muravel_log.txt"));
  EXPECT_TRUE(log && log->find("No DWM") != std::string::npos);
  // A picture needs no compositing manager.
  setup_.compositionEnabled = [] { return false; };
  EXPECT_TRUE(Apply(2, picture_).changed());
  NuvraSetMessageSink(nullptr, nullptr);
}

// The style table, through style changes of the current package alone, and the applies that
// change nothing.
TEST_F(ChangeWall, StyleAloneRewritesTheCurrentPackagesStyle) {
  LoggingWindow triggers("NuvraTriggers");
  ASSERT_TRUE(triggers.ok());
  EXPECT_TRUE(Apply(0, package_).changed());
  EXPECT_EQ(ReadStored()["DeskMode"], "2");
  const char* modes[] = {"2", "4", "0", "3", "1"};
  for (int style = 1; style <= 4; ++style) {
    SCOPED_TRACE(style);
    EXPECT_TRUE(Apply(style, kUseCurrent).changed());
    Stored stored = ReadStored();
    EXPECT_EQ(stored["PositionStyle"], std::to_string(style));
    EXPECT_EQ(stored["DeskMode"], modes[style]);
    EXPECT_EQ(stored["VideoDeskMode"], modes[style]);
    EXPECT_TRUE(triggers.Got("message 1034 0 0"));
  }
  EXPECT_FALSE(Apply(4, kUseCurrent).changed());
  EXPECT_FALSE(Apply(-1, package_).changed()) << "the same package, unchanged on disk";
  EXPECT_EQ(ReadStored()["PositionStyle"], "4");
}

// Turning everything off while a package is current: the engine reloads, the triggers program
// hears that its file was emptied, and the wallpaper is cleared. A file that does not exist
// counts as nothing.
TEST_F(ChangeWall, TurningOffTellsTheEngineAndTheTriggersProgram) {
  LoggingWindow engine("NDesk"), triggers("NuvraTriggers");
  ASSERT_TRUE(engine.ok() && triggers.ok());
  EXPECT_TRUE(Apply(2, picture_).changed());
  EXPECT_TRUE(Apply(2, package_).changed());
  ASSERT_TRUE(SetValue(HiveRoot::kCurrentUser, kCurrent, "TriggerFile",
                       HiveValue::Text(Path("triggers.xml")))
                  .ok());
  ASSERT_TRUE(SetValue(HiveRoot::kCurrentUser, kProduct, "Plugin", HiveValue::Text("x.dll")).ok());
  EXPECT_TRUE(Apply(2, Path("missing.png")).changed());
  EXPECT_TRUE(engine.Got("message MURAVEL_NOTIFY 100 200"));
  EXPECT_TRUE(triggers.Got("message 1035 0 101"));
  EXPECT_TRUE(triggers.Got("message 1034 0 0"));
  Stored stored = ReadStored();
  for (const char* emptied : {"Wallpaper", "FilePath", "Plugin", "TriggerFile"}) {
    EXPECT_EQ(stored[emptied], "") << emptied;
  }
}

// A package and a video at once: the video goes to the engine's player beside the package.
TEST_F(ChangeWall, APackageWithAVideoHandsTheVideoToTheEnginesPlayer) {
  LoggingWindow engine("NDesk");
  ASSERT_TRUE(engine.ok());
  std::string clip = MakeClip();
  std::string plugin = InstallVideoPlugin();
  auto applied = ChangeWallpaperSlots(1, "", clip, package_, setup_);
  ASSERT_TRUE(applied.ok()) << applied.error().message;
  EXPECT_TRUE(applied->changed());
  EXPECT_EQ(ReadStored(), (Stored{{"FilePath", package_},
                                  {"PositionStyle", "1"},
                                  {"DeskMode", "4"},
                                  {"VideoDeskMode", "4"},
                                  {"LastVideo", clip},
                                  {"Plugin", plugin}}));
  EXPECT_TRUE(engine.Got("message MURAVEL_NOTIFY 100 200"));
}

// The same path applied again after the file under it was replaced is a fresh apply.
TEST_F(ChangeWall, AReplacedPackageIsAppliedAfresh) {
  EXPECT_TRUE(Apply(2, package_).changed());
  ASSERT_TRUE(ExtractPackage(package_).ok());
  std::string record = JoinPath(ExtractedDataFolder(), "cache.ini");
  auto users = IniKeyNames(record, "CacheInUse");
  ASSERT_EQ(users.size(), 1u);
  EXPECT_NE(ReadIniString(record, "CacheInUse", users[0], ""), "");
  uint32_t before = ReadNumberOf(kCurrent, "FileChecksum");

  ASSERT_TRUE(
      BuildPackage(Request(package_, WriteFile("content/waves.avi", Bytes(9000, 8)), picture_))
          .ok());
  EXPECT_TRUE(Apply(2, package_).changed());
  EXPECT_NE(GlobalFindAtom("NuvraChecksumChanged"), 0);
  EXPECT_EQ(ReadIniString(record, "CacheInUse", users[0], "?"), "");
  EXPECT_EQ(ReadStored()["FilePath"], package_);
  EXPECT_NE(ReadNumberOf(kCurrent, "FileChecksum"), before);
  EXPECT_EQ(ReadNumberOf(kCurrent, "FileChecksum"), QuickChecksum(package_));
}

// An engine window that never answers costs the call its send timeout and the broadcast's, not
// more.
TEST_F(ChangeWall, AHungEngineDelaysTheCallBoundedly) {
  LoggingWindow hung("NDesk", true);
  ASSERT_TRUE(hung.ok());
  EXPECT_TRUE(Apply(2, package_).changed());
  setup_.sendTimeoutMs = 500;
  uint64_t start = TickCount64();
  EXPECT_TRUE(Apply(-1, "").changed());
  uint64_t took = TickCount64() - start;
  EXPECT_GE(took, 400u) << "the engine was asked to reload";
  EXPECT_LT(took, 500u + 2000u + 1500u) << "the send and the broadcast each gave up in time";
}

// The exports answer 1 for a change and 0 for none or a refusal.
TEST_F(ChangeWall, TheExportsAnswerOneOrZero) {
  EXPECT_EQ(::ChangeWall(2, picture_.c_str()), 1);
  EXPECT_EQ(::ChangeWall(2, picture_.c_str()), 0);
  EXPECT_EQ(::ChangeWall(2, WriteFile("notes.txt", "x").c_str()), 0);
  EXPECT_EQ(::ChangeWallSpecific(3, kUseCurrent, nullptr, nullptr), 1);
  EXPECT_EQ(ReadStored(), (Stored{{"Wallpaper", picture_}, {"WallpaperStyle", "3"}}));
  EXPECT_EQ(::ChangeWall(-1, nullptr), 1);
  EXPECT_EQ(ReadStored()["Wallpaper"], "");
}

// A path relative to the caller's folder is stored in full: the shell reads it from another.
TEST_F(ChangeWall, ARelativePathIsStoredInFull) {
  std::string before = std::filesystem::current_path().string();
  std::filesystem::current_path(Path("pictures"));
  auto applied = ChangeWallpaper(2, "./sea.png", setup_);
  std::filesystem::current_path(before);
  ASSERT_TRUE(applied.ok());
  EXPECT_EQ(ReadStored()["Wallpaper"], picture_);
}

TEST(QuickChecksum, SizeTimes1024PlusTheFirst10240Bytes) {
  mv::testing::PrivateHome home("quick-checksum");
  std::string small = home.root() + "/small", big = home.root() + "/big";
  WriteAll(small, std::string("\x01\x02\xff", 3));
  WriteAll(big, std::string(10240, '\x01') + std::string(5000, '\x7f'));
  EXPECT_EQ(QuickChecksum(small), 3u * 1024 + 1 + 2 + 255);
  EXPECT_EQ(QuickChecksum(big), 15240u * 1024 + 10240);
  EXPECT_EQ(QuickChecksum(home.root() + "/missing"), 0u);
  EXPECT_EQ(QuickChecksum(""), 0u);
}

}  // namespace
}  // namespace mv::nuvra::testing
