/*
 * Builds the About page's system text in two stages. CollectSystemFacts reads the machine into
 * plain SystemFacts structs: the os-release name with the kernel release, whether the engine's
 * desktop window exists, the displays, and each product file's modification time.
 * FormatSystemReport then turns those facts into text without touching the machine. The product
 * file list is fixed, and its order is the order in the report.
 */
#include "config/pages/system_report.h"

#include <sys/stat.h>
#include <sys/utsname.h>

#include <cstdio>

#include "common/control_names.h"
#include "platform/base/paths.h"
#include "platform/windowing/windowing.h"

namespace mv::config {
namespace {

// Names shorter than 24 characters are padded with spaces to 24 before the tab. Longer names are
// left whole, so their times shift right.
constexpr size_t kNameColumn = 24;

// One shell-style value of os-release: quoted or bare, with backslash escapes.
std::string UnquoteOsReleaseValue(std::string_view raw) {
  std::string value;
  char quote = 0;
  // Only a leading quote counts. It is stripped here and then ends the value at its first repeat,
  // so text after a closing quote is dropped.
  if (!raw.empty() && (raw.front() == '"' || raw.front() == '\'')) {
    quote = raw.front();
    raw.remove_prefix(1);
  }
  for (size_t i = 0; i < raw.size(); ++i) {
    char c = raw[i];
    if (c == quote) break;
    // A backslash takes the next character literally, except inside single quotes. A trailing
    // backslash is kept as is. For example, "A \"B\" C" becomes A "B" C.
    if (c == '\\' && quote != '\'' && i + 1 < raw.size()) c = raw[++i];
    value.push_back(c);
  }
  return value;
}

std::string PrettyName(const std::string& osReleasePath) {
  // A read that fails gives an empty name, and SystemDescription then falls back to "Linux".
  Expected<std::string> text = ReadWholeFile(osReleasePath, 64 * 1024);
  if (!text) return {};
  std::string_view rest = *text;
  while (!rest.empty()) {
    size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    // A last line with no newline is still examined, because npos ends the loop after that line.
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    constexpr std::string_view kKey = "PRETTY_NAME=";
    // The key must start the line exactly, and the first matching line wins.
    if (line.substr(0, kKey.size()) == kKey) return UnquoteOsReleaseValue(line.substr(kKey.size()));
  }
  return {};
}

std::string FileTime(const std::tm& when) {
  char text[32];
  // The fixed format is 19 characters, so it fits the 32-byte buffer.
  std::strftime(text, sizeof text, "%Y/%m/%d %H:%M:%S", &when);
  return text;
}

std::string MonitorLine(const MonitorFact& m) {
  char text[256];
  std::snprintf(text, sizeof text, "Adapter %d head %d (%s) is attached to %s: %d x %d at %d, %d",
                m.adapter, m.head, m.primary ? "active, primary" : "active", m.name.c_str(),
                m.width, m.height, m.left, m.top);
  std::string line = text;
  // The refresh rate is added only when it is known, for example ", 60 Hz"; 0 leaves the line
  // without it.
  if (m.refreshHz > 0) line += ", " + std::to_string(m.refreshHz) + " Hz";
  return line;
}

// Each component is looked up without regard to case, as an installation copied from another
// system may spell "UI" as "ui".
std::optional<std::tm> ModifiedTime(const std::string& folder, std::string_view name) {
  std::string path = folder;
  while (!name.empty()) {
    size_t slash = name.find('/');
    // Each component is replaced by the spelling actually found on disk, so the next lookup
    // searches inside the real folder.
    std::optional<std::string> found = FindFileNoCase(path, name.substr(0, slash));
    if (!found) return std::nullopt;
    path = *found;
    name = slash == std::string_view::npos ? std::string_view() : name.substr(slash + 1);
  }
  struct stat info {};
  // Only a regular file counts. A directory with the product name, or a failed stat, reports the
  // file as missing.
  if (stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  std::tm local{};
  // localtime_r is the reentrant form and writes into the caller's struct.
  localtime_r(&info.st_mtime, &local);
  return local;
}

}  // namespace

const std::vector<std::string>& ProductFileNames() {
  // The vector is allocated once and never destroyed, so the returned reference stays valid during
  // static destruction at exit.
  static const auto& names = *new std::vector<std::string>{
      "muracore.dll",    "MuravelShell.dll",    "NuvraControl32.dll", "MuravelConfig.exe",
      "UI/muracore.dll", "UI/MuravelVideo.dll", "NuvraTasks.exe",     "MuravelVideo.dll"};
  return names;
}

std::string SystemDescription(const std::string& osReleasePath, const std::string& kernelRelease) {
  std::string name = PrettyName(osReleasePath);
  if (name.empty()) name = "Linux";
  // With no PRETTY_NAME and a release of 6.1.0, this gives "Linux (6.1.0)". An empty release
  // leaves the name alone, without parentheses.
  return kernelRelease.empty() ? name : name + " (" + kernelRelease + ")";
}

SystemFacts CollectSystemFacts(const std::string& appFolder) {
  SystemFacts facts;
  utsname machine{};
  // If uname fails, the release is empty and the description has no parentheses.
  std::string release = uname(&machine) == 0 ? machine.release : "";
  std::string osRelease = FileExists("/etc/os-release") ? "/etc/os-release" : "/usr/lib/os-release";
  facts.system = SystemDescription(osRelease, release);
  // The engine counts as running whenever a window of its desktop class exists.
  facts.engineRunning = FindWindow(mv::control::kDesktopWindowClass, nullptr) != 0;
  for (const MonitorDescription& d : DescribeDisplays()) {
    // Width and height are taken from the rectangle's right minus left and bottom minus top.
    facts.monitors.push_back({d.name, d.adapter, d.head, d.rect.left, d.rect.top,
                              d.rect.right - d.rect.left, d.rect.bottom - d.rect.top, d.refreshHz,
                              d.primary});
  }
  for (const std::string& name : ProductFileNames()) {
    facts.files.push_back({name, ModifiedTime(appFolder, name)});
  }
  return facts;
}

std::string FormatSystemReport(const SystemFacts& facts) {
  std::string text = "Operating System : " + facts.system + "\n\n";
  text += "Experience score : <Unknown experience score>\n\n";
  text += facts.engineRunning ? "Muravel engine appears to be running\n\n"
                              : "Muravel engine does not appear to be running\n\n";
  for (const MonitorFact& monitor : facts.monitors) text += MonitorLine(monitor) + "\n";
  text += "\n";
  for (const ProductFileFact& file : facts.files) {
    std::string name = file.name;
    if (name.size() < kNameColumn) name.resize(kNameColumn, ' ');
    text += name + "\t" +
            (file.modified ? FileTime(*file.modified) : "File missing - Please reinstall") + "\n";
  }
  return text;
}

}  // namespace mv::config
