// The write-out by kind as a table: what each kind writes under which names, and when the
// engine may keep its plug-in.

#include "config/core/write_out.h"

#include "config/core/tests/core_fixture.h"
#include "platform/base/testing/private_home.h"

namespace mv::config::testing {
namespace {

constexpr const char* kApp = "/opt/mv";
const std::string kHybrid = std::string(kApp) + "/muravelhybrid.dll";
const std::string kVideo = std::string(kApp) + "/muravelvideo.dll";

// Each case runs SamePlugin on SettingsForKind's output, and kHybrid and kVideo are spelled as
// JoinPath joins them under kApp.
TEST(WriteOut, SamePluginByKindAndOldValues) {
  struct Case {
    int kind;
    std::string file, r1, oldPlugin, oldHybrid;
    bool same;
  } cases[] = {
      {kind::kStillImage, "/p/a.png", "", "/p/a.png", "", true},
      {kind::kStillImage, "/p/a.png", "", "/p/OTHER.JPG", "", true},  // any picture: same renderer
      {kind::kStillImage, "/p/a.png", "", kVideo, "", false},
      {kind::kStillImage, "/p/a.png", "", "", "", false},
      {kind::kLayered, "/s.nuvra", "/c/s.ini", kHybrid, "/c/s.ini", true},
      {kind::kLayered, "/s.nuvra", "/c/s.ini", kHybrid, "/c/other.ini", false},
      {kind::kLayered, "/s.nuvra", "/c/s.ini", kVideo, "/c/s.ini", false},
      {kind::kVideoWithTrigger, "/v.nuvra", "/c/v.xml", kVideo, "", true},
      {kind::kVideoFile, "/v.avi", "/v.avi", kVideo, "", true},
      {0, "/v.nuvra", "/c/v.avi", kHybrid, "", false},
      {kind::kPluginPackage, "/p.nuvra", "/c/p.so", "/c/p.so", "", false},  // never
  };
  // An empty old plug-in is neither the new file nor a picture path, so a picture over nothing is
  // false; kind 0 goes to the video branch of both switches, so it is false over the hybrid
  // plug-in.
  for (const Case& c : cases) {
    Background background{c.kind, c.file, c.r1, ""};
    KindSettings next = SettingsForKind(background, kApp);
    EXPECT_EQ(SamePlugin(c.kind, next, {c.oldPlugin, c.oldHybrid}), c.same)
        << "kind " << c.kind << " over " << c.oldPlugin << " / " << c.oldHybrid;
  }
}

// Each case first seeds "(old)" under the three extra names, so a value the kind leaves alone
// reads back "(old)" and one it deletes reads back empty, shown as "(none)".
TEST(WriteOut, EachKindWritesItsValuesUnderTheGivenNames) {
  mv::testing::PrivateHome home("config-write-out");
  struct Case {
    int kind;
    WriteOutNames names;
    std::string plugin, hybrid, xml, video;  // "(none)": missing afterwards
  } cases[] = {
      {kind::kStillImage, WriteOutNames::ForMonitor(0), "/f", "(old)", "(old)", "(old)"},
      {kind::kPluginPackage, WriteOutNames::ForMonitor(2), "/r2", "(old)", "(old)", "(old)"},
      {kind::kLayered, WriteOutNames::ForMonitor(3), kHybrid, "/r1", "(old)", "(old)"},
      {kind::kVideoWithTrigger, WriteOutNames::ForMonitor(4), kVideo, "(old)", "/r1", "/r2"},
      {kind::kVideoFile, WriteOutNames::ForMonitor(5), kVideo, "(old)", "(none)", "/r1"},
      {kind::kLayered, WriteOutNames::ForScreensaver(), kHybrid, "/r1", "(old)", "(old)"},
      {0, WriteOutNames::ForScreensaver(), kVideo, "(old)", "(none)", "/r1"},
  };
  // The plug-in is not seeded because every kind writes it: a picture writes its file "/f", and a
  // package whose r2 is set writes "/r2".
  for (const Case& c : cases) {
    WriteSetting(c.names.hybridFile, "(old)");
    WriteSettingIn(settings::kVideoSample, c.names.lastXml, "(old)");
    WriteSettingIn(settings::kVideoSample, c.names.lastVideo, "(old)");
    WriteKindSettings(SettingsForKind({c.kind, "/f", "/r1", "/r2"}, kApp), c.names);
    // A deleted value reads as the empty default of Video, so orNone turns it into "(none)"; this
    // is the kDelete that video files and kind 0 give LastXML.
    auto orNone = [](std::string text) { return text.empty() ? std::string("(none)") : text; };
    EXPECT_EQ(Product(c.names.plugin), c.plugin) << c.names.plugin;
    EXPECT_EQ(Product(c.names.hybridFile), c.hybrid) << c.names.hybridFile;
    EXPECT_EQ(orNone(Video(c.names.lastXml)), c.xml) << c.names.lastXml;
    EXPECT_EQ(orNone(Video(c.names.lastVideo)), c.video) << c.names.lastVideo;
  }
  // The numbered and screensaver names are checked directly, beside the values written under them.
  EXPECT_EQ(WriteOutNames::ForMonitor(3).lastXml, "LastXML3");
  EXPECT_EQ(WriteOutNames::ForScreensaver().plugin, "ScreensaverPlugin");
}

}  // namespace
}  // namespace mv::config::testing
