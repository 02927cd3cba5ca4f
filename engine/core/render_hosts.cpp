/*
 * Keeps the shell engine's table of render host windows in State().renderHosts, one atomic window
 * id per entry. A window is stored at registration only if its owner checks out: the same user,
 * and an executable whose canonical path equals the engine folder's host program. Notify, pause
 * and destroy messages go to every nonzero entry, each send bounded by its own timeout, and
 * destroy then empties the table. StartRenderHosts launches the host program for each monitor this
 * engine does not draw itself.
 */
#include "engine/core/render_hosts.h"

#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <vector>

#include "common/control_names.h"
#include "engine/core/control_messages.h"
#include "engine/core/engine_start.h"
#include "engine/core/engine_state.h"
#include "engine/core/pause_decision.h"
#include "engine/core/seams.h"
#include "engine/core/shell_state.h"
#include "platform/desktop-shell/client/shell_client.h"
#include "platform/windowing/displays.h"
#include "platform/windowing/windowing.h"

namespace mv::engine {
namespace {

constexpr const char* kRenderHostProgram = "MVHost.exe";

std::atomic<RenderHostOwnerCheck> g_ownerCheck{nullptr};

std::string Canonical(const std::string& path) {
  std::error_code error;
  std::filesystem::path canonical = std::filesystem::weakly_canonical(path, error);
  // On error the result is empty, and an empty expected path is rejected below, so two failed
  // lookups never compare equal.
  return error ? std::string() : canonical.string();
}

bool OwnedByOurRenderHostProgram(HWND window) {
  Expected<WindowOwner> owner = GetWindowOwner(window);
  // A failed owner lookup or another user's process is refused before any path is compared.
  if (!owner || owner->uid != getuid()) return false;
  std::string expected = Canonical(State().engineFolder + "/" + kRenderHostProgram);
  return !expected.empty() && Canonical(owner->executable) == expected;
}

void SendToEveryHost(UINT message, WPARAM wParam, LPARAM lParam, UINT timeoutMs) {
  for (std::atomic<Window>& entry : State().renderHosts) {
    HWND host = AsWindow(entry);
    if (!host) continue;
    LRESULT ignored = 0;
    // Each host gets at most timeoutMs, so a hung host delays the pass without stopping it; its
    // answer is discarded.
    SendMessageTimeout(host, message, wParam, lParam, SMTO_ABORTIFHUNG | SMTO_BLOCK, timeoutMs,
                       &ignored);
  }
}

void StartRenderHost(int32_t monitor) {
  const std::string& folder = State().engineFolder;
  // A host that cannot be started leaves its monitor without a moving picture; nobody is told.
  (void)ShellExecute(DesktopHwnd(), "open", folder + "/" + kRenderHostProgram,
                     {std::to_string(monitor)}, folder, SW_SHOWNORMAL);
}

}  // namespace

bool IsOurRenderHostWindow(HWND window) {
  RenderHostOwnerCheck check = g_ownerCheck.load();
  return check ? check(window) : OwnedByOurRenderHostProgram(window);
}

void SetRenderHostOwnerCheckForTesting(RenderHostOwnerCheck check) { g_ownerCheck.store(check); }

std::optional<LRESULT> RegisterRenderHost(WPARAM monitor, LPARAM window) {
  EngineState& s = State();
  // Across processes a parameter carries 32 bits, sign-extended.
  int32_t number = static_cast<int32_t>(monitor);
  int entry = RenderHostEntry(number);
  if (entry < 0) return std::nullopt;
  HWND host = HwndFromParam(window);
  if (host) {
    // A window that no longer exists or fails the owner check gets the answer 0 and is not stored.
    if (!IsWindow(host) || !IsOurRenderHostWindow(host)) return 0;
    s.renderHosts[entry].store(host.id);
  }
  // Monitor numbers 0 and 1 both get slot 0's window; number 3 gets slot 2's.
  int slot = number == 0 ? 0 : number - 1;
  return static_cast<LRESULT>(s.slots[slot].window);
}

void ForwardToRenderHosts(int32_t code, LPARAM value) {
  SendToEveryHost(EngineMessages().notify, static_cast<WPARAM>(code), value,
                  control::kForwardTimeoutMs);
}

void ShellDestroyRenderHosts() {
  SendToEveryHost(EngineMessages().destroy, 0, 0, control::kDestroyTimeoutMs);
  // Entries are cleared whether or not each host answered within the timeout.
  for (std::atomic<Window>& entry : State().renderHosts) entry.store(0);
}

void ShellPauseRenderHosts(int32_t paused) {
  const bool maximisedOnly = paused != 0 && Reasons().pausedWhileMaximisedOnly.load();
  SendToEveryHost(EngineMessages().pause, static_cast<WPARAM>(paused),
                  maximisedOnly ? control::kPauseForMaximisedOnly : 0, control::kPauseTimeoutMs);
}

void StartRenderHosts() {
  EngineState& s = State();
  if (VideoRendererLeavesMonitorsToHosts() && !s.screensaver.load() &&
      !s.slots[0].renderedHere.load()) {
    StartRenderHost(0);
  }
  int monitors = GetSystemMetrics(SM_CMONITORS);
  // Slot k is monitor number k + 1: with three monitors, hosts start for numbers 2 and 3, and slot
  // 0 gets only the all-monitors host above.
  for (int k = 1; k < monitors && k < kMaxScreens; ++k) {
    if (!s.slots[k].renderedHere.load()) StartRenderHost(k + 1);
  }
}

}  // namespace mv::engine
