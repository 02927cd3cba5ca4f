// The effects the effects page offers for one background, and what choosing among them writes.
//
// The list is the "No effect" entry, the single effects of the application's effects folder and
// the user's combined effects, less those the platform profile and the background's kind hide.
// Choices and strengths are the settings the engine reads (common/effects): the chosen file name
// under "Muravel\Effects", the strength under "Muravel\Effects\<background>".
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace mv::config {

struct EffectEntry {
  std::string description;  // SubTitle, a combined effect's Name, or the "No effect" text
  std::string fileName;     // identifies the entry; "No effect" for the first
  std::string path;         // empty for the first entry
  bool single = false;      // a ".effect" file
  int minimum = 0;          // strength bounds and value; 0 for combined effects and entry 0
  int maximum = 0;
  int strength = 0;
};

inline constexpr std::string_view kNoEffectName = "No effect";

// What decides whether an effect file is listed: its hiding keys (any non-zero value counts as
// set) and the situation it would be listed in.
struct EffectVisibilityKeys {
  bool onlyShowForStill = false;    // OnlyShowForStaticWallpapers
  bool hideForStill = false;        // HideForStaticWallpapers
  bool hideOnOlderSystems = false;  // HideOnXP
};
// `newerSystem`: the platform profile's user interface exports SetWindowRgnEx. Older systems
// cannot tell a still background from others, so they hide both kinds of restricted effects.
bool EffectVisible(const EffectVisibilityKeys& keys, bool stillBackground, bool newerSystem);

// A stored strength brought into the effect's bounds: up to the minimum first, then down to the
// maximum, so a file whose bounds are crossed shows its maximum.
int ClampStrength(int value, int minimum, int maximum);

// The strength under the pointer of a slider that spans [left, left + width): truncated towards
// the minimum and kept within the bounds.
int StrengthAt(int x, int left, int width, int minimum, int maximum);

struct EffectListRequest {
  std::string effectsFolder;      // the application's effects folder
  std::string userEffectsFolder;  // created when missing
  std::string background;         // the previewed background's identifier; may be empty
  bool stillBackground = false;
  bool newerSystem = true;
  std::string noEffectDescription = "Disable all effects";  // already translated
  std::string noEffectName = std::string(kNoEffectName);
};

struct EffectList {
  std::vector<EffectEntry> entries;
  int selected = 0;  // the background's chosen effect, 0 when it has none or it is not listed
};

// The entries in the page's order: "No effect", single effects by name, combined effects by
// name. Unreadable files are listed with their defaults, as the engine reads them.
EffectList BuildEffectList(const EffectListRequest& request);

// Stores `entry` as the background's effect; the first entry deletes the value instead.
void WriteEffectChoice(std::string_view background, const EffectEntry& entry, bool isFirst);
// Stores the strength of `entry` for the background.
void WriteEffectStrength(std::string_view background, const EffectEntry& entry);

}  // namespace mv::config
