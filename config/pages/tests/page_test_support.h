// For the option pages' tests: one private home and one offscreen application per test
// program, an application folder of the test's own, and small writers for effect files.
#pragma once

#include <stdlib.h>

#include <QApplication>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/base/testing/private_home.h"

namespace mv::config::testing {

// The process's private home and application; made before anything reads a setting.
inline mv::testing::PrivateHome& Home() {
  static mv::testing::PrivateHome home("muravel-pages");
  return home;
}

inline QApplication& App() {
  Home();
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  static int argc = 1;
  static char name[] = "pages_test";
  static char* argv[] = {name, nullptr};
  // Never destroyed: at exit it would go after Qt Test's own devices, which it still owns.
  static QApplication* app = new QApplication(argc, argv);
  return *app;
}

inline void WriteText(const std::filesystem::path& path, const std::string& text) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path) << text;
}

// A fresh folder below the private home, e.g. an application folder.
inline std::filesystem::path FreshFolder(const std::string& name) {
  std::filesystem::path folder = std::filesystem::path(Home().root()) / name;
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  return folder;
}

}  // namespace mv::config::testing
