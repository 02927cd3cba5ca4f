// nuvra: inspect, extract, build and preview packages from the command line.

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "package/builder.h"
#include "package/change_wall.h"
#include "package/extract.h"
#include "package/names.h"
#include "package/nuvra_control.h"
#include "package/preview.h"
#include "package/reader.h"
#include "platform/base/paths.h"
#include "platform/base/text.h"
#include "platform/media/picture.h"

namespace {

using namespace mv;
using namespace mv::nuvra;

constexpr char kUsage[] =
    "usage: nuvra info FILE\n"
    "       nuvra extract FILE\n"
    "       nuvra build -o OUT.nuvra --name NAME --preview PICTURE [--description D]\n"
    "                   [--author A] [--link L] [--copyright C] [--permissions P] FILE...\n"
    "       nuvra preview FILE OUT.png\n"
    "       nuvra apply [--style 0..4] FILE\n"
    "       nuvra apply --current --style 0..4\n"
    "       nuvra apply --off\n"
    "\n"
    "info     shows a package's texts, kind, versions and content files\n"
    "extract  unpacks a package into the cache and prints each extracted file's path\n"
    "build    packs content files into a package (the first file is the main one)\n"
    "preview  writes a package's preview picture as PNG\n"
    "apply    makes FILE the desktop background: a picture (.bmp .png .tga .tif .jpg .jpeg)\n"
    "         the wallpaper, a video (.mpg .mpeg .wmv .avi) or a package (.nuvra) the moving\n"
    "         background; --style 0 centre, 1 tile, 2 stretch, 3 fit, 4 fill (default: keep\n"
    "         the current style); --current changes only the style of what is shown; --off\n"
    "         turns the background off and clears the wallpaper. Prints what changed, or\n"
    "         \"nothing changed\"\n";

// Turns a runtime failure into exit status 1, which sets it apart from usage errors (status 2).
// Line breaks become spaces and runs of spaces shrink to one, so a message prints as a single
// line: "bad\n  header" becomes "bad header". The text then goes through PrintableText before it
// is printed.
int Fail(const std::string& reason) {
  std::string line;
  for (char c : reason) line.push_back(c == '\n' ? ' ' : c);
  while (line.find("  ") != std::string::npos) line.replace(line.find("  "), 2, " ");
  std::fprintf(stderr, "nuvra: %s\n", PrintableText(line).c_str());
  return 1;
}

// Prints the reason followed by the full usage text and returns 2, the status that main and the
// argument parsers use for a malformed command line.
int UsageError(const std::string& reason) {
  std::fprintf(stderr, "nuvra: %s\n%s", reason.c_str(), kUsage);
  return 2;
}

// A progress line on the terminal, only when stderr is one.
class ProgressLine {
 public:
  // Only a terminal on stderr gets the line, so redirected output stays free of carriage-return
  // redraws. last_ stays -1 until the first percentage is drawn.
  explicit ProgressLine(const char* what) : what_(what), shown_(isatty(STDERR_FILENO) == 1) {}
  ~ProgressLine() {
    // Blanks 40 columns and returns the cursor to the start, but only if something was drawn, so
    // the program's own output that follows starts on a clean line.
    if (shown_ && last_ >= 0) std::fprintf(stderr, "\r%*s\r", 40, "");
  }
  // When stderr is not a terminal, this returns an empty Progress, so the library gets no
  // callback. The lambda captures this, so the ProgressLine must outlive the call it is passed to,
  // as it does in Extract and Build.
  Progress callback() {
    if (!shown_) return {};
    return [this](uint64_t done, uint64_t total) {
      // A total of zero counts as 100%. The line is redrawn only when the whole percentage
      // changes: 512 of 1024 gives 50, and the later calls that still give 50 print nothing.
      int percent = total ? int(done * 100 / total) : 100;
      if (percent == last_) return;
      last_ = percent;
      std::fprintf(stderr, "\r%s %3d%%", what_, percent);
      std::fflush(stderr);
    };
  }

 private:
  const char* what_;
  bool shown_;
  int last_ = -1;
};

// Maps the header's mode number to a label. Mode 3 and any other unlisted value print as
// "unknown".
const char* KindName(int16_t mode) {
  switch (mode) {
    case 0:
      return "web shortcut";
    case 1:
      return "video";
    case 2:
      return "triggers";
    case 4:
      return "plug-in library";
    case 5:
      return "hybrid background";
    default:
      return "unknown";
  }
}

// Discards the library's messages, so that during extraction stdout carries only the extracted
// paths.
int QuietSink(const char*, const char*, int, void*) { return 0; }

// A folder is refused with EISDIR before the reader opens it. The header is read here once, so a
// damaged package fails with the path in front of the message. Info later dereferences ReadHeader
// without a check, relying on this success.
Expected<std::unique_ptr<PackageReader>> OpenPackage(const std::string& path) {
  if (DirectoryExists(path)) return Error{EISDIR, path + " is a folder, not a package"};
  auto reader = PackageReader::Open(path);
  if (!reader) return reader.error();
  if (auto header = (*reader)->ReadHeader(); !header) {
    // Keeps the library's error code and puts the package path in front of its message.
    return Error{header.error().code, path + ": " + header.error().message};
  }
  return reader;
}

int Info(const std::string& path) {
  auto opened = OpenPackage(path);
  if (!opened) return Fail(opened.error().message);
  PackageReader& reader = **opened;
  const HeaderBlock& h = **reader.ReadHeader();
  if (auto texts = reader.ReadTexts(); !texts) return Fail(path + ": " + texts.error().message);
  // Texts come from the package: shown, never obeyed by the terminal.
  auto line = [](const char* label, const std::string& text) {
    std::printf("%-18s%s\n", label, PrintableText(text).c_str());
  };
  line("Name:", Utf16ToUtf8(h.name()));
  line("Description:", Utf16ToUtf8(h.description()));
  line("Author:", Utf16ToUtf8(h.authorName()));
  line("Link:", Utf16ToUtf8(h.authorLink()));
  line("Copyright:", reader.copyright() ? Utf16ToUtf8(*reader.copyright()) : "(none)");
  line("Permissions:", reader.permissions() ? Utf16ToUtf8(*reader.permissions()) : "(none)");
  // Prints both the number and its label, for example mode 1 as "1 (video)".
  line("Kind:", std::to_string(h.mode()) + " (" + KindName(h.mode()) + ")");
  line("Packager version:", std::to_string(h.packagerVersion()));
  line("Required version:", std::to_string(h.requiredVersion()));
  line("Identity:", IdentityText(h.identity()));
  line("Header check:", reader.HeaderCheckMatches() ? "ok" : "FAILED");
  if (reader.preview()) {
    // A preview that does not probe as a picture is still reported, with its byte size and "not a
    // picture".
    auto info = ProbePicture(*reader.preview());
    line("Preview:",
         std::to_string(reader.preview()->size()) + " bytes" +
             (info ? std::string(", ") + PictureFormatName(info->format) + " " +
                         std::to_string(info->width) + "x" + std::to_string(info->height)
                   : ", not a picture"));
  } else {
    line("Preview:", "(none)");
  }
  auto entries = reader.ReadFileTable();
  if (!entries) return Fail(path + ": " + entries.error().message);
  auto records = reader.ReadRecords();
  std::printf("Content files:\n");
  for (size_t i = 0; i < (*entries)->size(); ++i) {
    const ContentEntry& entry = (**entries)[i];
    // A size is the length of the decrypted part plus the record's restLength, for example 1000 +
    // 24 prints as 1024. It shows "?" when the records could not be read or that part would not
    // decrypt.
    std::string size = "?";
    if (records) {
      auto plain = reader.DecryptPart(i);
      if (plain) size = std::to_string(plain->size() + (**records)[i].restLength());
    }
    std::printf("  %s  (%s bytes)\n", PrintableText(entry.path).c_str(), size.c_str());
  }
  // A records failure is reported only after the file list has been printed, so the names still
  // show and the exit status is 1.
  if (!records) return Fail(path + ": " + records.error().message);
  return 0;
}

// Existence and the folder case are checked here so that the messages name the path plainly. The
// message sink is silenced before the progress line starts.
int Extract(const std::string& path) {
  if (!FileExists(path)) return Fail(path + ": no such file");
  if (DirectoryExists(path)) return Fail(path + " is a folder, not a package");
  NuvraSetMessageSink(&QuietSink, nullptr);
  ProgressLine progress("extracting");
  auto extracted = ExtractPackage(path, progress.callback());
  if (!extracted) return Fail(path + ": " + extracted.error().message);
  for (const std::string& file : extracted->files) std::printf("%s\n", file.c_str());
  return 0;
}

// A path that begins with '/' is returned as it is. If getcwd fails, including when the working
// folder is longer than 4096 bytes, the path comes back still relative.
std::string Absolute(const std::string& path) {
  if (!path.empty() && path.front() == '/') return path;
  char cwd[4096];
  if (!getcwd(cwd, sizeof cwd)) return path;
  return JoinPath(cwd, path);
}

// Options may come in any order among the files, and a repeated option keeps its last value.
int Build(int argc, char** argv) {
  BuildRequest request;
  std::optional<std::u16string> description;
  std::vector<std::string> files;
  for (int i = 2; i < argc; ++i) {
    std::string arg = argv[i];
    // Takes the next argument as the value and advances i past it, so the loop does not read that
    // value as a file name.
    auto value = [&](std::string* out) {
      if (i + 1 >= argc) return false;
      *out = argv[++i];
      return true;
    };
    std::string text;
    if (arg == "-o" || arg == "--output") {
      if (!value(&request.output)) return UsageError(arg + " needs a value");
    } else if (arg == "--preview") {
      if (!value(&request.preview)) return UsageError(arg + " needs a value");
    } else if (arg == "--name" || arg == "--description" || arg == "--author" || arg == "--link" ||
               arg == "--copyright" || arg == "--permissions") {
      if (!value(&text)) return UsageError(arg + " needs a value");
      std::u16string utf16 = Utf8ToUtf16(text);
      if (arg == "--name") request.name = utf16;
      if (arg == "--description") description = utf16;
      if (arg == "--author") request.authorName = utf16;
      if (arg == "--link") request.authorLink = utf16;
      if (arg == "--copyright") request.copyright = utf16;
      if (arg == "--permissions") request.permissions = utf16;
    } else if (arg.size() > 1 && arg[0] == '-') {
      return UsageError("unknown option " + arg);
    } else {
      files.push_back(arg);
    }
  }
  if (request.output.empty()) return UsageError("build needs -o OUT.nuvra");
  if (request.name.empty()) return UsageError("build needs --name NAME");
  if (request.preview.empty()) return UsageError("build needs --preview PICTURE");
  if (files.empty()) return UsageError("build needs at least one content file");
  // The description is kept in an optional so that an explicit --description "" stays empty, while
  // a missing one takes the name.
  request.description = description.value_or(request.name);
  for (const std::string& file : files) {
    if (file.find('|') != std::string::npos)
      return Fail(file + ": file names with '|' cannot be packaged");
    // Files are joined with '|' in the order given, the first being the main one. From the folder
    // /w, "a.mp4 b.png" becomes "/w/a.mp4|/w/b.png", which is why a name containing '|' is refused
    // above.
    if (!request.contentList.empty()) request.contentList += '|';
    request.contentList += Absolute(file);
  }
  // The preview is only checked for existence here. Whether it is a usable picture is left to
  // BuildPackage.
  if (!FileExists(request.preview)) return Fail(request.preview + ": no such preview picture");
  request.preview = Absolute(request.preview);
  request.output = Absolute(request.output);
  ProgressLine progress("building");
  auto built = BuildPackage(request, progress.callback());
  if (!built) return Fail(built.error().message);
  return 0;
}

// Takes the same order as Info: open and read the header, then the texts, then the preview bytes.
// Those bytes are decoded and written as PNG to output.
int Preview(const std::string& path, const std::string& output) {
  auto opened = OpenPackage(path);
  if (!opened) return Fail(opened.error().message);
  PackageReader& reader = **opened;
  if (auto texts = reader.ReadTexts(); !texts) return Fail(path + ": " + texts.error().message);
  if (!reader.preview()) return Fail(path + ": the package has no preview");
  auto picture = DecodePreview(*reader.preview());
  if (!picture)
    return Fail(path + ": the preview is not a picture (" + picture.error().message + ")");
  if (auto saved = SavePng(*picture, output); !saved) return Fail(saved.error().message);
  return 0;
}

// --style N: N is 0..4.
bool ParseStyle(const char* text, int* style) {
  // Accepts exactly one character from '0' to '4', so "10", "" and "-1" all fail. style is left
  // untouched on failure.
  std::string_view t = text;
  if (t.size() != 1 || t[0] < '0' || t[0] > '4') return false;
  *style = t[0] - '0';
  return true;
}

int Apply(int argc, char** argv) {
  // A style of -1 means the current style is kept.
  int style = -1;
  bool current = false, off = false;
  std::vector<std::string> files;
  for (int i = 2; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--style") {
      if (i + 1 >= argc || !ParseStyle(argv[++i], &style))
        return UsageError("--style needs a number from 0 to 4");
    } else if (arg == "--current") {
      current = true;
    } else if (arg == "--off") {
      off = true;
    } else if (arg.size() > 1 && arg[0] == '-') {
      return UsageError("unknown option " + arg);
    } else {
      files.push_back(arg);
    }
  }
  // Exactly one mode must be given. "--off x.png" counts 2; two files count 1 but have a size of
  // 2, and both are refused.
  if (int(current) + int(off) + int(!files.empty()) != 1 || files.size() > 1)
    return UsageError("apply takes one FILE, --current or --off");
  if (current && style < 0) return UsageError("apply --current needs --style");
  // An empty path stands for --off, and kUseCurrent stands for --current. Only a real FILE goes
  // through the checks below.
  std::string path = off ? std::string() : current ? std::string(kUseCurrent) : files[0];
  // The library takes a missing file for "no background"; a typing slip must not do that.
  if (!files.empty()) {
    if (DirectoryExists(path)) return Fail(path + " is a folder, not a file");
    if (!FileExists(path)) return Fail(path + ": no such file; the background was left as it was");
    path = Absolute(path);
  }
  auto applied = ChangeWallpaper(style, path);
  if (!applied) return Fail(applied.error().message);
  // Each reported line is printed after the "nothing changed" notice, even when nothing changed.
  if (!applied->changed()) std::printf("nothing changed\n");
  for (const std::string& line : applied->lines) std::printf("%s\n", PrintableText(line).c_str());
  return 0;
}

}  // namespace

// Exit statuses: 0 for success, 1 for a failed command (an escaping std::exception included), 2
// for a usage error. info, extract and preview need an exact argument count, while build and apply
// check their own arguments.
int main(int argc, char** argv) {
  if (argc < 2) return UsageError("no command given");
  std::string command = argv[1];
  if (command == "--help" || command == "-h" || command == "help") {
    std::fputs(kUsage, stdout);
    return 0;
  }
  try {
    if (command == "info" && argc == 3) return Info(argv[2]);
    if (command == "extract" && argc == 3) return Extract(argv[2]);
    if (command == "build") return Build(argc, argv);
    if (command == "preview" && argc == 4) return Preview(argv[2], argv[3]);
    if (command == "apply") return Apply(argc, argv);
  } catch (const std::exception& e) {
    return Fail(e.what());
  }
  // Only a known fixed-count command with the wrong number of arguments reaches this point. Any
  // other name is reported as unknown.
  if (command == "info" || command == "extract" || command == "preview") {
    return UsageError("wrong number of arguments for " + command);
  }
  return UsageError("unknown command " + command);
}
