// standin-systemd1: the part of a user's service manager that installers talk to, for tests on a
// private user bus (DBUS_SESSION_BUS_ADDRESS).
//
// It owns org.freedesktop.systemd1 and serves
//   Manager: Reload(), EnableUnitFiles(asbb) -> (ba(sss)), DisableUnitFiles(asb) -> a(sss),
//            StartUnit(ss) -> o, StopUnit(ss) -> o, GetUnit(s) -> o
//   Unit:    property ActiveState
// and prints each call on standard output as it comes, one line: the method, then its unit
// names ("EnableUnitFiles Muravel8.service"). "ready" is printed once the name is owned.
//
// EnableUnitFiles fails, as the real manager does, for a unit with no file in
// $XDG_CONFIG_HOME/systemd/user. Options:
//   --active UNIT     UNIT runs from the start
//   --stop-ms N       a stopped unit stays "deactivating" for N ms (default 0)
//   --refuse METHOD   METHOD fails with an access error
// End of standard input ends the program.

#include <poll.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <iostream>
#include <map>
#include <set>
#include <string>

namespace {

constexpr char kPath[] = "/org/freedesktop/systemd1";
constexpr char kManager[] = "org.freedesktop.systemd1.Manager";
constexpr char kUnitInterface[] = "org.freedesktop.systemd1.Unit";

using Clock = std::chrono::steady_clock;

struct Unit {
  std::string state = "inactive";
  Clock::time_point stopsAt;
  sd_bus_slot* slot = nullptr;
};

struct Manager {
  sd_bus* bus = nullptr;
  std::map<std::string, Unit> units;
  std::set<std::string> refused;
  int stopMs = 0;
};

Manager manager;

std::string UnitPath(const std::string& name) {
  char* path = nullptr;
  std::string text;
  if (sd_bus_path_encode("/org/freedesktop/systemd1/unit", name.c_str(), &path) >= 0) text = path;
  free(path);
  return text;
}

int StateProperty(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void* data,
                  sd_bus_error*) {
  auto* unit = static_cast<Unit*>(data);
  if (unit->state == "deactivating" && Clock::now() >= unit->stopsAt) unit->state = "inactive";
  return sd_bus_message_append(reply, "s", unit->state.c_str());
}

const sd_bus_vtable kUnitTable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_PROPERTY("ActiveState", "s", StateProperty, 0, 0),
    SD_BUS_VTABLE_END,
};

Unit& Load(const std::string& name) {
  Unit& unit = manager.units[name];
  if (!unit.slot) {
    sd_bus_add_object_vtable(manager.bus, &unit.slot, UnitPath(name).c_str(), kUnitInterface,
                             kUnitTable, &unit);
  }
  return unit;
}

// Prints the call; false (with the error set) when the method is to be refused.
bool Record(sd_bus_message* message, const std::string& units, sd_bus_error* error) {
  std::string member = sd_bus_message_get_member(message);
  std::cout << member << units << std::endl;
  if (!manager.refused.count(member)) return true;
  sd_bus_error_set(error, "org.freedesktop.DBus.Error.AccessDenied", "refused by the test");
  return false;
}

std::string UnitFile(const std::string& name) {
  const char* config = getenv("XDG_CONFIG_HOME");
  return std::string(config ? config : "") + "/systemd/user/" + name;
}

// Reads the list of unit names at the front of an EnableUnitFiles or DisableUnitFiles call.
std::string ReadUnitList(sd_bus_message* message, std::set<std::string>* names) {
  std::string text;
  if (sd_bus_message_enter_container(message, 'a', "s") < 0) return text;
  const char* name = nullptr;
  while (sd_bus_message_read(message, "s", &name) > 0) {
    names->insert(name);
    text += std::string(" ") + name;
  }
  sd_bus_message_exit_container(message);
  return text;
}

int UnitFiles(sd_bus_message* message, void*, sd_bus_error* error) {
  std::set<std::string> names;
  std::string text = ReadUnitList(message, &names);
  if (!Record(message, text, error)) return -EACCES;
  bool enable = std::string(sd_bus_message_get_member(message)) == "EnableUnitFiles";
  for (const std::string& name : names) {
    if (enable && access(UnitFile(name).c_str(), F_OK) != 0) {
      return sd_bus_error_set(error, "org.freedesktop.systemd1.NoSuchUnit", "no unit file");
    }
  }
  sd_bus_message* reply = nullptr;
  sd_bus_message_new_method_return(message, &reply);
  if (enable) sd_bus_message_append(reply, "b", 0);
  sd_bus_message_append(reply, "a(sss)", 0);
  int result = sd_bus_send(nullptr, reply, nullptr);
  sd_bus_message_unref(reply);
  return result;
}

int UnitCall(sd_bus_message* message, void*, sd_bus_error* error) {
  const char* name = nullptr;
  if (int r = sd_bus_message_read(message, "s", &name); r < 0) return r;
  std::string member = sd_bus_message_get_member(message);
  if (member != "GetUnit" && !Record(message, std::string(" ") + name, error)) return -EACCES;
  if (member == "GetUnit" && !manager.units.count(name)) {
    return sd_bus_error_set(error, "org.freedesktop.systemd1.NoSuchUnit", "not loaded");
  }
  Unit& unit = Load(name);
  if (member == "StartUnit") unit.state = "active";
  if (member == "StopUnit" && unit.state == "active") {
    unit.state = "deactivating";
    unit.stopsAt = Clock::now() + std::chrono::milliseconds(manager.stopMs);
  }
  std::string path = member == "GetUnit" ? UnitPath(name) : std::string(kPath) + "/job/1";
  return sd_bus_reply_method_return(message, "o", path.c_str());
}

int Reload(sd_bus_message* message, void*, sd_bus_error* error) {
  if (!Record(message, "", error)) return -EACCES;
  return sd_bus_reply_method_return(message, "");
}

const sd_bus_vtable kManagerTable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD("Reload", "", "", Reload, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("EnableUnitFiles", "asbb", "ba(sss)", UnitFiles, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("DisableUnitFiles", "asb", "a(sss)", UnitFiles, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("StartUnit", "ss", "o", UnitCall, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("StopUnit", "ss", "o", UnitCall, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("GetUnit", "s", "o", UnitCall, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_VTABLE_END,
};

int Serve() {
  while (true) {
    while (sd_bus_process(manager.bus, nullptr) > 0) {
    }
    pollfd fds[2] = {
        {0, POLLIN, 0},
        {sd_bus_get_fd(manager.bus), static_cast<short>(sd_bus_get_events(manager.bus)), 0}};
    if (poll(fds, 2, -1) < 0) continue;
    if (fds[0].revents & (POLLIN | POLLHUP)) {
      char chunk[256];
      if (read(0, chunk, sizeof chunk) <= 0) return 0;
    }
    if (fds[1].revents & (POLLERR | POLLHUP)) return 1;
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::set<std::string> active;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--active" && i + 1 < argc) {
      active.insert(argv[++i]);
    } else if (arg == "--stop-ms" && i + 1 < argc) {
      manager.stopMs = std::atoi(argv[++i]);
    } else if (arg == "--refuse" && i + 1 < argc) {
      manager.refused.insert(argv[++i]);
    } else {
      std::cerr << "usage: standin-systemd1 [--active UNIT] [--stop-ms N] [--refuse METHOD]\n";
      return arg == "--help" ? 0 : 2;
    }
  }
  if (sd_bus_open_user(&manager.bus) < 0 ||
      sd_bus_add_object_vtable(manager.bus, nullptr, kPath, kManager, kManagerTable, nullptr) < 0) {
    std::cerr << "standin-systemd1: no user bus\n";
    return 1;
  }
  for (const std::string& name : active) Load(name).state = "active";
  if (sd_bus_request_name(manager.bus, "org.freedesktop.systemd1", 0) < 0) {
    std::cerr << "standin-systemd1: cannot serve org.freedesktop.systemd1\n";
    return 1;
  }
  std::cout << "ready" << std::endl;
  int result = Serve();
  sd_bus_flush_close_unref(manager.bus);
  return result;
}
