/*
 * Turns a build request into a package file. ValidateInputs checks the request and picks the kind
 * from the content list. GatherFiles opens every content file and checks its stored name, and for
 * a plug-in its exported entries. ReadPreview loads and checks the picture. Only once every
 * refusal has been passed does BuildPackage lay out the header, the leading items and one record
 * per file. The leading items are built in memory, with a directory of offsets computed from the
 * same sizes they are written with; each record is streamed from its open content file into a
 * temporary that is committed over the output at the end.
 */
#include "package/builder.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <ctime>
#include <optional>
#include <random>

#include "package/crypto.h"
#include "package/elf_exports.h"
#include "package/file_stream.h"
#include "package/keys.h"
#include "package/names.h"
#include "package/preview.h"
#include "platform/base/atomic_file.h"
#include "platform/base/paths.h"
#include "platform/base/text.h"
#include "platform/base/ticks.h"

namespace mv::nuvra {
namespace {

constexpr char kNotice[] =
    "; This file is a Nuvra package made for Halvorne Muravel.\r\n"
    "; Its contents may be played only by Halvorne Muravel; do not unpack or reuse them.\r\n";

// Preview pictures larger than this are not previews.
constexpr size_t kMaxPreviewBytes = 64u << 20;

// Refusals carry kRefused instead of an errno value, so a caller can tell a message to show from
// an I/O failure.
Error Refuse(std::string message) { return Error{kRefused, std::move(message)}; }

struct KindRule {
  const char* substring;
  Kind kind;
  uint32_t requiredVersion;
};

struct KindChoice {
  Kind kind;
  uint32_t requiredVersion;
};

// Splits on '|' and keeps empty parts between bars but not one after a trailing bar: "a||b" gives
// "a", "", "b", and "a|" gives only "a". An empty list gives one empty path, so callers always get
// at least one entry.
std::vector<std::string> SplitList(const std::string& list) {
  std::vector<std::string> paths;
  size_t start = 0;
  while (start < list.size()) {
    size_t bar = list.find('|', start);
    if (bar == std::string::npos) bar = list.size();
    paths.push_back(list.substr(start, bar - start));
    start = bar + 1;
  }
  if (paths.empty()) paths.emplace_back();
  return paths;
}

// The kind comes from the first of these found anywhere in the list, as authoring tools have
// always relied on. A library built here ends in ".so", which counts as ".dll" does; it is
// matched at the end of a path only, since ".so" turns up inside many ordinary names.
std::optional<KindChoice> DetectKind(const std::string& list) {
  // Table order decides between matches: "clip.avi|lib.dll" meets ".dll" first and is a plug-in.
  // The number is the required version that MakeHeader starts from.
  static constexpr KindRule kRules[] = {
      {".dll", Kind::kPlugin, 101},
      {".hybrid", Kind::kHybrid, 300},
      {".nuvratriggers", Kind::kTriggers, 101},
      {".xml", Kind::kTriggers, 101},
      {".mpeg", Kind::kVideo, 101},
      {".mpg", Kind::kVideo, 101},
      {".wmv", Kind::kVideo, 101},
      {".avi", Kind::kVideo, 101},
      {".url", Kind::kWebShortcut, 101},
  };
  std::string lower = AsciiLower(list);
  bool sharedObject = false;
  for (const std::string& path : SplitList(lower)) {
    // "lib/plugin.so" sets the flag, but "my.so.notes.avi" does not; once set, the flag satisfies
    // the first rule, the plug-in one, whatever else the list contains.
    if (EndsWithNoCase(path, ".so")) sharedObject = true;
  }
  for (const KindRule& rule : kRules) {
    if (lower.find(rule.substring) != std::string::npos ||
        (rule.kind == Kind::kPlugin && sharedObject)) {
      return KindChoice{rule.kind, rule.requiredVersion};
    }
  }
  return std::nullopt;
}

bool Readable(const std::string& path) {
  // Opening and closing at once tells only whether the file can be opened for reading at this
  // moment; nothing is kept open.
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  close(fd);
  return true;
}

bool IsFile(const std::string& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// Compares device and inode, so a hard link or another spelling of the same file counts as the
// same; a path that does not exist yet never matches.
bool SameFile(const std::string& a, const std::string& b) {
  struct stat x {
  }, y{};
  return stat(a.c_str(), &x) == 0 && stat(b.c_str(), &y) == 0 && x.st_dev == y.st_dev &&
         x.st_ino == y.st_ino;
}

// The checks that need no file contents, in the order the refusals are shown.
Expected<KindChoice> ValidateInputs(const BuildRequest& r) {
  // Only a single path is checked here; every path of a '|' list is checked for existence and for
  // opening in GatherMany.
  bool single = r.contentList.find('|') == std::string::npos;
  if (single && !IsFile(r.contentList)) {
    return Refuse("Video file does not exist! Please choose a valid video file.");
  }
  if (single && !Readable(r.contentList)) {
    return Refuse(
        "The video file is currently in use ; please make sure another application isn't using "
        "it and try again.");
  }
  std::string lower = AsciiLower(r.contentList);
  // The search runs over the whole lowered list, so "setup.exe.avi", or a folder named "x.scr"
  // anywhere in a path, is refused.
  if (lower.find(".exe") != std::string::npos || lower.find(".scr") != std::string::npos) {
    return Refuse("EXE's and SCR's cannot be packed up into nuvra files.");
  }
  if (!IsFile(r.preview)) {
    return Refuse("Preview image file does not exist! Please choose a valid image file.");
  }
  if (!Readable(r.preview)) {
    return Refuse(
        "The preview image file is currently in use ; please make sure another application "
        "isn't using it and try again.");
  }
  if (r.output.empty()) return Refuse("Please specify an output path.");
  if (DirectoryExists(r.output)) {
    return Refuse("The output path is a folder. Please specify a file name for your Nuvra.");
  }
  if (r.name.empty()) return Refuse("Please specify a name for your Nuvra.");
  // The +1 leaves room for a terminating unit: a name of 98 units passes and one of 99 is refused.
  // The same rule allows at most 598 units of description, 98 of author name and 198 of author
  // link.
  if (r.name.size() + 1 >= 100) {
    return Refuse(
        "The Nuvra's name cannot be over 100 characters. Please specify a valid name for your "
        "Nuvra.");
  }
  if (r.description.empty()) return Refuse("Please specify a description for your Nuvra.");
  if (r.description.size() + 1 >= 600) {
    return Refuse(
        "The Nuvra's description cannot be over 600 characters. Please specify a vaoid "
        "description for your Nuvra.");
  }
  // The author name and link may be empty; only their length is limited.
  if (r.authorName.size() + 1 >= 100) {
    return Refuse(
        "The Nuvra's author name cannot be over 100 characters. Please specify a vaoid author "
        "name for your Nuvra.");
  }
  if (r.authorLink.size() + 1 >= 200) {
    return Refuse(
        "The Nuvra's author link url cannot be over 199 characters. Please specify a valid "
        "author link url for your Nuvra.");
  }
  auto kind = DetectKind(r.contentList);
  if (!kind) {
    return Refuse(
        "The content file's type cannot be packaged into a Nuvra file. Please choose a video, "
        "a plug-in library, a hybrid background, a triggers file or a web shortcut.");
  }
  return *kind;
}

// The stream stays open from gathering until the record is written, so the bytes packaged come
// from the same open file whose size was measured.
struct ContentFile {
  std::string path;
  std::string folder;  // relative folder as stored: "\" or "images\"
  std::string name;
  uint64_t size = 0;
  StreamRef stream;
};

// Keeps the trailing slash: "/a/b/c.dll" gives "/a/b/", and a bare name gives "", which GatherMany
// never takes as the root.
std::string FolderOf(const std::string& path) {
  size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string StoredFolder(const std::string& folder, const std::string& root) {
  // Requires folder to begin with root, which GatherMany checks first. Example: folder
  // "/a/img/sub/" under root "/a/" leaves "img/sub" and is stored as "img\sub\"; the root itself
  // gives "\".
  std::string rest = folder.substr(root.size());
  while (!rest.empty() && rest.front() == '/') rest.erase(0, 1);
  while (!rest.empty() && rest.back() == '/') rest.pop_back();
  for (char& c : rest) {
    if (c == '/') c = '\\';
  }
  return rest.empty() ? "\\" : rest + "\\";
}

Expected<std::vector<ContentFile>> GatherMany(const BuildRequest& r, Kind kind) {
  std::vector<std::string> paths = SplitList(r.contentList);
  std::string root;
  // The root is the shortest non-empty folder in the list: for "/a/x.dll|/a/img/y.png" it is
  // "/a/".
  for (const std::string& path : paths) {
    std::string folder = FolderOf(path);
    if (!folder.empty() && (root.empty() || folder.size() < root.size())) root = folder;
  }
  bool keepTree = kind == Kind::kPlugin || kind == Kind::kHybrid;
  if (keepTree) {
    for (const std::string& path : paths) {
      std::string folder = FolderOf(path);
      // For plug-ins and hybrids, every folder must begin with the root, compared without case. A
      // bare name has an empty folder, which is shorter than any non-empty root, so it is refused.
      // Other kinds store every file flat under "\".
      if (folder.size() < root.size() || !EqualNoCase(folder.substr(0, root.size()), root)) {
        return Refuse(
            "When packaging multiple files, all the files must be in the same tree of folders, "
            "and there must be at least one file in the folder that is common to all of the "
            "subfolders. Please rearrange your files and try again.");
      }
    }
  }
  // Every path is checked for existence before any is opened, so a missing file is reported ahead
  // of one that cannot be opened.
  for (const std::string& path : paths) {
    if (!IsFile(path)) {
      return Refuse(
          "One or more of the files you've specified to package does not exist! Please try "
          "again.");
    }
  }
  std::vector<ContentFile> files;
  for (const std::string& path : paths) {
    auto stream = FileStream::OpenRead(path);
    if (!stream) {
      return Refuse(
          "One or more of the files you've specified to package can not be opened for reading! "
          "Please try again.");
    }
    ContentFile file;
    file.stream = StreamRef::Adopt(*stream);
    // A size that cannot be read counts as 0 and is refused below as an empty file.
    file.size = file.stream->Size().value_or(0);
    file.path = path;
    file.name = std::string(BaseName(path));
    file.folder = keepTree ? StoredFolder(FolderOf(path), root) : "\\";
    files.push_back(std::move(file));
  }
  for (const ContentFile& file : files) {
    if (file.size == 0) {
      return Refuse(
          "One or more of the files you've specified to package are empty! Empty files cannot "
          "be packaged with Nuvra files. Please fix this problem and try again.");
    }
  }
  return files;
}

// Refuses names that extraction would refuse, so every package built here can be extracted.
Expected<void> CheckStoredNames(const std::vector<ContentFile>& files) {
  std::vector<std::string> paths;
  for (const ContentFile& file : files) {
    // Names are checked in the UTF-16 form the package stores. CheckDistinctContentPaths catches
    // two files landing on one path, as two "a.png" files from different folders would under a
    // flat kind.
    auto path = ContentPath(Utf8ToUtf16(file.folder), Utf8ToUtf16(file.name));
    if (!path) {
      return Refuse(
          "The name of one of the files you've specified cannot be stored in a Nuvra file (" +
          PrintableText(file.path) + ": " + path.error().message +
          "). Please rename it and try again.");
    }
    paths.push_back(std::move(*path));
  }
  std::vector<std::string_view> views(paths.begin(), paths.end());
  if (auto distinct = CheckDistinctContentPaths(views); !distinct) {
    return Refuse(
        "The files you've specified cannot be packaged together: " + distinct.error().message +
        " in the Nuvra file. Please rename one of them and try again.");
  }
  return {};
}

Expected<void> CheckPlugin(const std::string& path) {
  auto symbols = ElfExportedSymbols(path);
  if (!symbols) {
    return Refuse("Unable to load the 64-bit dll you have specified.\n\n(" + path +
                  ")\n\nPlease ensure it is a valid dll and try again.");
  }
  // Only the first listed file is examined, and it must export every name in PluginEntryNames.
  for (const std::string& entry : PluginEntryNames()) {
    if (std::find(symbols->begin(), symbols->end(), entry) == symbols->end()) {
      return Refuse(
          "The dll you have specified does not appear to be a valid Muravel dynamic content "
          "dll.\n\n(" +
          path + ")\n\nPlease ensure it is a valid Muravel dynamic content dll and try again.");
    }
  }
  return {};
}

// A single file passes the same tests as a list: left out or empty, it would make a package
// that no extraction accepts.
Expected<std::vector<ContentFile>> GatherFiles(const BuildRequest& r, Kind kind) {
  auto files = GatherMany(r, kind);
  if (!files) return files;
  if (auto names = CheckStoredNames(*files); !names) return names.error();
  if (kind == Kind::kPlugin) {
    if (auto plugin = CheckPlugin(files->front().path); !plugin) return plugin.error();
  }
  return files;
}

// ---- Writing ----

void PutU32(std::string& out, uint32_t value) {
  // Appends exactly four bytes in StoreU32's byte order. PutBlock uses this as a length prefix, so
  // each block takes its size plus 4.
  uint8_t bytes[4];
  StoreU32(bytes, value);
  out.append(reinterpret_cast<const char*>(bytes), 4);
}

void PutBlock(std::string& out, std::string_view data) {
  PutU32(out, uint32_t(data.size()));
  out.append(data);
}

std::string Utf16Block(std::u16string_view text) {
  std::string out;
  for (char16_t unit : text) {
    // Each unit is written low byte first and the text ends in two zero bytes: u"A" becomes 41 00
    // 00 00, and an empty text becomes two zero bytes.
    out.push_back(char(unit & 0xFF));
    out.push_back(char(unit >> 8));
  }
  out.append(2, '\0');
  return out;
}

std::string NoticeBlock() {
  // The 256 leading bytes come from a generator seeded with the tick count, each in 0..254, so the
  // block differs from build to build; the notice text and one zero byte follow.
  std::minstd_rand random(TickCount());
  std::string out(256, '\0');
  for (char& c : out) c = char(random() % 255);
  out += kNotice;
  out.push_back('\0');
  return out;
}

void StampIdentityAndTime(HeaderBlock& h) {
  uint8_t guid[16];
  // When getrandom fails or returns fewer bytes, the bytes come from std::random_device instead,
  // so the identity is always filled.
  if (getrandom(guid, sizeof guid, 0) != ssize_t(sizeof guid)) {
    std::random_device device;
    for (uint8_t& b : guid) b = uint8_t(device());
  }
  guid[7] = uint8_t((guid[7] & 0x0F) | 0x40);  // version 4 (Data3's high byte)
  // Sets the top two bits of byte 8 to binary 10, the standard variant bits of such an identity,
  // next to the version set in byte 7.
  guid[8] = uint8_t((guid[8] & 0x3F) | 0x80);
  std::memcpy(h.bytes.data() + header::kIdentity, guid, 16);

  auto now = std::chrono::system_clock::now();
  std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()) % 1000;
  // Eight 16-bit UTC fields: year, month, weekday, day, hour, minute, second and milliseconds.
  // tm_year counts from 1900 and tm_mon from 0, hence the additions. The milliseconds are taken
  // from the same instant, modulo 1000.
  const uint16_t fields[8] = {uint16_t(utc.tm_year + 1900), uint16_t(utc.tm_mon + 1),
                              uint16_t(utc.tm_wday),        uint16_t(utc.tm_mday),
                              uint16_t(utc.tm_hour),        uint16_t(utc.tm_min),
                              uint16_t(utc.tm_sec),         uint16_t(ms.count())};
  for (size_t i = 0; i < 8; ++i) h.setU16(header::kBuildTime + 2 * i, fields[i]);
}

HeaderBlock MakeHeader(const BuildRequest& r, KindChoice choice) {
  HeaderBlock h;
  uint32_t required = choice.requiredVersion;
  // The required version starts from the kind's value, rises to at least 101 for a '|' list, and
  // then to minimumVersion when that is positive and larger. Example: a video (101) with
  // minimumVersion 250 requires 250, while a hybrid (300) with 200 stays at 300.
  if (r.contentList.find('|') != std::string::npos) required = std::max<uint32_t>(required, 101);
  if (r.minimumVersion > 0 && uint32_t(r.minimumVersion) > required) {
    required = uint32_t(r.minimumVersion);
  }
  h.setU32(header::kPackagerVersion, kPackagerVersion);
  h.setU32(header::kRequiredVersion, required);
  h.setU16(header::kMode, uint16_t(choice.kind));
  // The header must be complete here, because LeadingItems computes its check value over these
  // bytes.
  StampIdentityAndTime(h);
  h.setText(header::kDescription, header::kDescriptionUnits, r.description);
  h.setText(header::kName, header::kNameUnits, r.name);
  h.setText(header::kAuthorName, header::kAuthorNameUnits, r.authorName);
  h.setText(header::kAuthorLink, header::kAuthorLinkUnits, r.authorLink);
  return h;
}

// Everything before the first file record: magic to data marker.
std::string LeadingItems(const HeaderBlock& h, const std::string& preview, const BuildRequest& r,
                         const std::vector<ContentFile>& files) {
  std::string notice = NoticeBlock();
  std::string copyright = Utf16Block(r.copyright);
  std::string permissions = Utf16Block(r.permissions);
  std::string names;
  for (const ContentFile& file : files) {
    PutBlock(names, Utf16Block(Utf8ToUtf16(file.folder)));
    PutBlock(names, Utf16Block(Utf8ToUtf16(file.name)));
  }
  std::string table(kFileTableLength, '\0');
  auto* t = reinterpret_cast<uint8_t*>(table.data());
  StoreU32(t, 1);
  StoreU32(t + 4, uint32_t(files.size()));
  StoreU16(t + 10, kStoredEncrypted);
  t[14] = 1;

  // Each entry is the one before it plus the previous item's bytes and its 4-byte prefix: e[3] =
  // e[2] + 1 + 4 steps over a one-byte zero block. e[1] adds 8 for the header's prefix and the
  // four-byte count written before the preview. These sums must follow the order in which the
  // items are appended below.
  uint32_t e[kDirectoryEntries];
  e[0] = 16 + 12 + uint32_t(notice.size()) + kCheckBlockLength + kDirectoryLength;
  e[1] = e[0] + kHeaderLength + 8;
  e[2] = e[1] + uint32_t(preview.size()) + 4;
  e[3] = e[2] + 1 + 4;
  e[4] = e[3] + 1 + 4;
  e[5] = e[4] + uint32_t(copyright.size()) + 4;
  e[6] = e[5] + uint32_t(permissions.size()) + 4;
  e[7] = e[6] + kFileTableLength + 4;
  e[8] = e[7] + uint32_t(names.size()) + 4;

  std::string check(kCheckBlockLength, '\0');
  auto* c = reinterpret_cast<uint8_t*>(check.data());
  StoreU16(c, 1);
  // The check value covers the finished header bytes, so any change to the header after this point
  // would make it disagree.
  StoreU32(c + 4, HeaderCheckValue(h.bytes.data(), kHeaderLength));
  std::string directory;
  for (uint32_t entry : e) PutU32(directory, entry);

  std::string out;
  PutBlock(out, std::string_view(kMagic, sizeof kMagic));
  PutBlock(out, notice);
  PutBlock(out, check);
  PutBlock(out, directory);
  PutBlock(out, std::string_view(reinterpret_cast<const char*>(h.bytes.data()), kHeaderLength));
  PutU32(out, uint32_t(4 + preview.size() + 5 + 5 + 4 + copyright.size() + 4 + permissions.size()));
  PutBlock(out, preview);
  PutBlock(out, std::string(1, '\0'));
  PutBlock(out, std::string(1, '\0'));
  PutBlock(out, copyright);
  PutBlock(out, permissions);
  PutBlock(out, table);
  PutBlock(out, names);
  // Ends the leading items; the file records follow directly after it.
  PutU32(out, kDataMarker);
  return out;
}

Expected<void> WriteRecord(ContentFile& file, FileStream& out, const KeyPair& keys) {
  // Only the first min(size, kStoredPartLimit) bytes are encrypted; the rest of the file is copied
  // unchanged after them.
  uint64_t head = std::min<uint64_t>(file.size, kStoredPartLimit);
  std::string plain(head, '\0');
  // Reading starts from offset 0, whatever position the stream was left at.
  if (auto at = file.stream->Seek(0, FileStream::Origin::kStart); !at) return at.error();
  auto got = file.stream->Read(plain.data(), plain.size());
  if (!got) return got.error();
  if (*got != head) return Error{EIO, file.path + " became shorter while being packaged"};
  std::string stored = EncryptStoredPart(plain, keys);
  uint64_t rest = file.size - head;
  // The record's lengths are 32-bit fields: the value 4, the stored part's length, and the stored
  // part plus the plain rest. A total above UINT32_MAX is refused with EFBIG rather than written
  // truncated.
  if (stored.size() + rest > UINT32_MAX) return Error{EFBIG, file.path + " is too large"};
  std::string record;
  PutU32(record, 4);
  PutU32(record, uint32_t(stored.size()));
  PutU32(record, uint32_t(stored.size() + rest));
  record += stored;
  if (auto wrote = out.Write(record.data(), record.size()); !wrote) return wrote.error();
  if (rest == 0) return {};
  auto copied = file.stream->CopyTo(out, rest);
  if (!copied) return copied.error();
  // A file that shrank after its size was measured yields EIO rather than a record shorter than
  // its own length field.
  if (copied->written != rest)
    return Error{EIO, file.path + " became shorter while being packaged"};
  return {};
}

// The preview's bytes, refused (before anything is decoded when it is too large) unless they are
// a picture within the previews' cap.
Expected<std::string> ReadPreview(const std::string& path) {
  // The read is capped at kMaxPreviewBytes (64 << 20 = 67,108,864 bytes), so an oversized file
  // fails before CheckPreview decodes anything. A failed read, or any failed check other than
  // kPictureTooLarge, ends in the same general refusal.
  auto bytes = ReadWholeFile(path, kMaxPreviewBytes);
  auto checked = bytes ? CheckPreview(*bytes) : Expected<void>(bytes.error());
  if (checked) return std::move(*bytes);
  if (checked.error().code == kPictureTooLarge) {
    return Refuse("The preview image is too large (" + checked.error().message +
                  "). Please choose an image of at most " + std::to_string(kMaxPreviewSide) +
                  " x " + std::to_string(kMaxPreviewSide) + " pixels.");
  }
  return Refuse(
      "The preview image file could not be read as a picture. Please choose a valid image "
      "file.");
}

// A stream of the library's own over the output's temporary, which stays the AtomicFile's.
Expected<StreamRef> StreamOver(const AtomicFile& file) {
  // The close-on-exec duplicate belongs to the stream, so closing the stream leaves the
  // AtomicFile's own descriptor open for Commit.
  int fd = fcntl(file.descriptor(), F_DUPFD_CLOEXEC, 0);
  if (fd < 0) return ErrnoError("cannot write " + file.path());
  return StreamRef::Adopt(FileStream::Adopt(fd));
}

}  // namespace

const std::vector<std::string>& PluginEntryNames() {
  // Allocated once and never freed, so the list stays valid even during static destruction.
  static const auto* names =
      new std::vector<std::string>{"QueryDefaultSettings",  "FreePlugin",  "SetupPlugin",
                                   "NotificationProcedure", "UpdateScene", "RenderSceneOnScreen"};
  return *names;
}

Expected<void> BuildPackage(const BuildRequest& r, const Progress& progress) {
  auto kind = ValidateInputs(r);
  if (!kind) return kind.error();
  auto files = GatherFiles(r, kind->kind);
  if (!files) return files.error();
  for (const ContentFile& file : *files) {
    // Files are compared by device and inode, so a different spelling or a hard link of a content
    // file used as the output is refused too.
    if (SameFile(file.path, r.output)) {
      return Refuse(
          "The output file cannot be one of the files being packaged. Please choose "
          "another output path.");
    }
  }
  if (SameFile(r.preview, r.output)) {
    return Refuse(
        "The output file cannot be the preview picture. Please choose another output "
        "path.");
  }
  auto preview = ReadPreview(r.preview);
  if (!preview) return preview.error();

  HeaderBlock header = MakeHeader(r, *kind);
  std::string leading = LeadingItems(header, *preview, r, *files);
  uint64_t total = leading.size();
  // Each record is counted as 12 bytes of fields plus the file's size plus 32, and done advances
  // by the same figure after each record. These are the figures passed to progress, not bytes
  // measured from the output.
  for (const ContentFile& file : *files) total += 12 + file.size + 32;

  // Written under no name until complete: a failed or killed build leaves the previous output
  // as it was and no temporary beside it.
  auto temporary = AtomicFile::Create(r.output);
  if (!temporary) return temporary.error();
  auto stream = StreamOver(*temporary);
  if (!stream) return stream.error();
  StreamRef out = std::move(*stream);
  if (auto wrote = out->Write(leading.data(), leading.size()); !wrote) return wrote.error();
  uint64_t done = leading.size();
  const KeyPair& keys = PackageKeys();
  for (ContentFile& file : *files) {
    // Progress is reported before each record, and once more as total, total after the commit; no
    // call is made when progress is empty.
    if (progress) progress(done, total);
    if (auto wrote = WriteRecord(file, *out, keys); !wrote) return wrote.error();
    done += 12 + file.size + 32;
  }
  // No fsync: it would double the time of a large build, and linking the file in only when it is
  // complete already keeps readers from ever seeing half a package.
  if (auto closed = out->Close(); !closed) return closed.error();
  // The commit runs only after the stream's duplicate has closed without error, so a failed close
  // leaves the output as it was.
  if (auto committed = temporary->Commit(false); !committed) return committed.error();
  if (progress) progress(total, total);
  return {};
}

}  // namespace mv::nuvra
