#include "hosts/service/installer.h"

#include <unistd.h>

#include <cstdio>
#include <string>

#include "hosts/service/unit_file.h"
#include "hosts/service/user_manager.h"
#include "platform/base/modules.h"
#include "platform/base/paths.h"
#include "platform/base/process.h"
#include "platform/base/ticks.h"

namespace mv::service {
namespace {

constexpr uint32_t kStopPollMs = 500;
// A service that takes longer than this to stop is reported as not stopped.
constexpr int kMaxStopPolls = 120;

void Say(const char* text) {
  std::fputs(text, stdout);
  std::fflush(stdout);
}

bool IsStopped(const std::string& state) {
  return state.empty() || state == "inactive" || state == "failed";
}

// Stops the unit if it runs; says nothing when it does not.
void StopService(UserManager& manager) {
  if (IsStopped(manager.ActiveState(kUnitName)) || !manager.Stop(kUnitName)) return;
  Say("Stopping Halvorne Muravel 8...");
  SleepMs(kStopPollMs);
  std::string state = manager.ActiveState(kUnitName);
  for (int polls = 0; state == "deactivating" && polls < kMaxStopPolls; ++polls) {
    Say(".");
    SleepMs(kStopPollMs);
    state = manager.ActiveState(kUnitName);
  }
  Say(IsStopped(state) ? "\nMuravel 8 Service was stopped.\n"
                       : "\nUnable to stop Muravel 8 Service right now.\n");
}

// Writes and enables the unit and starts the service. Half an installation is taken back: a
// unit that cannot be enabled would otherwise lie there unused and make the next install fail.
int InstallUnit(const std::string& program) {
  std::unique_ptr<UserManager> manager = UserManager::Open();
  if (!manager) {
    Say("Failure during OpenSCManager");
    return 1;
  }
  if (!WriteUnitFile(program).ok()) {
    Say("Failure during CreateProcess");
    return 1;
  }
  if (!manager->Reload() || !manager->Enable(kUnitName)) {
    unlink(UnitFilePath().c_str());
    manager->Reload();
    Say("Failure during CreateProcess");
    return 1;
  }
  if (!manager->Start(kUnitName)) {
    Say("Halvorne Muravel 8 is installed but could not be started now\n");
    return 1;
  }
  Say("Halvorne Muravel 8 has been installed on your PC\n");
  return 0;
}

// Started in this login with our environment, and left to run: it lasts as long as the login.
void StartLauncher(const std::string& folder) {
  auto started = StartProcess(JoinPath(folder, kLauncherFile), {});
  (void)started;  // a launcher that cannot start is not reported, as at every other start
}

}  // namespace

int Install() {
  Uninstall();
  Say("Installing service\n");
  std::string program = ExecutablePath();
  if (program.empty() || program.front() != '/') {
    Say("Installation of Muravel 8 has failed\n");
    return 1;
  }
  int result = InstallUnit(program);
  StartLauncher(std::string(DirName(program)));
  return result;
}

int Uninstall() {
  std::unique_ptr<UserManager> manager = UserManager::Open();
  if (!manager || !FileExists(UnitFilePath())) return 0;
  StopService(*manager);
  bool disabled = manager->Disable(kUnitName);
  bool deleted = unlink(UnitFilePath().c_str()) == 0;
  manager->Reload();
  if (disabled && deleted) Say("Halvorne Muravel 8 Service has been removed.\n");
  return 0;
}

}  // namespace mv::service
