// A stand-in for the configuration application in the engine's end-to-end tests: it is copied
// into a test's application folder as MuravelConfig.exe and appends one line per start to the
// file named by MURAVEL_RECEIVER_LOG: its arguments, and NuvraToApply and NoDisableRand as it
// found them.
//
//   args=<arguments, space-separated>|nuvra=<NuvraToApply>|nodisable=<NoDisableRand>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "common/settings_names.h"
#include "common/store/settings_store.h"

int main(int argc, char** argv) {
  const char* log = std::getenv("MURAVEL_RECEIVER_LOG");
  if (!log) return 2;
  std::string line = "args=";
  for (int i = 1; i < argc; ++i) line += (i > 1 ? " " : "") + std::string(argv[i]);
  namespace names = mv::settings;
  line += "|nuvra=" + mv::ReadPathSetting(names::kProduct, names::kNuvraToApply, "");
  line += "|nodisable=" + mv::ReadSetting(names::kProduct, names::kNoDisableRand, "");
  FILE* out = std::fopen(log, "a");
  if (!out) return 1;
  std::fprintf(out, "%s\n", line.c_str());
  return std::fclose(out) == 0 ? 0 : 1;
}
