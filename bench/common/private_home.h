#pragma once

// A benchmark runs the system against folders of its own: a fresh home with every XDG folder
// (and the runtime folder) inside it, so the user's settings and caches are never touched.

#include <sys/stat.h>

#include <cstdlib>
#include <string>

namespace mv::bench {

// Makes /tmp/<prefix>-XXXXXX and points HOME and the XDG folders into it. Returns its path, or
// an empty text when it could not be made.
inline std::string UsePrivateHome(const std::string& prefix) {
  std::string pattern = "/tmp/" + prefix + "-XXXXXX";
  if (!mkdtemp(pattern.data())) return {};
  for (const char* name : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME",
                           "XDG_CACHE_HOME", "XDG_RUNTIME_DIR"}) {
    std::string folder = pattern + "/" + name;
    mkdir(folder.c_str(), 0700);
    setenv(name, folder.c_str(), 1);
  }
  return pattern;
}

}  // namespace mv::bench
