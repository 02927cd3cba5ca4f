#pragma once

// The answers to "which system is this?" that the product asks of Windows: whether the user
// interface library offers a given function (the way the product tells Windows versions apart)
// and whether the system was started in safe mode. Here they come from one profile. Its
// default is the newest behaviour (Windows 8, normal start); the settings hive may override it
// (values WindowsVersion and SafeMode under SOFTWARE\Halvorne\Platform), so tests can play an
// older system.

#include <string_view>

#include "platform/base/export.h"

namespace mv {

struct PlatformProfile {
  int windowsVersion = 602;  // major * 100 + minor: 601 is Windows 7, 602 Windows 8
  bool safeMode = false;
};

// The profile in force: the override if one was set, else the default.
MV_EXPORT PlatformProfile CurrentPlatformProfile();
MV_EXPORT void SetPlatformProfile(const PlatformProfile& profile);

// Whether the user interface library of the profiled system exports this function
// ("GetPointerInfo", "SetWindowRgnEx", "IsTouchWindow").
MV_EXPORT bool UserInterfaceExports(std::string_view function);

}  // namespace mv
