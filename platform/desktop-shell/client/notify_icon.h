#pragma once

// Icons in the notification area of the desktop shell's bar, and their balloons.
//
// A program adds an icon under its window and an id of its choosing, gives it a tip, and may
// show a balloon over it: a title and a text that stay until they time out, are closed or are
// clicked. The owner hears of that through its callback message (wParam the icon id, lParam
// NIN_BALLOONUSERCLICK or NIN_BALLOONTIMEOUT); left and right clicks on the icon itself arrive
// the same way as WM_LBUTTONUP and WM_RBUTTONUP. The shell drops the icons of windows that are
// gone.
//
// Requests travel to the bar ("Shell_TrayWnd") as WM_COPYDATA with dwData kNotifyIconData and
// a record of NUL-separated fields (EncodeNotifyIconRequest); the bar answers 1 when it carried
// the request out. The send is bounded, so a hung shell costs at most kNotifyIconSendMs.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/base/export.h"
#include "platform/windowing/types.h"

namespace mv {

// Shell_NotifyIcon's messages.
inline constexpr uint32_t NIM_ADD = 0;
inline constexpr uint32_t NIM_MODIFY = 1;
inline constexpr uint32_t NIM_DELETE = 2;

// Which fields of NOTIFYICONDATA count.
inline constexpr uint32_t NIF_MESSAGE = 0x01;
inline constexpr uint32_t NIF_ICON = 0x02;
inline constexpr uint32_t NIF_TIP = 0x04;
inline constexpr uint32_t NIF_INFO = 0x10;

// Balloon icons.
inline constexpr uint32_t NIIF_NONE = 0;
inline constexpr uint32_t NIIF_INFO = 1;
inline constexpr uint32_t NIIF_WARNING = 2;
inline constexpr uint32_t NIIF_ERROR = 3;

// Standard icons for hIcon.
inline constexpr uint32_t IDI_APPLICATION = 32512;
inline constexpr uint32_t IDI_ERROR = 32513;
inline constexpr uint32_t IDI_WARNING = 32515;
inline constexpr uint32_t IDI_INFORMATION = 32516;

// The events of the callback message (lParam).
inline constexpr LPARAM NIN_BALLOONSHOW = 1026;
inline constexpr LPARAM NIN_BALLOONTIMEOUT = 1028;  // timed out or closed
inline constexpr LPARAM NIN_BALLOONUSERCLICK = 1029;

// Longest texts, in bytes; longer ones are cut (at a character boundary).
inline constexpr size_t kMaxTipBytes = 127;
inline constexpr size_t kMaxInfoBytes = 255;
inline constexpr size_t kMaxInfoTitleBytes = 63;

// A balloon stays at least this long and at most this long, whatever the timeout asks.
inline constexpr uint32_t kMinBalloonTimeoutMs = 4000;
inline constexpr uint32_t kMaxBalloonTimeoutMs = 30000;

inline constexpr uintptr_t kNotifyIconData = 1;  // dwData of the WM_COPYDATA
inline constexpr uint32_t kNotifyIconSendMs = 3000;

struct NOTIFYICONDATA {
  HWND hWnd;  // the owner; with uID names the icon
  uint32_t uID = 0;
  uint32_t uFlags = 0;
  UINT uCallbackMessage = 0;  // NIF_MESSAGE
  uint32_t hIcon = 0;         // NIF_ICON: an IDI_* icon
  std::string szTip;          // NIF_TIP
  std::string szInfo;         // NIF_INFO: empty hides the balloon
  std::string szInfoTitle;
  uint32_t dwInfoFlags = NIIF_NONE;
  uint32_t uTimeout = 10000;  // ms
};

// Adds, changes or removes an icon in the notification area of this display's shell. False
// when no shell answers or it refused (an unknown icon to change or remove, an icon that exists
// already for NIM_ADD, a full notification area).
MV_EXPORT bool Shell_NotifyIcon(uint32_t message, const NOTIFYICONDATA* data);

// The record both ends use. Decoding refuses anything but a well-formed record of a known
// message whose texts are within their limits.
MV_EXPORT std::string EncodeNotifyIconRequest(uint32_t message, const NOTIFYICONDATA& data);
struct NotifyIconRequest {
  uint32_t message = NIM_ADD;
  NOTIFYICONDATA data;
};
MV_EXPORT std::optional<NotifyIconRequest> DecodeNotifyIconRequest(std::string_view record);

}  // namespace mv
