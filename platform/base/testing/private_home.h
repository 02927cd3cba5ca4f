#pragma once

// For tests: a private home. A new temporary folder with HOME and every XDG folder pointing into
// it, so a test (or a whole test program) reads and writes only a hive, a cache, a log and
// settings of its own, and programs it starts inherit the same. Removed with everything in it
// when the object goes.

#include <stdlib.h>

#include <filesystem>
#include <string>

namespace mv::testing {

class PrivateHome {
 public:
  explicit PrivateHome(const std::string& tag = "muravel-test") {
    std::string pattern = std::filesystem::temp_directory_path().string() + "/" + tag + "-XXXXXX";
    if (!mkdtemp(pattern.data())) return;
    root_ = pattern;
    for (const auto& [variable, name] : kFolders) {
      std::filesystem::create_directories(Folder(name));
      setenv(variable, Folder(name).c_str(), 1);
    }
    std::filesystem::permissions(Folder("run"), std::filesystem::perms::owner_all);
  }
  ~PrivateHome() {
    std::error_code ignored;
    if (!root_.empty()) std::filesystem::remove_all(root_, ignored);
  }
  PrivateHome(const PrivateHome&) = delete;
  PrivateHome& operator=(const PrivateHome&) = delete;

  bool ok() const { return !root_.empty(); }
  // The temporary folder itself; files a test makes may go here too.
  const std::string& root() const { return root_; }
  // One of home, config, data, state, cache, run.
  std::string Folder(const std::string& name) const { return root_ + "/" + name; }

 private:
  static constexpr std::pair<const char*, const char*> kFolders[] = {
      {"HOME", "home"},
      {"XDG_CONFIG_HOME", "config"},
      {"XDG_DATA_HOME", "data"},
      {"XDG_STATE_HOME", "state"},
      {"XDG_CACHE_HOME", "cache"},
      {"XDG_RUNTIME_DIR", "run"},
  };
  std::string root_;
};

}  // namespace mv::testing
