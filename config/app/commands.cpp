/*
 * Helpers behind the configuration window's commands. They check dropped files and copy them into
 * a folder through an atomic file, find a folder to open for an entry, and launch the desktop's
 * opener. They also check that a plugin library resolves inside a cache folder and choose the
 * error box for an engine error code. Each returns a result value or nullopt, and the filesystem
 * calls use error codes rather than exceptions.
 */
#include "config/app/commands.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <filesystem>

#include "config/app/boxes.h"
#include "platform/base/atomic_file.h"
#include "platform/desktop-shell/client/shell_client.h"

namespace mv::config {
namespace fs = std::filesystem;
namespace {

std::string UpperExtension(const std::string& name) {
  size_t dot = name.rfind('.');
  // The extension is the text after the last dot, so "a.b.nuvra" gives "NUVRA"; a name without a
  // dot gives empty and is refused.
  if (dot == std::string::npos) return {};
  std::string ext = name.substr(dot + 1);
  for (char& c : ext) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return ext;
}

bool CopyInto(AtomicFile& target, const std::string& source) {
  int in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return false;
  // The file is copied 64 KiB per read; a read of zero bytes is the end of the file.
  char buffer[1 << 16];
  bool ok = true;
  for (;;) {
    ssize_t got = ::read(in, buffer, sizeof buffer);
    if (got == 0) break;
    // A read error or a failed write stops the copy, and the caller then returns kCopyFailed
    // without committing.
    if (got < 0 || !target.Write(std::string_view(buffer, static_cast<size_t>(got)))) {
      ok = false;
      break;
    }
  }
  ::close(in);
  return ok;
}

bool Inside(const fs::path& path, const fs::path& folder) {
  auto [end, _] = std::mismatch(folder.begin(), folder.end(), path.begin(), path.end());
  // Every component of folder must prefix path, and the folder itself does not count as inside it.
  return end == folder.end() && path != folder;
}

}  // namespace

bool IsDroppableName(const std::string& baseName) {
  std::string ext = UpperExtension(baseName);
  return ext == "NUVRA" || ext == "MPG" || ext == "WMV" || ext == "AVI";
}

DropResult CopyDroppedFile(const std::string& localPath, const std::string& folder) {
  std::error_code error;
  fs::path source(localPath);
  // Relative paths are refused, as is anything that is not a regular file, including a missing
  // one.
  if (!source.is_absolute() || !fs::is_regular_file(source, error)) return DropResult::kRefused;
  std::string name = source.filename().string();
  if (!IsDroppableName(name)) return DropResult::kRefused;
  fs::create_directories(folder, error);
  fs::path target = fs::path(folder) / name;
  // Copying a file onto itself would empty it before reading it.
  if (fs::equivalent(source, target, error)) return DropResult::kSameFile;
  auto file = AtomicFile::Create(target.string());
  // Commit is reached only after a complete copy; a failure in creating, copying or committing
  // gives kCopyFailed.
  if (!file || !CopyInto(*file, localPath) || !file->Commit()) return DropResult::kCopyFailed;
  return DropResult::kCopied;
}

std::optional<std::string> FolderToOpen(const std::string& entryPath) {
  fs::path path(entryPath);
  // A path with '/' gives its parent, so "/a/b/x.nuvra" gives "/a/b". Text without '/' is used as
  // is and, being relative, gives nullopt.
  fs::path folder = entryPath.find('/') == std::string::npos ? path : path.parent_path();
  std::error_code error;
  if (!folder.is_absolute() || !fs::is_directory(folder, error)) return std::nullopt;
  return folder.string();
}

bool OpenWithUserApplication(const std::string& target) {
  // The first opener that exists is used; when neither exists, the result is false.
  for (const char* opener : {"/usr/bin/xdg-open", "/usr/local/bin/xdg-open"}) {
    std::error_code error;
    if (fs::exists(opener, error)) {
      return static_cast<bool>(ShellExecute(nullptr, "open", opener, {target}, "", SW_SHOW));
    }
  }
  return false;
}

std::optional<std::string> PluginLibraryInCache(const std::string& r1, const std::string& r2,
                                                const std::string& cacheFolder) {
  // r2 is used when it is set, and r1 otherwise.
  const std::string& chosen = r2.empty() ? r1 : r2;
  if (chosen.empty() || cacheFolder.empty()) return std::nullopt;
  std::error_code error;
  // Both paths are made canonical before the comparison, so links and ".." are resolved first; a
  // path that does not exist fails here.
  fs::path real = fs::canonical(chosen, error);
  if (error) return std::nullopt;
  fs::path cache = fs::canonical(cacheFolder, error);
  if (error || !Inside(real, cache) || !fs::is_regular_file(real, error)) return std::nullopt;
  return real.string();
}

std::optional<ErrorBox> EngineErrorBox(int code, const std::string& appliedNuvra,
                                       const std::string& previewVideo, bool previewBusy,
                                       bool pointerInput) {
  // Without an applied nuvra there is no box, whatever the code.
  if (appliedNuvra.empty()) return std::nullopt;
  if (code == 1) {
    // For code 1 there is no box without a preview video or while the preview is busy.
    // pointerInput picks a fixed English text instead of the translated one.
    if (previewVideo.empty() || previewBusy) return std::nullopt;
    if (pointerInput) {
      return ErrorBox{
          false, "No suitable decoder found",
          "Unfortunately Microsoft decided to remove MPEG-2 decoders from Windows 8 and without "
          "purchasing the Microsoft decoder or a installing a third party decoder you cannot "
          "play this nuvra.\n\nIf you have done this and still get this message then the nuvra "
          "may be an unusual video resolution and it is not usable on Windows 8.\n\nWould you "
          "like to visit our website for more information?",
          true};
    }
    return ErrorBox{true, Tr("Unable to play nuvra"),
                    Tr("The nuvra may contain an invalid video type or a compatible MPEG-2 video "
                       "decoder may not be present. Please visit here for more information: ") +
                        kDecoderHelpPage,
                    false};
  }
  if (code == 3) {
    return ErrorBox{true, Tr("Unable to play nuvra"),
                    Tr("Unable to start DirectX on your machine.  Please try rebooting and if "
                       "this continues try updating your video drivers."),
                    false};
  }
  // Codes other than 1 and 3 give no box.
  return std::nullopt;
}

}  // namespace mv::config
