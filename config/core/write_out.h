// The settings that tell the engine what to render, written by the kind of background: which
// plug-in, and the extra values that plug-in reads (the layered animation's settings file, the
// video and its trigger file). The apply command word, the window's apply (per monitor) and the
// screensaver install all write through here, each under its own value names.
//
// Also the rule that decides whether the running engine may keep its plug-in and only be told
// that its settings changed, instead of restarting.
#pragma once

#include <optional>
#include <string>

namespace mv::config {

// A background as it is applied.
struct Background {
  int kind = 0;      // package content kind (entry.h's kind namespace)
  std::string file;  // the package, video or picture chosen
  std::string r1;    // what extracting it gave: first and second file (see ExtractBackground)
  std::string r2;
};

// The value names one write-out uses: Plugin and HybridFile in the product key, LastXML and
// LastVideo in its VideoSample key.
struct WriteOutNames {
  std::string plugin;
  std::string hybridFile;
  std::string lastXml;
  std::string lastVideo;

  // Monitor 0 (the whole desktop) has the plain names; monitor n > 0 has each name followed by n.
  static WriteOutNames ForMonitor(int monitor);
  // The screensaver's names.
  static WriteOutNames ForScreensaver();
};

// What a kind asks to be written. An extra value that is not set stays as it is; kDelete
// deletes it.
struct KindSettings {
  static constexpr const char* kDelete = "-";
  std::string plugin;
  std::optional<std::string> hybridFile;
  std::optional<std::string> lastXml;
  std::optional<std::string> lastVideo;
};

// The settings of a background's kind. Plug-ins are named by their absolute path in appFolder,
// in the spelling the folder holds.
KindSettings SettingsForKind(const Background& background, const std::string& appFolder);

// The unnumbered Plugin and HybridFile as they were before a write-out.
struct PreviousPlugin {
  std::string plugin;
  std::string hybridFile;
};
PreviousPlugin ReadPreviousPlugin();

// Whether the engine may keep its plug-in after `next` was written over `old`:
// - a picture: the old plug-in was this picture, or any picture (the engine draws them all);
// - a layered animation: same plug-in and same settings file;
// - a video: same plug-in (the video plug-in rereads its values);
// - a package with its own plug-in: never (the window's apply has its own rule for these).
bool SamePlugin(int kind, const KindSettings& next, const PreviousPlugin& old);

// Writes the settings under the given names.
void WriteKindSettings(const KindSettings& settings, const WriteOutNames& names);

// Whether a path names a picture by its ending (.jpg, .bmp, .png in any case).
bool IsPicturePath(const std::string& path);

}  // namespace mv::config
