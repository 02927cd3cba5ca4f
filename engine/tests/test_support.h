#pragma once

// What the engine's tests share: a private home (own hive) for the whole test program, and
// access to the recording test plug-in loaded into the process.

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

namespace mv::engine::testing {

inline std::string AppFile(const std::string& name) {
  return std::string(MURAVEL_APP_DIR) + "/" + name;
}
inline std::string PatternPlugin() { return AppFile("TestPattern.dll"); }
inline std::string BarePlugin() { return AppFile("TestPatternBare.dll"); }

// Every test program runs with its own HOME and XDG folders, so it reads and writes only a hive
// of its own.
class PrivateHome : public ::testing::Environment {
 public:
  void SetUp() override {
    char pattern[] = "/tmp/muravel-engine-test-XXXXXX";
    root_ = mkdtemp(pattern);
    for (const char* name : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME",
                             "XDG_CACHE_HOME", "XDG_RUNTIME_DIR"}) {
      std::string folder = root_ + "/" + name;
      std::filesystem::create_directories(folder);
      setenv(name, folder.c_str(), 1);
    }
  }
  void TearDown() override { std::filesystem::remove_all(root_); }
  const std::string& root() const { return root_; }

 private:
  std::string root_;
};

// Functions of a plug-in library already loaded in this process (found without loading it).
template <typename Fn>
Fn LoadedPluginEntry(const std::string& path, const char* name) {
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (!handle) return nullptr;
  auto entry = reinterpret_cast<Fn>(dlsym(handle, name));
  dlclose(handle);
  return entry;
}

// The calls the plug-in at path recorded since the last look, one per element.
inline std::vector<std::string> TakePluginLog(const std::string& path = PatternPlugin()) {
  using TakeLogFn = size_t (*)(char*, size_t);
  auto take = LoadedPluginEntry<TakeLogFn>(path, "TestPluginTakeLog");
  std::vector<std::string> lines;
  if (!take) return lines;
  std::string buffer(take(nullptr, 0) + 1, '\0');
  take(buffer.data(), buffer.size());
  std::istringstream in(buffer.c_str());
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

inline int CountOf(const std::vector<std::string>& lines, const std::string& wanted) {
  int count = 0;
  for (const std::string& line : lines) count += line == wanted ? 1 : 0;
  return count;
}

}  // namespace mv::engine::testing
