#include "engine/core/battery_balloon.h"

#include "common/control_names.h"
#include "common/settings_names.h"
#include "common/store/settings_store.h"
#include "engine/core/engine_state.h"
#include "engine/core/seams.h"
#include "engine/core/shell_state.h"
#include "platform/base/text.h"
#include "platform/base/ticks.h"
#include "platform/desktop-shell/client/notify_icon.h"
#include "platform/desktop-shell/client/shell_client.h"
#include "platform/windowing/windowing.h"

namespace mv::engine {
namespace {

namespace names = mv::settings;

constexpr const char* kTaskbarClass = "Shell_TrayWnd";
constexpr WPARAM kWaActive = 1;  // WM_ACTIVATE: activated by other means than a click
constexpr const char* kConfigurationProgram = "MuravelConfig.exe";
// The shell may still be drawing the area after a removal; the next request waits this long.
constexpr uint32_t kIconSettleMs = 100;

NOTIFYICONDATA BatteryIcon() {
  NOTIFYICONDATA data;
  data.hWnd = DesktopHwnd();
  data.uID = kBatteryIconId;
  return data;
}

void RemoveBatteryIcon() {
  NOTIFYICONDATA data = BatteryIcon();
  Shell_NotifyIcon(NIM_DELETE, &data);
  SleepMs(kIconSettleMs);
}

// The bar, when the desktop itself is in front: a balloon of a bar in the background might be
// taken for a stray window. Null otherwise, and when there is no bar (the balloon shows anyway).
HWND TaskbarOverDesktop() {
  if (!EqualNoCase(GetClassName(GetForegroundWindow()), control::kDesktopWindowClass)) return {};
  return FindWindow(kTaskbarClass, nullptr);
}

void ActivateTaskbar() {
  HWND taskbar = TaskbarOverDesktop();
  if (!taskbar) return;
  LRESULT ignored = 0;
  SendMessageTimeout(taskbar, WM_ACTIVATE, kWaActive, 0, SMTO_ABORTIFHUNG,
                     control::kForwardTimeoutMs, &ignored);
  SetFocus(taskbar);
}

void BringTaskbarForward() {
  HWND taskbar = TaskbarOverDesktop();
  if (!taskbar) return;
  SetForegroundWindow(taskbar);
  SetFocus(taskbar);
}

}  // namespace

void ShowBatteryBalloon() {
  if (ReadSettingInt(names::kBatteryNotify, 1) == 0) return;
  RemoveBatteryIcon();
  NOTIFYICONDATA data = BatteryIcon();
  data.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
  data.uCallbackMessage = control::kTrayCallback;
  data.hIcon = IDI_INFORMATION;
  data.szTip = kBatteryTip;
  Shell_NotifyIcon(NIM_ADD, &data);
  ActivateTaskbar();
  data.uFlags = NIF_INFO;
  data.szInfo = kBatteryBalloonText;
  data.szInfoTitle = kBatteryBalloonTitle;
  data.dwInfoFlags = NIIF_INFO;
  data.uTimeout = kBatteryBalloonTimeoutMs;
  BringTaskbarForward();
  Shell_NotifyIcon(NIM_MODIFY, &data);
}

void OnBatteryIconCallback(LPARAM event) {
  if (event == NIN_BALLOONUSERCLICK) {
    RemoveBatteryIcon();
    std::string program = State().engineFolder + "/" + kConfigurationProgram;
    (void)ShellExecute(DesktopHwnd(), "open", program, {}, "", SW_SHOWNORMAL);
  } else if (event == NIN_BALLOONTIMEOUT) {
    RemoveBatteryIcon();
  }
}

}  // namespace mv::engine
