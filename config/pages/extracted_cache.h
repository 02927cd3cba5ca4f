// Clearing the extracted-data cache: every package folder goes except the ones the desktop, the
// screensaver and the preview are playing from.
//
// The cache is a folder of the user's own, but what lies in it came out of packages and may be
// anything, links included. So the clear never follows a link (a link is removed, not what it
// names), opens every folder relative to its already opened parent without following links, and
// touches only what lies strictly below the cache root. The root itself stays.
#pragma once

#include <string>
#include <vector>

namespace mv::config {

// The folders the current settings play from: the folder of every plug-in, video and layered
// animation path of each monitor, the screensaver and the preview. Paths outside the cache are
// harmless here (nothing outside is touched).
std::vector<std::string> ExtractedFoldersInUse();

// Removes everything below root except the kept folders (compared after resolving links on both
// sides) and the folders that lead to them. Errors are silent: what cannot be removed stays.
void ClearExtractedData(const std::string& root, const std::vector<std::string>& keep);

}  // namespace mv::config
