#include "config/app/apply_runner.h"

#include <QMenu>
#include <QTimer>
#include <QWidget>
#include <algorithm>

#include "common/control_names.h"
#include "common/settings_names.h"
#include "common/store/settings_store.h"
#include "config/app/boxes.h"
#include "platform/windowing/windowing.h"

namespace mv::config {
namespace {

// The engine gets this many checks, a second apart, to show its window after its launcher
// started; the old wallpaper comes back this long after the engine was told to stop.
constexpr int kEngineChecks = 3;
constexpr int kEngineCheckMs = 1000;
constexpr int kOldWallDelayMs = 2000;
constexpr int kScreensaverRepeatMs = 2000;

const char* const kDwmTitle = "Muravel requires the DWM to be enabled";
const char* const kDwmText =
    "The Desktop Window Manager does not seem to be active at this time on your machine.\n\n"
    "Applying the Windows Aero theme or any Verdanis theme (if Verdanis is installed), should "
    "enable the DWM if your machine is capable of running it.";

}  // namespace

std::vector<ApplyMenuLine> ApplyMenuLines(int monitorCount, int kind, int tickedCount) {
  std::vector<ApplyMenuLine> items;
  items.push_back(
      {apply_menu::kAll, monitorCount >= 2 ? "Apply to all my monitors" : "Apply to my desktop"});
  bool wholeDesktopOnly = kind == kind::kLinkItem || kind == kind::kRandom;
  if (monitorCount > 1 && !wholeDesktopOnly && tickedCount <= 1) {
    for (int n = 1; n <= std::min(monitorCount, kSlotCount - 1); ++n) {
      items.push_back({apply_menu::kFirstMonitor + n - 1, "- Apply to monitor %d", n});
    }
  }
  if (tickedCount <= 1) {
    items.push_back({0, {}});
    items.push_back({apply_menu::kScreensaver, "Apply as my screensaver"});
  }
  return items;
}

ApplyRunner::ApplyRunner(ConfigBus& bus, EntrySource& entries, ApplySteps& service, QWidget* window)
    : QObject(window), bus_(bus), entries_(entries), service_(service), window_(window) {
  slots_.fill(kOwnWallpaper);
}

QString ApplyRunner::tr8(const char* english) const { return Tr(english); }

void ApplyRunner::showMenu(QPoint below, int monitorCount) {
  std::vector<Entry> entries = entries_.Snapshot();
  int selection = entries_.Selection();
  int kind = selection >= 0 && selection < static_cast<int>(entries.size())
                 ? entries[static_cast<size_t>(selection)].kind
                 : 0;
  int ticked = static_cast<int>(
      std::count_if(entries.begin(), entries.end(), [](const Entry& e) { return e.ticked; }));
  QMenu menu(window_);
  for (const ApplyMenuLine& item : ApplyMenuLines(monitorCount, kind, ticked)) {
    if (item.command == 0) {
      menu.addSeparator();
      continue;
    }
    QString text = tr8(item.text.c_str());
    if (item.monitor) text = text.replace("%d", QString::number(item.monitor));
    menu.addAction(text)->setData(item.command);
  }
  QAction* chosen = menu.exec(below);
  if (chosen) run(chosen->data().toInt());
}

void ApplyRunner::quickApply() {
  if (busy_) return;
  slots_ = service_.SelectIndexes(entries_.Snapshot());
  int selection = entries_.Selection();
  if (lastChoice_ == 0) {
    slots_[0] = selection;
    start(0);
    return;
  }
  slots_[static_cast<size_t>(lastChoice_)] = selection;
  if (lastChoice_ == 1) slots_[0] = selection;
  start(lastChoice_);
}

void ApplyRunner::run(int command) {
  if (busy_) return;
  int selection = entries_.Selection();
  if (command == apply_menu::kAll) {
    slots_ = service_.SelectIndexes(entries_.Snapshot());
    slots_[0] = selection;
    lastChoice_ = 0;
    start(0);
  } else if (command == apply_menu::kScreensaver) {
    installScreensaver();
  } else if (command >= apply_menu::kFirstMonitor &&
             command < apply_menu::kFirstMonitor + kSlotCount - 1) {
    int monitor = command - apply_menu::kFirstMonitor + 1;
    slots_ = service_.SelectIndexes(entries_.Snapshot());
    slots_[static_cast<size_t>(monitor)] = selection;
    if (monitor == 1) slots_[0] = selection;
    lastChoice_ = monitor;
    start(monitor);
  }
}

ApplyRequest ApplyRunner::request() const {
  ApplyRequest r;
  r.entries = entries_.Snapshot();
  r.selection = entries_.Selection();
  r.monitorSlots = slots_;
  r.target = target_;
  r.forceFullReload = forceFullReload_;
  r.applied = applied_;
  return r;
}

void ApplyRunner::start(int target) {
  busy_ = true;
  target_ = target;
  if (service_.EngineRunning()) {
    afterEngine();
    return;
  }
  service_.StartEngine();
  waitForEngine(kEngineChecks);
}

void ApplyRunner::waitForEngine(int checksLeft) {
  QTimer::singleShot(kEngineCheckMs, this, [this, checksLeft] {
    // Without an engine the settings are still written: it reads them when it starts.
    if (service_.EngineRunning() || checksLeft <= 1) {
      afterEngine();
    } else {
      waitForEngine(checksLeft - 1);
    }
  });
}

void ApplyRunner::afterEngine() {
  if (entries_.Selection() < 0) {
    service_.SwitchOff();
    QTimer::singleShot(kOldWallDelayMs, this, [this] {
      service_.RestoreOldWall();
      applied_ = true;
      finish();
    });
    return;
  }
  if (!service_.CompositionOn()) {
    // The repairs a desktop without composition would need do not exist here: say so and stop.
    ShowBox(window_, QMessageBox::Critical, tr8(kDwmTitle), tr8(kDwmText));
    finish();
    return;
  }
  if (service_.BatteryWouldPause()) {
    if (!ask(tr8("Enable Muravel when on battery power?"),
             tr8("You appear to be running on battery power and you have told Muravel not to "
                 "run when on battery power.  Would you like to enable Muravel when on battery "
                 "power?"))) {
      finish();
      return;
    }
    service_.AllowOnBattery();
  }
  writeSettings();
}

void ApplyRunner::writeSettings() {
  service_.Apply(request(), entries_);
  forceFullReload_ = false;
  applied_ = true;
  finish();
}

void ApplyRunner::installScreensaver() {
  busy_ = true;
  int saved = slots_[0];
  slots_[0] = entries_.Selection();
  service_.InstallScreensaver(request(), entries_);
  // The system takes the second write where it missed the first.
  QTimer::singleShot(kScreensaverRepeatMs, this, [this, saved] {
    service_.InstallScreensaver(request(), entries_);
    slots_[0] = saved;
    finish();
    ShowBox(window_, QMessageBox::Information, tr8("Your screensaver has been applied"),
            tr8("Muravel has applied this background as your screensaver.\n\nYou can change the "
                "timeout or disable screensavers from the operating system screensavers control "
                "panel."));
  });
}

void ApplyRunner::finish() {
  target_ = 0;
  busy_ = false;
  emit finished();
}

bool ApplyRunner::ask(const QString& title, const QString& text) {
  return ShowBox(window_, QMessageBox::Question, title, text, true);
}

// ---- PlainApplySteps ------------------------------------------------------------------------

bool PlainApplySteps::EngineRunning() {
  return static_cast<bool>(FindWindow(control::kDesktopWindowClass, nullptr));
}

void PlainApplySteps::StartEngine() {}

void PlainApplySteps::SwitchOff() {
  WriteSetting(settings::kRandomNuvra, "0");
  WriteSetting(settings::kAppliedNuvra, "");
  WriteSetting(settings::kPlugin, "");
  WriteSettingIn(KeyPath(settings::kVideoSample), settings::kLastVideo, "");
  if (HWND engine = FindWindow(control::kDesktopWindowClass, nullptr)) {
    PostMessage(engine, RegisterWindowMessage(control::kNotifyMessage), control::notify::kRestart,
                control::notify::kRestartValue);
  }
}

void PlainApplySteps::RestoreOldWall() {}
bool PlainApplySteps::CompositionOn() { return true; }
bool PlainApplySteps::BatteryWouldPause() { return false; }
void PlainApplySteps::AllowOnBattery() { WriteSetting(settings::kBatteryPause, "0"); }

MonitorSlots PlainApplySteps::SelectIndexes(const std::vector<Entry>& entries) {
  MonitorSlots found;
  found.fill(kOwnWallpaper);
  for (int n = 0; n < kSlotCount; ++n) {
    std::string applied = ReadPathSetting(
        KeyPath(settings::kProduct), settings::MonitorValueName(settings::kAppliedNuvra, n), "");
    for (size_t i = 0; i < entries.size() && !applied.empty(); ++i) {
      if (entries[i].path == applied) found[static_cast<size_t>(n)] = static_cast<int>(i);
    }
  }
  return found;
}

void PlainApplySteps::Apply(const ApplyRequest& request, EntrySource&) {
  int index = request.monitorSlots[0];
  if (index < 0 || index >= static_cast<int>(request.entries.size())) return;
  WriteSetting(settings::kAppliedNuvra, request.entries[static_cast<size_t>(index)].path);
  WriteSetting("MultiMon", std::to_string(request.target));
  if (HWND engine = FindWindow(control::kDesktopWindowClass, nullptr)) {
    PostMessage(engine, RegisterWindowMessage(control::kNotifyMessage), control::notify::kRestart,
                control::notify::kRestartValue);
  }
}

void PlainApplySteps::InstallScreensaver(const ApplyRequest& request, EntrySource&) {
  int index = request.monitorSlots[0];
  if (index < 0 || index >= static_cast<int>(request.entries.size())) return;
  WriteSetting(settings::kScreensaverAppliedNuvra,
               request.entries[static_cast<size_t>(index)].path);
}

}  // namespace mv::config
