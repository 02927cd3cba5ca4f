#pragma once

// For tests: a copy of the application folder (MURAVEL_APP_DIR) in which one program is replaced
// by a stand-in, without touching the build's own. Files are hard-linked (copied where that
// fails) and links kept, so the copy costs next to nothing and every program in it finds its
// libraries and its folder-mates in the copy, as it would in the real folder. The copy is the
// test's to remove.

#include <stdlib.h>

#include <filesystem>
#include <string>

namespace mv::testing {

// Fills folder (made if missing) with the copy of application and puts standIn in it under the
// name program. False when the stand-in could not be put there.
inline bool FillApplicationCopy(const std::string& application, const std::string& folder,
                                const std::string& program, const std::string& standIn) {
  namespace fs = std::filesystem;
  std::error_code error;
  fs::create_directories(folder, error);
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(application)) {
    fs::path target = folder / fs::relative(entry.path(), application);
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
  fs::remove(replaced, error);
  error.clear();
  fs::copy_file(standIn, replaced, error);
  return !error;
}

// The copy in a new folder under parent; "" when it could not be made.
inline std::string MakeApplicationCopy(const std::string& application, const std::string& parent,
                                       const std::string& program, const std::string& standIn) {
  std::string folder = parent + "/app-XXXXXX";
  if (!mkdtemp(folder.data())) return "";
  return FillApplicationCopy(application, folder, program, standIn) ? folder : "";
}

#ifdef MURAVEL_APP_DIR
// The copy of the build's application folder in folder (made if missing); returns folder.
inline std::string CopyApplicationFolder(const std::string& folder, const std::string& program,
                                         const std::string& standIn) {
  FillApplicationCopy(MURAVEL_APP_DIR, folder, program, standIn);
  return folder;
}
#endif

}  // namespace mv::testing
