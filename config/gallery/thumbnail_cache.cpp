/*
 * Keeps picture thumbnails as PNG files named by the MD5 hex of the file's URI, under a folder per
 * size below a cache root. Each entry carries text chunks with the file's URI, modification time
 * and size. Find reads an entry of at most 16 MiB and checks those keys against the file's current
 * stamp with Valid, then decodes it with libpng, capped at the size's value. Store and
 * RecordFailure both go through WriteEntry, which makes private folders, encodes the picture, adds
 * the keys and replaces the entry atomically with mode 0600. ReadPngText and AddPngText walk PNG
 * chunks directly, without libpng.
 */
#include "config/gallery/thumbnail_cache.h"

#include <fcntl.h>
#include <png.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

// Crypto++ keeps MD5 in its Weak namespace and only declares it when this macro is set before the
// include.
#define CRYPTOPP_ENABLE_NAMESPACE_WEAK 1
#include <cryptopp/md5.h>

#include "platform/base/atomic_file.h"
#include "platform/base/known_folders.h"
#include "platform/base/paths.h"
#include "platform/base/text.h"

namespace mv::config {
namespace {

constexpr std::string_view kPngSignature = "\x89PNG\r\n\x1a\n";
// A thumbnail file larger than this is not a thumbnail; it is not read.
constexpr size_t kMaxThumbnailBytes = 16u << 20;

// The bytes are widened as unsigned, so a length byte of 0x80 or more is not sign-extended into
// the high bits.
uint32_t LoadBe32(const char* p) {
  const auto* u = reinterpret_cast<const unsigned char*>(p);
  return uint32_t{u[0]} << 24 | uint32_t{u[1]} << 16 | uint32_t{u[2]} << 8 | u[3];
}

void PutBe32(std::string& out, uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>(value >> shift));
}

// Builds a whole PNG chunk: the data's four-byte big-endian length, the type, the data, then the
// CRC-32 over type and data but not over the length.
std::string Chunk(std::string_view type, std::string_view data) {
  std::string chunk;
  PutBe32(chunk, static_cast<uint32_t>(data.size()));
  std::string body(type);
  body.append(data);
  chunk += body;
  PutBe32(chunk, static_cast<uint32_t>(
                     crc32(0, reinterpret_cast<const Bytef*>(body.data()), uInt(body.size()))));
  return chunk;
}

// Lower-case hex of the 16-byte digest, 32 characters, which becomes an entry's file name.
std::string Md5Hex(std::string_view text) {
  CryptoPP::Weak::MD5 md5;
  unsigned char digest[CryptoPP::Weak::MD5::DIGESTSIZE];
  md5.CalculateDigest(digest, reinterpret_cast<const CryptoPP::byte*>(text.data()), text.size());
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  for (unsigned char byte : digest) {
    hex.push_back(kHex[byte >> 4]);
    hex.push_back(kHex[byte & 15]);
  }
  return hex;
}

// Any failure from ReadWholeFile under the 16 MiB cap becomes nullopt, so a missing or unreadable
// entry counts as a miss.
std::optional<std::string> ReadSmallFile(const std::string& path) {
  auto bytes = ReadWholeFile(path, kMaxThumbnailBytes);
  if (!bytes) return std::nullopt;
  return std::move(*bytes);
}

// A cached thumbnail is small, and a hit is meant to cost next to nothing: a general picture
// decoder's set-up and pixel conversion would cost more than the pixels. libpng reads it
// straight into our B, G, R, A order with straight alpha, whatever the PNG's own format.
std::optional<Picture> DecodeThumbnailPng(std::string_view bytes, int maxSide) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  // Only the header is read here. A picture with a zero side or a side over maxSide is refused
  // before any pixels are allocated, and the reader's state then has to be freed by hand.
  if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) return std::nullopt;
  if (image.width < 1 || image.height < 1 || image.width > static_cast<png_uint_32>(maxSide) ||
      image.height > static_cast<png_uint_32>(maxSide)) {
    png_image_free(&image);
    return std::nullopt;
  }
  // Asking for BGRA has libpng convert grey and RGB entries to four bytes per pixel. A 200 by 150
  // entry gives a pitch of 800 and 120000 bytes.
  image.format = PNG_FORMAT_BGRA;
  Picture picture;
  picture.width = static_cast<int>(image.width);
  picture.height = static_cast<int>(image.height);
  picture.pitch = picture.width * 4;
  picture.pixels.resize(PNG_IMAGE_SIZE(image));
  // finish_read frees the reader's state on success and on failure alike.
  if (!png_image_finish_read(&image, nullptr, picture.pixels.data(), picture.pitch, nullptr))
    return std::nullopt;
  return picture;
}

// Creates each missing folder of path as 0700, and closes the cache's own folders to others
// where another program left them open: thumbnails show what a user's files look like.
bool MakePrivateFolders(const std::string& root, const std::string& path) {
  // Tries each prefix that ends before a slash, and then the whole path: for /c/t/large it tries
  // /c, /c/t and /c/t/large. Starting at 1 skips the empty prefix before the leading slash. A
  // folder that already exists is not an error.
  for (size_t at = 1; at <= path.size(); ++at) {
    if (at != path.size() && path[at] != '/') continue;
    const std::string part = path.substr(0, at);
    if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return false;
    struct stat info {};
    // Only a prefix at least as long as root that is a real directory, owned by this user and not
    // already 0700 is tightened. Shorter parents keep their mode, and a chmod failure is ignored.
    if (part.size() >= root.size() && lstat(part.c_str(), &info) == 0 && S_ISDIR(info.st_mode) &&
        info.st_uid == geteuid() && (info.st_mode & 0777) != 0700)
      chmod(part.c_str(), 0700);
  }
  return true;
}

// An unset or empty XDG_CACHE_HOME falls back to .cache under the home folder.
std::string CacheHome() {
  const char* cache = std::getenv("XDG_CACHE_HOME");
  if (cache && *cache) return cache;
  return HomeFolder() + "/.cache";
}

// Any size other than kLarge maps to x-large.
const char* SizeFolder(ThumbnailSize size) {
  return size == ThumbnailSize::kLarge ? "large" : "x-large";
}

}  // namespace

std::optional<FileStamp> StampOf(const std::string& path) {
  struct stat info {};
  // Only regular files get a stamp; a missing path or a folder gives nullopt.
  if (stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  return FileStamp{static_cast<int64_t>(info.st_mtime), static_cast<int64_t>(info.st_size)};
}

std::string FileUri(const std::string& absolutePath) {
  static constexpr std::string_view kKept = "-._~!$&'()*+,=:@/";
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string uri = "file://";
  // Works on bytes, so a multi-byte UTF-8 character becomes one escape per byte. Letters, digits
  // and the kept marks, slash included, pass through.
  for (unsigned char c : absolutePath) {
    if (std::isalnum(c) || kKept.find(static_cast<char>(c)) != std::string_view::npos) {
      uri.push_back(static_cast<char>(c));
    } else {
      uri.push_back('%');
      uri.push_back(kHex[c >> 4]);
      uri.push_back(kHex[c & 15]);
    }
  }
  return uri;
}

std::map<std::string, std::string> ReadPngText(std::string_view png) {
  std::map<std::string, std::string> text;
  if (!png.starts_with(kPngSignature)) return text;
  size_t at = kPngSignature.size();
  // Each chunk needs 12 bytes of frame (length, type and CRC) besides its data. A declared length
  // that runs past the end stops the walk instead of reading beyond it. CRCs are never checked.
  while (png.size() - at >= 12) {
    const uint32_t length = LoadBe32(png.data() + at);
    if (length > png.size() - at - 12) break;
    const std::string_view type = png.substr(at + 4, 4);
    const std::string_view data = png.substr(at + 8, length);
    at += 12 + size_t{length};
    if (type == "IEND") break;
    const size_t nul = data.find('\0');
    // A chunk with no NUL to end a keyword is skipped.
    if (nul == std::string_view::npos) continue;
    const std::string keyword(data.substr(0, nul));
    if (type == "tEXt") {
      // emplace keeps the first value when a keyword repeats.
      text.emplace(keyword, data.substr(nul + 1));
    } else if (type == "iTXt" && data.size() > nul + 2 && data[nul + 1] == 0) {
      // Uncompressed international text: flag, method, language tag, translated keyword, text.
      size_t rest = nul + 3;
      // rest starts past the flag and method bytes, and two more NULs end the language tag and the
      // translated keyword. In the test's body the keyword's NUL is at 12, rest starts at 15, and
      // the text begins at 19.
      for (int field = 0; field < 2 && rest != std::string_view::npos; ++field) {
        rest = data.find('\0', rest);
        if (rest != std::string_view::npos) ++rest;
      }
      if (rest != std::string_view::npos) text.emplace(keyword, data.substr(rest));
    }
  }
  return text;
}

std::string AddPngText(std::string_view png, const std::map<std::string, std::string>& text) {
  // The header chunk is always first and 13 bytes long.
  constexpr size_t kAfterHeader = 8 + 12 + 13;
  // Input without the signature and a full IHDR chunk gives an empty string, not the input.
  if (!png.starts_with(kPngSignature) || png.size() < kAfterHeader || png.substr(12, 4) != "IHDR")
    return {};
  std::string out(png.substr(0, kAfterHeader));
  // Keywords are inserted in map order, directly after the header.
  for (const auto& [keyword, value] : text) out += Chunk("tEXt", keyword + '\0' + value);
  out.append(png.substr(kAfterHeader));
  return out;
}

ThumbnailCache::ThumbnailCache(std::string root, std::string software)
    : root_(std::move(root)), software_(std::move(software)) {}

ThumbnailCache ThumbnailCache::Default() { return ThumbnailCache(CacheHome() + "/thumbnails"); }

std::string ThumbnailCache::PathFor(const std::string& file, ThumbnailSize size) const {
  return root_ + "/" + SizeFolder(size) + "/" + Md5Hex(FileUri(file)) + ".png";
}

// Spaces and slashes in the software name become dashes so that it stays one folder name. Failures
// are kept per program, not per size.
std::string ThumbnailCache::FailurePathFor(const std::string& file) const {
  std::string program = software_;
  for (char& c : program)
    if (c == ' ' || c == '/') c = '-';
  return root_ + "/fail/" + program + "/" + Md5Hex(FileUri(file)) + ".png";
}

bool ThumbnailCache::Contains(const std::string& file) const {
  // Requires a slash right after root, so /c/thumbnails2/x is not counted as inside /c/thumbnails,
  // and root itself is not inside.
  return file.size() > root_.size() && file.starts_with(root_) && file[root_.size()] == '/';
}

// URI and MTime must both be present and match. Thumb::Size is checked only when present. Stored
// values are trimmed before they are compared with the stamp's decimal text.
bool ThumbnailCache::Valid(const std::map<std::string, std::string>& keys, const std::string& file,
                           const FileStamp& stamp) const {
  const auto uri = keys.find("Thumb::URI");
  const auto mtime = keys.find("Thumb::MTime");
  if (uri == keys.end() || mtime == keys.end() || uri->second != FileUri(file)) return false;
  if (std::to_string(stamp.mtime) != Trim(mtime->second)) return false;
  const auto size = keys.find("Thumb::Size");
  return size == keys.end() || std::to_string(stamp.size) == Trim(size->second);
}

std::optional<Picture> ThumbnailCache::Find(const std::string& file, const FileStamp& stamp,
                                            ThumbnailSize size) const {
  const auto bytes = ReadSmallFile(PathFor(file, size));
  if (!bytes || !Valid(ReadPngText(*bytes), file, stamp)) return std::nullopt;
  // The size's numeric value is the largest side accepted, so an oversized entry in a folder reads
  // as a miss.
  return DecodeThumbnailPng(*bytes, static_cast<int>(size));
}

Expected<void> ThumbnailCache::Store(const std::string& file, const FileStamp& stamp,
                                     ThumbnailSize size, const Picture& thumbnail) const {
  return WriteEntry(root_ + "/" + SizeFolder(size), PathFor(file, size), file, stamp, thumbnail);
}

// Applies the same key checks to the per-program failure entry, so a changed file makes an old
// failure stop counting.
bool ThumbnailCache::FailedBefore(const std::string& file, const FileStamp& stamp) const {
  const auto bytes = ReadSmallFile(FailurePathFor(file));
  return bytes && Valid(ReadPngText(*bytes), file, stamp);
}

Expected<void> ThumbnailCache::RecordFailure(const std::string& file,
                                             const FileStamp& stamp) const {
  // A failure entry is a 1 by 1 picture; only its text keys matter to FailedBefore.
  auto empty = MakePicture(1, 1);
  if (!empty) return empty.error();
  const std::string target = FailurePathFor(file);
  // The folder is the target's parent, root/fail/ followed by the program's folder name.
  return WriteEntry(target.substr(0, target.rfind('/')), target, file, stamp, *empty);
}

Expected<void> ThumbnailCache::WriteEntry(const std::string& folder, const std::string& target,
                                          const std::string& file, const FileStamp& stamp,
                                          const Picture& picture) const {
  // errno is the value the failing mkdir left.
  if (!MakePrivateFolders(root_, folder)) return Error{errno, "cannot make " + folder};
  auto png = EncodePng(picture);
  if (!png) return png.error();
  const std::string bytes = AddPngText(*png, {{"Thumb::URI", FileUri(file)},
                                              {"Thumb::MTime", std::to_string(stamp.mtime)},
                                              {"Thumb::Size", std::to_string(stamp.size)},
                                              {"Software", software_}});
  // The temporary is replaced by rename, so a link planted under the name is replaced, never
  // written through.
  auto out = AtomicFile::Create(target);
  if (!out) return out.error();
  // The temporary is closed to others before any bytes go in.
  if (fchmod(out->descriptor(), 0600) != 0) return Error{errno, "cannot protect " + target};
  if (auto ok = out->Write(bytes); !ok) return ok;
  // A lost thumbnail is made again; waiting for the disk on each one is not worth it.
  if (auto ok = out->Commit(false); !ok) return ok;
  // Replacing keeps the replaced file's mode, and another program may have left that open;
  // the folder is ours and closed, so nobody else saw the file in between.
  chmod(target.c_str(), 0600);
  return {};
}

}  // namespace mv::config
