/*
 * Registers and unregisters the package MIME type for the current user, and finds the command that
 * opens a file by its type. Registration writes the type definition, runs update-mime-database,
 * writes the desktop entry naming the opener, then records that entry as the type's default. It
 * stops at the first step that fails. Unregistration goes the other way and clears the default
 * only if it still names this entry. OpenCommandFor finds the file's type, walks the defaults
 * lists to the first usable entry and resolves its Exec into an absolute program.
 */
#include "platform/desktop-shell/client/file_type.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "platform/base/ini.h"
#include "platform/base/known_folders.h"
#include "platform/base/paths.h"
#include "platform/base/process.h"
#include "platform/desktop-shell/shell/desktop_entry.h"
#include "platform/desktop-shell/shell/mime_icons.h"

namespace mv {
namespace {

constexpr const char* kDefaultsGroup = "Default Applications";
constexpr const char* kTypeFile = "muravel-nuvra.xml";
// Read limit for a defaults list, 1 MiB.
constexpr size_t kListLimit = 1 << 20;
// How long update-mime-database may run before the step reports it unfinished.
constexpr int kDatabaseUpdateMs = 30000;

// A package starts with the 12-byte length of its magic block and the magic text itself, so
// the type is known even under another name.
constexpr const char* kTypeDefinition = R"(<?xml version="1.0" encoding="UTF-8"?>
<mime-info xmlns="http://www.freedesktop.org/standards/shared-mime-info">
  <mime-type type="application/x-nuvra">
    <comment>Animated Wallpaper</comment>
    <generic-icon name="image-x-generic"/>
    <magic priority="60">
      <match type="string" offset="0" value="\x0c\x00\x00\x00HV\\Nuvra\\06\x00"/>
    </magic>
    <glob pattern="*.nuvra"/>
  </mime-type>
</mime-info>
)";

std::string MimeFolder() { return JoinPath(DataHome(), "mime"); }
std::string EntryPath() {
  return JoinPath(JoinPath(DataHome(), "applications"), kPackageDesktopId);
}
std::string DefaultsList() { return JoinPath(ConfigHome(), "mimeapps.list"); }

// One argument of an Exec value: quoted with the characters that quoting reserves escaped, then
// the backslashes doubled once more for the key-file layer; '%' doubled so it stays no field code.
Expected<std::string> ExecArgument(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    // A line break cannot sit inside a key-file value line, so it is refused.
    if (c == '\n' || c == '\r') return Error{EINVAL, "a line break in " + text};
    // For example, a quote becomes two backslashes then the quote, and a backslash becomes four
    // backslashes.
    if (c == '"' || c == '`' || c == '$' || c == '\\') out += "\\\\";
    out += c == '\\' ? std::string("\\\\") : std::string(1, c);
    if (c == '%') out += '%';
  }
  return out + "\"";
}

// update-mime-database compiles the type definitions into the caches every reader uses.
Expected<void> UpdateDatabase() {
  // The program is found by name and started by its absolute path, since StartProcess refuses
  // relative programs.
  auto program = shell::ResolveProgram("update-mime-database");
  if (!program) return Error{program.error().code, "update-mime-database is not installed"};
  auto pid = StartProcess(*program, {MimeFolder()});
  if (!pid) return pid.error();
  auto code = WaitProcess(*pid, kDatabaseUpdateMs);
  if (!code) return Error{code.error().code, "update-mime-database did not finish"};
  // Any nonzero exit code counts as failure, and the code goes into the message.
  if (*code != 0) return Error{EIO, "update-mime-database failed with " + std::to_string(*code)};
  return {};
}

Expected<void> SetDefault(const std::optional<std::string_view>& id) {
  std::string list = DefaultsList();
  // An absent list starts from an empty document, so the first registration creates the file.
  IniDocument document = IniDocument::Parse("");
  if (FileExists(list)) {
    auto text = ReadWholeFile(list, kListLimit);
    if (!text) return text.error();
    document = IniDocument::Parse(*text);
  }
  // When clearing, the file is left untouched unless the default still names this entry, so
  // another application's choice survives.
  if (!id && document.Get(kDefaultsGroup, kPackageMimeType) != kPackageDesktopId) return {};
  if (auto set = document.Set(kDefaultsGroup, kPackageMimeType, id); !set) return set;
  // ConfigHome is made first so the write cannot fail on a missing folder.
  if (auto made = MakeDirectories(ConfigHome()); !made) return made;
  return WriteFileAtomically(list, document.Serialize());
}

Expected<void> WriteEntry(const std::string& openerPath) {
  auto exec = ExecArgument(openerPath);
  if (!exec) return exec.error();
  // The launcher fills %f with the path of the file being opened.
  std::string entry =
      "[Desktop Entry]\n"
      "Type=Application\n"
      "Name=Set as Desktop Background\n"
      "Exec=" +
      *exec +
      " %f\n"
      "MimeType=application/x-nuvra;\n"
      "NoDisplay=true\n"
      "Terminal=false\n";
  // The applications folder is created before the entry is written.
  if (auto made = MakeDirectories(std::string(DirName(EntryPath()))); !made) return made;
  return WriteFileAtomically(EntryPath(), entry);
}

Expected<void> RemoveFile(const std::string& path) {
  // A file that is already gone is no error, so removing a missing piece succeeds.
  if (unlink(path.c_str()) != 0 && errno != ENOENT) return ErrnoError("cannot remove " + path);
  return {};
}

// The entries of a "a.desktop;b.desktop;" list that can be file names.
std::vector<std::string> DesktopIds(std::string_view list) {
  std::vector<std::string> ids;
  while (!list.empty()) {
    size_t end = list.find(';');
    std::string_view id = list.substr(0, end);
    // With no ';' left, end is npos and the rest is consumed; "a.desktop;b/c;..;" yields only
    // a.desktop.
    list.remove_prefix(end == std::string_view::npos ? list.size() : end + 1);
    // Empty ids, ids with a slash, and . or .. are dropped so an id stays a file name inside the
    // applications folder.
    if (!id.empty() && id.find('/') == std::string_view::npos && id != "." && id != "..") {
      ids.emplace_back(id);
    }
  }
  return ids;
}

// The files that name defaults, most particular first.
std::vector<std::string> DefaultsLists() {
  // The user's own list comes first, so it outranks the system lists.
  std::vector<std::string> lists{DefaultsList()};
  const char* dirs = std::getenv("XDG_CONFIG_DIRS");
  // An unset or empty XDG_CONFIG_DIRS falls back to /etc/xdg.
  for (const std::string& folder : SearchFolders(dirs && *dirs ? dirs : "/etc/xdg")) {
    lists.push_back(JoinPath(folder, "mimeapps.list"));
  }
  for (const std::string& folder : DataFolders()) {
    lists.push_back(JoinPath(folder, "applications/mimeapps.list"));
  }
  return lists;
}

// The first desktop entry named as the type's default that exists and is not hidden.
Expected<shell::DesktopEntry> DefaultEntry(const std::string& type) {
  for (const std::string& list : DefaultsLists()) {
    auto text = ReadWholeFile(list, kListLimit);
    // An unreadable list, or one without the type's key, contributes no ids.
    auto ids = text ? IniDocument::Parse(*text).Get(kDefaultsGroup, type) : std::nullopt;
    for (const std::string& id : DesktopIds(ids.value_or(""))) {
      for (const std::string& folder : DataFolders()) {
        auto bytes =
            ReadWholeFile(JoinPath(folder, "applications/" + id), shell::kDesktopEntryLimit);
        // A missing entry file becomes an error so the next folder is tried.
        auto entry = bytes ? shell::ParseDesktopEntry(*bytes) : Error{ENOENT, ""};
        // Hidden entries and entries without Exec are skipped; the first match over lists, then
        // ids, then folders wins.
        if (entry && !entry->hidden && !entry->exec.empty()) return entry;
      }
    }
  }
  return Error{ENOENT, "no application opens " + type};
}

}  // namespace

Expected<void> RegisterPackageFileType(const std::string& openerPath) {
  // Refused before anything is written.
  if (openerPath.empty() || openerPath.front() != '/') {
    return Error{EINVAL, "the opener's path is not absolute: " + openerPath};
  }
  std::string packages = JoinPath(MimeFolder(), "packages");
  if (auto made = MakeDirectories(packages); !made) return made;
  if (auto written = WriteFileAtomically(JoinPath(packages, kTypeFile), kTypeDefinition);
      !written) {
    return written;
  }
  // Each step returns its own error and stops the rest; files from earlier steps stay in place.
  if (auto updated = UpdateDatabase(); !updated) return updated;
  if (auto written = WriteEntry(openerPath); !written) return written;
  return SetDefault(kPackageDesktopId);
}

Expected<void> UnregisterPackageFileType() {
  // The order is the reverse of registration: default, entry, then definition.
  if (auto removed = SetDefault(std::nullopt); !removed) return removed;
  if (auto removed = RemoveFile(EntryPath()); !removed) return removed;
  std::string definition = JoinPath(MimeFolder(), std::string("packages/") + kTypeFile);
  // With no definition there is nothing to recompile, so update-mime-database is not run and need
  // not be installed.
  if (!FileExists(definition)) return {};
  if (auto removed = RemoveFile(definition); !removed) return removed;
  return UpdateDatabase();
}

Expected<std::vector<std::string>> OpenCommandFor(const std::string& file) {
  // Only the base name is used to find the type.
  std::string type = shell::MimeIcons::Load().TypeOf(BaseName(file));
  if (type.empty()) return Error{ENOENT, "the type of " + file + " is not known"};
  auto entry = DefaultEntry(type);
  if (!entry) return entry.error();
  auto arguments = shell::SplitExec(entry->exec, &file);
  if (!arguments) return arguments.error();
  auto program = shell::ResolveProgram(arguments->front());
  if (!program) return program.error();
  // The first word becomes its resolved absolute path, so the vector can go straight to
  // StartProcess.
  arguments->front() = *program;
  return arguments;
}

}  // namespace mv
