#pragma once

// For tests: a copy of the application folder in which one program is replaced by a stand-in.
// Files are hard-linked (copied where that fails) and links kept, so the copy costs little and
// every program in it finds its libraries and its folder-mates in the copy, as it would in the
// real folder.

#include <stdlib.h>

#include <filesystem>
#include <string>

namespace mv::testing {

// Makes the copy in a new folder under parent; replaces the file named program with a copy of
// standIn. Returns the folder, or "" when it could not be made.
inline std::string MakeApplicationCopy(const std::string& application, const std::string& parent,
                                       const std::string& program, const std::string& standIn) {
  namespace fs = std::filesystem;
  std::string folder = parent + "/app-XXXXXX";
  if (!mkdtemp(folder.data())) return "";
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(application)) {
    fs::path target = folder / fs::relative(entry.path(), application);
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
  fs::path replaced = fs::path(folder) / program;
  std::error_code error;
  fs::remove(replaced, error);
  fs::copy_file(standIn, replaced, error);
  return error ? "" : folder;
}

}  // namespace mv::testing
