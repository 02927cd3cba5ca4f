/*
 * Writes and removes the package type and the desktop menu registrations. RegisterPackageType
 * writes the NuvraFile class and its open verb, then the ".nuvra" key, under the classes root, and
 * only after all of those succeed registers the desktop file type for the opener.
 * RemoveRegistration deletes the class tree, then the menu extension, then the file type
 * registration, and returns the first failure it meets.
 */
#include "config/core/registration.h"

#include <cerrno>

#include "platform/base/paths.h"
#include "platform/desktop-shell/client/file_type.h"
#include "platform/registry/hive.h"
#include "shell/menu_registration.h"

namespace mv::config {
namespace {

constexpr const char* kClass = "NuvraFile";
constexpr const char* kExtension = ".nuvra";
constexpr uint32_t kTreatment = 3;

// The program of appFolder in the spelling the folder holds.
std::string Program(const std::string& appFolder, const char* name) {
  // Program paths use the spelling found in the folder. For example, "muravelshell.dll" is written
  // as ".../MuravelShell.dll" when the folder holds that name. When nothing matches, the name is
  // joined to the folder as given.
  if (auto found = FindFileNoCase(appFolder, name)) return *found;
  return JoinPath(appFolder, name);
}

Expected<void> SetText(const KeyPath& key, const char* name, const std::string& text) {
  return SetValue(HiveRoot::kClassesRoot, key, name, HiveValue::Text(text));
}

}  // namespace

Expected<void> RegisterPackageType(const std::string& appFolder) {
  const std::string opener = Program(appFolder, "NuvraTasks.exe");
  const KeyPath cls(kClass);
  // Every write in this list is made before the loop looks at any result, so one failed write does
  // not stop the later ones. The value returned is the first failure in list order.
  for (auto result : {
           SetText(cls, "", "Animated Wallpaper"),
           SetValue(HiveRoot::kClassesRoot, cls, "Treatment", HiveValue::Dword(kTreatment)),
           SetText(cls.Child("shell"), "", "open"),
           SetText(cls / "shell\\open", "", "Set as Desktop Background"),
           SetText(cls / "shell\\open\\command", "", "\"" + opener + "\" \"%1\""),
           SetText(KeyPath(kExtension), "", kClass),
           SetValue(HiveRoot::kClassesRoot, KeyPath(kExtension), "Treatment",
                    HiveValue::Dword(kTreatment)),
       }) {
    if (!result) return result;
  }
  // This runs only after every hive write succeeded. A failed write returns above and leaves the
  // desktop file type unregistered.
  return RegisterPackageFileType(opener);
}

Expected<void> RegisterDesktopMenu(const std::string& appFolder) {
  return shell::RegisterMenuExtension(Program(appFolder, "muravelshell.dll"));
}

Expected<void> RemoveRegistration() {
  auto classRemoved = DeleteTree(HiveRoot::kClassesRoot, KeyPath(kClass));
  // A class that is already gone counts as removed, and removal goes on. Any other failure returns
  // before the menu or the file type is touched.
  if (!classRemoved && classRemoved.error().code != kHiveNotFound) return classRemoved;
  if (auto menu = shell::UnregisterMenuExtension(); !menu) return menu;
  return UnregisterPackageFileType();
}

}  // namespace mv::config
