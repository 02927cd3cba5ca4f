#pragma once

// The power layer's values in the platform profile (HKCU SOFTWARE\Halvorne\Platform). They are
// read again at every poll, so a test changes the machine's state by writing the hive.

#include <optional>
#include <string>

namespace mv::power {

// PowerSupplyRoot, or the kernel's folder when the value is missing or empty.
std::string SupplyRoot();

// DisplayPower: true for "on", false for "off", nothing when missing, empty or anything else
// (then the real display answers).
std::optional<bool> ScriptedDisplayPower();

}  // namespace mv::power
