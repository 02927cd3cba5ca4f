// The placements the fit page offers and how a stored DeskMode maps onto them.
//
// DeskMode (Muravel\VideoSample) is the engine's fit mode minus one; the labels are the ones the
// engine's still-image and video renderers are known by. The two placements that span monitors
// are offered only where they mean something: several monitors and the newer platform profile.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace mv::config {

struct FitEntry {
  const char* label;  // English; translated when shown
  int deskMode;
};

inline constexpr int kAutoDeskMode = 21;
inline constexpr int kStretchOverMonitors = 19;
inline constexpr int kFillMonitors = 20;

// The entries in list order: six, or eight with the placements over several monitors.
std::vector<FitEntry> FitEntries(bool acrossMonitors);
// Whether those two are offered: more than one monitor and the newer platform profile.
bool OffersAcrossMonitors(int monitorCount, bool newerSystem);

// The list row that shows a stored DeskMode. Without the placements over several monitors,
// "Stretch over monitors" shows as "Stretch" and "Fill monitors" as "Fit"; a value no entry
// has shows as "Auto detect" (row 0).
int FitRowFor(int deskMode, bool acrossMonitors);

// The applied backgrounds, as the settings hold them: AppliedNuvra and the per-monitor
// AppliedNuvra1..16 values that are present and not empty.
std::vector<std::string> AppliedBackgrounds();
// Whether `previewed` is one of them. Missing values name nothing and never match, so a
// previewed background that is applied nowhere never disturbs the desktop.
bool IsAppliedBackground(std::string_view previewed, const std::vector<std::string>& applied);

}  // namespace mv::config
