// MV8Srv.exe: the session service. Run by the user's service manager it starts the hook launcher
// in each of its user's graphical logins; run by a person with a word it installs or removes
// itself.
//
//   MV8Srv.exe -install     (or /install, any letter case) install and start, then start the
//                           launcher in this login
//   MV8Srv.exe -uninstall   stop and remove the service
//   MV8Srv.exe -WORD        any other word: nothing
//   MV8Srv.exe              the service itself (the unit runs it so)

#include <unistd.h>

#include <cstdio>
#include <string>

#include "hosts/service/installer.h"
#include "hosts/service/session_service.h"
#include "platform/base/text.h"

namespace {

constexpr char kHelp[] =
    "usage: MV8Srv.exe [-install | -uninstall]\n"
    "  -install    install the session service for this user (a unit of the user's service\n"
    "              manager), start it, and start the launcher in this login\n"
    "  -uninstall  stop the session service and remove it\n"
    "  (none)      run as the service: start the launcher in each of this user's graphical\n"
    "              logins, at start and whenever one begins, is locked, unlocked or switched to\n"
    "Words may start with '-' or '/' and are read in any letter case; other words do nothing.\n";

enum class Mode { kService, kInstall, kUninstall, kNothing };

Mode ModeOf(const std::string& first) {
  if (first.empty() || (first[0] != '-' && first[0] != '/')) return Mode::kService;
  std::string word = first.substr(1);
  if (mv::EqualNoCase(word, "install")) return Mode::kInstall;
  if (mv::EqualNoCase(word, "uninstall")) return Mode::kUninstall;
  return Mode::kNothing;
}

}  // namespace

int main(int argc, char** argv) {
  std::string first = argc > 1 ? argv[1] : "";
  if (first == "--help") {
    std::fputs(kHelp, stdout);
    return 0;
  }
  Mode mode = ModeOf(first);
  if (mode == Mode::kNothing) return 0;
  // The service starts programs in logins; run as root it would start them with root's rights,
  // and installed for root it would serve nobody's login.
  if (getuid() == 0 || geteuid() == 0) {
    std::fputs("MV8Srv.exe: refusing to run as root; install and run it as the logged-in user\n",
               stderr);
    return 1;
  }
  if (mode == Mode::kInstall) return mv::service::Install();
  if (mode == Mode::kUninstall) return mv::service::Uninstall();
  return mv::service::RunService();
}
