#pragma once

// The engine's entry thread: the one thread that owns the engine's windows and handles their
// messages, timers and restarts (the host entry thread of a render host or the screensaver; the
// shell entry thread in the shell). Its body runs a message loop while the process-wide
// keep-running flag is set; the explicit shutdown clears the flag and joins the thread, so no
// engine code runs on it once the device is released and the library unloaded.

#include <cstdint>

namespace mv::engine {

// Starts the entry thread with body unless one runs already. false when none was started.
bool StartEntryThread(void (*body)());

// Whether an entry thread was started and has not ended.
bool EntryThreadRunning();

// Clears the keep-running flag, wakes the entry thread and joins it, waiting at most timeoutMs
// (answering messages sent to this thread meanwhile). true when no entry thread runs any more;
// false when it did not end in time (it is then left to run) or when called on it.
bool StopEntryThread(uint32_t timeoutMs);

}  // namespace mv::engine
