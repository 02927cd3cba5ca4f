#include "hosts/service/user_manager.h"

#include <systemd/sd-bus.h>

namespace mv::service {
namespace {

constexpr char kService[] = "org.freedesktop.systemd1";
constexpr char kPath[] = "/org/freedesktop/systemd1";
constexpr char kManager[] = "org.freedesktop.systemd1.Manager";
constexpr char kUnit[] = "org.freedesktop.systemd1.Unit";
// Enabling and reloading make the manager read every unit file; give it time.
constexpr uint64_t kCallTimeoutUs = 25 * 1000 * 1000;

}  // namespace

struct UserManager::Bus {
  sd_bus* bus = nullptr;
  ~Bus() { sd_bus_flush_close_unref(bus); }

  // Calls a manager method and drops its answer; true on a method return.
  template <typename... Arguments>
  bool Call(const char* member, const char* types, Arguments... arguments) {
    sd_bus_error error{};  // = SD_BUS_ERROR_NULL (a C compound literal)
    sd_bus_message* reply = nullptr;
    int result = sd_bus_call_method(bus, kService, kPath, kManager, member, &error, &reply, types,
                                    arguments...);
    sd_bus_message_unref(reply);
    sd_bus_error_free(&error);
    return result >= 0;
  }

  // Calls a method that takes a list of unit files (and its flags); the answer is not needed.
  bool CallWithFiles(const char* member, const std::string& unit, bool withForce) {
    sd_bus_message* call = nullptr;
    if (sd_bus_message_new_method_call(bus, &call, kService, kPath, kManager, member) < 0) {
      return false;
    }
    int result = sd_bus_message_append(call, "as", 1, unit.c_str());
    if (result >= 0) result = sd_bus_message_append(call, "b", 0);  // persistent, not runtime
    if (result >= 0 && withForce) result = sd_bus_message_append(call, "b", 1);
    sd_bus_error error{};  // = SD_BUS_ERROR_NULL (a C compound literal)
    sd_bus_message* reply = nullptr;
    if (result >= 0) result = sd_bus_call(bus, call, kCallTimeoutUs, &error, &reply);
    sd_bus_message_unref(reply);
    sd_bus_message_unref(call);
    sd_bus_error_free(&error);
    return result >= 0;
  }
};

UserManager::UserManager(std::unique_ptr<Bus> bus) : bus_(std::move(bus)) {}
UserManager::~UserManager() = default;

std::unique_ptr<UserManager> UserManager::Open() {
  auto bus = std::make_unique<Bus>();
  if (sd_bus_open_user(&bus->bus) < 0) return nullptr;
  sd_bus_set_method_call_timeout(bus->bus, kCallTimeoutUs);
  // Asked first, so that a bus without a manager reads as no manager rather than as a call that
  // failed later.
  sd_bus_error error{};  // = SD_BUS_ERROR_NULL (a C compound literal)
  sd_bus_message* reply = nullptr;
  int result =
      sd_bus_call_method(bus->bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                         "org.freedesktop.DBus", "GetNameOwner", &error, &reply, "s", kService);
  sd_bus_message_unref(reply);
  sd_bus_error_free(&error);
  if (result < 0) return nullptr;
  return std::unique_ptr<UserManager>(new UserManager(std::move(bus)));
}

bool UserManager::Reload() { return bus_->Call("Reload", ""); }

// Forced: a stale link left by an earlier installation must not make the enable fail.
bool UserManager::Enable(const std::string& unit) {
  return bus_->CallWithFiles("EnableUnitFiles", unit, true);
}

bool UserManager::Disable(const std::string& unit) {
  return bus_->CallWithFiles("DisableUnitFiles", unit, false);
}

bool UserManager::Start(const std::string& unit) {
  return bus_->Call("StartUnit", "ss", unit.c_str(), "replace");
}

bool UserManager::Stop(const std::string& unit) {
  return bus_->Call("StopUnit", "ss", unit.c_str(), "replace");
}

std::string UserManager::ActiveState(const std::string& unit) {
  sd_bus_error error{};  // = SD_BUS_ERROR_NULL (a C compound literal)
  sd_bus_message* reply = nullptr;
  std::string state;
  const char* path = nullptr;
  if (sd_bus_call_method(bus_->bus, kService, kPath, kManager, "GetUnit", &error, &reply, "s",
                         unit.c_str()) >= 0 &&
      sd_bus_message_read(reply, "o", &path) >= 0) {
    char* text = nullptr;
    if (sd_bus_get_property_string(bus_->bus, kService, path, kUnit, "ActiveState", &error,
                                   &text) >= 0) {
      state = text;
    }
    free(text);
  }
  sd_bus_message_unref(reply);
  sd_bus_error_free(&error);
  return state;
}

}  // namespace mv::service
