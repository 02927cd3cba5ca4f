/*
 * Totals the supplies under a root folder into one SYSTEM_POWER_STATUS. ReadPowerStatus walks the
 * root's entries, Count adds each supply's type, online state, capacity and charging status into a
 * Tally, and FlagsFor and the final step turn that tally into mains or battery, flags and an
 * average percent.
 */
#include "platform/power/supplies.h"

#include <dirent.h>

#include <string_view>

#include "platform/base/paths.h"
#include "platform/base/text.h"

namespace mv::power {
namespace {

// BatteryFlag bits.
constexpr uint8_t kFlagHigh = 1;
constexpr uint8_t kFlagLow = 2;
constexpr uint8_t kFlagCritical = 4;
constexpr uint8_t kFlagCharging = 8;
constexpr uint8_t kFlagNoBattery = 128;

// Attribute files hold one short line; anything longer is not what the kernel writes.
std::string Attribute(const std::string& supply, std::string_view name) {
  // Reads at most 256 bytes; an unreadable file reads as empty, which no comparison below matches.
  Expected<std::string> text = ReadWholeFile(JoinPath(supply, name), 256);
  if (!text) return {};
  std::string_view value = *text;
  while (!value.empty() && (value.back() == '\n' || value.back() == ' ')) value.remove_suffix(1);
  return std::string(Trim(value));
}

struct Tally {
  bool supplyOnline = false;
  int batteries = 0;
  int percentSum = 0;
  int percentCount = 0;
  bool charging = false;
};

void Count(const std::string& supply, Tally& tally) {
  std::string type = Attribute(supply, "type");
  // USB types count as supplies; online must parse to exactly 1.
  if (type == "Mains" || type.starts_with("USB")) {
    if (ParseLeadingInt(Attribute(supply, "online")) == 1) tally.supplyOnline = true;
    return;
  }
  if (type != "Battery" || Attribute(supply, "scope") == "Device") return;
  ++tally.batteries;
  std::string capacity = Attribute(supply, "capacity");
  if (!capacity.empty()) {
    int percent = ParseLeadingInt(capacity);
    // Out-of-range capacities stay out of the average, but the battery still counts.
    if (percent >= 0 && percent <= 100) {
      tally.percentSum += percent;
      ++tally.percentCount;
    }
  }
  if (Attribute(supply, "status") == "Charging") tally.charging = true;
}

uint8_t FlagsFor(const Tally& tally, int percent) {
  if (tally.batteries == 0) return kFlagNoBattery;
  uint8_t flags = 0;
  if (percent >= 0) {
    // Example: 62 sets no level bit, 20 sets Low, 3 sets Low and Critical.
    if (percent > 66) flags |= kFlagHigh;
    if (percent < 33) flags |= kFlagLow;
    if (percent < 5) flags |= kFlagCritical;
  }
  if (tally.charging) flags |= kFlagCharging;
  return flags;
}

}  // namespace

SYSTEM_POWER_STATUS ReadPowerStatus(const std::string& root) {
  Tally tally;
  if (DIR* folder = opendir(root.c_str())) {
    while (const dirent* entry = readdir(folder)) {
      std::string_view name = entry->d_name;
      if (name.empty() || name.front() == '.') continue;
      Count(JoinPath(root, name), tally);
    }
    closedir(folder);
  }
  SYSTEM_POWER_STATUS status;
  // Integer average: batteries at 50 and 75 give 62.
  int percent = tally.percentCount > 0 ? tally.percentSum / tally.percentCount : -1;
  // Any online supply wins over any battery.
  status.ACLineStatus = (tally.batteries > 0 && !tally.supplyOnline) ? 0 : 1;
  status.BatteryFlag = FlagsFor(tally, percent);
  status.BatteryLifePercent = percent >= 0 ? static_cast<uint8_t>(percent) : 255;
  return status;
}

}  // namespace mv::power
