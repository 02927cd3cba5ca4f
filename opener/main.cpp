// NuvraTasks.exe: what the desktop runs when a .nuvra package is opened. It stores the package
// in the shared package folder, tells an open configuration window that the set of packages
// changed, names the stored copy as the one to apply, and starts the configuration application
// to apply it. With --register / --unregister it makes itself the package type's application.

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "common/control_names.h"
#include "common/settings_names.h"
#include "common/store/file_lock.h"
#include "common/store/settings_store.h"
#include "opener/package_copy.h"
#include "platform/base/known_folders.h"
#include "platform/base/modules.h"
#include "platform/base/paths.h"
#include "platform/base/process.h"
#include "platform/desktop-shell/client/file_type.h"
#include "platform/windowing/windowing.h"

namespace mv::opener {
namespace {

constexpr const char* kUsage =
    "usage: NuvraTasks.exe [PACKAGE] | --register | --unregister | --help\n"
    "Stores PACKAGE in the shared package folder under its name in upper case, tells an open\n"
    "configuration window, writes the stored copy's path as NuvraToApply and starts\n"
    "MuravelConfig.exe APPLYNUVRA from this program's folder. Without PACKAGE it only starts\n"
    "MuravelConfig.exe. --register makes this program the application that opens .nuvra\n"
    "packages (MIME type, desktop entry, default); --unregister takes that back.\n"
    "Exits 0 on success, else 1 with a one-line reason, having stored and started nothing.\n";

constexpr UINT kNotifyTimeoutMs = 2000;

int Fail(const std::string& reason) {
  std::fprintf(stderr, "NuvraTasks.exe: %s\n", reason.c_str());
  return 1;
}

// Its gallery rescans the folder. A configuration window that hangs is left behind.
void TellConfigurationWindow() {
  if (!HasDisplay()) return;
  HWND window = FindWindow(control::kConfigWindowClass, control::kConfigWindowTitle);
  if (!window) return;
  LRESULT ignored = 0;
  (void)SendMessageTimeout(window, RegisterWindowMessage(control::kNewSkinMessage), 0, 0,
                           SMTO_ABORTIFHUNG, kNotifyTimeoutMs, &ignored);
}

// The configuration application does the applying; the opener does not wait for it, and the
// init process reaps it once the opener has ended.
int StartConfiguration(const std::vector<std::string>& arguments) {
  std::string program = JoinPath(DirName(ExecutablePath()), "MuravelConfig.exe");
  auto started = StartProcess(program, arguments);
  if (!started) return Fail("cannot start " + program + ": " + started.error().message);
  return 0;
}

int OpenPackage(const std::string& path) {
  auto stored = StorePackage(path, SharedPackageFolder());
  if (!stored) return Fail(stored.error().message);
  std::fprintf(stderr, "NuvraTasks.exe: stored as %s\n", stored->c_str());
  TellConfigurationWindow();
  {
    // Handed over under the lock the configuration application takes it with, so it never
    // pairs this package with a flag the random switcher is writing at the same moment.
    auto handOver = HandOverLock();
    if (!handOver) return Fail(handOver.error().message);
    WriteSetting(settings::kNuvraToApply, *stored);
  }
  return StartConfiguration({"APPLYNUVRA"});
}

int Register(bool on) {
  auto done = on ? RegisterPackageFileType(ExecutablePath()) : UnregisterPackageFileType();
  return done ? 0 : Fail(done.error().message);
}

}  // namespace
}  // namespace mv::opener

int main(int argc, char** argv) {
  std::string package;
  for (int i = 1; i < argc; ++i) {
    std::string argument = argv[i];
    if (argument == "--help" || argument == "-h") {
      std::fputs(mv::opener::kUsage, stdout);
      return 0;
    }
    if (argument == "--register" || argument == "--unregister") {
      return mv::opener::Register(argument == "--register");
    }
    // Paths start with '/' here, so only '-' marks a switch; unknown switches are passed over.
    if (argument.empty() || argument.front() == '-' || !package.empty()) continue;
    package = argument;
  }
  if (package.empty()) return mv::opener::StartConfiguration({});
  return mv::opener::OpenPackage(package);
}
