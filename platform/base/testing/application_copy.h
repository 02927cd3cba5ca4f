#pragma once

// For tests: a copy of the application folder (MURAVEL_APP_DIR) in which a test swaps one
// deliverable for a stand-in without touching the build's own. Files are hard-linked (copied
// where that fails) and links kept, so a copy costs next to nothing. The copy is the test's to
// remove.

#include <filesystem>
#include <string>

namespace mv::testing {

// Copies the application folder into folder (made if missing) and puts the program standIn in it
// under the name file; returns folder.
inline std::string CopyApplicationFolder(const std::string& folder, const std::string& file,
                                         const std::string& standIn) {
  namespace fs = std::filesystem;
  fs::create_directories(folder);
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(MURAVEL_APP_DIR)) {
    fs::path target = folder / fs::relative(entry.path(), MURAVEL_APP_DIR);
    std::error_code error;
    if (entry.is_symlink()) {
      fs::copy_symlink(entry.path(), target, error);
    } else if (entry.is_directory()) {
      fs::create_directories(target, error);
    } else {
      fs::create_hard_link(entry.path(), target, error);
      if (error) fs::copy_file(entry.path(), target, error);
    }
  }
  fs::path replaced = fs::path(folder) / file;
  fs::remove(replaced);
  fs::copy_file(standIn, replaced);
  return folder;
}

}  // namespace mv::testing
