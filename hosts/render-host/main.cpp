// MVHost.exe: a second process for the engine. The engine in the shell starts it for a monitor
// that has a background of its own (or, for video, for all monitors); the host loads its own
// copy of the engine, asks the shell's engine which window to draw into, hands that window to
// its engine and lives exactly as long as the window does.
//
//   MVHost.exe [INDEX]   INDEX: 0 for all monitors, 1 to 16 for one; anything else ends it

#include <malloc.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "common/control_names.h"
#include "hosts/command_line.h"
#include "platform/base/modules.h"
#include "platform/base/paths.h"
#include "platform/windowing/windowing.h"

namespace {

using namespace mv;

// The shell's engine answers at once; one that does not answer in this time is not waited for.
constexpr uint32_t kRegisterTimeoutMs = 2000;
// However the target goes, the host notices it within this time.
constexpr auto kTargetCheck = std::chrono::milliseconds(1000);

using SetupScreenRenderFn = int32_t (*)(uintptr_t window, int32_t monitorNumber);

// Reads the index as the engine writes it and older hosts read it: leading blanks, an optional
// sign, then digits up to the first other character; no digits read as 0. Unlike a plain
// text-to-integer conversion it never wraps, so no long number comes out inside the range.
std::optional<int32_t> ParseIndex(std::string_view text) {
  size_t at = 0;
  while (at < text.size() && std::isspace(static_cast<unsigned char>(text[at]))) ++at;
  bool negative = at < text.size() && text[at] == '-';
  if (at < text.size() && (text[at] == '-' || text[at] == '+')) ++at;
  int64_t value = 0;
  for (; at < text.size() && std::isdigit(static_cast<unsigned char>(text[at])); ++at) {
    value = std::min<int64_t>(value * 10 + (text[at] - '0'), INT32_MAX);
  }
  if (negative) value = -value;
  if (value < 0 || value > control::kMaxMonitors) return std::nullopt;
  return static_cast<int32_t>(value);
}

// The shell engine's window for this index: its monitor window, which the host's engine draws
// into. Nothing that is not a window is ever handed on.
HWND RegisterWithShellEngine(int32_t index) {
  HWND desk = FindWindow(control::kDesktopWindowClass, nullptr);
  if (!desk) return HWND();
  LRESULT answer = 0;
  if (!SendMessageTimeout(desk, RegisterWindowMessage(control::kRegisterMessage),
                          static_cast<WPARAM>(index), 0, SMTO_ABORTIFHUNG, kRegisterTimeoutMs,
                          &answer)) {
    return HWND();
  }
  HWND target = HwndFromParam(answer);
  return target && IsWindow(target) ? target : HWND();
}

// The target's end wakes the host early: the engine's windows inside it go with it, and the
// window layer reports that. The timed check covers every other way it goes.
std::mutex g_wakeLock;
std::condition_variable g_wake;

void OnWindowDestroyed(HWND, WindowEnd) { g_wake.notify_all(); }

[[noreturn]] void LiveAsLongAs(HWND target) {
  AddWindowDestroyedHook(OnWindowDestroyed);
  std::unique_lock lock(g_wakeLock);
  while (IsWindow(target)) g_wake.wait_for(lock, kTargetCheck);
  // The engine's threads still run; ending the process is their shutdown.
  _exit(0);
}

}  // namespace

int main(int argc, char** argv) {
  std::optional<int32_t> index = ParseIndex(hosts::CommandText(argc, argv));
  if (!index) return 0;
  auto engine = Module::Load(JoinPath(DirName(ExecutablePath()), "muracore.dll"));
  if (!engine) return 0;
  HWND target = RegisterWithShellEngine(*index);
  if (!target) return 0;
  if (auto setup = engine->Entry<SetupScreenRenderFn>("SetupScreenRender")) {
    setup(target.id, *index);
  }
  // The engine lives as long as the process; it is never unloaded.
  (void)new Module(std::move(engine.value()));
  malloc_trim(0);
  LiveAsLongAs(target);
}
