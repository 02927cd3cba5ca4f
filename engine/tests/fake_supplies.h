#pragma once

// For the pausing tests: the machine's power supplies as a folder laid out as the kernel's, which
// the power layer reads instead of the real one once the platform profile names it.

#include <filesystem>
#include <fstream>
#include <string>

#include "common/store/settings_store.h"
#include "platform/power/power.h"

namespace mv::engine::testing {

inline const char* const kPlatformKey = "SOFTWARE\\Halvorne\\Platform";

// Mains online or not, beside a battery that charges or discharges; the profile points at it.
inline void UseSupplies(const std::string& root, bool mainsOnline) {
  for (const char* name : {"AC", "BAT0"}) std::filesystem::create_directories(root + "/" + name);
  std::ofstream(root + "/AC/type") << "Mains\n";
  std::ofstream(root + "/AC/online") << (mainsOnline ? "1\n" : "0\n");
  std::ofstream(root + "/BAT0/type") << "Battery\n";
  std::ofstream(root + "/BAT0/status") << (mainsOnline ? "Charging\n" : "Discharging\n");
  WriteUserSetting(KeyPath(kPlatformKey), kPowerSupplyRootValue, root);
}

// The real supplies again, and the real display.
inline void ForgetScriptedPower(const std::string& root) {
  for (const char* name : {kPowerSupplyRootValue, kDisplayPowerValue}) {
    WriteUserSetting(KeyPath(kPlatformKey), name, "");
  }
  std::filesystem::remove_all(root);
}

}  // namespace mv::engine::testing
