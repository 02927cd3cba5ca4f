/*
 * Follows this process's logind login over sd-bus and turns its lock and activity changes into
 * WTS_* codes. Connect opens the system bus, records the unique name that owns the login service,
 * and matches NameOwnerChanged and SessionNew. FindSession then resolves the login's object path
 * and first flags, and Watch adds matches for Lock, Unlock and PropertiesChanged from that owner
 * on that path. The static callbacks in Bus get the LogindSession as userdata and feed Note, which
 * keeps locked_ and active_ and queues a code only when a flag flips. Process drains the bus and
 * hands back the queue, while fd, events and timeoutMs let a caller poll in between.
 */
#include "platform/power/logind.h"

#include <systemd/sd-bus.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <string>

#include "platform/base/text.h"

namespace mv::power {
namespace {

constexpr char kService[] = "org.freedesktop.login1";
constexpr char kManagerPath[] = "/org/freedesktop/login1";
constexpr char kManager[] = "org.freedesktop.login1.Manager";
constexpr char kSession[] = "org.freedesktop.login1.Session";
// In microseconds: one second, set in Connect as the limit for each method call.
constexpr uint64_t kCallTimeoutUs = 1000 * 1000;

// Calls a method whose answer is one basic value of type 's' or 'o'; empty when it failed.
std::string CallForText(sd_bus* bus, const char* destination, const char* path,
                        const char* interface, const char* member, char answerType,
                        const char* types, auto... arguments) {
  sd_bus_error error{};  // = SD_BUS_ERROR_NULL (a C compound literal)
  sd_bus_message* reply = nullptr;
  std::string text;
  if (sd_bus_call_method(bus, destination, path, interface, member, &error, &reply, types,
                         arguments...) >= 0) {
    const char* value = nullptr;
    // value points into reply, so it is copied into text before the reply is released below.
    if (sd_bus_message_read_basic(reply, answerType, &value) >= 0 && value) text = value;
  }
  sd_bus_message_unref(reply);
  sd_bus_error_free(&error);
  return text;
}

// Reads one boolean property of the login object; nullopt on any failure, so each caller picks its
// own default.
std::optional<bool> ReadFlag(sd_bus* bus, const std::string& path, const char* name) {
  sd_bus_error error{};  // = SD_BUS_ERROR_NULL (a C compound literal)
  int value = 0;
  int result =
      sd_bus_get_property_trivial(bus, kService, path.c_str(), kSession, name, &error, 'b', &value);
  sd_bus_error_free(&error);
  if (result < 0) return std::nullopt;
  return value != 0;
}

}  // namespace

// Owns the connection; its callbacks are plain functions that reach the LogindSession through the
// userdata given with each match.
struct LogindSession::Bus {
  sd_bus* bus = nullptr;
  ~Bus() { sd_bus_flush_close_unref(bus); }

  // Signals go through Note like property changes, so a Lock followed by LockedHint true yields
  // one code.
  static int OnLock(sd_bus_message*, void* self, sd_bus_error*) {
    static_cast<LogindSession*>(self)->Note(WTS_SESSION_LOCK);
    return 0;
  }
  static int OnUnlock(sd_bus_message*, void* self, sd_bus_error*) {
    static_cast<LogindSession*>(self)->Note(WTS_SESSION_UNLOCK);
    return 0;
  }
  static int OnSessionNew(sd_bus_message*, void* self, sd_bus_error*) {
    auto* session = static_cast<LogindSession*>(self);
    // Tried only while no login is known; once one is found, hasSession is true and later
    // SessionNew signals are ignored.
    if (!session->hasSession() && session->FindSession()) session->Watch();
    return 0;
  }
  static int OnOwnerChanged(sd_bus_message* message, void* self, sd_bus_error*) {
    const char* name = nullptr;
    // Any owner change of the login service counts, whether it left or was replaced; Process then
    // reports the bus as not alive.
    if (sd_bus_message_read(message, "s", &name) >= 0 && name && std::string(name) == kService) {
      static_cast<LogindSession*>(self)->ownerGone_ = true;
    }
    return 0;
  }
  static int OnPropertiesChanged(sd_bus_message* message, void* self, sd_bus_error*);
};

LogindSession::LogindSession(std::unique_ptr<Bus> bus) : bus_(std::move(bus)) {}
LogindSession::~LogindSession() = default;

std::unique_ptr<LogindSession> LogindSession::Connect() {
  auto bus = std::make_unique<Bus>();
  if (sd_bus_open_system(&bus->bus) < 0) return nullptr;
  sd_bus_set_method_call_timeout(bus->bus, kCallTimeoutUs);
  // Asking the bus daemon for the owner both checks that logind runs and gives the unique name
  // used below as the only accepted sender.
  std::string owner = CallForText(bus->bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                  "org.freedesktop.DBus", "GetNameOwner", 's', "s", kService);
  if (owner.empty()) return nullptr;
  std::unique_ptr<LogindSession> session(new LogindSession(std::move(bus)));
  session->owner_ = owner;
  sd_bus* raw = session->bus_->bus;
  // Matches get no slot, so they last as long as the connection, which the session owns; userdata
  // stays valid while callbacks can run.
  sd_bus_match_signal(raw, nullptr, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                      "org.freedesktop.DBus", "NameOwnerChanged", Bus::OnOwnerChanged,
                      session.get());
  sd_bus_match_signal(raw, nullptr, owner.c_str(), kManagerPath, kManager, "SessionNew",
                      Bus::OnSessionNew, session.get());
  // A session is returned even without a login; SessionNew can supply one later.
  if (session->FindSession()) session->Watch();
  return session;
}

bool LogindSession::FindSession() {
  sd_bus* bus = bus_->bus;
  // The PID lookup comes first; XDG_SESSION_ID is used only when it fails and the variable is set
  // and non-empty.
  std::string path = CallForText(bus, kService, kManagerPath, kManager, "GetSessionByPID", 'o', "u",
                                 static_cast<uint32_t>(getpid()));
  const char* id = getenv("XDG_SESSION_ID");
  if (path.empty() && id && *id) {
    path = CallForText(bus, kService, kManagerPath, kManager, "GetSession", 'o', "s", id);
  }
  if (path.empty()) return false;
  path_ = path;
  char* text = nullptr;
  sd_bus_error error{};  // = SD_BUS_ERROR_NULL (a C compound literal)
  if (sd_bus_get_property_string(bus, kService, path_.c_str(), kSession, "Id", &error, &text) >=
      0) {
    // A negative parse is clamped to 0 before the cast to unsigned.
    sessionId_ = static_cast<uint32_t>(std::max(0, ParseLeadingInt(text)));
  }
  free(text);
  sd_bus_error_free(&error);
  // Assigned directly, not through Note, so these first values queue nothing; unreadable flags
  // default to unlocked and active.
  locked_ = ReadFlag(bus, path_, "LockedHint").value_or(false);
  active_ = ReadFlag(bus, path_, "Active").value_or(true);
  return true;
}

void LogindSession::Watch() {
  sd_bus* bus = bus_->bus;
  const char* path = path_.c_str();
  sd_bus_match_signal(bus, nullptr, owner_.c_str(), path, kSession, "Lock", Bus::OnLock, this);
  sd_bus_match_signal(bus, nullptr, owner_.c_str(), path, kSession, "Unlock", Bus::OnUnlock, this);
  sd_bus_match_signal(bus, nullptr, owner_.c_str(), path, "org.freedesktop.DBus.Properties",
                      "PropertiesChanged", Bus::OnPropertiesChanged, this);
  // A change between reading the flags and the matches taking effect would otherwise be lost.
  if (std::optional<bool> locked = ReadFlag(bus, path_, "LockedHint")) {
    // Through Note, a value equal to what FindSession read queues nothing.
    Note(*locked ? WTS_SESSION_LOCK : WTS_SESSION_UNLOCK);
  }
}

int LogindSession::Bus::OnPropertiesChanged(sd_bus_message* message, void* self, sd_bus_error*) {
  auto* session = static_cast<LogindSession*>(self);
  const char* interface = nullptr;
  // Only changes of the Session interface matter; other interfaces on the same path are ignored.
  if (sd_bus_message_read(message, "s", &interface) < 0 || std::string(interface) != kSession) {
    return 0;
  }
  // The body is (s a{sv} as): interface name, changed properties, then names of invalidated
  // properties.
  if (sd_bus_message_enter_container(message, 'a', "{sv}") < 0) return 0;
  while (sd_bus_message_enter_container(message, 'e', "sv") > 0) {
    const char* name = nullptr;
    int value = 0;
    if (sd_bus_message_read(message, "s", &name) < 0) return 0;
    std::string property = name;
    bool flag = property == "LockedHint" || property == "Active";
    if (!flag || sd_bus_message_read(message, "v", "b", &value) < 0) {
      // Other properties' variants are skipped to reach the next dictionary entry.
      if (sd_bus_message_skip(message, "v") < 0) return 0;
    } else if (property == "LockedHint") {
      session->Note(value ? WTS_SESSION_LOCK : WTS_SESSION_UNLOCK);
    } else {
      // Active maps to console connect and disconnect.
      session->Note(value ? WTS_CONSOLE_CONNECT : WTS_CONSOLE_DISCONNECT);
    }
    sd_bus_message_exit_container(message);
  }
  sd_bus_message_exit_container(message);
  // Properties named only as invalidated are read again.
  char** invalidated = nullptr;
  if (sd_bus_message_read_strv(message, &invalidated) < 0) return 0;
  for (char** name = invalidated; name && *name; ++name) {
    std::string property = *name;
    if (property != "LockedHint" && property != "Active") continue;
    // Invalidated properties carry no value, so each is read again with a bus call.
    std::optional<bool> value = ReadFlag(session->bus_->bus, session->path_, *name);
    if (!value) continue;
    if (property == "LockedHint") session->Note(*value ? WTS_SESSION_LOCK : WTS_SESSION_UNLOCK);
    if (property == "Active") session->Note(*value ? WTS_CONSOLE_CONNECT : WTS_CONSOLE_DISCONNECT);
  }
  // read_strv allocates the array and each string; both are freed here.
  for (char** name = invalidated; name && *name; ++name) free(*name);
  free(invalidated);
  return 0;
}

void LogindSession::Note(WPARAM change) {
  // Lock codes change locked_, every other code changes active_. Example: locked_ false and LOCK
  // sets it true and queues LOCK; a second LOCK returns early.
  bool* state = (change == WTS_SESSION_LOCK || change == WTS_SESSION_UNLOCK) ? &locked_ : &active_;
  bool wanted = change == WTS_SESSION_LOCK || change == WTS_CONSOLE_CONNECT;
  if (*state == wanted) return;
  *state = wanted;
  pending_.push_back(change);
}

int LogindSession::fd() const { return sd_bus_get_fd(bus_->bus); }

short LogindSession::events() const {
  int events = sd_bus_get_events(bus_->bus);
  return static_cast<short>(events < 0 ? 0 : events);
}

int LogindSession::timeoutMs() const {
  uint64_t until = 0;
  // UINT64_MAX means the bus has no deadline, reported as -1.
  if (sd_bus_get_timeout(bus_->bus, &until) < 0 || until == UINT64_MAX) return -1;
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  uint64_t nowUs = static_cast<uint64_t>(now.tv_sec) * 1000000u + now.tv_nsec / 1000;
  // Rounds up so poll never wakes early: a deadline 1500 µs away gives 2 ms.
  return until <= nowUs ? 0 : static_cast<int>((until - nowUs + 999) / 1000);
}

std::vector<WPARAM> LogindSession::Process(bool* alive) {
  int result;
  // Runs until sd_bus_process reports nothing left (0) or an error (negative), which makes alive
  // false.
  while ((result = sd_bus_process(bus_->bus, nullptr)) > 0) {
  }
  *alive = result >= 0 && !ownerGone_;
  std::vector<WPARAM> changes;
  changes.swap(pending_);
  return changes;
}

}  // namespace mv::power
