#pragma once

// The machine's power supplies as the kernel lists them: one folder per supply under a root laid
// out as /sys/class/power_supply, each with small attribute files (type, online, scope, status,
// capacity).

#include <string>

#include "platform/power/power.h"

namespace mv::power {

inline constexpr char kSystemSupplyRoot[] = "/sys/class/power_supply";

// The status the supplies under root give. On battery means: a system battery is there (a
// device's own battery, scope "Device", does not count) and no mains or USB supply is online.
// A root that is missing, unreadable or empty gives mains, so a machine without the folder never
// reads as "on battery".
SYSTEM_POWER_STATUS ReadPowerStatus(const std::string& root);

}  // namespace mv::power
