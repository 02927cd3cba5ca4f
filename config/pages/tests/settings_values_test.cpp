// The settings sheet's rules that need no window: quality levels, detection, clearing the
// extracted-data cache, the language list and the system text.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/time.h>

#include <filesystem>
#include <fstream>

#include "common/settings_names.h"
#include "common/store/settings_store.h"
#include "config/pages/extracted_cache.h"
#include "config/pages/language_page.h"
#include "config/pages/performance_levels.h"
#include "config/pages/system_report.h"
#include "platform/base/testing/private_home.h"

namespace mv::config {
namespace {

namespace fs = std::filesystem;

// Missing parent folders are made first, so a file can be named deep in a fresh tree; the stream
// is a temporary, so the text is flushed and the file closed before the statement ends.
void WriteFile(const fs::path& path, const std::string& text = "x") {
  fs::create_directories(path.parent_path());
  std::ofstream(path) << text;
}

TEST(QualityLevels, FlagsGiveTheirLevelAndOddValuesAreClamped) {
  // Round trip: the flags of each level must map back to that same level.
  for (int level = 0; level < kQualityLevelCount; ++level) {
    EXPECT_EQ(LevelOfFlags(QualityLevelAt(level).flags), level) << level;
  }
  struct Case {
    uint32_t flags;
    int level;
  };
  // Flags that match no level exactly: per these rows, 0x1000 and 0x8000 each give level 1,
  // 0x10000 gives 0, and any value with bit 3 set gives 5, even with all bits set.
  const Case cases[] = {{0x1000, 1}, {0x8000, 1},  {1, 0},      {6, 5},          {8, 5},
                        {0xF008, 5}, {0x10000, 0}, {0xF006, 5}, {0xFFFFFFFF, 5}, {0xF001, 1}};
  for (const Case& c : cases) EXPECT_EQ(LevelOfFlags(c.flags), c.level) << std::hex << c.flags;
  // Indices outside the table are expected not to fail: -1 gives empty flags and 9 gives the same
  // flags as a table entry.
  EXPECT_EQ(QualityLevelAt(-1).flags, 0u);
  EXPECT_EQ(QualityLevelAt(9).flags, 0xF004u);
}

TEST(QualityLevels, RendererValuesFollowTheFlags) {
  struct Case {
    uint32_t flags;
    const char* noAA;
    const char* overrideBack;
    const char* scale;
  };
  // Per these rows, noAA is "1" just when the 0xF000 bits are set, while overrideBack and the
  // scale come from the low bits alone; 6 gives the same "0.50" as 4.
  const Case cases[] = {{0, "0", "0", ""},     {0xF000, "1", "0", ""},
                        {2, "0", "1", "0.75"}, {0xF002, "1", "1", "0.75"},
                        {4, "0", "1", "0.50"}, {0xF004, "1", "1", "0.50"},
                        {8, "0", "1", "0.25"}, {6, "0", "1", "0.50"}};
  for (const Case& c : cases) {
    RendererValues values = RendererValuesOf(c.flags);
    EXPECT_EQ(values.noAA, c.noAA) << c.flags;
    EXPECT_EQ(values.overrideBack, c.overrideBack) << c.flags;
    EXPECT_EQ(values.backScale, c.scale) << c.flags;
  }
}

TEST(QualityLevels, DetectionLooksAtTheLargestCard) {
  testing::PrivateHome home("settings-detect");
  struct Case {
    std::vector<std::string> vram;  // one card each; "" has no memory file
    int level;
  };
  // The rows put the cut between 133169152 and 134217728 bytes: at or above it, or with no
  // readable size at all, the level is 0. With two cards the larger one decides, a card lacking
  // the memory file is skipped, and a trailing newline is accepted.
  const Case cases[] = {{{"67108864"}, 5},
                        {{"0"}, 0},
                        {{"536870912"}, 0},
                        {{}, 0},
                        {{""}, 0},
                        {{"133169152"}, 5},  // 127 MB
                        {{"134217728"}, 0},  // 128 MB
                        {{"67108864", "536870912"}, 0},
                        {{"", "67108864\n"}, 5}};
  int round = 0;
  for (const Case& c : cases) {
    // Each case gets a new drm folder, so cards written for an earlier case are not seen by a
    // later one.
    fs::path drm = fs::path(home.root()) / ("drm" + std::to_string(round++));
    fs::create_directories(drm);
    for (size_t i = 0; i < c.vram.size(); ++i) {
      fs::path device = drm / ("card" + std::to_string(i)) / "device";
      fs::create_directories(device);
      if (!c.vram[i].empty()) WriteFile(device / "mem_info_vram_total", c.vram[i]);
      // Every card also gets a connector folder named after it whose status reads "connected".
      WriteFile(drm / ("card" + std::to_string(i) + "-HDMI-A-1") / "status", "connected");
    }
    EXPECT_EQ(DetectLevel(drm.string()), c.level) << drm;
  }
  // A drm folder that does not exist falls back to level 0.
  EXPECT_EQ(DetectLevel((fs::path(home.root()) / "missing").string()), 0);
}

// A cache with two packages in use, one of them deeper down, stale packages, and links that
// lead outside: afterwards only the packages in use are left, and nothing outside is touched.
TEST(ExtractedCache, ClearKeepsFoldersInUseAndNeverLeavesTheCache) {
  testing::PrivateHome home("settings-cache");
  fs::path root = fs::path(home.root()) / "cache";
  // The outside folder sits beside the cache in the same private home, so anything deleted by
  // following a link would show up here.
  fs::path outside = fs::path(home.root()) / "outside";
  WriteFile(outside / "precious.txt");
  WriteFile(outside / "folder" / "deep.txt");
  WriteFile(root / "cache.ini");
  WriteFile(root / "Desk {1}" / "plugin.dll");
  WriteFile(root / "Saver {2}" / "data" / "film.mp4");
  WriteFile(root / "Saver {2}" / "stale.txt");
  WriteFile(root / "Old {3}" / "a" / "b" / "c.txt");
  // A directory link inside a stale package: removing the package must drop the link without
  // descending into its target.
  fs::create_directory_symlink(outside, root / "Old {3}" / "a" / "escape");
  fs::create_directory_symlink(outside / "folder", root / "linked");
  fs::create_symlink(outside / "precious.txt", root / "Old {3}" / "file-link");

  // Desk {1} counts as in use because this setting names a file inside it.
  WriteSetting(settings::kPlugin, (root / "Desk {1}" / "plugin.dll").string());
  // Spelled with a detour, which must not hide that it is the same folder.
  WriteSettingIn(settings::kVideoSample, settings::kScreenSaverLastVideo,
                 (root / "Old {3}" / ".." / "Saver {2}" / "data" / "film.mp4").string());
  // ExtractedFoldersInUse reads the settings written just above, so they have to be stored before
  // this call.
  ClearExtractedData(root.string(), ExtractedFoldersInUse());

  EXPECT_TRUE(fs::exists(root / "Desk {1}" / "plugin.dll"));
  EXPECT_TRUE(fs::exists(root / "Saver {2}" / "data" / "film.mp4"));
  EXPECT_FALSE(fs::exists(root / "Saver {2}" / "stale.txt"));
  EXPECT_FALSE(fs::exists(root / "Old {3}"));
  // The link's own status is checked, so a link left behind counts as present whether or not its
  // target exists.
  EXPECT_FALSE(fs::exists(fs::symlink_status(root / "linked")));
  // Loose files at the cache root are removed too; only the root folder itself survives.
  EXPECT_FALSE(fs::exists(root / "cache.ini"));
  EXPECT_TRUE(fs::is_directory(root));
  EXPECT_TRUE(fs::exists(outside / "precious.txt"));
  EXPECT_TRUE(fs::exists(outside / "folder" / "deep.txt"));
}

TEST(ExtractedCache, ARootThatIsALinkOrMissingIsHandled) {
  testing::PrivateHome home("settings-cache-root");
  fs::path real = fs::path(home.root()) / "real";
  WriteFile(real / "pkg" / "file");
  fs::create_directory_symlink(real, fs::path(home.root()) / "via-link");
  // With an empty in-use set, everything behind the linked root goes, while the real folder it
  // points to stays.
  ClearExtractedData((fs::path(home.root()) / "via-link").string(), {});
  EXPECT_FALSE(fs::exists(real / "pkg"));
  EXPECT_TRUE(fs::is_directory(real));
  ClearExtractedData((fs::path(home.root()) / "missing").string(), {});  // no crash, no effect
}

TEST(Languages, ListsLanguageFilesOnlyOrEnglish) {
  testing::PrivateHome home("settings-lang");
  fs::path lang = fs::path(home.root()) / "lang";
  // A missing language folder still yields English alone.
  EXPECT_EQ(ListLanguages(lang.string()), std::vector<std::string>{"English"});
  fs::create_directories(lang);
  WriteFile(lang / "notes.txt");
  WriteFile(lang / "English.lng6");
  // Only an extension of exactly .lng counts, so a folder with notes.txt and English.lng6 still
  // falls back to English.
  EXPECT_EQ(ListLanguages(lang.string()), std::vector<std::string>{"English"});
  WriteFile(lang / "english - US.lng");
  WriteFile(lang / "German.LNG");
  WriteFile(lang / ".hidden.lng");
  fs::create_directories(lang / "folder.lng");
  // The extension matches in any case, the first letter of each name is raised to a capital,
  // hidden files and folders are skipped, and the English fallback disappears once a real language
  // file exists.
  EXPECT_EQ(ListLanguages(lang.string()), (std::vector<std::string>{"English - US", "German"}));
}

TEST(SystemReport, OperatingSystemFromOsRelease) {
  testing::PrivateHome home("settings-os");
  fs::path file = fs::path(home.root()) / "os-release";
  struct Case {
    const char* content;
    const char* expected;
  };
  // PRETTY_NAME loses its double or single quotes; backslash escapes are undone inside double
  // quotes but kept inside single ones; and the kernel text is appended in parentheses, with
  // "Linux" when no PRETTY_NAME is present.
  const Case cases[] = {
      {"NAME=Debian\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n",
       "Debian GNU/Linux 12 (bookworm) (6.1.0-1)"},
      {"PRETTY_NAME='Plain \\ name'", "Plain \\ name (6.1.0-1)"},
      {"PRETTY_NAME=\"Say \\\"hi\\\"\"", "Say \"hi\" (6.1.0-1)"},
      {"PRETTY_NAME=Bare", "Bare (6.1.0-1)"},
      {"NAME=NoPretty\n", "Linux (6.1.0-1)"},
  };
  for (const Case& c : cases) {
    WriteFile(file, c.content);
    EXPECT_EQ(SystemDescription(file.string(), "6.1.0-1"), c.expected) << c.content;
  }
  // A missing file together with an empty kernel text gives plain "Linux", without parentheses.
  EXPECT_EQ(SystemDescription((fs::path(home.root()) / "none").string(), ""), "Linux");
}

// The product files of an installation that lacks some of them, each found without regard to
// case, with its time or the reinstall hint.
TEST(SystemReport, ListsProductFilesWithTimesOrTheMissingHint) {
  testing::PrivateHome home("settings-report");
  fs::path app = fs::path(home.root()) / "app";
  WriteFile(app / "muracore.dll");
  // A second copy in a subfolder, spelled in capitals, is still reported under its expected name.
  WriteFile(app / "ui" / "MURACORE.DLL");
  std::tm when{};
  when.tm_year = 2021 - 1900;
  when.tm_mon = 2;
  when.tm_mday = 4;
  when.tm_hour = 5;
  when.tm_min = 6;
  when.tm_sec = 7;
  // A tm_isdst of -1 lets mktime work out daylight saving itself, so the local time read back is
  // 05:06:07.
  when.tm_isdst = -1;
  // utimes takes the access time first and the modification time second; both are set to the same
  // moment.
  timeval times[2] = {{std::mktime(&when), 0}, {std::mktime(&when), 0}};
  ASSERT_EQ(utimes((app / "muracore.dll").c_str(), times), 0);

  SystemFacts facts = CollectSystemFacts(app.string());
  // A fixed monitor replaces the real ones, so the adapter line does not depend on the machine
  // running the test.
  facts.monitors = {{"DP-1", 0, 1, 1920, 0, 1280, 1024, 60, false}};
  std::string text = FormatSystemReport(facts);
  // Names are padded to a fixed width before the tab; tm_mon counts from 0, so the 2 above prints
  // as 03.
  EXPECT_NE(text.find("muracore.dll            \t2021/03/04 05:06:07\n"), std::string::npos)
      << text;
  // Only the "20" of the year is checked, because this copy keeps the time at which it was
  // written.
  EXPECT_NE(text.find("UI/muracore.dll         \t20"), std::string::npos) << text;
  EXPECT_NE(text.find("NuvraTasks.exe          \tFile missing - Please reinstall\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("<Unknown experience score>"), std::string::npos);
  EXPECT_NE(text.find("Operating System : " + facts.system + "\n\n"), std::string::npos);
  EXPECT_NE(text.find("Muravel engine does not appear to be running"), std::string::npos);
  EXPECT_NE(text.find("Adapter 0 head 1 (active) is attached to DP-1: 1280 x 1024 at 1920, 0, "
                      "60 Hz\n"),
            std::string::npos)
      << text;
}

}  // namespace
}  // namespace mv::config
