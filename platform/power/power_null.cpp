// Until the sources are read, the machine runs on mains with the display on and nothing hidden.
#include "platform/power/power.h"

namespace mv {

bool GetSystemPowerStatus(SYSTEM_POWER_STATUS* status) {
  *status = SYSTEM_POWER_STATUS{};
  return true;
}
HPOWERNOTIFY RegisterPowerSettingNotification(HWND, PowerSetting setting) { return setting; }
bool UnregisterPowerSettingNotification(HPOWERNOTIFY) { return true; }
bool DisplayPoweredOn() { return true; }
bool WTSRegisterSessionNotification(HWND, uint32_t) { return true; }
bool WTSUnRegisterSessionNotification(HWND) { return true; }
int32_t SHQueryUserNotificationState(QUERY_USER_NOTIFICATION_STATE* state) {
  *state = QUNS_ACCEPTS_NOTIFICATIONS;
  return 0;
}

}  // namespace mv
