// MV8Srv.exe: the session service. Run by the user's service manager it starts the hook launcher
// in each of its user's graphical logins; run by a person with a word it installs or removes
// itself.
//
//   MV8Srv.exe -install     (or /install, any letter case) install and start, then start the
//                           launcher in this login
//   MV8Srv.exe -uninstall   stop and remove the service
//   MV8Srv.exe -WORD        any other word: nothing
//   MV8Srv.exe              the service itself (the unit runs it so)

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

}  // namespace

int main(int argc, char** argv) {
  std::string first = argc > 1 ? argv[1] : "";
  if (first == "--help") {
    std::fputs(kHelp, stdout);
    return 0;
  }
  if (first.empty() || (first[0] != '-' && first[0] != '/')) return mv::service::RunService();
  std::string word = first.substr(1);
  if (mv::EqualNoCase(word, "install")) return mv::service::Install();
  if (mv::EqualNoCase(word, "uninstall")) return mv::service::Uninstall();
  return 0;
}
