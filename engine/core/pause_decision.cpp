#include "engine/core/pause_decision.h"

#include "common/control_names.h"
#include "common/settings_names.h"
#include "common/store/settings_store.h"
#include "engine/core/attach.h"
#include "engine/core/desktop_window.h"
#include "engine/core/engine_state.h"
#include "engine/core/render_loop.h"
#include "engine/core/seams.h"
#include "engine/core/shell_state.h"

namespace mv::engine {
namespace {

bool LoopPaused() { return State().paused.load() != 0; }

// The battery reason stands only while on battery with battery pausing on (the power broadcast
// sets it); then the maximised window is no longer the only reason. Returns whether it applies.
bool KeepBatteryReason(PauseReasons& r) {
  bool applies = BatteryPauseApplies();
  if (applies) {
    r.maximisedOnly.store(false);
  } else {
    r.battery.store(false);
  }
  return applies;
}

// Whether the maximised window or any reason set by a message holds; any of the latter makes the
// maximised window no longer the only reason.
bool OtherReasonsHold(PauseReasons& r) {
  bool pause = r.maximised.load();
  for (const std::atomic<bool>* reason :
       {&r.displayOff, &r.battery, &r.user, &r.compositionOff, &r.logonAway}) {
    if (!reason->load()) continue;
    pause = true;
    r.maximisedOnly.store(false);
  }
  return pause;
}

void Pause(const PauseReasons& r) {
  if (LoopPaused()) {
    // A video paused for a maximised window alone keeps its graph; once another reason holds,
    // the pause is taken again so the graph is let go.
    bool again = State().videoMode.load() != 0 && r.pausedWhileMaximisedOnly.load() &&
                 !r.maximisedOnly.load();
    if (!again) return;
  }
  // Nobody at the machine: leave a snapshot as the wallpaper and pause the hosts with it.
  if (r.logonAway.load() || r.battery.load() || r.displayOff.load()) {
    SetRenderLoopState(1);
  } else {
    SetLoopStateQuiet(1);
  }
}

// A log-off that was called off: the desktop runs again unless the user paused it before.
void LogoffCancelled() {
  PauseReasons& r = Reasons();
  r.endingSession.store(false);
  if (r.userByLogoff.exchange(false)) r.user.store(false);
}

void SetUserReasonForLogoff() {
  PauseReasons& r = Reasons();
  if (!r.user.exchange(true)) r.userByLogoff.store(true);
}

void ResumeOrAttachAgain(bool batteryPauseApplies) {
  EngineState& s = State();
  ShellState& shell = Shell();
  if (!shell.reattachNeeded.load()) {
    if (LoopPaused() && Attached()) SetLoopStateQuiet(0);
    return;
  }
  if (batteryPauseApplies) return;  // the restart waits for mains power
  if (s.runState.load() != kStopped) {
    SetLoopStateQuiet(0);
    StopRenderLoop();
  }
  DetachEngine(true);
  shell.reattachNeeded.store(false);
  StartShellRestart();
}

}  // namespace

PauseReasons& Reasons() {
  static PauseReasons* reasons = new PauseReasons;
  return *reasons;
}

bool BatteryPauseApplies() {
  return RunningOnBattery() && ReadSetting(settings::kProduct, settings::kBatteryPause, "1") == "1";
}

void RunPauseDecision() {
  PauseReasons& r = Reasons();
  DecideMaximisedReason();
  bool batteryApplies = KeepBatteryReason(r);
  bool pause = OtherReasonsHold(r);
  if (DesktopOccluded()) {
    pause = true;
    r.maximisedOnly.store(false);
  }
  if (pause) {
    Pause(r);
  } else {
    ResumeOrAttachAgain(batteryApplies);
  }
}

void DetachForCompositionOff() {
  Shell().reattachNeeded.store(true);
  SetRenderLoopState(1);
  DetachEngine(false);
}

void OnCompositionChanged(bool on) {
  if (on) {
    Reasons().compositionOff.store(false);
    return;
  }
  if (Attached() && !Shell().subclassesQuiet.load()) DetachForCompositionOff();
  Reasons().compositionOff.store(true);
}

// The snapshot pause is taken at once, so the wallpaper shows the picture before the session
// goes; waiting afterwards would only hold up the log-off.
void OnEndSession(bool query, bool ending) {
  WriteSetting(settings::kWasloading, "0");
  if (!query) {
    if (!ending) LogoffCancelled();
    return;
  }
  Reasons().endingSession.store(true);
  SetRenderLoopState(1);
  SetUserReasonForLogoff();
}

void OnIconListEndSession(bool query, bool ending) {
  WriteSetting(settings::kWasloading, "0");
  if (!query && !ending) {
    LogoffCancelled();
    return;
  }
  EngineState& s = State();
  if (s.runState.load() == kStopped || s.paused.load() != 0) return;
  SetUserReasonForLogoff();
  SetRenderLoopState(1);
}

// ---- The pause reasons the engine's core reads -----------------------------------------------

void RememberMaximisedOnlyReason() {
  Reasons().pausedWhileMaximisedOnly.store(Reasons().maximisedOnly.load());
}
void ForgetMaximisedMemory() { Reasons().pausedWhileMaximisedOnly.store(false); }
void ClearUserPauseReason() { Reasons().user.store(false); }
void SetUserPauseReason(bool set) {
  Reasons().user.store(set);
  Reasons().userByLogoff.store(false);
}
bool UserPauseReason() { return Reasons().user.load(); }
// A log-off that was called off: the next start takes the engine's windows seriously again.
void ClearLogoffFlag() { Reasons().endingSession.store(false); }

}  // namespace mv::engine
