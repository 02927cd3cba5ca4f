#pragma once

// The one list of names and numbers that cross a process boundary between the system's
// programs: registered messages and their codes, the fixed message numbers, the windows that
// senders look up, the global atoms and the window properties. Every component takes its names
// from here, so a sender and its receiver can never spell one differently.

#include <cstdint>

namespace mv::control {

// ---- Registered messages (RegisterWindowMessage of the name) -------------------------------

inline constexpr const char* kNotifyMessage = "MURAVEL_NOTIFY";    // wParam code, lParam value
inline constexpr const char* kDestroyMessage = "MURAVEL_DESTROY";  // ends a render host
inline constexpr const char* kPauseMessage = "MURAVEL_PAUSE";      // wParam: 0 run, else pause
// lParam of a pause: a maximised window is its only reason, so a video keeps its graph for an
// instant resume (any other pause, 0, lets the decoder and its memory go).
inline constexpr int32_t kPauseForMaximisedOnly = 1;
inline constexpr const char* kRegisterMessage =
    "MURAVEL_REGISTER";                                       // wParam monitor, lParam window
inline constexpr const char* kUpdateMessage = "MURAVEL_UPD";  // draw the next frame
inline constexpr const char* kNewSkinMessage = "PX_NEWSKIN";  // refresh the current background
inline constexpr const char* kLauncherCloseMessage = "MV4CLOSE_MSG";  // ends the hook launcher

// ---- "MURAVEL_NOTIFY" codes (wParam) and their values (lParam) -----------------------------

namespace notify {
inline constexpr int32_t kRestart = 100;  // value kRestartValue, anything else ignored
inline constexpr int32_t kRestartValue = 200;
inline constexpr int32_t kSettingsChanged = 101;  // value 1 (applied) or 4 (other change)
inline constexpr int32_t kSettingsApplied = 1;
inline constexpr int32_t kSettingsOther = 4;
inline constexpr int32_t kQueryDetach = 102;  // answer: 0 attached, 6 detached or paused
inline constexpr int32_t kPause = 104;        // value kUserValue
inline constexpr int32_t kResume = 105;       // value kUserValue
inline constexpr int32_t kQueryPause = 106;   // answer below
inline constexpr int32_t kUserValue = 200;
inline constexpr int32_t kReloadEffects = 500;     // value 0
inline constexpr int32_t kStopRenderLoop = 99999;  // value 0
inline constexpr int32_t kNoAction = 9999;         // value 0; the preview pane's farewell

// Answers to kQueryPause.
inline constexpr int32_t kQueryPauseDetached = -1;  // also: paused for a reason not the user's
inline constexpr int32_t kQueryPauseUser = 1;
inline constexpr int32_t kQueryPauseRunning = 2;
// Detach states (kQueryDetach answers, the engine's detached flag).
inline constexpr int32_t kAttached = 0;
inline constexpr int32_t kDetached = 6;
}  // namespace notify

// "MURAVEL_REGISTER": wParam 1..16 a single monitor; 0 the host of all monitors, kept in the
// last entry of the host table.
inline constexpr int32_t kMaxMonitors = 16;
inline constexpr int32_t kAllMonitorsHostSlot = 15;

// ---- Fixed message numbers -----------------------------------------------------------------

inline constexpr uint32_t kNullMessage = 0;               // WM_NULL, with the pairs below
inline constexpr uintptr_t kSnapshotRequestWParam = 656;  // lParam 0
inline constexpr uintptr_t kRestartRequestWParam = 4444;
inline constexpr intptr_t kRestartRequestLParam = 5555;
inline constexpr uint32_t kEngineErrorReport = 1105;  // WM_USER + 81: error code, value
inline constexpr uint32_t kMediaEvent = 1124;         // WM_USER + 100, within the engine
inline constexpr uint32_t kTrayCallback = 1088;       // WM_USER + 64: icon id, event
inline constexpr uint32_t kBatteryBalloon = 1691;     // wParam 1, within the engine
inline constexpr uint32_t kShowDesktop = 1401;        // wParam 1 begin, 0 end; lParam != 0

// Sending rules: timeouts of the sends that use SendMessageTimeout (abort if hung, block).
inline constexpr uint32_t kDestroyTimeoutMs = 2000;
inline constexpr uint32_t kPauseTimeoutMs = 1000;
inline constexpr uint32_t kForwardTimeoutMs = 2000;  // forwarded codes 101 and 500
inline constexpr uint32_t kSnapshotTimeoutMs = 5000;

// ---- Windows that senders look up (class, title; nullptr: any title) -----------------------

inline constexpr const char* kDesktopWindowClass = "NDesk";  // title empty
inline constexpr const char* kDesktopWindowTitle = "";
inline constexpr const char* kScreenWindowClass = "MURAVEL";  // child of a given window
inline constexpr const char* kConfigWindowClass = "#32770";
inline constexpr const char* kConfigWindowTitle = "Muravel 8 Configuration";
inline constexpr const char* kLauncherWindowClass = "MURAVEL8";
inline constexpr const char* kLauncherWindowTitle = "Muravel8";

// The shell's desktop windows the engine looks up and works with.
inline constexpr const char* kShellWindowClass = "Progman";
inline constexpr const char* kShellWindowTitle = "Program Manager";
inline constexpr const char* kWorkerWindowClass = "WorkerW";
inline constexpr const char* kIconViewClass = "SHELLDLL_DefView";
inline constexpr const char* kIconListClass = "SysListView32";
inline constexpr const char* kTaskbarClass = "Shell_TrayWnd";
inline constexpr const char* kMenuClass = "#32768";
inline constexpr const char* kEditClass = "EDIT";
inline constexpr const char* kIgnoredClassPrefix = "$$$";  // never pushes the desktop window down

// ---- Global atoms (present only while their condition holds) -------------------------------

inline constexpr const char* kSettingWallpaperAtom = "M8_SETWALL";
inline constexpr const char* kShowDesktopAtom = "InShowDesk";

// ---- Window properties ---------------------------------------------------------------------

// Read by other processes.
inline constexpr const char* kGenerationProperty = "MV_IND";  // engine generation
inline constexpr const char* kWallSetProperty =
    "WALLSET";  // redraw countdown after a wallpaper change
// Kept within the engine's process.
inline constexpr const char* kTaskbarProcProperty = "WNDPROC_MV";
inline constexpr const char* kIconMouseProperty = "ICONMOUSE";
inline constexpr const char* kIconMouseBlockProperty = "ICONMOUSEBLOCK";
inline constexpr const char* kRenameProcProperty = "PP";
inline constexpr const char* kDesktopDockProperty = "HVDesktopDock";
inline constexpr const char* kWallEraseProperty = "PXWall";
inline constexpr const char* kNonRudeProperty = "NonRudeHWND";
// Copied from the view host to the desktop window.
inline constexpr const char* kCopiedViewProperties[] = {
    "OleDropTargetInterface", "OleDropTargetMarshalHwnd", "ShellChangeRouter", "OleEndPointID",
    "AllowConsentToStealFocus"};

}  // namespace mv::control
