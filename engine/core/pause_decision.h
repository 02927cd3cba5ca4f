#pragma once

// Why the picture stands still, and the decision the shell engine takes every 300 milliseconds
// from those reasons: pause (quietly, or with a snapshot for the reasons that mean nobody is at
// the machine), resume, or detach and start again when the desktop has to be attached anew.
//
// The user's reason exists in every engine (a render host answers the pause query from it); the
// others belong to the shell engine. Which reasons are set by whom: the user by the pause and
// resume control codes and the log-off, composition-off by the desktop window's composition
// messages; the maximised window, the power supply, the display's power and the login set theirs
// through pause_sources.h, and the covered desktop is asked at each decision.

#include <atomic>

namespace mv::engine {

struct PauseReasons {
  std::atomic<bool> user{false};
  std::atomic<bool> compositionOff{false};
  std::atomic<bool> battery{false};
  std::atomic<bool> displayOff{false};
  std::atomic<bool> logonAway{false};
  std::atomic<bool> maximised{false};
  std::atomic<bool> maximisedOnly{false};
  std::atomic<bool> endingSession{false};
  // The last pause was taken while the maximised window was its only reason.
  std::atomic<bool> pausedWhileMaximisedOnly{false};
  // The user's reason was set by a log-off query, so a cancelled log-off takes it back.
  std::atomic<bool> userByLogoff{false};
};

PauseReasons& Reasons();

// Whether the system runs on battery with battery pausing on ("BatteryPause" is "1").
bool BatteryPauseApplies();

// One decision (timer 4444 of the desktop window).
void RunPauseDecision();

// Desktop composition went off (or was off at the start) while the engine is attached: pause,
// give the icons back to the shell and remember to attach again once composition returns.
void DetachForCompositionOff();

// The desktop window's composition message: composition is now on or off.
void OnCompositionChanged(bool on);

// Log-off or shutdown reached the desktop window: the query (the session may end), or its end,
// where ending false means the log-off was called off.
void OnEndSession(bool query, bool ending);

// The same reached the shell's icon list.
void OnIconListEndSession(bool query, bool ending);

}  // namespace mv::engine
