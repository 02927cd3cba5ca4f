/*
 * Lists the fit modes a background can be shown with, matches a stored desk mode to its row, and
 * reads the background applied to each monitor. The first six rows are single-monitor modes; the
 * two across-monitor modes are added only with more than one monitor on the newer system.
 */
#include "config/pages/fit_modes.h"

#include <algorithm>

#include "common/settings_names.h"
#include "common/store/settings_store.h"

namespace mv::config {
namespace {

// Row order differs from the desk-mode numbers: row 4, "Fit", holds mode 3, and row 5, "Fill",
// holds mode 1.
constexpr FitEntry kEntries[] = {
    {"Auto detect", kAutoDeskMode},
    {"Stretch", 0},
    {"Tile", 4},
    {"Centre", 2},
    {"Fit", 3},
    {"Fill", 1},
    {"Stretch over monitors", kStretchOverMonitors},
    {"Fill monitors", kFillMonitors},
};
constexpr int kSingleMonitorEntries = 6;
constexpr int kMonitors = 16;

}  // namespace

std::vector<FitEntry> FitEntries(bool acrossMonitors) {
  const int count = acrossMonitors ? static_cast<int>(std::size(kEntries)) : kSingleMonitorEntries;
  return {kEntries, kEntries + count};
}

bool OffersAcrossMonitors(int monitorCount, bool newerSystem) {
  return monitorCount > 1 && newerSystem;
}

// Without the across-monitor rows, kStretchOverMonitors shows as Stretch (row 1) and kFillMonitors
// shows as Fit (row 4). Any mode that is not listed falls back to row 0, Auto detect.
int FitRowFor(int deskMode, bool acrossMonitors) {
  if (!acrossMonitors) {
    if (deskMode == kStretchOverMonitors) deskMode = 0;
    if (deskMode == kFillMonitors) deskMode = 3;
  }
  const std::vector<FitEntry> entries = FitEntries(acrossMonitors);
  for (size_t row = 0; row < entries.size(); ++row) {
    if (entries[row].deskMode == deskMode) return static_cast<int>(row);
  }
  return 0;
}

std::vector<std::string> AppliedBackgrounds() {
  std::vector<std::string> applied;
  // Reads monitor numbers 0 through kMonitors, 17 names in all, and skips empty values.
  for (int monitor = 0; monitor <= kMonitors; ++monitor) {
    const std::string name = settings::MonitorValueName(settings::kAppliedNuvra, monitor);
    std::string value = ReadPathSetting(KeyPath(settings::kProduct), name, "");
    if (!value.empty()) applied.push_back(std::move(value));
  }
  return applied;
}

bool IsAppliedBackground(std::string_view previewed, const std::vector<std::string>& applied) {
  // An empty preview never counts as applied; otherwise the match must be exact.
  if (previewed.empty()) return false;
  return std::find(applied.begin(), applied.end(), previewed) != applied.end();
}

}  // namespace mv::config
