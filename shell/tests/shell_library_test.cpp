// MuravelShell.dll in the processes a global hook brings it into: only the desktop shell gets an
// engine, and only the one beside the library, whatever the process's working folder and
// library path offer instead.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/base/testing/private_home.h"
#include "platform/windowing/tests/child_process.h"

namespace mv {
namespace {

namespace fs = std::filesystem;

// An application folder: links to the build's libraries and shell library, and optionally the
// stand-in engine.
void MakeAppFolder(const fs::path& folder, bool withEngine) {
  fs::create_directories(folder);
  for (const auto& entry : fs::directory_iterator(MURAVEL_APP_DIR)) {
    std::string name = entry.path().filename().string();
    if (name.rfind("lib", 0) == 0 || name == "MuravelShell.dll") {
      fs::create_symlink(entry.path(), folder / name);
    }
  }
  if (withEngine) fs::copy_file(FAKE_ENGINE_PATH, folder / "muracore.dll");
}

class ShellLibrary : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    home_ = new testing::PrivateHome("muravel-shell-test");
    fs::path root = home_->root();
    MakeAppFolder(root / "app", true);
    MakeAppFolder(root / "app-without-engine", false);
    // Engines where a loader searching by name would find them.
    for (const char* decoy : {"work", "libpath"}) {
      fs::create_directories(root / decoy);
      fs::copy_file(FAKE_ENGINE_PATH, root / decoy / "muracore.dll");
    }
    // The probe under the names of the processes it plays; copies, since a process knows its
    // executable by the real file behind any link.
    fs::create_directories(root / "programs");
    for (const char* name : {"explorer.exe", "Explorer.EXE", "notepad.exe"}) {
      fs::copy_file(SHELL_PROBE_PATH, root / "programs" / name);
    }
  }
  static void TearDownTestSuite() {
    delete home_;
    home_ = nullptr;
  }

  // What the probe printed before "running", and its exit code.
  static std::pair<std::vector<std::string>, int> Probe(const std::string& program,
                                                        const std::string& appFolder, bool reload) {
    std::string root = home_->root();
    std::vector<std::string> arguments{root + "/" + appFolder + "/MuravelShell.dll", "--chdir",
                                       root + "/work"};
    if (reload) arguments.push_back("--reload");
    setenv("LD_LIBRARY_PATH", (root + "/libpath").c_str(), 1);
    testing::ChildProcess probe(root + "/programs/" + program, arguments);
    unsetenv("LD_LIBRARY_PATH");
    std::vector<std::string> lines;
    while (auto line = probe.ReadLine()) {
      if (*line == "running") break;
      lines.push_back(*line);
    }
    return {lines, probe.Wait()};
  }

  static testing::PrivateHome* home_;
};
testing::PrivateHome* ShellLibrary::home_ = nullptr;

TEST_F(ShellLibrary, LoadsTheEngineBesideItOnlyInTheShell) {
  const std::string engine = home_->root() + "/app/muracore.dll";
  const std::vector<std::string> engineOnce{"engine started from " + engine, "mapped " + engine};
  struct Case {
    const char* program;
    const char* appFolder;
    bool reload;
    std::vector<std::string> expected;
  } cases[] = {
      {"notepad.exe", "app", false, {}},
      {"explorer.exe", "app", false, engineOnce},
      // Unloaded with its hook and loaded again: the engine is neither mapped twice nor started
      // again.
      {"Explorer.EXE", "app", true, engineOnce},
      // Without an engine the shell runs on.
      {"explorer.exe", "app-without-engine", false, {}},
  };
  for (const Case& c : cases) {
    auto [lines, exitCode] = Probe(c.program, c.appFolder, c.reload);
    EXPECT_EQ(lines, c.expected) << c.program << " " << c.appFolder << (c.reload ? " reload" : "");
    EXPECT_EQ(exitCode, 0) << c.program << " " << c.appFolder;
  }
}

}  // namespace
}  // namespace mv
