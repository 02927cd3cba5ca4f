// The window's file commands and the engine's error report, apart from the window so each can
// be tested on its own.
#pragma once

#include <QString>
#include <optional>
#include <string>

namespace mv::config {

// ---- Dropping a file on the window ----------------------------------------------------------

enum class DropResult {
  kCopied,
  kSameFile,    // the file already is the one in the folder: nothing to copy
  kRefused,     // not a local file, or not a package or video: the window beeps
  kCopyFailed,  // the folder or the copy failed; whatever was there stays as it was
};
// Copies a dropped local file (a package or a video, by its base name's extension) into
// `folder` under its own name. The copy goes through a temporary and a rename, so a reader never
// sees half a file and a failed copy leaves the old file whole.
DropResult CopyDroppedFile(const std::string& localPath, const std::string& folder);
// Whether a dropped file's name has one of the extensions the gallery lists.
bool IsDroppableName(const std::string& baseName);

// ---- Open folder ----------------------------------------------------------------------------

// The folder that holds an entry's file, when it exists; nothing for paths that name no folder
// on this machine (the link item's "~", a removed folder).
std::optional<std::string> FolderToOpen(const std::string& entryPath);
// Opens a folder in the user's file manager, or an address in the browser (xdg-open, by
// absolute path with the target as its one argument, never through a command interpreter).
bool OpenWithUserApplication(const std::string& target);

// ---- A package's own plug-in ----------------------------------------------------------------

// The plug-in library of an extracted package: R2 when present (a second, 64-bit library), else
// R1. Only a regular file inside the extracted-data cache qualifies (links resolved first), so a
// path from anywhere else is never loaded as code.
std::optional<std::string> PluginLibraryInCache(const std::string& r1, const std::string& r2,
                                                const std::string& cacheFolder);

// ---- The engine's error report (1105) -------------------------------------------------------

struct ErrorBox {
  bool warning = true;  // else an error box with Yes / No
  QString title;
  QString text;
  bool offersHelpPage = false;  // Yes opens the decoder help page
};
// The box for error code `code`, or nothing when the report is to be ignored. appliedNuvra and
// previewVideo are the settings of the same names; previewBusy: the preview is loading.
std::optional<ErrorBox> EngineErrorBox(int code, const std::string& appliedNuvra,
                                       const std::string& previewVideo, bool previewBusy,
                                       bool pointerInput);

// The maker's page on video decoders.
inline constexpr const char* kDecoderHelpPage = "https://www.halvorne.com/muravel/decoders";

}  // namespace mv::config
