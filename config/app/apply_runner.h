// The window's side of applying: the Apply menu, the monitor slots, and the apply run itself as
// a chain of timers, so the window keeps answering while an apply waits for the engine to come
// up or for the old wallpaper's turn.
//
// What an apply writes is the apply service's business (ApplySteps below); the runner decides
// when it runs and asks the user the service's questions in boxes.
#pragma once

#include <QObject>
#include <QPoint>
#include <QString>
#include <array>
#include <string>
#include <vector>

#include "config/bus/config_bus.h"
#include "config/core/entry.h"

class QWidget;

namespace mv::config {

inline constexpr int kSlotCount = 16;
inline constexpr int kOwnWallpaper = 7999;  // the user's own wallpaper on this monitor
using MonitorSlots = std::array<int, kSlotCount>;

// One apply, as the window hands it over.
struct ApplyRequest {
  std::vector<Entry> entries;
  int selection = -1;
  MonitorSlots monitorSlots{};
  int target = 0;  // 0: all monitors, n: monitor n
  bool forceFullReload = false;
  bool applied = false;  // an apply ran since the running plug-in's settings last changed
};

// What applying does to the settings and the engine.
class ApplySteps {
 public:
  virtual ~ApplySteps() = default;
  virtual bool EngineRunning() = 0;
  // Starts the hook launcher (or the desktop shell when there is none).
  virtual void StartEngine() = 0;
  // Nothing selected: the live background goes; its old wallpaper comes back later.
  virtual void SwitchOff() = 0;
  virtual void RestoreOldWall() = 0;
  virtual bool CompositionOn() = 0;
  // On battery while the engine is told to pause on battery.
  virtual bool BatteryWouldPause() = 0;
  virtual void AllowOnBattery() = 0;
  // Every slot from the settings: the entry each monitor's applied background names.
  virtual MonitorSlots SelectIndexes(const std::vector<Entry>& entries) = 0;
  // Writes the settings for the request and tells the engine; extraction results go back to
  // `source`.
  virtual void Apply(const ApplyRequest& request, EntrySource& source) = 0;
  virtual void InstallScreensaver(const ApplyRequest& request, EntrySource& source) = 0;
};

// The Apply menu's commands.
namespace apply_menu {
inline constexpr int kAll = 1;
inline constexpr int kScreensaver = 3;
inline constexpr int kFirstMonitor = 1000;  // + n - 1 for monitor n
}  // namespace apply_menu

struct ApplyMenuLine {
  int command = 0;   // 0: a separator
  std::string text;  // English; translated when shown
  int monitor = 0;   // for a monitor item, its number (the text holds %d)
};

// The Apply menu for this many monitors, the selected entry's kind and the number of ticked
// entries.
std::vector<ApplyMenuLine> ApplyMenuLines(int monitorCount, int kind, int tickedCount);

class ApplyRunner : public QObject {
  Q_OBJECT

 public:
  ApplyRunner(ConfigBus& bus, EntrySource& entries, ApplySteps& service, QWidget* window);

  // The Apply menu at `below` (global coordinates); runs the chosen command.
  void showMenu(QPoint below, int monitorCount);
  // The Apply button's main part, a double click, the gallery's "apply now".
  void quickApply();
  // A menu command (apply_menu::...).
  void run(int command);

  // The next apply reloads the engine fully.
  void forceFullReload() { forceFullReload_ = true; }
  // A package's own plug-in reported changed settings while it runs.
  void clearApplied() { applied_ = false; }
  bool busy() const { return busy_; }
  int lastMonitorChoice() const { return lastChoice_; }

 signals:
  // An apply ran to its end (or stopped on the user's answer or a failed check).
  void finished();

 private:
  void start(int target);
  void waitForEngine(int checksLeft);
  void afterEngine();
  void writeSettings();
  void installScreensaver();
  void finish();
  bool ask(const QString& title, const QString& text);
  QString tr8(const char* english) const;
  ApplyRequest request() const;

  ConfigBus& bus_;
  EntrySource& entries_;
  ApplySteps& service_;
  QWidget* window_;
  MonitorSlots slots_{};
  int target_ = 0;
  int lastChoice_ = 0;
  bool forceFullReload_ = false;
  bool applied_ = false;
  bool busy_ = false;
};

// The stand-in service until the full write-out is wired in: records the applied entry per
// monitor and asks the engine to reload.
class PlainApplySteps : public ApplySteps {
 public:
  bool EngineRunning() override;
  void StartEngine() override;
  void SwitchOff() override;
  void RestoreOldWall() override;
  bool CompositionOn() override;
  bool BatteryWouldPause() override;
  void AllowOnBattery() override;
  MonitorSlots SelectIndexes(const std::vector<Entry>& entries) override;
  void Apply(const ApplyRequest& request, EntrySource& source) override;
  void InstallScreensaver(const ApplyRequest& request, EntrySource& source) override;
};

}  // namespace mv::config
