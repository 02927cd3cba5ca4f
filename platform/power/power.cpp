// The power layer's entry points and its one watcher thread.
//
// The thread runs while any window is registered: it samples the supplies and the display every
// 200 ms (sysfs attributes raise no file notifications, and a sample is a handful of small reads)
// and follows logind's signals in between. Changes are posted, so a slow receiver never holds the
// watcher up. The thread ends when the last registration goes, so a process that unregisters
// everything before it exits leaves nothing running.

#include "platform/power/power.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "platform/base/ticks.h"
#include "platform/power/display_x11.h"
#include "platform/power/logind.h"
#include "platform/power/profile.h"
#include "platform/power/supplies.h"
#include "platform/windowing/displays.h"
#include "platform/windowing/windowing.h"

namespace mv {
namespace {

constexpr uint64_t kSampleMs = 200;
// A login that could not be reached is tried again this often (logind or the bus may start late).
constexpr uint64_t kLogindRetryMs = 10000;

struct Sample {
  SYSTEM_POWER_STATUS power;
  bool displayOn = true;
};

bool SamePower(const SYSTEM_POWER_STATUS& a, const SYSTEM_POWER_STATUS& b) {
  return a.ACLineStatus == b.ACLineStatus && a.BatteryFlag == b.BatteryFlag &&
         a.BatteryLifePercent == b.BatteryLifePercent;
}

Sample TakeSample() { return {power::ReadPowerStatus(power::SupplyRoot()), DisplayPoweredOn()}; }

LPARAM SettingValue(PowerSetting setting, const Sample& sample) {
  int value = setting == kPowerSettingAcDc ? (sample.power.ACLineStatus == 0 ? 1 : 0)
                                           : (sample.displayOn ? 1 : 0);
  return MAKELPARAM(setting, value);
}

struct Post {
  HWND hwnd;
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
};

struct PowerRegistration {
  HPOWERNOTIFY handle;
  HWND hwnd;
  PowerSetting setting;
};

class Watcher {
 public:
  // Made once and never destroyed: the layer stays loaded (nodelete) and globals stay trivial.
  static Watcher& Get() {
    static Watcher* watcher = new Watcher;
    return *watcher;
  }

  HPOWERNOTIFY AddPower(HWND hwnd, PowerSetting setting);
  bool RemovePower(HPOWERNOTIFY handle);
  bool AddSession(HWND hwnd);
  bool RemoveSession(HWND hwnd);
  // A window that is gone hears nothing more.
  void Forget(HWND hwnd);
  bool locked() const { return locked_.load(); }

 private:
  Watcher() : wake_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
  bool Idle() const { return powers_.empty() && sessions_.empty(); }
  // A new thread compares its first sample with the one the registering call told the window
  // of, so a change between the two is not lost.
  void StartLocked(std::optional<Sample> told);
  void StopIfIdle(std::unique_lock<std::mutex>& lock);
  void Wake();
  void Run(std::optional<Sample> told);
  bool StillWanted();
  void WaitForWork(const power::LogindSession* logind, uint64_t untilTick);
  void FollowLogin(std::unique_ptr<power::LogindSession>& logind, uint64_t& retryTick);
  void Compare(const Sample& before, const Sample& now);
  void Deliver(const std::vector<Post>& posts);

  std::mutex mutex_;
  std::condition_variable exited_;
  std::vector<PowerRegistration> powers_;
  std::vector<HWND> sessions_;
  HPOWERNOTIFY nextHandle_ = 1;
  std::thread thread_;
  bool threadAlive_ = false;
  bool hookAdded_ = false;
  int wake_;
  std::atomic<bool> locked_{false};
};

void ForgetDestroyedWindow(HWND hwnd, WindowEnd) { Watcher::Get().Forget(hwnd); }

HPOWERNOTIFY Watcher::AddPower(HWND hwnd, PowerSetting setting) {
  if (!hwnd || (setting != kPowerSettingAcDc && setting != kPowerSettingDisplay)) return 0;
  Sample now = TakeSample();
  HPOWERNOTIFY handle;
  {
    std::unique_lock lock(mutex_);
    handle = nextHandle_++;
    powers_.push_back({handle, hwnd, setting});
    StartLocked(now);
  }
  // The window learns the setting's value now, as it would at every change.
  PostMessage(hwnd, WM_POWERBROADCAST, PBT_POWERSETTINGCHANGE, SettingValue(setting, now));
  return handle;
}

bool Watcher::RemovePower(HPOWERNOTIFY handle) {
  std::unique_lock lock(mutex_);
  auto found = std::find_if(powers_.begin(), powers_.end(),
                            [&](const PowerRegistration& entry) { return entry.handle == handle; });
  if (found == powers_.end()) return false;
  powers_.erase(found);
  StopIfIdle(lock);
  return true;
}

bool Watcher::AddSession(HWND hwnd) {
  if (!hwnd) return false;
  std::unique_lock lock(mutex_);
  if (std::find(sessions_.begin(), sessions_.end(), hwnd) == sessions_.end()) {
    sessions_.push_back(hwnd);
  }
  StartLocked(std::nullopt);
  return true;
}

bool Watcher::RemoveSession(HWND hwnd) {
  std::unique_lock lock(mutex_);
  auto found = std::find(sessions_.begin(), sessions_.end(), hwnd);
  if (found == sessions_.end()) return false;
  sessions_.erase(found);
  StopIfIdle(lock);
  return true;
}

void Watcher::Forget(HWND hwnd) {
  std::lock_guard lock(mutex_);
  std::erase_if(powers_, [&](const PowerRegistration& entry) { return entry.hwnd == hwnd; });
  std::erase(sessions_, hwnd);
  // Called from the window layer's hooks, which must not wait: the thread ends by itself.
  if (Idle()) Wake();
}

void Watcher::StartLocked(std::optional<Sample> told) {
  if (!hookAdded_) {
    AddWindowDestroyedHook(ForgetDestroyedWindow);
    hookAdded_ = true;
  }
  if (threadAlive_) return;
  // A thread that ended by itself has already left its loop; joining it is immediate.
  if (thread_.joinable()) thread_.join();
  threadAlive_ = true;
  thread_ = std::thread([this, told] { Run(told); });
}

void Watcher::StopIfIdle(std::unique_lock<std::mutex>& lock) {
  if (!Idle()) return;
  Wake();
  // Its waits are bounded (a sample, a bus call of at most a second), so this returns soon.
  exited_.wait_for(lock, std::chrono::seconds(5), [&] { return !threadAlive_ || !Idle(); });
  if (threadAlive_ || !thread_.joinable()) return;
  std::thread ended = std::move(thread_);
  lock.unlock();
  ended.join();
  lock.lock();
}

void Watcher::Wake() {
  uint64_t one = 1;
  [[maybe_unused]] ssize_t written = write(wake_, &one, sizeof one);
}

bool Watcher::StillWanted() {
  std::lock_guard lock(mutex_);
  if (!Idle()) return true;
  threadAlive_ = false;
  locked_ = false;
  exited_.notify_all();
  return false;
}

void Watcher::Run(std::optional<Sample> told) {
  std::unique_ptr<power::LogindSession> logind;
  uint64_t logindRetry = TickCount64();
  Sample last = told ? *told : TakeSample();
  uint64_t nextSample = TickCount64();
  while (StillWanted()) {
    FollowLogin(logind, logindRetry);
    WaitForWork(logind.get(), std::min(nextSample, logindRetry));
    FollowLogin(logind, logindRetry);
    if (TickCount64() < nextSample) continue;
    Sample now = TakeSample();
    Compare(last, now);
    last = now;
    nextSample = TickCount64() + kSampleMs;
  }
}

void Watcher::WaitForWork(const power::LogindSession* logind, uint64_t untilTick) {
  uint64_t tick = TickCount64();
  int timeout = untilTick > tick ? static_cast<int>(untilTick - tick) : 0;
  pollfd fds[2] = {{wake_, POLLIN, 0}, {-1, 0, 0}};
  if (logind) {
    fds[1] = {logind->fd(), logind->events(), 0};
    int busTimeout = logind->timeoutMs();
    if (busTimeout >= 0) timeout = std::min(timeout, busTimeout);
  }
  poll(fds, logind ? 2 : 1, timeout);
  uint64_t drained;
  while (read(wake_, &drained, sizeof drained) > 0) {
  }
}

void Watcher::FollowLogin(std::unique_ptr<power::LogindSession>& logind, uint64_t& retryTick) {
  if (!logind) {
    if (TickCount64() < retryTick) return;
    retryTick = TickCount64() + kLogindRetryMs;
    logind = power::LogindSession::Connect();
    if (!logind) return;
  }
  bool alive = true;
  std::vector<WPARAM> changes = logind->Process(&alive);
  locked_ = logind->locked();
  std::vector<Post> posts;
  {
    std::lock_guard lock(mutex_);
    for (WPARAM change : changes) {
      for (HWND hwnd : sessions_) {
        posts.push_back(
            {hwnd, WM_WTSSESSION_CHANGE, change, static_cast<LPARAM>(logind->sessionId())});
      }
    }
  }
  Deliver(posts);
  if (!alive) {
    logind.reset();
    locked_ = false;
    retryTick = TickCount64() + kLogindRetryMs;
  }
}

void Watcher::Compare(const Sample& before, const Sample& now) {
  bool powerChanged = !SamePower(before.power, now.power);
  bool lineChanged = before.power.ACLineStatus != now.power.ACLineStatus;
  bool displayChanged = before.displayOn != now.displayOn;
  if (!powerChanged && !displayChanged) return;
  std::vector<Post> posts;
  {
    std::lock_guard lock(mutex_);
    std::vector<HWND> told;
    for (const PowerRegistration& entry : powers_) {
      bool changed = entry.setting == kPowerSettingAcDc ? lineChanged : displayChanged;
      if (changed) {
        posts.push_back({entry.hwnd, WM_POWERBROADCAST, PBT_POWERSETTINGCHANGE,
                         SettingValue(entry.setting, now)});
      }
      // Every registered window hears of the supplies, once, whatever setting it follows.
      if (powerChanged && std::find(told.begin(), told.end(), entry.hwnd) == told.end()) {
        told.push_back(entry.hwnd);
        posts.push_back({entry.hwnd, WM_POWERBROADCAST, PBT_APMPOWERSTATUSCHANGE, 0});
      }
    }
  }
  Deliver(posts);
}

void Watcher::Deliver(const std::vector<Post>& posts) {
  for (const Post& post : posts) {
    if (!PostMessage(post.hwnd, post.message, post.wParam, post.lParam)) Forget(post.hwnd);
  }
}

// Whether the foreground window is an ordinary program's window that fills its monitor.
// Desktop and dock windows (the shell's own) cover the monitor too but hide nothing.
bool FullScreenInForeground() {
  HWND foreground = GetForegroundWindow();
  if (!foreground) return false;
  for (const TopLevelWindow& top : TopLevelWindows()) {
    if (top.frame != foreground && top.client != foreground) continue;
    if (!top.visible || top.minimized || GetWindowRole(top.client) != WindowRole::kNormal) {
      return false;
    }
    if (top.fullScreen) return true;
    MONITORINFO info;
    if (!GetMonitorInfo(MonitorFromRect(top.rect, MONITOR_DEFAULTTONEAREST), &info)) return false;
    const RECT& m = info.rcMonitor;
    return top.rect.left <= m.left && top.rect.top <= m.top && top.rect.right >= m.right &&
           top.rect.bottom >= m.bottom;
  }
  return false;
}

}  // namespace

bool GetSystemPowerStatus(SYSTEM_POWER_STATUS* status) {
  if (!status) return false;
  *status = power::ReadPowerStatus(power::SupplyRoot());
  return true;
}

HPOWERNOTIFY RegisterPowerSettingNotification(HWND hwnd, PowerSetting setting) {
  return Watcher::Get().AddPower(hwnd, setting);
}

bool UnregisterPowerSettingNotification(HPOWERNOTIFY handle) {
  return Watcher::Get().RemovePower(handle);
}

bool DisplayPoweredOn() {
  if (std::optional<bool> scripted = power::ScriptedDisplayPower()) return *scripted;
  return power::DpmsMonitorsOn();
}

bool WTSRegisterSessionNotification(HWND hwnd, uint32_t) { return Watcher::Get().AddSession(hwnd); }

bool WTSUnRegisterSessionNotification(HWND hwnd) { return Watcher::Get().RemoveSession(hwnd); }

int32_t SHQueryUserNotificationState(QUERY_USER_NOTIFICATION_STATE* state) {
  constexpr int32_t kInvalidPointer = static_cast<int32_t>(0x80004003);
  if (!state) return kInvalidPointer;
  if (Watcher::Get().locked() || power::ScreenSaverActive()) {
    *state = QUNS_NOT_PRESENT;
  } else if (FullScreenInForeground()) {
    *state = QUNS_RUNNING_D3D_FULL_SCREEN;
  } else {
    *state = QUNS_ACCEPTS_NOTIFICATIONS;
  }
  return 0;
}

}  // namespace mv
