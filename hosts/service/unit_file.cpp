#include "hosts/service/unit_file.h"

#include <cerrno>

#include "platform/base/known_folders.h"
#include "platform/base/paths.h"

namespace mv::service {
namespace {

// ExecStart takes a quoted word with C-style escapes, and expands '%' specifiers everywhere, so
// a folder name with spaces, quotes, backslashes or '%' in it still names the program exactly.
std::string QuotedCommand(const std::string& program) {
  std::string quoted = "\"";
  for (char c : program) {
    if (c == '"' || c == '\\') quoted += '\\';
    if (c == '%') quoted += '%';
    quoted += c;
  }
  return quoted + "\"";
}

}  // namespace

std::string UnitFilePath() { return JoinPath(JoinPath(ConfigHome(), "systemd/user"), kUnitName); }

std::string UnitFileText(const std::string& program) {
  // Two restarts after the first start within a day, then the manager gives up.
  // KillMode=process: the launchers the service starts belong to the logins, not to the
  // service, and must outlive its stop and its restarts.
  // default.target rather than graphical-session.target: many X logins never reach the latter.
  return "[Unit]\n"
         "Description=Halvorne Muravel 8\n"
         "StartLimitIntervalSec=86400\n"
         "StartLimitBurst=3\n"
         "\n"
         "[Service]\n"
         "Type=notify\n"
         "ExecStart=" +
         QuotedCommand(program) +
         "\n"
         "Restart=on-failure\n"
         "RestartSec=2\n"
         "KillMode=process\n"
         "\n"
         "[Install]\n"
         "WantedBy=default.target\n";
}

Expected<void> WriteUnitFile(const std::string& program) {
  // A line break in the folder's name would end the ExecStart line and start a setting of its own.
  for (unsigned char c : program) {
    if (c < 0x20 || c == 0x7f) return Error{EINVAL, "a control character in " + program};
  }
  std::string path = UnitFilePath();
  if (auto made = MakeDirectories(std::string(DirName(path)), 0755); !made.ok()) return made;
  return WriteFileAtomically(path, UnitFileText(program));
}

}  // namespace mv::service
