// What every run of the configuration application does first, windowless or not.
#pragma once

#include <string>

namespace mv::config {

// The user's package folder (Documents/Halvorne/Nuvras): the gallery lists it, drops land in it.
std::string UserPackageFolder();

// Creates the folders the application and the gallery keep their files in, where missing: the
// user's package folder with its thumbnail cache and the shared data folder. Failures are
// ignored; whoever later writes into a missing folder reports it.
void CreateStartupFolders();

}  // namespace mv::config
