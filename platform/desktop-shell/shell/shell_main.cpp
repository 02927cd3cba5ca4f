// explorer.exe: the desktop shell of one X display. It paints the wallpaper, shows the desktop
// folder's icons, keeps the bar with its show-desktop button, starts programs for the icons,
// loads the modules of registered global hooks, and ends the session when it is told to end.

#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "platform/base/known_folders.h"
#include "platform/base/modules.h"
#include "platform/desktop-shell/hooks/hook_service.h"
#include "platform/desktop-shell/shell/desktop_menu.h"
#include "platform/desktop-shell/shell/desktop_windows.h"
#include "platform/desktop-shell/shell/mime_icons.h"
#include "platform/desktop-shell/shell/session_end.h"
#include "platform/desktop-shell/shell/taskbar.h"
#include "platform/desktop-shell/shell/wallpaper.h"
#include "platform/windowing/displays.h"
#include "platform/windowing/windowing.h"

namespace mv::shell {
namespace {

// One shell per display: the lock lives as long as the shell, even if it crashes.
constexpr const char* kShellLock = "MuravelDesktopShell";

constexpr const char* kUsage =
    "usage: explorer.exe [--help]\n"
    "The desktop shell of the X display named by DISPLAY: the wallpaper named by the setting\n"
    "HKCU\\Control Panel\\Desktop\\Wallpaper (else the desktop colour), one icon per entry of the\n"
    "desktop folder (xdg-user-dir DESKTOP), a bar with a show-desktop button, and the global\n"
    "hooks programs register. SIGTERM ends the session: every window of the system is asked\n"
    "WM_QUERYENDSESSION and told WM_ENDSESSION, the engine shuts down, and the shell exits 0.\n"
    "Exits 1 when there is no display or another shell runs on it.\n";

void Say(const std::string& line) { std::fprintf(stderr, "explorer.exe: %s\n", line.c_str()); }

// The signal that ends the session arrives as a readable descriptor, so the message loop takes
// it among its other work and nothing runs inside a signal handler.
int BlockEndSignal() {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGTERM);
  // Blocked before any thread starts, so every thread inherits it and none takes the signal.
  if (pthread_sigmask(SIG_BLOCK, &signals, nullptr) != 0) return -1;
  return signalfd(-1, &signals, SFD_CLOEXEC | SFD_NONBLOCK);
}

// Waits on the window queue and the end signal together; true when the session is to end.
bool RunMessageLoop(int endSignal) {
  pollfd waits[2] = {{MessageQueueFd(), POLLIN, 0}, {endSignal, POLLIN, 0}};
  for (;;) {
    if (!PumpMessages()) return false;  // WM_QUIT
    if (poll(waits, 2, -1) < 0 && errno != EINTR) return false;
    if (waits[1].revents & POLLIN) {
      signalfd_siginfo info;
      while (read(endSignal, &info, sizeof info) == sizeof info) {
      }
      return true;
    }
  }
}

int Run() {
  int endSignal = BlockEndSignal();
  if (endSignal < 0) {
    Say(std::string("cannot watch for SIGTERM: ") + std::strerror(errno));
    return 1;
  }
  signal(SIGPIPE, SIG_IGN);
  if (!HasDisplay()) {
    const char* display = std::getenv("DISPLAY");
    Say(std::string("cannot open the X display \"") + (display ? display : "") + "\"");
    return 1;
  }
  if (!AcquireDisplayLock(kShellLock)) {
    Say(std::string("another desktop shell already runs on display ") + std::getenv("DISPLAY"));
    return 1;
  }
  Wallpaper wallpaper;
  wallpaper.Reload();
  if (!wallpaper.problem().empty()) Say("wallpaper: " + wallpaper.problem());
  if (!wallpaper.Publish()) Say("the desktop's picture could not be put on the root window");
  MimeIcons mime = MimeIcons::Load();
  auto desktop = Desktop::Create(&wallpaper, IconListSetup{DesktopFolder(), &wallpaper, &mime});
  if (!desktop) {
    Say(desktop.error().message);
    return 1;
  }
  if (!CreateTaskbar((*desktop)->list())) {
    Say("cannot make the bar");
    return 1;
  }
  // The shared tasks start with the shell; the menu handlers are loaded when a menu opens.
  ExtensionHost extensions;
  SetDesktopExtensions(&extensions);
  extensions.StartSharedTasks();
  // Modules of global hooks come after the windows, so a module finds the desktop at once.
  auto hooks = HookService::Start(ApplicationFolder());
  if (!hooks) Say("global hooks are not available: " + hooks.error().message);

  bool ended = RunMessageLoop(endSignal);
  extensions.CloseMenu();
  WithdrawDesktopPicture();
  if (!ended) return 0;
  EndSessionOfWindows();
  ShutdownLoadedEngine();
  return 0;
}

}  // namespace
}  // namespace mv::shell

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
      std::fputs(mv::shell::kUsage, stdout);
      return 0;
    }
    std::fprintf(stderr, "explorer.exe: unknown argument %s\n%s", argv[i], mv::shell::kUsage);
    return 2;
  }
  return mv::shell::Run();
}
