#pragma once

// What the engine's tests share: a private home (own hive) for the whole test program, and
// access to the recording test plug-in loaded into the process.

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdint>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "platform/base/testing/private_home.h"

namespace mv::engine::testing {

inline std::string AppFile(const std::string& name) {
  return std::string(MURAVEL_APP_DIR) + "/" + name;
}
inline std::string PatternPlugin() { return AppFile("TestPattern.dll"); }
inline std::string BarePlugin() { return AppFile("TestPatternBare.dll"); }
inline std::string ThreadPlugin() { return AppFile("ThreadPlugin.dll"); }
inline std::string BlockingPlugin() { return AppFile("TestBlocking.dll"); }

// Every test program runs with its own HOME and XDG folders, so it reads and writes only a hive
// of its own.
class PrivateHome : public ::testing::Environment {
 public:
  void SetUp() override {
    home_ = std::make_unique<mv::testing::PrivateHome>("muravel-engine-test");
  }
  void TearDown() override { home_.reset(); }
  const std::string& root() const { return home_->root(); }

 private:
  std::unique_ptr<mv::testing::PrivateHome> home_;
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
