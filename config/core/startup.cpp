/*
 * Derives the user's package folder from the Documents folder and creates it with its parent, its
 * Thumbs and PXO subfolders, and a folder under the data home, ignoring whatever each
 * MakeDirectories call returns.
 */
#include "config/core/startup.h"

#include "platform/base/known_folders.h"
#include "platform/base/paths.h"

namespace mv::config {

std::string UserPackageFolder() { return DocumentsFolder() + "/Halvorne/Nuvras"; }

void CreateStartupFolders() {
  const std::string packages = UserPackageFolder();
  for (const std::string& folder : {DocumentsFolder() + "/Halvorne", packages, packages + "/Thumbs",
                                    packages + "/PXO", DataHome() + "/Halvorne"}) {
    (void)MakeDirectories(folder);
  }
}

}  // namespace mv::config
