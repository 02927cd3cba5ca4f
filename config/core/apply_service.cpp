/*
 * Builds the Apply button's menu and turns a menu choice into a run that writes the background
 * settings and tells the engine. ApplyService keeps the monitor slots between applies and hands
 * out ApplyRunImpl objects from BeginMenuCommand or BeginQuickApply. Each run works on its own
 * snapshot of the gallery, and its Next() walks a stage machine: start the engine if it is absent,
 * then switch the live background off, apply the selection to the slots, or install the
 * screensaver. As a friend, a run reads and changes the service's private slots_, applied_ and
 * forceFullReload_. A screensaver run borrows slot 0 across a wait and gives it back at the end.
 * Waits are handed back to the caller instead of slept, except in RunToEnd.
 */
#include "config/core/apply_service.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "common/control_names.h"
#include "common/settings_names.h"
#include "common/store/settings_store.h"
#include "config/core/apply_steps.h"
#include "config/core/write_out.h"
#include "platform/base/paths.h"
#include "platform/base/process.h"
#include "platform/base/text.h"
#include "platform/power/power.h"
#include "platform/registry/hive.h"
#include "platform/windowing/windowing.h"
#include "shell/language.h"

namespace mv::config {
namespace names = mv::settings;

namespace {

// Caps the engine checks after the launcher starts. CheckEngine counts only the checks the engine
// fails, so the wait ends after at most three one-second checks.
constexpr int kEngineChecks = 3;  // once a second after starting the launcher
constexpr int kEngineCheckMs = 1000;
// The pause between SwitchOff's restart request and putting the old wallpaper back.
constexpr int kSwitchOffWaitMs = 2000;  // the engine lets go of the desktop
// The time between the two screensaver installs of a screensaver run.
constexpr int kSaverRepeatMs = 2000;
// Written when the stored screensaver timeout reads as zero or less.
constexpr int kDefaultSaverTimeoutSeconds = 900;

constexpr const char* kBatteryTitle = "Enable Muravel when on battery power?";
constexpr const char* kBatteryText =
    "You appear to be running on battery power and you have told Muravel not to run when on "
    "battery power.  Would you like to enable Muravel when on battery power?";
constexpr const char* kSaverTitle = "Your screensaver has been applied";
constexpr const char* kSaverText =
    "Muravel has applied this background as your screensaver.\n\nYou can change the timeout or "
    "disable screensavers from the operating system screensavers control panel.";

// Prefers a file in appFolder whose name matches without regard to case. With none, the plain
// joined path is returned, so the caller always gets a path even when the file does not exist.
std::string Program(const std::string& appFolder, const char* name) {
  if (auto found = FindFileNoCase(appFolder, name)) return *found;
  return JoinPath(appFolder, name);
}

// The engine counts as running only when a display exists and its desktop window can be found.
bool EngineRunning() {
  return HasDisplay() && FindWindow(control::kDesktopWindowClass, control::kDesktopWindowTitle);
}

// "AppliedNuvra" followed by the number, 0 included (MonitorValueName leaves 0 unnumbered).
std::string Numbered(std::string_view base, int number) {
  return std::string(base) + std::to_string(number);
}

// False for negative values, such as the -1 that stands for no selection, and for any index past
// the end of entries.
bool ValidIndex(const std::vector<Entry>& entries, int index) {
  return index >= 0 && index < static_cast<int>(entries.size());
}

}  // namespace

// ---- The menu ----

std::vector<ApplyMenuItem> ApplyMenuItems(int monitorCount, int selectedKind, int tickedCount,
                                          const std::string& installFolder) {
  // Every label goes through the install folder's language files before it is stored.
  auto text = [&](const char* english) { return lang::Translate(english, installFolder); };
  std::vector<ApplyMenuItem> items;
  items.push_back({apply_command::kAllMonitors,
                   text(monitorCount >= 2 ? "Apply to all my monitors" : "Apply to my desktop")});
  // Link items and random entries leave out the per-monitor entries.
  bool desktopOnly = selectedKind == kind::kLinkItem || selectedKind == kind::kRandom;
  // The monitor entries appear only with two or more monitors and at most one ticked entry.
  if (monitorCount > 1 && !desktopOnly && tickedCount <= 1) {
    std::string format = text("- Apply to monitor %d");
    // Monitor n gets command kFirstMonitor + n - 1. With 3 monitors, labels 1, 2 and 3 get
    // kFirstMonitor to kFirstMonitor + 2. The count is capped at kMonitorSlots.
    for (int n = 1; n <= std::min(monitorCount, kMonitorSlots); ++n) {
      std::string label = format;
      // Only the first "%d" is replaced. A translation without it gives every monitor the same
      // text.
      if (auto at = label.find("%d"); at != std::string::npos)
        label.replace(at, 2, std::to_string(n));
      items.push_back({apply_command::kFirstMonitor + n - 1, label});
    }
  }
  if (tickedCount <= 1) {
    // The screensaver entry has a separator before it and, like the monitor entries, is left out
    // when two or more entries are ticked.
    items.push_back({apply_command::kScreensaver, text("Apply as my screensaver"), true});
  }
  return items;
}

ApplyOutcome ApplyRun::RunToEnd() {
  // Each step that is not the last is slept through before Next is called again. The final Done
  // step carries no wait.
  for (ApplyStep step = Next(); !step.done; step = Next()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(step.waitMs));
  }
  return outcome();
}

// ---- One run ----

class ApplyRunImpl : public ApplyRun {
 public:
  // kApply writes the desktop or monitor settings. kScreensaver installs the saver and never
  // starts the engine.
  enum class Mode { kApply, kScreensaver };

  ApplyRunImpl(ApplyService& service, EntrySource& source, std::vector<Entry> entries,
               int selection, Mode mode, int target = 0)
      : service_(service),
        source_(source),
        entries_(std::move(entries)),
        selection_(selection),
        mode_(mode),
        target_(target) {}

  ApplyStep Next() override;
  ApplyOutcome outcome() const override { return outcome_; }

 private:
  enum class Stage {
    kEngine,
    kEngineCheck,
    kChoose,
    kSwitchedOff,
    kSaverAgain,
    kSaverDone,
    kDone,
  };

  ApplyStep Finish(ApplyOutcome outcome) {
    outcome_ = outcome;
    stage_ = Stage::kDone;
    return ApplyStep::Done();
  }

  ApplyStep StartEngine();
  ApplyStep CheckEngine();
  ApplyStep Choose();
  ApplyStep SwitchOff();
  ApplyStep Apply();
  bool MayApply();
  void WriteRandomList();
  bool WriteSlots(bool target0);
  bool WriteEntry(int slot, int index, bool target0);
  void InstallScreensaver();
  Background BackgroundOf(int index);

  ApplyService& service_;
  EntrySource& source_;
  std::vector<Entry> entries_;  // the gallery as the run began: indexes stay meaningful
  // An index into entries_, or -1 when nothing valid was selected.
  int selection_;
  Mode mode_;
  int target_;  // 0: all monitors; n: the apply is for monitor n
  Stage stage_ = Stage::kEngine;
  // The failed engine checks so far, compared with kEngineChecks.
  int engineChecks_ = 0;
  // Slot 0 as it was before a screensaver run borrowed it. kSaverDone puts it back.
  int savedSlot0_ = kOwnWallpaperSlot;
  // Stays kRunning until Finish stores how the run ended.
  ApplyOutcome outcome_ = ApplyOutcome::kRunning;
};

// Some stages follow one another within a single call: a stage change followed by Next() runs the
// next stage at once, with no wait. One call can therefore go from kEngine through kChoose to
// Done.
ApplyStep ApplyRunImpl::Next() {
  switch (stage_) {
    case Stage::kEngine:
      return mode_ == Mode::kScreensaver ? Choose() : StartEngine();
    case Stage::kEngineCheck:
      return CheckEngine();
    case Stage::kChoose:
      return Choose();
    case Stage::kSwitchedOff:
      // This is reached only after the kSwitchOffWaitMs pause, so the old wallpaper comes back
      // only after the engine was told to restart.
      RestoreOldWallpaper();
      service_.applied_ = true;
      return Finish(ApplyOutcome::kSwitchedOff);
    case Stage::kSaverAgain:
      // The second install comes kSaverRepeatMs after the first, and kSaverDone then runs within
      // this same call.
      InstallScreensaver();
      stage_ = Stage::kSaverDone;
      return Next();
    case Stage::kSaverDone:
      // Gives back the slot 0 that Choose saved, so a screensaver run leaves the apply slots as it
      // found them.
      service_.slots_[0] = savedSlot0_;
      service_.prompts_.Inform(lang::Translate(kSaverTitle, service_.appFolder_),
                               lang::Translate(kSaverText, service_.appFolder_),
                               ApplyPrompts::Icon::kInformation);
      return Finish(ApplyOutcome::kScreensaver);
    case Stage::kDone:
      break;
  }
  // Once a run is in kDone, every further call returns Done.
  return ApplyStep::Done();
}

// The engine runs in the shell: with no engine window, start the launcher that brings it there
// (or, with no shell at all, our shell), then give the engine a few seconds to appear. The apply
// goes on either way; an engine that starts later reads the settings then.
ApplyStep ApplyRunImpl::StartEngine() {
  // Set before the early returns, so each Next() below lands in Choose.
  stage_ = Stage::kChoose;
  if (EngineRunning()) return Next();
  const std::string& folder = service_.appFolder_;
  // When the shell's window is present the launcher is started, otherwise explorer.exe. Both are
  // looked up in appFolder.
  bool shell = HasDisplay() && FindWindow(control::kShellWindowClass, control::kShellWindowTitle);
  auto started = StartProcess(
      shell ? Program(folder, "MuravelLauncher.exe") : Program(folder, "explorer.exe"), {});
  if (!started) return Next();  // nothing will appear: no reason to wait for it
  std::thread([pid = *started] { (void)WaitProcess(pid, -1); }).detach();  // reaped when it ends
  stage_ = Stage::kEngineCheck;
  // The first check comes one second later.
  return ApplyStep::Wait(kEngineCheckMs);
}

ApplyStep ApplyRunImpl::CheckEngine() {
  // Because of the short-circuit, a check counts only while the engine is still absent. If it
  // never appears, the counts 1 and 2 each wait again, and the third check reaches 3 and the apply
  // goes on, about three seconds after the start.
  if (EngineRunning() || ++engineChecks_ >= kEngineChecks) {
    stage_ = Stage::kChoose;
    return Next();
  }
  return ApplyStep::Wait(kEngineCheckMs);
}

ApplyStep ApplyRunImpl::Choose() {
  if (mode_ == Mode::kScreensaver) {
    // The saver takes its background from slot 0, so the selection is put there. A selection of -1
    // makes InstallScreensaver clear the saver's entry.
    savedSlot0_ = service_.slots_[0];
    service_.slots_[0] = selection_;
    InstallScreensaver();
    stage_ = Stage::kSaverAgain;
    return ApplyStep::Wait(kSaverRepeatMs);
  }
  // No selection means switching the live background off instead of applying.
  if (selection_ < 0) return SwitchOff();
  if (!MayApply()) return Finish(ApplyOutcome::kRefused);
  return Apply();
}

ApplyStep ApplyRunImpl::SwitchOff() {
  // With false, only the unnumbered random setting is cleared, not the per-monitor ones.
  WriteSwitchedOff(false);
  // Sent and waited on, within a timeout, before the pause, so the engine has the restart before
  // the old wallpaper returns.
  SendEngineRestart();
  stage_ = Stage::kSwitchedOff;
  return ApplyStep::Wait(kSwitchOffWaitMs);
}

// Composition and battery: what would keep the engine from showing the background at all.
bool ApplyRunImpl::MayApply() {
  const std::string& folder = service_.appFolder_;
  // Checked before the battery, so the battery question never appears while composition is
  // missing.
  if (CompositionMissing()) {
    service_.prompts_.Inform(lang::Translate(kCompositionTitle, folder),
                             lang::Translate(kCompositionText, folder), ApplyPrompts::Icon::kError);
    return false;
  }
  SYSTEM_POWER_STATUS power;
  GetSystemPowerStatus(&power);
  // An ACLineStatus of 0 means the machine is off mains power. The battery pause counts as on when
  // the setting is missing, because its default here is "1".
  if (power.ACLineStatus == 0 && ReadSetting(names::kProduct, names::kBatteryPause, "1") == "1") {
    if (!service_.prompts_.AskYesNo(lang::Translate(kBatteryTitle, folder),
                                    lang::Translate(kBatteryText, folder),
                                    ApplyPrompts::Icon::kQuestion)) {
      return false;
    }
    // A Yes turns the pause off in the settings for every later run, not only for this apply.
    WriteSetting(names::kBatteryPause, "0");
  }
  return true;
}

ApplyStep ApplyRunImpl::Apply() {
  // The lock is held until Apply returns, so it covers every settings write and the engine notice.
  // When it cannot be taken, nothing is written.
  auto lock = TakeApplyLock();
  if (!lock) return Finish(ApplyOutcome::kLockTimedOut);
  WriteRandomList();
  if (ReadPathSetting(names::kProduct, names::kPlugin, "").empty()) {
    // The user's wallpaper stands in as the plug-in until the slots are written, so a slot that
    // keeps the user's own picture leaves the engine something to show.
    WriteSetting(names::kPlugin, SaveOldWallpaper());
    ShowAsWallpaper(OwnWallpaperPicture(service_.appFolder_));
  }
  // Written first with the selection's path. WriteSlots may overwrite it with slot 0's entry.
  WriteSetting(names::kAppliedNuvra, entries_[size_t(selection_)].path);
  // Read before WriteSlots rewrites MultiMon, so it reflects the previous apply's per-monitor
  // state.
  bool perMonitor = ReadSettingInt(names::kMultiMon, 0) != 0;
  // Every numbered value from 0 to kMonitorSlots - 1 is reset to "-", so a slot not written below
  // keeps no stale background. SelectIndexes finds no entry for "-".
  for (int n = 0; n < kMonitorSlots; ++n) {
    WriteSetting(Numbered(names::kAppliedNuvra, n), "-");
    WriteSetting(Numbered(names::kPlugin, n), "-");
  }
  bool same = WriteSlots(target_ == 0);
  // The one-time full reload request is used up here, and it overrides a kept plug-in.
  if (service_.forceFullReload_) {
    service_.forceFullReload_ = false;
    same = false;
  }
  // The engine gets a settings-only notice only when the previous apply was not per-monitor and
  // slot 0 kept its plug-in.
  NotifyEngineOfApply(perMonitor || !same);
  // Lets the next apply of the same package keep its plug-in (see WriteEntry).
  service_.applied_ = true;
  return Finish(ApplyOutcome::kApplied);
}

// Several ticked entries make a random list, in gallery order; one or none switch random off.
void ApplyRunImpl::WriteRandomList() {
  // Pointers into entries_, which keeps its size for the whole run.
  std::vector<const Entry*> ticked;
  for (const Entry& entry : entries_) {
    if (entry.ticked) ticked.push_back(&entry);
  }
  if (ticked.size() <= 1) {
    WriteSetting(names::kRandomNuvra, "0");
    return;
  }
  WriteSetting(names::kRandomNuvra, "1");
  KeyPath list = IniSettingKey(names::kMuravelIni, names::kRandBackgroundsSection);
  (void)DeleteTree(HiveRoot::kCurrentUser, KeyPath(names::kSettingsRoot) / list);
  for (size_t i = 0; i < ticked.size(); ++i) {
    WriteIniSetting(names::kRandBackgroundsSection, std::to_string(i), ticked[i]->path,
                    names::kMuravelIni);
  }
  WriteIniSetting(names::kBackgroundSection, names::kRandomWallpaperCount,
                  std::to_string(ticked.size()), names::kMuravelIni);
}

// Writes the slots the target asks for; whether the engine may keep its plug-in.
bool ApplyRunImpl::WriteSlots(bool target0) {
  auto& slots = service_.slots_;
  int last = 0;
  // A whole-desktop apply writes only slot 0, since last stays 0, and turns per-monitor mode off.
  if (target0) {
    WriteSetting(names::kMultiMon, "0");
  } else {
    // Monitors from 2 up that show something other than slot 0 get their AppliedNuvra value here.
    // Monitor 1 shares slot 0.
    for (int n = 2; n < kMonitorSlots; ++n) {
      if (ValidIndex(entries_, slots[n]) && slots[n] != slots[0]) {
        WriteSetting(names::MonitorValueName(names::kAppliedNuvra, n), entries_[slots[n]].path);
      }
    }
    // MultiMon holds the target monitor's number.
    WriteSetting(names::kMultiMon, std::to_string(target_));
    // A per-monitor apply then visits every slot.
    last = kMonitorSlots - 1;
  }
  bool same = false;
  for (int i = 0; i <= last; ++i) {
    int value = slots[size_t(i)];
    // For the user's own wallpaper, monitors past 0 always get the saved old wallpaper, even an
    // empty one. Slot 0 gets it only when a copy was saved.
    if (value == kOwnWallpaperSlot) {
      std::string oldWall = ReadPathSetting(names::kProduct, names::kOldWall, "");
      if (i > 0 || !oldWall.empty()) {
        WriteSetting(names::MonitorValueName(names::kPlugin, i), oldWall);
        WriteSetting(names::MonitorValueName(names::kAppliedNuvra, i), oldWall);
      }
    } else if ((i == 0 || value != slots[0]) && ValidIndex(entries_, value)) {
      bool kept = WriteEntry(i, value, target0);
      // Only slot 0 decides whether the engine may keep its plug-in.
      if (i == 0) same = kept;
      // The whole desktop is named by what it shows, not by the selection, which may have
      // gone to another monitor: the next slot rebuild reads it back.
      if (i == 0) WriteSetting(names::kAppliedNuvra, entries_[size_t(value)].path);
    }
  }
  return same;
}

bool ApplyRunImpl::WriteEntry(int slot, int index, bool target0) {
  Background background = BackgroundOf(index);
  // A still image with no file on slot 0 writes nothing and reports a changed plug-in.
  if (background.kind == kind::kStillImage && background.file.empty() && slot == 0) return false;
  // Read before WriteKindSettings, so the comparison is with the plug-in as the previous apply
  // left it.
  PreviousPlugin old = ReadPreviousPlugin();
  KindSettings settings = SettingsForKind(background, service_.appFolder_);
  WriteKindSettings(settings, WriteOutNames::ForMonitor(slot));
  // A per-monitor apply never keeps the plug-in, which makes Apply ask for a full reload.
  if (!target0) return false;
  if (background.kind == kind::kPluginPackage) {
    // The same package again keeps its plug-in, unless its settings changed since it was applied.
    return service_.applied_ && old.plugin == settings.plugin;
  }
  return SamePlugin(background.kind, settings, old);
}

// The entry as a background, extracted once: the results go back to the gallery.
Background ApplyRunImpl::BackgroundOf(int index) {
  // A reference, so extraction results are stored in the snapshot and later calls in this run
  // reuse them.
  Entry& entry = entries_[size_t(index)];
  Background background{entry.kind, entry.path, entry.r1, entry.r2};
  // An entry is extracted only once. A still image needs no extraction: its path serves as r1 and
  // is not stored back.
  if (background.r1.empty()) {
    if (entry.kind == kind::kStillImage) {
      background.r1 = entry.path;
    } else {
      ExtractBackground(background, service_.appFolder_);
      entry.r1 = background.r1;
      entry.r2 = background.r2;
      // Also reported to the source, so the gallery keeps the result after this run.
      source_.SetExtracted(index, background.r1, background.r2);
    }
  }
  return background;
}

// The system's screensaver becomes our saver, showing slot 0's background. A timeout of 0 would
// mean "never": the saver would be chosen but never start.
void ApplyRunImpl::InstallScreensaver() {
  const KeyPath desktop(names::kDesktopKeyPath);
  WriteUserSetting(desktop, names::kScreenSaveActive, "1");
  WriteUserSetting(desktop, names::kScreenSaverProgram,
                   Program(service_.appFolder_, "MuravelSaver.scr"));
  // A stored "600" stays 600. A missing, "0" or negative value becomes 900.
  int timeout = ParseLeadingInt(ReadUserSetting(desktop, names::kScreenSaveTimeOut, "0"));
  if (timeout <= 0) timeout = kDefaultSaverTimeoutSeconds;
  WriteUserSetting(desktop, names::kScreenSaveTimeOut, std::to_string(timeout));
  int slot0 = service_.slots_[0];
  // When slot 0 is not a valid index, for example -1 from an empty selection, the saver's entry is
  // cleared and no kind settings are written.
  bool selected = ValidIndex(entries_, slot0);
  WriteSetting(names::kScreensaverAppliedNuvra, selected ? entries_[size_t(slot0)].path : "");
  if (!selected) return;
  Background background = BackgroundOf(slot0);
  WriteKindSettings(SettingsForKind(background, service_.appFolder_),
                    WriteOutNames::ForScreensaver());
}

// ---- The service ----

ApplyService::ApplyService(std::string appFolder, ApplyPrompts& prompts)
    : appFolder_(std::move(appFolder)), prompts_(prompts) {
  // Every slot starts as the user's own wallpaper until SelectIndexes or a menu command fills it.
  slots_.fill(kOwnWallpaperSlot);
}

void ApplyService::SelectIndexes(const std::vector<Entry>& entries) {
  slots_.fill(kOwnWallpaperSlot);
  for (int slot = 0; slot < kMonitorSlots; ++slot) {
    // MonitorValueName leaves slot 0 unnumbered, so slot 0 reads the plain AppliedNuvra value that
    // Apply writes.
    std::string applied =
        ReadPathSetting(names::kProduct, names::MonitorValueName(names::kAppliedNuvra, slot), "");
    if (applied.empty()) continue;
    // The first entry with exactly that path wins. A value that matches nothing, such as "-",
    // leaves the slot as the user's own wallpaper.
    for (size_t i = 0; i < entries.size(); ++i) {
      if (entries[i].path == applied) {
        slots_[size_t(slot)] = static_cast<int>(i);
        break;
      }
    }
  }
}

std::unique_ptr<ApplyRun> ApplyService::BeginMenuCommand(int command, EntrySource& source) {
  std::vector<Entry> entries = source.Snapshot();
  int selection = source.Selection();
  // An out-of-range selection becomes -1, which a kApply run treats as switching off.
  if (!ValidIndex(entries, selection)) selection = -1;
  using Mode = ApplyRunImpl::Mode;
  // A screensaver run keeps the current slots, apart from borrowing slot 0, so no rebuild happens
  // first.
  if (command == apply_command::kScreensaver) {
    return std::make_unique<ApplyRunImpl>(*this, source, std::move(entries), selection,
                                          Mode::kScreensaver);
  }
  // For example, kFirstMonitor + 2 gives monitor 3. kDismissed and the other commands below
  // kFirstMonitor give a negative number and end in nullptr.
  int monitor =
      command == apply_command::kAllMonitors ? 0 : command - apply_command::kFirstMonitor + 1;
  // Monitors 0 to kMonitorSlots - 1 are accepted.
  if (monitor < 0 || monitor >= kMonitorSlots) return nullptr;
  // The slots are rebuilt from the stored settings, so the other monitors keep what they show.
  SelectIndexes(entries);
  slots_[size_t(monitor)] = selection;
  // Monitor 1 is shown by the whole desktop's slot as well, so both slots get the selection.
  if (monitor == 1) slots_[0] = selection;
  // Remembered for BeginQuickApply.
  lastMonitorChoice_ = monitor;
  return std::make_unique<ApplyRunImpl>(*this, source, std::move(entries), selection, Mode::kApply,
                                        monitor);
}

std::unique_ptr<ApplyRun> ApplyService::BeginQuickApply(EntrySource& source) {
  // Turns the remembered monitor back into its command. The starting value 0 means all monitors,
  // and 2 gives kFirstMonitor + 1.
  int monitor = lastMonitorChoice_;
  return BeginMenuCommand(
      monitor == 0 ? apply_command::kAllMonitors : apply_command::kFirstMonitor + monitor - 1,
      source);
}

}  // namespace mv::config
