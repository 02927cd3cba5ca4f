/*
 * Appends diagnostic entries to a log file. Each entry records the time, the message, the first
 * graphics adapter's caption and driver, the largest video memory among all adapters, the
 * compositing state, and whether the engine module is loaded and its window found.
 * SetLogEnvironment lets a caller replace the clock, the adapter list and the composition and
 * window checks. WriteLogEntry copies those under a lock, gathers the facts, formats them with
 * FormatLogEntry and appends the entry.
 */
#include "package/diagnostic_log.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <mutex>

#include "platform/base/known_folders.h"
#include "platform/base/modules.h"
#include "platform/base/paths.h"

namespace mv::nuvra {
namespace {

// Guards environment; WriteLogEntry copies it under the lock, so the callbacks run without holding
// it.
std::mutex environmentLock;
LogEnvironment* environment = nullptr;  // leaked on purpose: globals stay trivially destructible

// Reads at most 4096 bytes and trims trailing newlines, carriage returns and spaces; a missing
// file reads as empty.
std::string ReadSmallFile(const std::string& path) {
  auto text = ReadWholeFile(path, 4096);
  if (!text) return {};
  std::string out = *text;
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r' || out.back() == ' ')) {
    out.pop_back();
  }
  return out;
}

std::string LinkBaseName(const std::string& path) {
  char target[4096];
  // readlink does not add a terminating NUL, so the returned length n bounds the text.
  ssize_t n = readlink(path.c_str(), target, sizeof target - 1);
  if (n <= 0) return {};
  return std::string(BaseName(std::string_view(target, size_t(n))));
}

std::tm LocalNow() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  return local;
}

bool EngineLoaded() {
  for (const char* name : {"muracore.dll", "muracore32.dll", "32 bit muracore.dll",
                           "muracore64.dll", "64 bit muracore.dll"}) {
    if (IsModuleLoaded(name)) return true;
  }
  return false;
}

}  // namespace

void SetLogEnvironment(LogEnvironment replacement) {
  std::lock_guard<std::mutex> hold(environmentLock);
  if (!environment) environment = new LogEnvironment;
  *environment = std::move(replacement);
}

std::vector<GraphicsAdapter> DrmAdapters(const std::string& drmFolder) {
  std::vector<std::string> cards;
  if (DIR* dir = opendir(drmFolder.c_str())) {
    while (dirent* entry = readdir(dir)) {
      std::string name = entry->d_name;
      // "card0" is a device; "card0-HDMI-A-1" is one of its connectors.
      if (name.rfind("card", 0) == 0 && name.size() > 4 &&
          name.find_first_not_of("0123456789", 4) == std::string::npos) {
        cards.push_back(name);
      }
    }
    closedir(dir);
  }
  // Sorted by length, then by text, so card10 follows card2.
  std::sort(cards.begin(), cards.end(), [](const std::string& a, const std::string& b) {
    return a.size() != b.size() ? a.size() < b.size() : a < b;
  });
  std::vector<GraphicsAdapter> adapters;
  for (const std::string& card : cards) {
    std::string device = JoinPath(JoinPath(drmFolder, card), "device");
    GraphicsAdapter adapter;
    std::string driver = LinkBaseName(JoinPath(device, "driver"));
    std::string vendor = ReadSmallFile(JoinPath(device, "vendor"));
    std::string model = ReadSmallFile(JoinPath(device, "device"));
    adapter.caption = driver.empty() ? card : driver;
    if (!vendor.empty()) adapter.caption += " (" + vendor + ":" + model + ")";
    if (!driver.empty())
      adapter.driverVersion = ReadSmallFile("/sys/module/" + driver + "/version");
    std::string vram = ReadSmallFile(JoinPath(device, "mem_info_vram_total"));
    // Only some drivers provide this file; otherwise memoryBytes is left as it is.
    if (!vram.empty()) adapter.memoryBytes = std::strtoull(vram.c_str(), nullptr, 10);
    adapters.push_back(adapter);
  }
  return adapters;
}

std::string FormatLogEntry(const std::string& message, const std::tm& when,
                           const std::vector<GraphicsAdapter>& adapters, bool composition,
                           bool engineLoaded, bool engineWindow) {
  char date[64] = {};
  char time[16] = {};
  std::strftime(date, sizeof date, "%x", &when);
  std::strftime(time, sizeof time, "%H:%M:%S", &when);
  uint64_t largest = 0;
  // Memory is shown in MiB and is the largest among all adapters, while the caption and driver
  // come from the first adapter.
  for (const GraphicsAdapter& a : adapters) largest = std::max(largest, a.memoryBytes >> 20);
  std::string caption = adapters.empty() ? "" : adapters.front().caption;
  std::string driver = adapters.empty() ? "" : adapters.front().driverVersion;

  std::string entry = std::string(28, '-') + "\r\n";
  entry += "Date/Time: " + std::string(date) + " " + time + "\r\n";
  entry += "Message: " + message + "\r\n";
  entry += "Video Card: " + caption + " " + driver + " " + " - " + std::to_string(largest) + " MB" +
           (composition ? " (DWM Enabled)" : " (DWM Disabled)") + "\r\n";
  if (!engineLoaded) {
    entry += "*Muravel dll not loaded\r\n";
  } else if (!engineWindow) {
    entry += "*NDesk not found\r\n";
  }
  entry += "\r\n";
  return entry;
}

void WriteLogEntry(const std::string& message) {
  LogEnvironment facts;
  {
    std::lock_guard<std::mutex> hold(environmentLock);
    if (environment) facts = *environment;
  }
  std::tm when = facts.now ? facts.now() : LocalNow();
  auto adapters = facts.adapters ? facts.adapters() : DrmAdapters();
  // Without a composition hook, the entry reports composition as disabled.
  bool composition = facts.compositionEnabled && facts.compositionEnabled();
  bool loaded = EngineLoaded();
  bool window = loaded && facts.engineWindowExists && facts.engineWindowExists();
  std::string entry = FormatLogEntry(message, when, adapters, composition, loaded, window);

  std::string folder = LogFolder();
  // A log folder that cannot be made drops the entry without notice.
  if (!MakeDirectories(folder)) return;
  // The log is appended to and never followed through a link someone left in its place.
  int fd = open(JoinPath(folder, kLogFileName).c_str(),
                O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return;
  // Partial writes are continued until the whole entry is out; a failed write drops the rest.
  size_t done = 0;
  while (done < entry.size()) {
    ssize_t n = write(fd, entry.data() + done, entry.size() - done);
    if (n <= 0) break;
    done += size_t(n);
  }
  close(fd);
}

}  // namespace mv::nuvra
