// The exported entry points: each checks its arguments, calls one worker and turns the result
// into the integer or pointer the callers expect. Nothing is thrown across this edge.

#include <cstdlib>
#include <cstring>

#include "package/builder.h"
#include "package/change_wall.h"
#include "package/extract.h"
#include "package/messages.h"
#include "package/names.h"
#include "package/nuvra_control.h"
#include "package/preview.h"
#include "package/reader.h"
#include "platform/base/ini.h"
#include "platform/base/paths.h"
#include "platform/base/text.h"

using namespace mv;
using namespace mv::nuvra;

namespace {

// Runs work and turns any exception into failure, so nothing is thrown across the C boundary.
// Result must be spelled out wherever failure is nullptr, because nullptr alone would deduce
// std::nullptr_t rather than a pointer type.
template <typename Result, typename Work>
Result Guarded(Result failure, Work&& work) {
  try {
    return work();
  } catch (...) {
    return failure;
  }
}

// calloc zeroes the block, so the copy ends up terminated. Returns null if allocation fails;
// otherwise the caller releases the block with NuvraFree.
char16_t* CopyText(const std::u16string& text) {
  // Three extra units: callers of old expected room behind the terminator.
  auto* out = static_cast<char16_t*>(std::calloc(text.size() + 3, sizeof(char16_t)));
  if (out) std::memcpy(out, text.data(), text.size() * sizeof(char16_t));
  return out;
}

// Null arguments become empty values, so every BuildRequest field is always set.
std::u16string TextOrEmpty(const char16_t* text) { return text ? std::u16string(text) : u""; }
std::string PathOrEmpty(const char* path) { return path ? std::string(path) : std::string(); }

enum class PackageText { kCopyright, kPermissions };

// Returns null for a null path, a package that cannot be opened, unreadable texts, or a text the
// package lacks.
char16_t* ReadPackageText(const char* path, PackageText which) {
  if (!path) return nullptr;
  auto reader = PackageReader::Open(path);
  if (!reader || !(*reader)->ReadTexts()) return nullptr;
  const auto& text =
      which == PackageText::kCopyright ? (*reader)->copyright() : (*reader)->permissions();
  return text ? CopyText(*text) : nullptr;
}

// Dropping CR and LF keeps a multi-line field as one INI value, so it cannot start a new key.
std::string IniLine(const std::u16string& text) {
  std::string out;
  for (char c : Utf16ToUtf8(text)) {
    if (c != '\r' && c != '\n') out.push_back(c);
  }
  return out;
}

int WriteInfoFiles(const char* path, const char* folder) {
  auto opened = PackageReader::Open(path);
  if (!opened) return 0;
  PackageReader& reader = **opened;
  auto header = reader.ReadHeader();
  if (!header) return 0;
  (void)reader.ReadTexts();
  const HeaderBlock& h = **header;

  IniDocument info = IniDocument::Parse({});
  auto set = [&](const char* key, const std::string& value) {
    (void)info.Set("NuvraInfo", key, value);
  };
  set("Name", IniLine(h.name()));
  set("Description", IniLine(h.description()));
  set("Author Name", IniLine(h.authorName()));
  set("Author Link", IniLine(h.authorLink()));
  if (reader.copyright()) set("Copyright", IniLine(*reader.copyright()));
  if (reader.permissions()) set("Permissions", IniLine(*reader.permissions()));
  // Zero versions and modes are left out of the file instead of being written as 0.
  if (h.packagerVersion() != 0) set("PackagerVersion", std::to_string(h.packagerVersion()));
  if (h.requiredVersion() != 0) set("RequiredVersion", std::to_string(h.requiredVersion()));
  if (h.mode() != 0) set("Mode", std::to_string(h.mode()));

  // Both output names come from the package name with a fixed suffix, and JoinInside keeps them
  // inside folder.
  auto infoPath = JoinInside(folder, SafeFileName(h.name(), " Info.txt"));
  if (!infoPath || !WriteFileAtomically(*infoPath, info.Serialize())) return 0;
  if (!reader.preview()) return 0;
  auto picturePath = JoinInside(folder, SafeFileName(h.name(), ".jpg"));
  return picturePath && WriteFileAtomically(*picturePath, *reader.preview()) ? 1 : 0;
}

NuvraBitmap* PreviewOf(PackageReader& reader) {
  if (!reader.ReadTexts() || !reader.preview()) return nullptr;
  return PreviewBitmap(*reader.preview());
}

int Build(const char* output, const char16_t* name, const char16_t* description,
          const char* contentList, const char* preview, const char16_t* authorName,
          const char16_t* authorLink, const char16_t* copyright, const char16_t* permissions,
          int32_t minimumVersion) {
  BuildRequest request;
  request.output = PathOrEmpty(output);
  request.name = TextOrEmpty(name);
  request.description = TextOrEmpty(description);
  request.contentList = PathOrEmpty(contentList);
  request.preview = PathOrEmpty(preview);
  request.authorName = TextOrEmpty(authorName);
  request.authorLink = TextOrEmpty(authorLink);
  request.copyright = TextOrEmpty(copyright);
  request.permissions = TextOrEmpty(permissions);
  request.minimumVersion = minimumVersion;
  auto built = BuildPackage(request);
  if (built) return 1;
  // Errors coded kRefused already carry a message for the user; any other error gets a prefix
  // before the warning is shown.
  std::string text = built.error().code == kRefused
                         ? built.error().message
                         : "The Nuvra could not be written: " + built.error().message;
  ShowMessage(kBuilderCaption, text, NUVRA_MESSAGE_WARNING_OK);
  return 0;
}

bool CopyPath(const std::string& path, char* buffer, size_t capacity) {
  // There must be room for the terminator: a 10-character path needs a capacity of 11.
  if (!buffer || path.size() + 1 > capacity) return false;
  std::memcpy(buffer, path.c_str(), path.size() + 1);
  return true;
}

}  // namespace

extern "C" {

// Releases the text returned by GetNuvraCopyright and GetNuvraPermissions, which CopyText
// allocates with calloc.
MV_EXPORT void NuvraFree(void* text) { std::free(text); }

MV_EXPORT int GetNuvraFileHeader(const char* path, void* buffer, int size) {
  if (!path || !buffer || size <= 0) return 0;
  return Guarded(0, [&] {
    auto reader = PackageReader::Open(path);
    if (!reader) return 0;
    auto header = (*reader)->ReadHeader();
    if (!header) return 0;
    // The whole buffer is zeroed first, so a buffer longer than kHeaderLength has a zero tail; a
    // shorter one gets the header cut to size. Returns the number of bytes copied.
    std::memset(buffer, 0, size_t(size));
    size_t count = std::min<size_t>(size_t(size), kHeaderLength);
    std::memcpy(buffer, (*header)->bytes.data(), count);
    return int(count);
  });
}

MV_EXPORT char16_t* GetNuvraCopyright(const char* path) {
  return Guarded<char16_t*>(nullptr,
                            [&] { return ReadPackageText(path, PackageText::kCopyright); });
}

MV_EXPORT char16_t* GetNuvraPermissions(const char* path) {
  return Guarded<char16_t*>(nullptr,
                            [&] { return ReadPackageText(path, PackageText::kPermissions); });
}

MV_EXPORT NuvraBitmap* GetNuvraPreviewImage(const char* path, int /*unused*/) {
  if (!path) return nullptr;
  return Guarded<NuvraBitmap*>(nullptr, [&]() -> NuvraBitmap* {
    auto reader = PackageReader::Open(path);
    return reader ? PreviewOf(**reader) : nullptr;
  });
}

MV_EXPORT NuvraBitmap* GetNuvraPreviewImage_FromStream(NuvraStream* stream, int /*unused*/) {
  if (!stream) return nullptr;
  return Guarded<NuvraBitmap*>(nullptr, [&] {
    auto reader = PackageReader::FromStream(stream);
    return PreviewOf(*reader);
  });
}

MV_EXPORT int BuildNuvraFile_Direct2(const char* path, const char* folder) {
  if (!path || !folder) return 0;
  return Guarded(0, [&] { return WriteInfoFiles(path, folder); });
}

MV_EXPORT int ExtractNuvra(const char* path, char* mainPath, size_t mainCapacity, char* secondPath,
                           size_t secondCapacity) {
  if (!path) return 0;
  return Guarded(0, [&] {
    auto extracted = ExtractPackage(path);
    if (!extracted) return 0;
    // Both buffers are written only when both paths fit.
    if (extracted->main.size() + 1 > mainCapacity ||
        extracted->second.size() + 1 > secondCapacity) {
      return 0;
    }
    // Both capacities count the terminator, as CopyPath requires.
    return CopyPath(extracted->main, mainPath, mainCapacity) &&
                   CopyPath(extracted->second, secondPath, secondCapacity)
               ? 1
               : 0;
  });
}

// On failure, Build shows a warning dialog before 0 is returned.
MV_EXPORT int BuildNuvraFile_Direct3(const char* output, const char16_t* name,
                                     const char16_t* description, const char* contentList,
                                     const char* preview, const char16_t* authorName,
                                     const char16_t* authorLink, const char16_t* copyright,
                                     const char16_t* permissions, int32_t minimumVersion) {
  return Guarded(0, [&] {
    return Build(output, name, description, contentList, preview, authorName, authorLink, copyright,
                 permissions, minimumVersion);
  });
}

// The same as BuildNuvraFile_Direct3, with minimumVersion fixed at 0.
MV_EXPORT int BuildNuvraFile_Direct1(const char* output, const char16_t* name,
                                     const char16_t* description, const char* contentList,
                                     const char* preview, const char16_t* authorName,
                                     const char16_t* authorLink, const char16_t* copyright,
                                     const char16_t* permissions) {
  return BuildNuvraFile_Direct3(output, name, description, contentList, preview, authorName,
                                authorLink, copyright, permissions, 0);
}

// Writes an empty string into buffer when one is given and returns 0 in every case.
MV_EXPORT int BuildNuvraFile(void* /*unused*/, char16_t* buffer) {
  if (buffer) buffer[0] = u'\0';
  return 0;
}

// Returns 1 only when the call succeeds and reports a change; a successful call that changes
// nothing returns 0.
MV_EXPORT int ChangeWall(int32_t style, const char* path) {
  return Guarded(0, [&] {
    auto applied = ChangeWallpaper(style, PathOrEmpty(path));
    return applied && applied->changed() ? 1 : 0;
  });
}

// A null path becomes an empty string for its slot; the result follows the same rule as
// ChangeWall.
MV_EXPORT int ChangeWallSpecific(int32_t style, const char* wallpaper, const char* video,
                                 const char* package) {
  return Guarded(0, [&] {
    auto applied = ChangeWallpaperSlots(style, PathOrEmpty(wallpaper), PathOrEmpty(video),
                                        PathOrEmpty(package));
    return applied && applied->changed() ? 1 : 0;
  });
}

}  // extern "C"
