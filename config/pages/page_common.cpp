/*
 * Helpers the option pages share: the previewed background from the product settings, a platform
 * check through an exported function, and the effects folder found whatever the case of its name.
 */
#include "config/pages/page_common.h"

#include "common/settings_names.h"
#include "common/store/settings_store.h"
#include "platform/base/paths.h"
#include "platform/base/platform_profile.h"

namespace mv::config {

std::string PreviewedBackground(const std::string& fallback) {
  std::string previewed =
      ReadPathSetting(KeyPath(settings::kProduct), settings::kPreviewedNuvra, "");
  return previewed.empty() ? fallback : previewed;
}

bool NewerSystem() { return UserInterfaceExports("SetWindowRgnEx"); }

std::string AppEffectsFolder(const ConfigBus& bus) {
  const std::string app = bus.appFolder().toStdString();
  auto found = FindFileNoCase(app, "Effects");
  // With no such folder on disk, the plainly joined path is returned.
  return found ? *found : JoinPath(app, "Effects");
}

}  // namespace mv::config
