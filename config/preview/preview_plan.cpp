/*
 * Decides, for a gallery entry, which renderer library the preview loads, and writes the settings
 * the engine reads for it. PrepareEntry turns away an index outside the gallery and handles random
 * entries, still images and video files without extraction. Package kinds go through the
 * extractor, and PreviewPackage then writes the video sample or hybrid settings and names the
 * renderer. ChooseLoadStep compares that renderer with the running one to pick how it reaches the
 * engine. LiesInside keeps package plug-ins to the extraction cache, and PackageExtractor wraps
 * the package library's export.
 */
#include "config/preview/preview_plan.h"

#include <stdlib.h>

#include <array>
#include <memory>

#include "common/settings_names.h"
#include "common/store/settings_store.h"
#include "config/core/package_library.h"
#include "platform/base/known_folders.h"
#include "platform/base/modules.h"
#include "platform/base/paths.h"
#include "platform/base/text.h"

namespace mv::config {
namespace {

namespace names = mv::settings;

// Index 7999 is still prepared; 8000 gives nullopt before any setting is written.
constexpr int kLastEntry = 7999;  // the gallery lists at most 8000 entries
constexpr std::string_view kSlideshowLibrary = "rotatepictures.dll";
constexpr std::array<std::string_view, 4> kPictureEndings = {"jpg", "png", "bmp", "gif"};

// Falls back to folder/name as spelled here when no file matches, so a renderer path exists even
// for a missing file; a file UI/MuravelVideo.dll yields that spelling rather than
// muravelvideo.dll.
std::string InUi(const std::string& folder, std::string_view name) {
  return FindFileNoCase(folder, name).value_or(JoinPath(folder, name));
}

// An empty value thus removes the setting instead of storing an empty text.
void WriteVideoSample(std::string_view name, const std::string& value) {
  // The store's writer deletes a value for a text that begins with "-".
  WriteSettingIn(KeyPath(names::kVideoSample), name, value.empty() ? "-" : value);
}

// A video plays through the preview's video renderer; a trigger file, when there is one, picks
// which video by the time of day. Without one the value goes, or a trigger file of an entry
// shown before would choose the video.
std::string PreviewVideo(const std::string& video, const std::string& triggers,
                         const PreviewRenderers& renderers) {
  // Both values are written on every call, so an empty trigger always clears the one left by an
  // earlier entry.
  WriteVideoSample(names::kPreviewXML, triggers);
  WriteVideoSample(names::kPreviewVideo, video);
  return renderers.video;
}

// The meaning of r1 depends on the kind: the hybrid preview file, the plug-in itself, the trigger
// file (with r2 the video), or otherwise the video.
std::string PreviewPackage(const Entry& entry, const Extracted& files,
                           const PreviewRenderers& renderers) {
  switch (entry.kind) {
    case kind::kLayered:
      WriteSettingIn(KeyPath(names::kProduct), names::kHybridPreviewFile, files.r1);
      return renderers.hybrid;
    case kind::kPluginPackage:
      // Only code the package library unpacked into its own cache is ever loaded.
      return LiesInside(files.r1, ExtractedDataFolder()) ? files.r1 : std::string();
    case kind::kVideoWithTrigger:
      return PreviewVideo(files.r2, files.r1, renderers);
    default:
      return PreviewVideo(files.r1, "", renderers);
  }
}

// Negative kinds and kinds from kLinkItem upward are never extracted.
bool IsPackageKind(int kind) { return kind >= 0 && kind < kind::kLinkItem; }

bool IsPicture(std::string_view path) {
  for (std::string_view ending : kPictureEndings) {
    if (EndsWithNoCase(path, ending)) return true;
  }
  return false;
}

}  // namespace

PreviewRenderers::PreviewRenderers(const std::string& appFolder)
    : folder(JoinPath(appFolder, "UI")),
      engine(InUi(folder, "muracore.dll")),
      video(InUi(folder, "muravelvideo.dll")),
      hybrid(InUi(folder, "muravelhybrid.dll")) {}

std::optional<PreparedEntry> PrepareEntry(int index, const Entry& entry,
                                          const PreviewRenderers& renderers,
                                          const Extractor& extract) {
  // Nullopt here, unlike the empty renderer below, means the pane changes nothing at all.
  if (index < 0 || index > kLastEntry) return std::nullopt;
  PreparedEntry prepared;
  switch (entry.kind) {
    // A random entry has no renderer: nothing is previewed.
    case kind::kRandom:
      return prepared;
    case kind::kStillImage:
      // The picture path itself is the renderer; its ending later makes ChooseLoadStep start it on
      // the preview thread.
      prepared.renderer = entry.path;
      return prepared;
    case kind::kVideoFile:
      prepared.renderer = PreviewVideo(entry.path, "", renderers);
      return prepared;
    default:
      break;
  }
  // Without an extractor a package still yields a result, only with an empty renderer.
  if (!IsPackageKind(entry.kind) || !extract) return prepared;
  prepared.extracted = extract(entry.path);
  // A failed extraction leaves both extracted and renderer empty.
  if (prepared.extracted) {
    prepared.renderer = PreviewPackage(entry, *prepared.extracted, renderers);
  }
  return prepared;
}

LoadStep ChooseLoadStep(std::string_view running, std::string_view next,
                        const PreviewRenderers& renderers) {
  // The case-insensitive match catches a cache path such as .../Pack/RotatePictures.dll.
  if (next.empty() || EndsWithNoCase(next, kSlideshowLibrary)) return LoadStep::kNothing;
  if (next == renderers.video) {
    // Switching in place needs the video renderer already running; after a stop, running is empty
    // and the engine starts again.
    return running == renderers.video ? LoadStep::kSwitchVideo : LoadStep::kStartHere;
  }
  // Anything neither video nor picture is a plug-in and goes to the user-interface thread.
  return IsPicture(next) ? LoadStep::kStartHere : LoadStep::kStartOnUiThread;
}

bool LiesInside(const std::string& path, const std::string& folder) {
  std::unique_ptr<char, decltype(&free)> real(realpath(path.c_str(), nullptr), &free);
  std::unique_ptr<char, decltype(&free)> base(realpath(folder.c_str(), nullptr), &free);
  if (!real || !base) return false;
  // The trailing "/" keeps /x/cache2/a out of /x/cache, and the folder itself does not count as
  // inside it.
  std::string inside = std::string(base.get()) + "/";
  return std::string_view(real.get()).starts_with(inside);
}

Extractor PackageExtractor(const std::string& appFolder) {
  using ExtractFn = int (*)(const char*, char*, size_t, char*, size_t);
  auto extract = PackageEntry<ExtractFn>(appFolder, "ExtractNuvra");
  if (!extract) return {};
  return [extract](const std::string& package) -> std::optional<Extracted> {
    // Each content path is limited to 4096 bytes, and building the result from c_str() cuts it at
    // the first NUL.
    std::string first(4096, '\0');
    std::string second(4096, '\0');
    // Only a return of exactly 1 counts as success.
    if (extract(package.c_str(), first.data(), first.size(), second.data(), second.size()) != 1) {
      return std::nullopt;
    }
    return Extracted{first.c_str(), second.c_str()};
  };
}

}  // namespace mv::config
