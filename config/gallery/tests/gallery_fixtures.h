// Files for the gallery's tests, made by our own writers: pictures of a given size, packages
// built by the package library, and empty files of the other kinds.
#pragma once

#include <filesystem>
#include <fstream>
#include <string>

#include "package/nuvra_control.h"
#include "platform/base/text.h"
#include "platform/media/picture.h"

namespace mv::config::testing {

inline void WriteText(const std::string& path, const std::string& bytes) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

// A picture of one colour (0xAARRGGBB) saved as PNG, whatever the name's extension says: the
// gallery reads sizes by content.
inline std::string WritePicture(const std::string& path, int width, int height,
                                uint32_t argb = 0xff3366cc) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  Picture picture = *MakePicture(width, height);
  for (int y = 0; y < height; ++y) {
    uint8_t* row = picture.Row(y);
    for (int x = 0; x < width; ++x) {
      row[x * 4 + 0] = uint8_t(argb);
      row[x * 4 + 1] = uint8_t(argb >> 8);
      row[x * 4 + 2] = uint8_t(argb >> 16);
      row[x * 4 + 3] = uint8_t(argb >> 24);
    }
  }
  (void)SavePng(picture, path);
  return path;
}

// A package built by the package library. The content's extension decides its kind (".wmv" a
// video package, ".hybrid" a layered animation).
inline bool BuildPackage(const std::string& output, const std::string& content,
                         const std::string& name, const std::string& description,
                         const std::string& author, const std::string& preview) {
  std::filesystem::create_directories(std::filesystem::path(output).parent_path());
  const std::u16string n = Utf8ToUtf16(name), d = Utf8ToUtf16(description), a = Utf8ToUtf16(author),
                       link = u"https://example.org", c = u"(c) test", p = u"free";
  return BuildNuvraFile_Direct3(output.c_str(), n.c_str(), d.c_str(), content.c_str(),
                                preview.c_str(), a.c_str(), link.c_str(), c.c_str(), p.c_str(),
                                0) == 1;
}

}  // namespace mv::config::testing
