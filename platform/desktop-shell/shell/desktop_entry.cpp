/*
 * Reads desktop entry text line by line, keeping only the keys of the first "[Desktop Entry]"
 * group with their key-file escapes undone. It also turns an Exec value into an argument vector
 * and finds that vector's program. ParseDesktopEntry passes each value through Unescape and then
 * Assign. SplitExec then handles the backslashes Unescape left in place, asking FieldCode what
 * each '%' code becomes. ResolveProgram takes the first argument SplitExec returns and turns it
 * into an absolute path.
 */
#include "platform/desktop-shell/shell/desktop_entry.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "platform/base/paths.h"
#include "platform/base/text.h"

namespace mv::shell {
namespace {

constexpr std::string_view kMainGroup = "[Desktop Entry]";

// The key-file escapes of a value.
std::string Unescape(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  for (size_t i = 0; i < value.size(); ++i) {
    // A backslash that ends the value has nothing to escape, so it is copied as it stands.
    if (value[i] != '\\' || i + 1 == value.size()) {
      out += value[i];
      continue;
    }
    // Example: "a\sb" becomes "a b", while "a\"b" keeps its backslash and quote so SplitExec's
    // quoting can read them.
    switch (char next = value[++i]) {
      case 's':
        out += ' ';
        break;
      case 'n':
        out += '\n';
        break;
      case 't':
        out += '\t';
        break;
      case 'r':
        out += '\r';
        break;
      case '\\':
        out += '\\';
        break;
      default:
        // Not a key-file escape: Exec's quoting reads it later.
        out += '\\';
        out += next;
        break;
    }
  }
  return out;
}

// Any other key, including a localised one such as "Name[de]", is dropped. A repeated key
// overwrites the earlier value, and Hidden is set only by exactly "true".
void Assign(DesktopEntry& entry, std::string_view key, std::string value) {
  if (key == "Type") {
    entry.type = std::move(value);
  } else if (key == "Name") {
    entry.name = std::move(value);
  } else if (key == "Icon") {
    entry.icon = std::move(value);
  } else if (key == "Exec") {
    entry.exec = std::move(value);
  } else if (key == "Path") {
    entry.path = std::move(value);
  } else if (key == "Hidden") {
    entry.hidden = value == "true";
  }
}

// What the field code at exec[i] == '%' stands for: "%%" is a '%', the file codes the file
// opened (when there is one), every other code nothing.
std::string_view FieldCode(std::string_view exec, size_t i, const std::string* file) {
  // A '%' that ends the text yields '\0', which stands for nothing.
  char code = i + 1 < exec.size() ? exec[i + 1] : '\0';
  if (code == '%') return "%";
  bool fileCode = code == 'f' || code == 'F' || code == 'u' || code == 'U';
  return fileCode && file ? std::string_view(*file) : std::string_view();
}

}  // namespace

Expected<DesktopEntry> ParseDesktopEntry(std::string_view text) {
  DesktopEntry entry;
  bool inMain = false, sawMain = false;
  while (!text.empty()) {
    size_t end = text.find('\n');
    std::string_view line = Trim(text.substr(0, end));
    // When no newline is left, the rest is the last line and the text is used up.
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (line.empty() || line.front() == '#') continue;
    if (line.front() == '[') {
      // Keys of a group repeated later are not the main group's.
      inMain = line == kMainGroup && !sawMain;
      sawMain = sawMain || inMain;
      continue;
    }
    size_t equals = line.find('=');
    // Lines outside the main group, and lines without '=', are skipped.
    if (!inMain || equals == std::string_view::npos) continue;
    std::string_view key = Trim(line.substr(0, equals));
    Assign(entry, key, Unescape(Trim(line.substr(equals + 1))));
  }
  if (!sawMain) return Error{EINVAL, "no [Desktop Entry] group"};
  return entry;
}

Expected<std::vector<std::string>> SplitExec(std::string_view exec, const std::string* file) {
  std::vector<std::string> arguments;
  std::string current;
  // started: something of an argument was read; kept: it had a quoted part, so it stays even
  // when empty. An argument that was nothing but field codes goes with them.
  bool started = false, kept = false, quoted = false;
  auto finish = [&] {
    if (started && (kept || !current.empty())) arguments.push_back(current);
    current.clear();
    started = kept = false;
  };
  for (size_t i = 0; i < exec.size(); ++i) {
    char c = exec[i];
    if (quoted) {
      if (c == '"') {
        quoted = false;
      } else {
        // Inside quotes, a backslash makes the next character literal, including '"'.
        if (c == '\\' && i + 1 < exec.size()) c = exec[++i];
        current += c;
      }
    } else if (c == ' ' || c == '\t' || c == '\n') {
      finish();
    } else if (c == '"') {
      // An empty pair of quotes still yields an empty argument, because kept is set.
      quoted = started = kept = true;
    } else if (c == '%') {
      started = true;
      // The i++ skips the code letter. Example: with file "/tmp/a b", the text --x=%f gives the
      // single argument "--x=/tmp/a b", while a lone %i gives an empty, unkept argument that
      // finish drops.
      current += FieldCode(exec, i++, file);
    } else {
      started = true;
      if (c == '\\' && i + 1 < exec.size()) c = exec[++i];
      current += c;
    }
  }
  if (quoted) return Error{EINVAL, "an unterminated quote in Exec"};
  finish();
  // Example: an Exec of "" foo gives an empty first argument and is refused.
  if (arguments.empty() || arguments.front().empty()) {
    return Error{EINVAL, "Exec names no program"};
  }
  return arguments;
}

Expected<std::string> ResolveProgram(const std::string& program) {
  // A name holding a '/' is never searched for, so a relative one such as bin/x is refused.
  if (program.find('/') != std::string::npos) {
    if (program.front() != '/') return Error{EINVAL, "not an absolute path: " + program};
    if (access(program.c_str(), X_OK) != 0) return Error{errno, "cannot run " + program};
    return program;
  }
  const char* path = std::getenv("PATH");
  for (const std::string& folder :
       SearchFolders(path && *path ? path : "/usr/local/bin:/usr/bin:/bin")) {
    std::string candidate = JoinPath(folder, program);
    // The first executable match in PATH order wins; directories, which may carry the execute bit,
    // are skipped.
    if (access(candidate.c_str(), X_OK) == 0 && !DirectoryExists(candidate)) return candidate;
  }
  return Error{ENOENT, program + " is not in PATH"};
}

}  // namespace mv::shell
