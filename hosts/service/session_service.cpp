#include "hosts/service/session_service.h"

#include <malloc.h>
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <sys/wait.h>
#include <systemd/sd-bus.h>
#include <systemd/sd-daemon.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "hosts/service/installer.h"
#include "platform/base/modules.h"
#include "platform/base/paths.h"
#include "platform/base/process.h"
#include "platform/base/ticks.h"

namespace mv::service {
namespace {

constexpr char kLogin[] = "org.freedesktop.login1";
constexpr char kManagerPath[] = "/org/freedesktop/login1";
constexpr char kManager[] = "org.freedesktop.login1.Manager";
constexpr char kSession[] = "org.freedesktop.login1.Session";
constexpr uint64_t kCallTimeoutUs = 2 * 1000 * 1000;
// The logins that exist when the service starts get their launcher after this, not at once:
// at boot the service may come up before the login's desktop does.
constexpr uint32_t kFirstStartDelayMs = 2000;
// After a resume the service holds back its work for a moment, as the machine wakes.
constexpr uint32_t kResumeDelayMs = 1000;

class Service {
 public:
  Service() = default;
  ~Service() {
    for (sd_bus_slot* slot : matches_) sd_bus_slot_unref(slot);
    sd_bus_flush_close_unref(bus_);
  }
  Service(const Service&) = delete;
  Service& operator=(const Service&) = delete;

  bool Connect();
  int Run(int signals);

 private:
  std::string OwnerOfLogin();
  void Watch();
  void StartIn(const char* sessionPath);
  void StartForEveryLogin();
  void Launch(const std::string& display);

  static int OnSession(sd_bus_message* message, void* self, sd_bus_error*);
  static int OnSessionChange(sd_bus_message* message, void* self, sd_bus_error*);
  static int OnPropertiesChanged(sd_bus_message* message, void* self, sd_bus_error*);
  static int OnSleep(sd_bus_message* message, void* self, sd_bus_error*);
  static int OnOwnerChanged(sd_bus_message* message, void* self, sd_bus_error*);

  sd_bus* bus_ = nullptr;
  std::vector<sd_bus_slot*> matches_;  // on logind's messages; replaced when its owner changes
  std::string owner_;                  // the unique name that owns org.freedesktop.login1
  uid_t uid_ = getuid();
  std::string launcher_ = JoinPath(DirName(ExecutablePath()), kLauncherFile);
};

bool Service::Connect() {
  if (sd_bus_open_system(&bus_) < 0) return false;
  sd_bus_set_method_call_timeout(bus_, kCallTimeoutUs);
  sd_bus_match_signal(bus_, nullptr, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                      "org.freedesktop.DBus", "NameOwnerChanged", OnOwnerChanged, this);
  Watch();
  return true;
}

std::string Service::OwnerOfLogin() {
  sd_bus_error error{};  // = SD_BUS_ERROR_NULL (a C compound literal)
  sd_bus_message* reply = nullptr;
  const char* owner = nullptr;
  std::string text;
  if (sd_bus_call_method(bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                         "org.freedesktop.DBus", "GetNameOwner", &error, &reply, "s",
                         kLogin) >= 0 &&
      sd_bus_message_read(reply, "s", &owner) >= 0 && owner) {
    text = owner;
  }
  sd_bus_message_unref(reply);
  sd_bus_error_free(&error);
  return text;
}

// Listens to logind only: the matches name its unique name, so another client of the bus
// cannot make the service start programs by sending look-alike signals.
void Service::Watch() {
  for (sd_bus_slot* slot : matches_) sd_bus_slot_unref(slot);
  matches_.clear();
  owner_ = OwnerOfLogin();
  if (owner_.empty()) return;
  const char* owner = owner_.c_str();
  auto match = [&](const char* path, const char* interface, const char* member,
                   sd_bus_message_handler_t handler) {
    sd_bus_slot* slot = nullptr;
    if (sd_bus_match_signal(bus_, &slot, owner, path, interface, member, handler, this) >= 0) {
      matches_.push_back(slot);
    }
  };
  match(kManagerPath, kManager, "SessionNew", OnSession);
  match(kManagerPath, kManager, "PrepareForSleep", OnSleep);
  match(nullptr, kSession, "Lock", OnSessionChange);
  match(nullptr, kSession, "Unlock", OnSessionChange);
  match(nullptr, "org.freedesktop.DBus.Properties", "PropertiesChanged", OnPropertiesChanged);
}

// Reads the login's owner and X display; empty unless the login is this user's and graphical.
std::string DisplayOfOwnLogin(sd_bus* bus, const char* sessionPath, uid_t uid) {
  sd_bus_error error{};  // = SD_BUS_ERROR_NULL (a C compound literal)
  sd_bus_message* reply = nullptr;
  uint32_t owner = 0;
  const char* ignored = nullptr;
  bool own = sd_bus_get_property(bus, kLogin, sessionPath, kSession, "User", &error, &reply,
                                 "(uo)") >= 0 &&
             sd_bus_message_read(reply, "(uo)", &owner, &ignored) >= 0 && owner == uid;
  sd_bus_message_unref(reply);
  std::string display;
  char* text = nullptr;
  if (own &&
      sd_bus_get_property_string(bus, kLogin, sessionPath, kSession, "Display", &error, &text) >=
          0 &&
      text) {
    display = text;
  }
  free(text);
  sd_bus_error_free(&error);
  return display;
}

void Service::StartIn(const char* sessionPath) {
  if (!sessionPath) return;
  std::string display = DisplayOfOwnLogin(bus_, sessionPath, uid_);
  if (!display.empty()) Launch(display);
}

// The launcher finds its desktop through DISPLAY, the login's own; XAUTHORITY and the rest come
// from the service's environment, which the user manager imported from the login. A launcher
// already running on that display makes the new one leave at once.
void Service::Launch(const std::string& display) {
  ProcessOptions options;
  options.environment.emplace_back("DISPLAY", display);
  auto started = StartProcess(launcher_, {"START"}, options);
  (void)started;  // a failed start is not reported: the next change of the login tries again
  malloc_trim(0);
}

void Service::StartForEveryLogin() {
  sd_bus_error error{};  // = SD_BUS_ERROR_NULL (a C compound literal)
  sd_bus_message* reply = nullptr;
  std::vector<std::string> paths;
  if (sd_bus_call_method(bus_, kLogin, kManagerPath, kManager, "ListSessions", &error, &reply,
                         "") >= 0 &&
      sd_bus_message_enter_container(reply, 'a', "(susso)") >= 0) {
    const char *id, *name, *seat, *path;
    uint32_t uid = 0;
    while (sd_bus_message_read(reply, "(susso)", &id, &uid, &name, &seat, &path) > 0) {
      if (uid == uid_) paths.emplace_back(path);
    }
  }
  sd_bus_message_unref(reply);
  sd_bus_error_free(&error);
  for (const std::string& path : paths) StartIn(path.c_str());
}

int Service::OnSession(sd_bus_message* message, void* self, sd_bus_error*) {
  const char *id = nullptr, *path = nullptr;
  if (sd_bus_message_read(message, "so", &id, &path) >= 0) {
    static_cast<Service*>(self)->StartIn(path);
  }
  return 0;
}

int Service::OnSessionChange(sd_bus_message* message, void* self, sd_bus_error*) {
  static_cast<Service*>(self)->StartIn(sd_bus_message_get_path(message));
  return 0;
}

// Only a change of Active counts: a login switched to or away from.
int Service::OnPropertiesChanged(sd_bus_message* message, void* self, sd_bus_error*) {
  const char* interface = nullptr;
  if (sd_bus_message_read(message, "s", &interface) < 0 || std::string(interface) != kSession ||
      sd_bus_message_enter_container(message, 'a', "{sv}") < 0) {
    return 0;
  }
  bool active = false;
  while (!active && sd_bus_message_enter_container(message, 'e', "sv") > 0) {
    const char* name = nullptr;
    if (sd_bus_message_read(message, "s", &name) < 0) return 0;
    active = std::string(name) == "Active";
    if (sd_bus_message_skip(message, "v") < 0 || sd_bus_message_exit_container(message) < 0) {
      return 0;
    }
  }
  if (active) static_cast<Service*>(self)->StartIn(sd_bus_message_get_path(message));
  return 0;
}

int Service::OnSleep(sd_bus_message* message, void*, sd_bus_error*) {
  int sleeping = 1;
  if (sd_bus_message_read(message, "b", &sleeping) >= 0 && !sleeping) SleepMs(kResumeDelayMs);
  return 0;
}

int Service::OnOwnerChanged(sd_bus_message* message, void* self, sd_bus_error*) {
  const char* name = nullptr;
  if (sd_bus_message_read(message, "s", &name) >= 0 && name && std::string(name) == kLogin) {
    static_cast<Service*>(self)->Watch();
  }
  return 0;
}

// Ends every launcher that has left, so none lingers as a zombie; true on SIGTERM or SIGINT.
bool HandleSignals(int signals) {
  signalfd_siginfo info;
  bool stop = false;
  while (read(signals, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
    if (info.ssi_signo == SIGTERM || info.ssi_signo == SIGINT) stop = true;
  }
  while (waitpid(-1, nullptr, WNOHANG) > 0) {
  }
  return stop;
}

int Service::Run(int signals) {
  uint64_t firstStart = TickCount64() + kFirstStartDelayMs;
  bool started = false;
  while (true) {
    while (sd_bus_process(bus_, nullptr) > 0) {
    }
    uint64_t now = TickCount64();
    if (!started && now >= firstStart) {
      started = true;
      StartForEveryLogin();
      continue;
    }
    pollfd fds[2] = {{signals, POLLIN, 0},
                     {sd_bus_get_fd(bus_), static_cast<short>(sd_bus_get_events(bus_)), 0}};
    int timeout = started ? -1 : static_cast<int>(firstStart - now);
    if (poll(fds, 2, timeout) < 0 && errno != EINTR) return 1;
    if ((fds[0].revents & POLLIN) && HandleSignals(signals)) return 0;
    if (fds[1].revents & (POLLERR | POLLHUP)) return 1;
  }
}

int SignalDescriptor() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGCHLD);
  if (sigprocmask(SIG_BLOCK, &set, nullptr) != 0) return -1;
  return signalfd(-1, &set, SFD_NONBLOCK | SFD_CLOEXEC);
}

}  // namespace

int RunService() {
  int signals = SignalDescriptor();
  Service service;
  if (signals < 0 || !service.Connect()) {
    std::fputs("MV8Srv.exe: no system bus to learn the logins from\n", stderr);
    return 1;
  }
  sd_notify(0, "READY=1");
  int result = service.Run(signals);
  sd_notify(0, "STOPPING=1");
  return result;
}

}  // namespace mv::service
