// standin-logind: the part of logind that our programs talk to, for tests on a private bus.
//
// It owns org.freedesktop.login1 on the system bus (DBUS_SYSTEM_BUS_ADDRESS) and serves
//   Manager: GetSession(s) -> o, GetSessionByPID(u) -> o, ListSessions() -> a(susso),
//            LockSession(s), UnlockSession(s); signals SessionNew(so), SessionRemoved(so),
//            PrepareForSleep(b)
//   Session: Lock(), Unlock(), SetLockedHint(b); signals Lock, Unlock; properties Id, Name, User,
//            Type, Class, State, Display, Leader, Remote, Active, LockedHint (PropertiesChanged
//            on change)
//
// It starts with one login (--session ID, default "1") for the user running it, or for --uid UID,
// on the X display --display D (default none). GetSessionByPID names that login for every
// process, unless --no-pid-sessions (then it fails, as it does for a process outside any login).
//
// Tests steer it through standard input, one command a line, each answered with "ok" or "error"
// on standard output once its signals are sent:
//   new ID [UID [DISPLAY]]        add a login (of this user, or of UID, on DISPLAY) and announce
//                                 it (SessionNew)
//   remove ID         remove a login (SessionRemoved)
//   lock ID, unlock ID            send the Lock or Unlock signal
//   locked-hint ID 0|1, active ID 0|1   change the property and announce it
//   sleep 0|1         announce going to sleep (1) or the resume (0) (PrepareForSleep)
// "ready" is printed once the name is owned. End of input ends the program.

#include <poll.h>
#include <pwd.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <iostream>
#include <map>
#include <memory>
#include <sstream>
#include <string>

namespace {

// Object path of the Manager table. UserProperty also builds each login's user path under it; for
// example, uid 1000 gives /org/freedesktop/login1/user/_1000.
constexpr char kManagerPath[] = "/org/freedesktop/login1";
constexpr char kManager[] = "org.freedesktop.login1.Manager";
constexpr char kSessionInterface[] = "org.freedesktop.login1.Session";

// One login served as its own object. Server::logins owns it, and slot keeps the Session table
// registered at path with this Login as the callbacks' data.
struct Login {
  std::string id;
  std::string path;
  // Both flags hold only 0 or 1, because SetFlag reduces any value to these. The bus type "b" is
  // read into an int and appended from one.
  int active = 1;
  int lockedHint = 0;
  uid_t uid = 0;
  std::string display;
  // Unref'd in Remove before the Login is erased, so no Session callback is left holding a freed
  // Login as its data.
  sd_bus_slot* slot = nullptr;
};

// State of the one server in this process. Manager callbacks reach it through the global below,
// while Session callbacks get their own Login as data.
struct Server {
  sd_bus* bus = nullptr;
  // Keyed by id and so ordered as strings. GetSessionByPID answers with the first key: with logins
  // "10" and "2" it names "10".
  std::map<std::string, std::unique_ptr<Login>> logins;
  bool pidSessions = true;
  // Owner of logins added without a UID. main may replace it through --uid before the first login
  // is added.
  uid_t uid = getuid();

  Login* Find(const std::string& id) {
    auto found = logins.find(id);
    return found == logins.end() ? nullptr : found->second.get();
  }
  // Linear search comparing every login's encoded object path; nullptr when none matches.
  Login* FindByPath(const char* path) {
    for (auto& [id, login] : logins) {
      if (login->path == path) return login.get();
    }
    return nullptr;
  }
  // Set only by --display and passed only to the login main adds. Logins from "new" take their
  // DISPLAY word instead.
  std::string display;  // of the first login
  // Falls back to "user" when the passwd database has no entry, so an arbitrary --uid still gets a
  // name.
  static std::string UserName(uid_t of) {
    const passwd* entry = getpwuid(of);
    return entry ? entry->pw_name : "user";
  }
  bool Add(const std::string& id, bool announce, uid_t owner, const std::string& on);
  bool Remove(const std::string& id);
  bool SetFlag(const std::string& id, const char* property, int value);
  bool Signal(const std::string& id, const char* member);
};

Server server;

// Returns the negative value from sd_bus_error_set, which makes sd-bus send this named error as
// the reply.
int NoSuchSession(sd_bus_error* error) {
  return sd_bus_error_set(error, "org.freedesktop.login1.NoSuchSession", "No such session");
}

int GetSession(sd_bus_message* message, void*, sd_bus_error* error) {
  const char* id = nullptr;
  if (int r = sd_bus_message_read(message, "s", &id); r < 0) return r;
  // The id points into the message. Find copies it into a std::string key, so nothing keeps it
  // past this call.
  Login* login = server.Find(id);
  if (!login) return NoSuchSession(error);
  return sd_bus_reply_method_return(message, "o", login->path.c_str());
}

// The pid is read but never examined. Every caller gets the first login in key order, unless
// --no-pid-sessions is set or no login is left.
int GetSessionByPid(sd_bus_message* message, void*, sd_bus_error* error) {
  uint32_t pid = 0;
  if (int r = sd_bus_message_read(message, "u", &pid); r < 0) return r;
  if (!server.pidSessions || server.logins.empty()) {
    return sd_bus_error_set(error, "org.freedesktop.login1.NoSessionForPID",
                            "PID does not belong to any known session");
  }
  return sd_bus_reply_method_return(message, "o", server.logins.begin()->second->path.c_str());
}

// Builds the reply by hand because it holds an array. Each entry is (id, uid, user name, seat,
// path), and the seat is always "seat0".
int ListSessions(sd_bus_message* message, void*, sd_bus_error*) {
  sd_bus_message* reply = nullptr;
  if (int r = sd_bus_message_new_method_return(message, &reply); r < 0) return r;
  sd_bus_message_open_container(reply, 'a', "(susso)");
  for (auto& [id, login] : server.logins) {
    sd_bus_message_append(reply, "(susso)", id.c_str(), static_cast<uint32_t>(login->uid),
                          Server::UserName(login->uid).c_str(), "seat0", login->path.c_str());
  }
  sd_bus_message_close_container(reply);
  // With a null bus the reply goes out on the bus it belongs to. Returning the send result tells
  // sd-bus that the call has been answered.
  int r = sd_bus_send(nullptr, reply, nullptr);
  sd_bus_message_unref(reply);
  return r;
}

// Serves both LockSession and UnlockSession and tells them apart by member name. It only emits the
// login's Lock or Unlock signal and changes no state.
int ManagerLockCall(sd_bus_message* message, void*, sd_bus_error* error) {
  const char* id = nullptr;
  if (int r = sd_bus_message_read(message, "s", &id); r < 0) return r;
  bool lock = strcmp(sd_bus_message_get_member(message), "LockSession") == 0;
  if (!server.Signal(id, lock ? "Lock" : "Unlock")) return NoSuchSession(error);
  return sd_bus_reply_method_return(message, "");
}

// data is the Login that Add registered with kSessionTable. Signal then finds it again by id.
int SessionLockCall(sd_bus_message* message, void* data, sd_bus_error*) {
  auto* login = static_cast<Login*>(data);
  bool lock = strcmp(sd_bus_message_get_member(message), "Lock") == 0;
  server.Signal(login->id, lock ? "Lock" : "Unlock");
  return sd_bus_reply_method_return(message, "");
}

// The hint is stored inside SetFlag before emission, and the caller gets an empty reply whether or
// not the announcement went out.
int SetLockedHint(sd_bus_message* message, void* data, sd_bus_error*) {
  int value = 0;
  if (int r = sd_bus_message_read(message, "b", &value); r < 0) return r;
  server.SetFlag(static_cast<Login*>(data)->id, "LockedHint", value);
  return sd_bus_reply_method_return(message, "");
}

// One getter for every string property, chosen by name. Type and Class are fixed, State follows
// active ("active" or "online"), and an unknown name gives "".
int TextProperty(sd_bus*, const char*, const char*, const char* property, sd_bus_message* reply,
                 void* data, sd_bus_error*) {
  auto* login = static_cast<Login*>(data);
  std::string name = property;
  std::string value = name == "Id"        ? login->id
                      : name == "Name"    ? Server::UserName(login->uid)
                      : name == "Type"    ? "x11"
                      : name == "Class"   ? "user"
                      : name == "Display" ? login->display
                      : name == "State"   ? (login->active ? "active" : "online")
                                          : "";
  return sd_bus_message_append(reply, "s", value.c_str());
}

// Returns the pair (uid, user object path). No object is served at that path.
int UserProperty(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void* data,
                 sd_bus_error*) {
  uid_t uid = static_cast<Login*>(data)->uid;
  std::string path = std::string(kManagerPath) + "/user/_" + std::to_string(uid);
  return sd_bus_message_append(reply, "(uo)", static_cast<uint32_t>(uid), path.c_str());
}

// Reports the parent process id as every login's leader; when PipedProcess starts this program,
// that parent is the test.
int LeaderProperty(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*,
                   sd_bus_error*) {
  return sd_bus_message_append(reply, "u", static_cast<uint32_t>(getppid()));
}

// Remote has no field behind it, so it always reads false.
int FlagProperty(sd_bus*, const char*, const char*, const char* property, sd_bus_message* reply,
                 void* data, sd_bus_error*) {
  auto* login = static_cast<Login*>(data);
  std::string name = property;
  int value = name == "Active" ? login->active : name == "LockedHint" ? login->lockedHint : 0;
  return sd_bus_message_append(reply, "b", value);
}

// Registered at kManagerPath with null userdata. Every method is unprivileged, so any client of
// the bus may call it.
const sd_bus_vtable kManagerTable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD("GetSession", "s", "o", GetSession, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("GetSessionByPID", "u", "o", GetSessionByPid, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("ListSessions", "", "a(susso)", ListSessions, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("LockSession", "s", "", ManagerLockCall, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("UnlockSession", "s", "", ManagerLockCall, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_SIGNAL("SessionNew", "so", 0),
    SD_BUS_SIGNAL("SessionRemoved", "so", 0),
    SD_BUS_SIGNAL("PrepareForSleep", "b", 0),
    SD_BUS_VTABLE_END,
};

// SetFlag announces only the property it changed. State, which TextProperty derives from Active,
// therefore changes without a PropertiesChanged of its own.
const sd_bus_vtable kSessionTable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD("Lock", "", "", SessionLockCall, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("Unlock", "", "", SessionLockCall, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("SetLockedHint", "b", "", SetLockedHint, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_SIGNAL("Lock", "", 0),
    SD_BUS_SIGNAL("Unlock", "", 0),
    SD_BUS_PROPERTY("Id", "s", TextProperty, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("Name", "s", TextProperty, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("Type", "s", TextProperty, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("Class", "s", TextProperty, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("State", "s", TextProperty, 0, 0),
    SD_BUS_PROPERTY("Display", "s", TextProperty, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("User", "(uo)", UserProperty, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("Leader", "u", LeaderProperty, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("Remote", "b", FlagProperty, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("Active", "b", FlagProperty, 0, SD_BUS_VTABLE_PROPERTY_EMITS_CHANGE),
    SD_BUS_PROPERTY("LockedHint", "b", FlagProperty, 0, SD_BUS_VTABLE_PROPERTY_EMITS_CHANGE),
    SD_BUS_VTABLE_END,
};

bool Server::Add(const std::string& id, bool announce, uid_t owner, const std::string& on) {
  // Rejects an empty or duplicate id before touching the bus.
  if (id.empty() || Find(id)) return false;
  auto login = std::make_unique<Login>();
  login->id = id;
  login->uid = owner;
  login->display = on;
  char* path = nullptr;
  // Encoding turns any id into a valid path element; for example, "1" becomes
  // /org/freedesktop/login1/session/_31.
  if (sd_bus_path_encode("/org/freedesktop/login1/session", id.c_str(), &path) < 0) return false;
  login->path = path;
  // sd_bus_path_encode returns a malloc'd buffer, so its contents are copied into path and the
  // buffer is freed.
  free(path);
  if (sd_bus_add_object_vtable(bus, &login->slot, login->path.c_str(), kSessionInterface,
                               kSessionTable, login.get()) < 0) {
    return false;
  }
  // Pointer taken before the move, because login is empty afterwards.
  Login* added = login.get();
  logins[id] = std::move(login);
  // The login is stored and reachable before SessionNew goes out, so a client reacting to the
  // signal can already query it. main adds the first login without announcing it, before the name
  // is owned.
  if (announce) {
    sd_bus_emit_signal(bus, kManagerPath, kManager, "SessionNew", "so", id.c_str(),
                       added->path.c_str());
  }
  return true;
}

bool Server::Remove(const std::string& id) {
  Login* login = Find(id);
  if (!login) return false;
  // SessionRemoved is sent while the Login and its path string are still alive.
  sd_bus_emit_signal(bus, kManagerPath, kManager, "SessionRemoved", "so", id.c_str(),
                     login->path.c_str());
  // Dropping the slot removes the Session table at this path. Only then is the Login erased, which
  // frees the data those callbacks used.
  sd_bus_slot_unref(login->slot);
  logins.erase(id);
  return true;
}

bool Server::SetFlag(const std::string& id, const char* property, int value) {
  Login* login = Find(id);
  if (!login) return false;
  (strcmp(property, "Active") == 0 ? login->active : login->lockedHint) = value ? 1 : 0;
  return sd_bus_emit_properties_changed(bus, login->path.c_str(), kSessionInterface, property,
                                        nullptr) >= 0;
}

bool Server::Signal(const std::string& id, const char* member) {
  Login* login = Find(id);
  // False for an unknown id or a failed emission. The signal carries no arguments and comes from
  // the login's own path.
  return login && sd_bus_emit_signal(bus, login->path.c_str(), kSessionInterface, member, "") >= 0;
}

// Every command needs a verb and a second word. For "sleep" that word is 0 or 1; for every other
// verb it is a login id.
bool RunCommand(const std::string& line) {
  std::istringstream words(line);
  std::string verb, id;
  if (!(words >> verb >> id)) return false;
  if (verb == "new") {
    std::string owner, display;
    words >> owner >> display;
    // Without a UID word the login belongs to server.uid with no display, because a DISPLAY word
    // can only follow a UID.
    if (owner.empty()) return server.Add(id, true, server.uid, display);
    // Only digits are accepted. For example, "new 3 1000 :1" adds login 3 of uid 1000 on display
    // :1.
    if (owner.find_first_not_of("0123456789") != std::string::npos) return false;
    return server.Add(id, true, static_cast<uid_t>(std::stoul(owner)), display);
  }
  // Any other sleep word falls through to the end and answers error.
  if (verb == "sleep" && (id == "0" || id == "1")) {
    return sd_bus_emit_signal(server.bus, kManagerPath, kManager, "PrepareForSleep", "b",
                              id == "1") >= 0;
  }
  // When the line has no third word, value stays -1, so "locked-hint ID" or "active ID" alone
  // answers error. The verbs remove, lock and unlock ignore value.
  int value = -1;
  words >> value;
  if (verb == "remove") return server.Remove(id);
  if (verb == "lock") return server.Signal(id, "Lock");
  if (verb == "unlock") return server.Signal(id, "Unlock");
  if ((verb == "locked-hint" || verb == "active") && (value == 0 || value == 1)) {
    return server.SetFlag(id, verb == "active" ? "Active" : "LockedHint", value);
  }
  return false;
}

// Reads whole lines from standard input; false at its end.
bool ReadCommands(std::string& buffer) {
  char chunk[512];
  // One read per call, since poll reported input. A partial line stays in buffer until a later
  // read completes it.
  ssize_t got = read(0, chunk, sizeof chunk);
  if (got <= 0) return false;
  buffer.append(chunk, static_cast<size_t>(got));
  size_t end;
  while ((end = buffer.find('\n')) != std::string::npos) {
    std::string line = buffer.substr(0, end);
    buffer.erase(0, end + 1);
    // Blank lines get no answer, which keeps answers one-to-one with commands.
    if (line.empty()) continue;
    bool done = RunCommand(line);
    // Flushing before answering puts the command's signals on the bus ahead of its "ok", so a test
    // may treat "ok" as "sent".
    sd_bus_flush(server.bus);
    // endl flushes standard output, which is a pipe and would otherwise hold the answer back.
    std::cout << (done ? "ok" : "error") << std::endl;
  }
  return true;
}

int Serve() {
  std::string buffer;
  while (true) {
    // Dispatches everything already queued before each poll. sd-bus may hold buffered messages
    // that polling its socket would not report.
    while (sd_bus_process(server.bus, nullptr) > 0) {
    }
    pollfd fds[2] = {
        {0, POLLIN, 0},
        {sd_bus_get_fd(server.bus), static_cast<short>(sd_bus_get_events(server.bus)), 0}};
    // A failed poll, such as one interrupted by a signal, is simply retried.
    if (poll(fds, 2, -1) < 0) continue;
    // POLLHUP covers the test closing the pipe. ReadCommands then reads 0 bytes and Serve ends
    // with 0.
    if ((fds[0].revents & (POLLIN | POLLHUP)) && !ReadCommands(buffer)) return 0;
    // Losing the bus ends the program with 1.
    if (fds[1].revents & (POLLERR | POLLHUP)) return 1;
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::string first = "1";
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    // An option missing its value, or any unknown word, prints usage and exits with 2; --help
    // exits with 0.
    if (arg == "--session" && i + 1 < argc) {
      first = argv[++i];
    } else if (arg == "--uid" && i + 1 < argc) {
      server.uid = static_cast<uid_t>(std::stoul(argv[++i]));
    } else if (arg == "--display" && i + 1 < argc) {
      server.display = argv[++i];
    } else if (arg == "--no-pid-sessions") {
      server.pidSessions = false;
    } else {
      std::cerr << "usage: standin-logind [--session ID] [--uid UID] [--display D] "
                   "[--no-pid-sessions]\n";
      return arg == "--help" ? 0 : 2;
    }
  }
  // Opens whatever DBUS_SYSTEM_BUS_ADDRESS names, which PrivateSystemBus sets for the test and its
  // children.
  if (sd_bus_open_system(&server.bus) < 0) {
    std::cerr << "standin-logind: no system bus\n";
    return 1;
  }
  // The Manager table and the first login are in place before the name is requested. A client that
  // sees the name owned can therefore call GetSession at once.
  if (sd_bus_add_object_vtable(server.bus, nullptr, kManagerPath, kManager, kManagerTable,
                               nullptr) < 0 ||
      !server.Add(first, false, server.uid, server.display) ||
      sd_bus_request_name(server.bus, "org.freedesktop.login1", 0) < 0) {
    std::cerr << "standin-logind: cannot serve org.freedesktop.login1\n";
    return 1;
  }
  // Printed only after the name request has returned; StandinLogind waits for exactly this line.
  std::cout << "ready" << std::endl;
  int result = Serve();
  // Flushes any queued signals before closing.
  sd_bus_flush_close_unref(server.bus);
  return result;
}
