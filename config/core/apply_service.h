// Applying from the configuration window: the Apply button's menu, the monitor slots, the apply
// itself and the screensaver install. No Qt here: the window drives a run and answers its boxes.
//
// A run is a short list of steps, some of which wait (for the engine to appear, for the engine
// to reload before the old wallpaper returns, between the two screensaver installs). A window
// must never block on those waits, so a run hands them back: Next() does the work up to the
// next wait and returns how long to wait before it is called again (the window calls it from a
// single-shot timer; a test or a windowless caller simply sleeps). Boxes go through
// ApplyPrompts, which the window implements with its own message boxes.
//
// Applies are serialised across processes by ApplyLock (apply_lock.h), held while the settings
// are written and the engine is told, so an apply from the window and one from a command word
// never interleave their writes.
#pragma once

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "config/core/entry.h"

namespace mv::config {

// Menu commands of the Apply button (the popup's results).
namespace apply_command {
inline constexpr int kDismissed = 0;
inline constexpr int kAllMonitors = 1;
inline constexpr int kScreensaver = 3;
inline constexpr int kFirstMonitor = 1000;  // monitor n is kFirstMonitor + n - 1
}  // namespace apply_command

// A slot value that means "the user's own wallpaper on this monitor".
inline constexpr int kOwnWallpaperSlot = 7999;

struct ApplyMenuItem {
  int command = 0;
  std::string text;  // translated
  bool separatorBefore = false;
};

// The Apply button's menu for this many monitors, the selected entry's kind (-1: none) and the
// number of ticked entries. Texts are translated from installFolder's language files.
std::vector<ApplyMenuItem> ApplyMenuItems(int monitorCount, int selectedKind, int tickedCount,
                                          const std::string& installFolder);

// The boxes an apply may show. The window shows real boxes; tests answer from a script;
// without a display a box is a line on stderr.
class ApplyPrompts {
 public:
  enum class Icon { kError, kWarning, kQuestion, kInformation };
  virtual ~ApplyPrompts() = default;
  // A Yes/No question; true for Yes.
  virtual bool AskYesNo(const std::string& title, const std::string& text, Icon icon) = 0;
  // A box with only OK.
  virtual void Inform(const std::string& title, const std::string& text, Icon icon) = 0;
};

// What Next() asks of its caller.
struct ApplyStep {
  bool done = true;
  int waitMs = 0;  // when not done: call Next() again after this long

  static ApplyStep Done() { return {}; }
  static ApplyStep Wait(int ms) { return {false, ms}; }
};

// How a finished run ended.
enum class ApplyOutcome {
  kRunning,
  kApplied,       // settings written, engine told
  kSwitchedOff,   // nothing was selected: the live background went off
  kScreensaver,   // installed as the screensaver
  kRefused,       // the user answered No, or composition is off
  kLockTimedOut,  // another apply held the lock too long: nothing written
};

// One apply in progress. Owned by whoever drives it; it refers to its service and entry source,
// which must outlive it.
class ApplyRun {
 public:
  virtual ~ApplyRun() = default;
  // Does the work up to the next wait; Done once the run is over.
  virtual ApplyStep Next() = 0;
  virtual ApplyOutcome outcome() const = 0;

  // Drives the run to its end on the calling thread, sleeping through its waits.
  ApplyOutcome RunToEnd();
};

// The window's apply state, kept between applies.
class ApplyService {
 public:
  // appFolder: where the programs, libraries and language files are. prompts must outlive the
  // service.
  ApplyService(std::string appFolder, ApplyPrompts& prompts);

  // The run for a menu result (apply_command), or nullptr for a dismissed menu and unknown
  // commands. The selection and the entries come from source; extraction results go back to it.
  std::unique_ptr<ApplyRun> BeginMenuCommand(int command, EntrySource& source);
  // The Apply button without its menu: to all monitors, or to the monitor chosen last.
  std::unique_ptr<ApplyRun> BeginQuickApply(EntrySource& source);

  // The next apply reloads the engine fully (for example after the engine's own settings
  // changed), once.
  void ForceFullReload() { forceFullReload_ = true; }
  // Set by every apply; the window clears it when the settings of a running package plug-in
  // change, so that applying that package again restarts its plug-in.
  bool applied() const { return applied_; }
  void ClearApplied() { applied_ = false; }

  // The slots as the last apply left them: slot 0 the whole desktop (and monitor 1), slot n
  // monitor n; each an entry index or kOwnWallpaperSlot.
  const std::array<int, kMonitorSlots>& slots() const { return slots_; }
  int lastMonitorChoice() const { return lastMonitorChoice_; }

  // Rebuilds the slots from the stored AppliedNuvra values: every slot starts as the user's own
  // wallpaper and takes the index of the entry its value names.
  void SelectIndexes(const std::vector<Entry>& entries);

  const std::string& appFolder() const { return appFolder_; }

 private:
  friend class ApplyRunImpl;

  std::string appFolder_;
  ApplyPrompts& prompts_;
  std::array<int, kMonitorSlots> slots_{};
  int lastMonitorChoice_ = 0;
  bool forceFullReload_ = false;
  bool applied_ = false;
};

}  // namespace mv::config
