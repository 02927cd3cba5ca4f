#pragma once

// What programs ask of the desktop shell: global hooks and the "open" verb.
//
// A global hook is a module the shell of this display loads into its own process and keeps
// loaded while the hook lives, as Windows maps a hook's module into the desktop's processes.
// Registrations travel over a Unix socket whose peer credentials the shell checks; the shell
// loads only a regular file inside the application folder, owned by the user or root and
// writable by nobody else, whose named export resolves.

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/base/expected.h"
#include "platform/base/export.h"
#include "platform/windowing/types.h"

namespace mv {

using HHOOK = uintptr_t;  // 0: none

inline constexpr int WH_CBT = 5;

// Registers a global hook whose procedure is the export procedureName of the module at
// modulePath (absolute); threadId must be 0 (only global hooks exist here). The registration
// lives until UnhookWindowsHookEx or the end of the calling process; child processes do not
// inherit it. While no shell runs on the display the call succeeds and the registration is
// kept ready: a shell that starts later, or starts again, gets it within a second. An error:
// the shell refused (the message says why), or no hook can be made here (no display, no
// runtime folder; the latter is also said once on standard error).
MV_EXPORT Expected<HHOOK> SetWindowsHookEx(int idHook, const std::string& modulePath,
                                           const std::string& procedureName, uint32_t threadId);
// Ends the registration; the shell unloads the module once no registration holds it.
MV_EXPORT bool UnhookWindowsHookEx(HHOOK hook);

// Where a registration stands. kWaiting: no shell holds it now (none runs, or it is being
// asked); kRefused: a shell that started later refused it (the reason says why), and it is not
// offered again; kUnknown: no such hook.
enum class ShellHookState { kUnknown, kWaiting, kRegistered, kRefused };
struct ShellHookStatus {
  ShellHookState state = ShellHookState::kUnknown;
  std::string reason;  // for kRefused
};
// Waits up to timeoutMs (negative: without limit) until the hook's state differs from seen, and
// returns it; returns at once when it already differs. Lets a program report when its
// registration is served.
MV_EXPORT ShellHookStatus WaitShellHookChange(HHOOK hook, ShellHookState seen, int timeoutMs);
// Passes a hook call on along the chain. The shell calls no hook procedure in turn, so the end
// of the chain answers 0.
MV_EXPORT LRESULT CallNextHookEx(HHOOK hook, int code, WPARAM wParam, LPARAM lParam);

// A registration as the shell of this display holds it.
struct ShellHookEntry {
  std::string modulePath;
  std::string procedureName;
  pid_t owner = 0;  // the registering process
  int idHook = WH_CBT;
};
// The registrations the shell holds now; an error when no shell answers.
MV_EXPORT Expected<std::vector<ShellHookEntry>> ListShellHooks();

// The "open" verb: starts file (an absolute path) with the arguments, by path and argument
// vector, never through a command interpreter, in folder (empty: ours). A file that is not an
// executable program is a document: it opens with its type's default application
// (OpenCommandFor in file_type.h), and the arguments are left out. One waiter per child reaps it
// when it ends, so no child is left behind as a zombie. verb must be "open".
MV_EXPORT Expected<pid_t> ShellExecute(HWND owner, const std::string& verb, const std::string& file,
                                       const std::vector<std::string>& arguments,
                                       const std::string& folder, int show);

}  // namespace mv
