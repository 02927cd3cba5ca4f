#include "platform/desktop-shell/shell/idle_saver.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include "common/store/settings_store.h"
#include "platform/base/process.h"
#include "platform/base/text.h"
#include "platform/power/power.h"
#include "platform/windowing/windowing.h"

namespace mv::shell {
namespace {

constexpr const char* kDesktopKey = "Control Panel\\Desktop";
// Looks are spaced by what is left of the timeout, within these bounds: soon enough that the
// saver starts close to its time, rarely enough to cost nothing while the user works.
constexpr uint32_t kSoonestMs = 250;
constexpr uint32_t kLatestMs = 60000;
constexpr uint32_t kWhileRunningMs = 1000;

IdleScreenSaver* g_watch = nullptr;  // the one the timer serves

void OnTimer(HWND, UINT, uintptr_t, uint32_t) {
  if (g_watch) g_watch->Tick();
}

}  // namespace

ScreenSaverSetup ReadScreenSaverSetup() {
  ScreenSaverSetup setup;
  setup.program = ReadUserSetting(kDesktopKey, "SCRNSAVE.EXE", "", true);
  int seconds = ParseLeadingInt(ReadUserSetting(kDesktopKey, "ScreenSaveTimeOut", "0"));
  setup.active = ReadUserSetting(kDesktopKey, "ScreenSaveActive", "0") == "1" && seconds > 0 &&
                 !setup.program.empty() && setup.program.front() == '/';
  setup.timeoutMs = seconds > 0 ? static_cast<uint32_t>(std::min(seconds, 86400)) * 1000u : 0;
  return setup;
}

IdleScreenSaver::~IdleScreenSaver() {
  if (timer_) KillTimer(HWND(), timer_);
  if (g_watch == this) g_watch = nullptr;
  // A saver still running is left to the user; its parent's end hands it to init to reap.
}

void IdleScreenSaver::Start() {
  g_watch = this;
  Schedule(kSoonestMs);
}

void IdleScreenSaver::Tick() { Schedule(Look(UserIdleMilliseconds(), ReadScreenSaverSetup())); }

void IdleScreenSaver::Schedule(uint32_t delayMs) {
  timer_ = SetTimer(HWND(), timer_, delayMs, OnTimer);
}

void IdleScreenSaver::Reap() {
  if (!saver_) return;
  auto ended = WaitProcess(saver_, 0);
  if (ended || ended.error().code != ETIMEDOUT) saver_ = 0;
}

uint32_t IdleScreenSaver::Look(std::optional<uint32_t> idleMs, const ScreenSaverSetup& setup) {
  Reap();
  if (saver_) return kWhileRunningMs;
  if (!setup.active || !idleMs) return kLatestMs;
  if (*idleMs < setup.timeoutMs) {
    armed_ = true;
    return std::clamp(setup.timeoutMs - *idleMs, kSoonestMs, kLatestMs);
  }
  if (!armed_) return kWhileRunningMs;  // waiting for input to end this idle stretch
  armed_ = false;
  auto started = StartProcess(setup.program, {"/s"});
  if (started) {
    saver_ = *started;
    return kWhileRunningMs;
  }
  std::fprintf(stderr, "explorer.exe: cannot start the screensaver %s: %s\n", setup.program.c_str(),
               started.error().message.c_str());
  return kSoonestMs;
}

}  // namespace mv::shell
