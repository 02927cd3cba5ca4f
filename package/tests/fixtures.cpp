/*
 * Implements the package tests' helpers: a temporary home with file writers, a generated preview
 * picture, a sorted snapshot of a folder tree, seeded pseudo-random bytes, and byte-level tools
 * that find a built package's blocks and patch them. ReadLayout walks from the notice at a fixed
 * offset, through the check block, to the directory, whose entries give each block's offset.
 * RestampCheck and ReplaceNameTable both start from that layout, so they only work while the
 * leading blocks are intact. NameTable produces entries in the same length-prefixed, little-endian
 * UTF-16 form that ReplaceNameTable appends.
 */
#include "package/tests/fixtures.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>

#include "package/reader.h"
#include "platform/base/paths.h"
#include "platform/base/text.h"
#include "platform/media/picture.h"

namespace mv::nuvra::testing {

// Joins with '/' and does no normalising, so relative may name files in subfolders.
std::string TempHome::Path(const std::string& relative) const { return home_ + "/" + relative; }

std::string TempHome::WriteFile(const std::string& relative, const std::string& bytes) {
  std::string path = Path(relative);
  // Creates the parent folders first; if that fails, the failure is reported through EXPECT and
  // the write is still attempted.
  EXPECT_TRUE(MakeDirectories(std::string(DirName(path))).ok());
  WriteAll(path, bytes);
  return path;
}

std::string TempHome::WritePreview(const std::string& relative) {
  // An 8x6 picture with 4 bytes per pixel: the first byte rises 30 per column, the second 40 per
  // row, the third is fixed at 200. For example, pixel (1,2) holds 30, 80, 200, 255.
  auto picture = MakePicture(8, 6);
  EXPECT_TRUE(picture.ok());
  for (int y = 0; y < 6; ++y) {
    for (int x = 0; x < 8; ++x) {
      uint8_t* p = picture->Row(y) + x * 4;
      p[0] = uint8_t(x * 30);
      p[1] = uint8_t(y * 40);
      p[2] = 200;
      p[3] = x < 4 ? 255 : 0;  // the right half is transparent
    }
  }
  auto png = EncodePng(*picture);
  EXPECT_TRUE(png.ok());
  return WriteFile(relative, *png);
}

// Uses lstat, so symbolic links are listed rather than followed, and anything that is not a
// regular file gets "<special>" as its contents. Folders only show up through their files, so an
// empty folder leaves no trace. Sorting by relative name lets two snapshots be compared with ==.
std::vector<std::pair<std::string, std::string>> TempHome::Snapshot(const std::string& folder) {
  std::vector<std::pair<std::string, std::string>> files;
  std::function<void(const std::string&, const std::string&)> walk =
      [&](const std::string& path, const std::string& relative) {
        DIR* dir = opendir(path.c_str());
        if (!dir) return;
        while (dirent* entry = readdir(dir)) {
          std::string name = entry->d_name;
          if (name == "." || name == "..") continue;
          std::string full = path + "/" + name;
          std::string rel = relative.empty() ? name : relative + "/" + name;
          struct stat info {};
          if (lstat(full.c_str(), &info) != 0) continue;
          if (S_ISDIR(info.st_mode)) {
            walk(full, rel);
          } else {
            files.emplace_back(rel, S_ISREG(info.st_mode) ? ReadAll(full) : "<special>");
          }
        }
        closedir(dir);
      };
  walk(folder, "");
  std::sort(files.begin(), files.end());
  return files;
}

std::string Bytes(size_t n, uint32_t seed) {
  std::string out(n, '\0');
  // Mixes the seed into a starting state, then keeps the top byte of each linear congruential
  // step; the same seed always gives the same bytes.
  uint32_t x = seed * 2654435761u + 1;
  for (size_t i = 0; i < n; ++i) {
    x = x * 1664525u + 1013904223u;
    out[i] = char(x >> 24);
  }
  return out;
}

// A file that cannot be opened gives an empty string rather than an error.
std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Truncates any existing file; a failed open or write is not reported.
void WriteAll(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), std::streamsize(bytes.size()));
}

BuildRequest Request(const std::string& output, const std::string& content,
                     const std::string& preview, const std::string& name) {
  BuildRequest r;
  r.output = output;
  r.name = Utf8ToUtf16(name);
  r.description = u"A package made by the tests";
  r.contentList = content;
  r.preview = preview;
  r.authorName = u"Tester";
  r.authorLink = u"https://example.org/tester";
  r.copyright = u"(c) the tests";
  r.permissions = u"Free to share";
  return r;
}

// A package that fails to open, or a header that fails to read, gives a default HeaderBlock.
HeaderBlock HeaderOf(const std::string& package) {
  auto reader = PackageReader::Open(package);
  if (!reader) return {};
  auto header = (*reader)->ReadHeader();
  return header ? **header : HeaderBlock{};
}

uint32_t U32At(const std::string& bytes, size_t at) {
  return LoadU32(reinterpret_cast<const uint8_t*>(bytes.data() + at));
}

void PutU32At(std::string& bytes, size_t at, uint32_t value) {
  StoreU32(reinterpret_cast<uint8_t*>(bytes.data() + at), value);
}

// The notice's length field sits at byte 16. The check block follows the notice's data, and the
// directory follows the check block's kCheckBlockLength bytes of data. Each offset points at a
// length field, so a block's data starts 4 bytes later; firstRecord is the first byte after entry
// 8's length field.
Layout ReadLayout(const std::string& package) {
  Layout layout;
  uint32_t notice = 16;
  layout.checkBlock = notice + 4 + U32At(package, notice);
  layout.directory = layout.checkBlock + 4 + kCheckBlockLength;
  for (size_t k = 0; k < kDirectoryEntries; ++k) {
    layout.entry[k] = U32At(package, layout.directory + 4 + 4 * k);
  }
  layout.firstRecord = layout.entry[8] + 4;
  return layout;
}

// Stores the check of the header's kHeaderLength bytes in the second word of the check block's
// data. Without this, any header edit would be refused as corrupt.
void RestampCheck(std::string& package) {
  Layout layout = ReadLayout(package);
  const auto* header = reinterpret_cast<const uint8_t*>(package.data() + layout.entry[0] + 4);
  PutU32At(package, layout.checkBlock + 4 + 4, HeaderCheckValue(header, kHeaderLength));
}

// Each text becomes a 4-byte length (its UTF-16 bytes plus a two-byte terminator), then its units
// low byte first, then the terminator. For example, "ab" gives a length of 6 followed by 61 00 62
// 00 00 00.
std::string NameTable(const std::vector<std::pair<std::u16string, std::u16string>>& entries) {
  std::string table;
  for (const auto& [folder, name] : entries) {
    for (const std::u16string& text : {folder, name}) {
      std::string block(4, '\0');
      PutU32At(block, 0, uint32_t(text.size() * 2 + 2));
      for (char16_t unit : text) {
        block.push_back(char(unit & 0xFF));
        block.push_back(char(unit >> 8));
      }
      block.append(2, '\0');
      table += block;
    }
  }
  return table;
}

// Stores count in the second word of the file table's data and points directory entry 7 at the
// current end of file before appending. The length field and table then land exactly there, and
// the old table stays behind as unreferenced bytes.
void ReplaceNameTable(std::string& package, const std::string& table, uint32_t count) {
  Layout layout = ReadLayout(package);
  PutU32At(package, layout.entry[6] + 4 + 4, count);
  PutU32At(package, layout.directory + 4 + 7 * 4, uint32_t(package.size()));
  std::string length(4, '\0');
  PutU32At(length, 0, uint32_t(table.size()));
  package += length + table;
}

}  // namespace mv::nuvra::testing
