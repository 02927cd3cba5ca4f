// What the preview pane decides without a window: which renderer shows a gallery entry, the
// settings the preview engine reads instead of the desktop's, and how a new renderer reaches a
// running preview. No Qt here.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "config/core/entry.h"

namespace mv::config {

// The preview's renderers in the application folder's UI/ (found without regard to case).
struct PreviewRenderers {
  explicit PreviewRenderers(const std::string& appFolder);
  std::string folder;  // appFolder/UI
  std::string engine;  // UI/muracore.dll
  std::string video;   // UI/muravelvideo.dll
  std::string hybrid;  // UI/muravelhybrid.dll
};

// What the package library's extraction gave: the first and second content files.
struct Extracted {
  std::string r1;
  std::string r2;
};
using Extractor = std::function<std::optional<Extracted>(const std::string& path)>;

struct PreparedEntry {
  std::string renderer;                // empty: nothing to preview
  std::optional<Extracted> extracted;  // a package's files, for the gallery to keep
};

// Prepares entry `index` for the preview: extracts a package, writes PreviewVideo, PreviewXML
// and HybridPreviewFile as its kind needs, and names the renderer. Nothing (no change at all)
// for an index outside the gallery. A package that does not extract, a kind the preview cannot
// show and a package plug-in outside the extracted-data cache all give no renderer, so the pane
// says so instead of showing the entry before.
std::optional<PreparedEntry> PrepareEntry(int index, const Entry& entry,
                                          const PreviewRenderers& renderers,
                                          const Extractor& extract);

// How a new renderer reaches the preview.
enum class LoadStep {
  kNothing,          // stop the preview (99999) and say it cannot be shown
  kSwitchVideo,      // the video renderer stays: 500, then 101 with 1, switch the file in place
  kStartHere,        // start the engine from the preview's thread (videos and pictures)
  kStartOnUiThread,  // start it on the user-interface thread: plug-ins may make windows
};
// `running` is the renderer the preview engine runs now (empty when it runs none).
LoadStep ChooseLoadStep(std::string_view running, std::string_view next,
                        const PreviewRenderers& renderers);

// Whether path lies inside folder once every link on the way is resolved; false when either
// does not exist.
bool LiesInside(const std::string& path, const std::string& folder);

// ExtractNuvra of the package library in appFolder; nothing when the library or its export is
// missing or the extraction fails.
Extractor PackageExtractor(const std::string& appFolder);

}  // namespace mv::config
