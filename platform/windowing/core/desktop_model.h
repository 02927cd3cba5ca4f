#pragma once

// The desktop as the window system reports it: monitors with their work areas, and the top-level
// windows of every program with their state. Kept by reports (screen changes, the root's children
// and their properties), read once when the driver starts; questions never reach the window
// system.
//
// Monitors come from, in this order: the run-time display description on the root (shared by
// the display), the process's MURAVEL_DISPLAYS, the window system's monitors. Struts of shown
// top-level windows take their room out of the work areas. Handles follow output names.

#include <condition_variable>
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

struct MonitorSet {
  std::vector<MonitorDescription> monitors;  // primary first, each with its handle
  RECT virtualScreen;
  SIZE root;
  int bitsPerPixel = 32;
};

class DesktopModel {
 public:
  static DesktopModel& Get();

  // -- Questions (any thread)
  std::shared_ptr<const MonitorSet> Monitors();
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
  void Refresh(WindowId window);
  // Composes the monitors again; tellWindows: the change came from the window system, so this
  // process's windows hear of it.
  void Recompose(bool tellWindows);
  std::shared_ptr<const MonitorSet> ComposeLocked();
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
  std::shared_ptr<const MonitorSet> composed_;
};

// The handle of an output name: "DISPLAY<n>" of a display description is n, every other name
// gets the next free number from 65 on, the first time it is seen.
HMONITOR HandleForOutput(const std::string& name);

}  // namespace mv::windowing
