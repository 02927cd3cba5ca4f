#pragma once

// The user's list of random backgrounds and the switcher's intervals, shared by the engine that
// switches and the configuration application that edits the list, so both agree on every row.
//
// Settings: Muravel.ini's RandBackgrounds section holds the list as values "0", "1", ... (full
// paths), its Background section RandomWallpaperCount, SwitcherFreq (an index into
// kSwitcherIntervals) and SwitcherSeq (1: in list order, anything else: at random).

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mv {

struct SwitcherInterval {
  std::string_view text;  // English; translated where it is shown
  // Seconds that must have passed since the last switch, strictly more; 0: no timed switch.
  int64_t seconds;
};

// Up to 45 minutes the thresholds are three seconds short of the interval, so a poll that comes
// a little early still switches; from an hour on they are exact.
inline constexpr std::array<SwitcherInterval, 13> kSwitcherIntervals = {{
    {"Only change when I login / reapply", 0},
    {"Change every 30 seconds", 27},
    {"Change every minute", 57},
    {"Change every 2 minutes", 117},
    {"Change every 5 minutes", 297},
    {"Change every 10 minutes", 597},
    {"Change every 15 minutes", 897},
    {"Change every 30 minutes", 1797},
    {"Change every 45 minutes", 2697},
    {"Change every hour", 3600},
    {"Change every two hours", 7200},
    {"Change every six hours", 21600},
    {"Change every day", 86400},
}};

// The threshold of interval choice `choice`; none for choice 0 and for choices outside the table.
std::optional<int64_t> SwitcherThresholdSeconds(int choice);

// The stored choices, with their defaults (choice 0, random order).
int ReadSwitcherFreq();
bool ReadSwitcherInOrder();
void WriteSwitcherChoices(int freq, bool inOrder);

// Replaces the whole list by `paths`, in order, and stores their number. The old section goes
// first, so no entry of a longer old list survives past the new count.
void ReplaceRandomList(const std::vector<std::string>& paths);

}  // namespace mv
