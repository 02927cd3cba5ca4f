/*
 * Turns a background's kind into the values the engine reads, decides whether the engine may keep
 * its plug-in, and writes those values under the names of the whole desktop, one monitor or the
 * screensaver. A caller builds KindSettings with SettingsForKind, reads the old unnumbered Plugin
 * and HybridFile with ReadPreviousPlugin, writes with WriteKindSettings, then passes both to
 * SamePlugin. The read must come before a monitor-0 write, because that write replaces the very
 * values ReadPreviousPlugin reads.
 */
#include "config/core/write_out.h"

#include <algorithm>
#include <cctype>

#include "common/settings_names.h"
#include "common/store/settings_store.h"
#include "config/core/entry.h"
#include "platform/base/modules.h"
#include "platform/base/paths.h"

namespace mv::config {
namespace names = mv::settings;
namespace {

constexpr const char* kHybridPlugin = "muravelhybrid.dll";
constexpr const char* kVideoPlugin = "muravelvideo.dll";

// Upper-cases byte by byte, going through unsigned char so that bytes above 127 are not handed to
// toupper as negative values; IsPicturePath uses it to compare endings in any case.
std::string Upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// A text shorter than the tail is never a match, so compare is not reached with a start position
// that would wrap below zero.
bool EndsWith(const std::string& text, std::string_view tail) {
  return text.size() >= tail.size() &&
         text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// The plug-in's path as the folder spells it, so the engine's name tests and a reader comparing
// paths see one spelling whatever case the caller wrote.
std::string PluginPath(const std::string& appFolder, const char* name) {
  if (auto found = FindFileNoCase(appFolder, name)) return *found;
  return JoinPath(appFolder, name);
}

}  // namespace

// Each name gets the monitor's number from MonitorValueName; for example, ForMonitor(3).lastXml is
// "LastXML3" and ForMonitor(0) keeps the plain names.
WriteOutNames WriteOutNames::ForMonitor(int monitor) {
  return {names::MonitorValueName(names::kPlugin, monitor),
          names::MonitorValueName(names::kHybridFile, monitor),
          names::MonitorValueName(names::kLastXML, monitor),
          names::MonitorValueName(names::kLastVideo, monitor)};
}

WriteOutNames WriteOutNames::ForScreensaver() {
  return {std::string(names::kScreensaverPlugin), std::string(names::kScreenSaverHybridFile),
          std::string(names::kScreenSaverLastXML), std::string(names::kScreenSaverLastVideo)};
}

bool IsPicturePath(const std::string& path) {
  std::string upper = Upper(path);
  // Only the last four characters count, so "/p/OTHER.JPG" and "/p/a.png" are pictures and
  // "/p/a.jpeg" is not.
  return EndsWith(upper, ".JPG") || EndsWith(upper, ".BMP") || EndsWith(upper, ".PNG");
}

KindSettings SettingsForKind(const Background& background, const std::string& appFolder) {
  KindSettings settings;
  switch (background.kind) {
    // A picture names itself as the plug-in and sets no extra value, so HybridFile, LastXML and
    // LastVideo keep whatever they held.
    case kind::kStillImage:
      settings.plugin = background.file;
      break;
    case kind::kPluginPackage:
      // One build here: a package carries its ELF library first, and a second library only if
      // it was built for two systems, in which case the second is ours.
      settings.plugin = background.r2.empty() ? background.r1 : background.r2;
      break;
    case kind::kLayered:
      settings.plugin = PluginPath(appFolder, kHybridPlugin);
      settings.hybridFile = background.r1;
      break;
    case kind::kVideoWithTrigger:
      settings.plugin = PluginPath(appFolder, kVideoPlugin);
      settings.lastXml = background.r1;
      settings.lastVideo = background.r2;
      break;
    // Video files and any kind not listed, including kind 0, get the video plug-in; LastXML is
    // given kDelete, so a trigger file left by an earlier apply does not stay beside the new
    // video.
    default:
      settings.plugin = PluginPath(appFolder, kVideoPlugin);
      settings.lastXml.emplace(KindSettings::kDelete);
      settings.lastVideo = background.r1;
      break;
  }
  return settings;
}

PreviousPlugin ReadPreviousPlugin() {
  return {ReadPathSetting(names::kProduct, names::kPlugin, ""),
          ReadPathSetting(names::kProduct, names::kHybridFile, "")};
}

bool SamePlugin(int kind, const KindSettings& next, const PreviousPlugin& old) {
  switch (kind) {
    case kind::kStillImage:
      // Any picture path as the old plug-in keeps the engine's plug-in, even a different file:
      // "/p/OTHER.JPG" under a new "/p/a.png" gives true.
      return old.plugin == next.plugin || IsPicturePath(old.plugin);
    case kind::kPluginPackage:
      // A package with its own library is never kept, even when the old and new paths are equal.
      return false;
    case kind::kLayered:
      // Needs the new settings file to be present and equal to the old one; SettingsForKind always
      // sets it for a layered background.
      return old.plugin == next.plugin && next.hybridFile && old.hybridFile == *next.hybridFile;
    default:
      return old.plugin == next.plugin;
  }
}

void WriteKindSettings(const KindSettings& settings, const WriteOutNames& names) {
  // The plug-in is always written, while each extra value is written only when the kind set it;
  // kDelete is passed on as the value to write.
  WriteSetting(names.plugin, settings.plugin);
  if (settings.hybridFile) WriteSetting(names.hybridFile, *settings.hybridFile);
  // LastXML and LastVideo go to the VideoSample key, and Plugin and HybridFile go to the product
  // key.
  if (settings.lastXml) WriteSettingIn(names::kVideoSample, names.lastXml, *settings.lastXml);
  if (settings.lastVideo) WriteSettingIn(names::kVideoSample, names.lastVideo, *settings.lastVideo);
}

}  // namespace mv::config
