#pragma once

// The user's service manager (org.freedesktop.systemd1 on the user bus), for installing and
// removing the session service. Every call waits a bounded time.

#include <memory>
#include <string>

namespace mv::service {

class UserManager {
 public:
  // Null when there is no user bus or nobody serves the manager on it.
  static std::unique_ptr<UserManager> Open();
  ~UserManager();
  UserManager(const UserManager&) = delete;
  UserManager& operator=(const UserManager&) = delete;

  // Each true when the manager accepted the call; unit is a unit's file name.
  bool Reload();
  bool Enable(const std::string& unit);
  bool Disable(const std::string& unit);
  bool Start(const std::string& unit);
  bool Stop(const std::string& unit);
  // The unit's ActiveState ("active", "deactivating", "inactive", ...); empty when unknown.
  std::string ActiveState(const std::string& unit);

 private:
  struct Bus;
  explicit UserManager(std::unique_ptr<Bus> bus);
  std::unique_ptr<Bus> bus_;
};

}  // namespace mv::service
