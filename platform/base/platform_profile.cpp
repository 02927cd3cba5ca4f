#include "platform/base/platform_profile.h"

#include <atomic>

namespace mv {
namespace {

// Two plain integers, so the profile can be read from any thread without a lock.
std::atomic<int> profileVersion{PlatformProfile{}.windowsVersion};
std::atomic<bool> profileSafeMode{PlatformProfile{}.safeMode};

struct ExportSince {
  std::string_view name;
  int version;
};
constexpr ExportSince kExports[] = {
    {"IsTouchWindow", 601},
    {"GetPointerInfo", 602},
    {"SetWindowRgnEx", 602},
};

}  // namespace

PlatformProfile CurrentPlatformProfile() {
  return PlatformProfile{profileVersion.load(), profileSafeMode.load()};
}

void SetPlatformProfile(const PlatformProfile& profile) {
  profileVersion = profile.windowsVersion;
  profileSafeMode = profile.safeMode;
}

bool UserInterfaceExports(std::string_view function) {
  for (const ExportSince& entry : kExports) {
    if (entry.name == function) return profileVersion.load() >= entry.version;
  }
  return true;  // everything else the product asks about is older than Windows 7
}

}  // namespace mv
