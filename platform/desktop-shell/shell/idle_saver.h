#pragma once

// The screensaver on idle, as the logon does it on Windows: once nobody has touched the
// keyboard or the pointer for the user's timeout, the user's screensaver program starts with
// "/s". It comes from HKCU\Control Panel\Desktop, read at every look so changes count at once:
// ScreenSaveActive ("1": on), ScreenSaveTimeOut (seconds) and SCRNSAVE.EXE (an absolute path).
//
// Idle time is the display server's (its screen-saver extension), so input to any program
// counts. One start per idle stretch: the saver is not started again while it runs, nor after
// it ended until input has come and gone idle again, so a saver that fails at once is not
// started over and over.

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>

namespace mv::shell {

struct ScreenSaverSetup {
  bool active = false;
  uint32_t timeoutMs = 0;
  std::string program;  // absolute
};

// The user's setup now; inactive when a value is missing, the timeout is not a positive number
// or the program is not an absolute path.
ScreenSaverSetup ReadScreenSaverSetup();

class IdleScreenSaver {
 public:
  IdleScreenSaver() = default;
  ~IdleScreenSaver();
  IdleScreenSaver(const IdleScreenSaver&) = delete;
  IdleScreenSaver& operator=(const IdleScreenSaver&) = delete;

  // Starts looking, on a timer of the calling thread (whose messages the shell pumps).
  void Start();
  // Looks at the display's idle time and the setup now and schedules the next look.
  void Tick();

  // One look: starts the saver when it is due, reaps it when it has ended, and returns how long
  // to wait before the next look.
  uint32_t Look(std::optional<uint32_t> idleMs, const ScreenSaverSetup& setup);

 private:
  void Reap();
  void Schedule(uint32_t delayMs);

  pid_t saver_ = 0;    // the running saver we started
  bool armed_ = true;  // idle has been below the timeout since the last start
  uintptr_t timer_ = 0;
};

}  // namespace mv::shell
