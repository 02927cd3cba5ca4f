#pragma once

// The desktop as the window system reports it: monitors with their work areas, and the top-level
// windows of every program with their state. Kept by reports (screen changes, the root's children
// and their properties), read once when the driver starts; questions never reach the window
// system.
//
// Monitors come from, in this order: the run-time display description on the root (shared by
// the display), the process's MURAVEL_DISPLAYS, the window system's monitors. Struts of shown
// top-level windows take their room out of the work areas. Handles follow output names.

#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/windowing/core/driver.h"
#include "platform/windowing/displays.h"
#include "platform/windowing/windowing.h"

namespace mv::windowing {

// Where MURAVEL_DISPLAYS stood in the environment when it was read, so that a question can tell
// in a few loads that it has not changed since: glibc's setenv and unsetenv replace an entry's
// pointer, move the entries after a removed one down, or append one (in a new array when the
// old one cannot grow), and each of them shows here. A change elsewhere in the environment may
// show too; it only costs one more reading.
class EnvironmentMark {
 public:
  static EnvironmentMark Take(const char* name);
  bool Unchanged() const {
    char** now = environ;
    if (now != array_) return false;
    if (index_ >= 0) return now[index_] == entry_;
    return !now || (now[count_] == nullptr && (count_ == 0 || now[count_ - 1] != nullptr));
  }

 private:
  char** array_ = nullptr;
  ptrdiff_t index_ = -1;  // of the variable's entry; -1: absent
  const char* entry_ = nullptr;
  ptrdiff_t count_ = 0;  // entries when absent
};

// One composition of the monitors. Immutable once published, and kept for the life of the
// process, so questions read it without a lock; a new one is made only when something changes.
struct MonitorSet {
  std::vector<MonitorDescription> monitors;  // primary first, each with its handle
  RECT virtualScreen;
  SIZE root;
  int bitsPerPixel = 32;
  EnvironmentMark environment;
};

class DesktopModel {
 public:
  static DesktopModel& Get() {
    // Never destroyed: the driver's thread may report while the process exits.
    static DesktopModel* model = new DesktopModel;
    return *model;
  }

  // -- Questions (any thread)
  // Without a lock or a system call while nothing changed: the thousandth question costs what
  // the first does, a few loads.
  const MonitorSet& Monitors() {
    const MonitorSet* set = current_.load(std::memory_order_acquire);
    if (set && set->environment.Unchanged()) [[likely]]
      return *set;
    return ReadMonitorsAgain();
  }
  std::vector<TopLevelWindow> TopLevels();  // from the top of the window order down
  // The top-level entry of a frame or of the client inside one.
  std::optional<TopLevelWindow> TopLevelOf(WindowId window);
  bool IsTopLevel(WindowId window);

  // -- Reports (the driver's thread)
  void Scan(Driver& driver);
  void OnCreated(const CreateReport& report);
  void OnDestroyed(const DestroyReport& report);
  void OnConfigured(const ConfigureReport& report);
  void OnMapChanged(const MapReport& report);
  void OnReparented(const ReparentReport& report);
  void OnPropertyChanged(const PropertyReport& report);
  void OnScreenChanged();

 private:
  struct Top {
    RECT rect;
    bool mapped = false;
    bool overrideRedirect = false;
    bool clientMark = false;
    ClientState state;
    std::optional<Strut> strut;
    WindowId client = 0;  // inside a frame: the window manager's client
    ClientState clientState;
    std::optional<Strut> clientStrut;
  };

  DesktopModel() = default;
  void WaitUntilScanned(std::unique_lock<std::mutex>& lock);
  void AddTopLocked(const WindowDescription& description);
  void RemoveTopLocked(WindowId window);
  void RestackLocked(WindowId window, WindowId above);
  void ResolveClient(WindowId frame);
  void AdoptIntoFrame(WindowId window);
  void RootChildMoved(const ReparentReport& report);
  void FrameChildMoved(const ReparentReport& report);
  bool Refresh(WindowId window);
  // Composes the monitors again; tellWindows: the change came from the window system, so this
  // process's windows hear of it.
  void Recompose(bool tellWindows);
  const MonitorSet& ReadMonitorsAgain();
  const MonitorSet* ComposeLocked(const EnvironmentMark& mark);
  TopLevelWindow EntryLocked(WindowId window, const Top& top) const;

  std::mutex mutex_;
  std::condition_variable scanned_;
  bool ready_ = false;
  std::vector<WindowId> order_;  // bottom of the window order first
  std::unordered_map<WindowId, Top> tops_;
  std::unordered_map<WindowId, WindowId> frameOf_;  // a followed window inside a frame
  ScreenFacts screen_;
  std::optional<std::string> runtimeDescription_;
  std::string environmentDescription_;
  std::vector<std::unique_ptr<MonitorSet>> sets_;  // every set ever published
  std::atomic<const MonitorSet*> current_{nullptr};
};

// The handle of an output name: "DISPLAY<n>" of a display description is n, every other name
// gets the next free number from 65 on, the first time it is seen.
HMONITOR HandleForOutput(const std::string& name);

}  // namespace mv::windowing
