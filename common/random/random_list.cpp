/*
 * Reads and writes the switcher's choices and the random background list in the emulated
 * Muravel.ini sections of the settings store.
 */
#include "common/random/random_list.h"

#include "common/settings_names.h"
#include "common/store/settings_store.h"

namespace mv {
namespace names = settings;

namespace {

KeyPath ListSection() { return IniSettingKey(names::kMuravelIni, names::kRandBackgroundsSection); }

int ReadBackgroundInt(std::string_view name, int fallback) {
  return ReadIniSetting(names::kBackgroundSection, name, fallback, names::kMuravelIni);
}

void WriteBackground(std::string_view name, std::string_view text) {
  WriteIniSetting(names::kBackgroundSection, name, text, names::kMuravelIni);
}

}  // namespace

std::optional<int64_t> SwitcherThresholdSeconds(int choice) {
  // Choice 0 has threshold 0 in the table but still gives none, as do negative choices and 13 or
  // more; for example, choice 1 gives 27.
  if (choice <= 0 || choice >= static_cast<int>(kSwitcherIntervals.size())) return std::nullopt;
  return kSwitcherIntervals[static_cast<size_t>(choice)].seconds;
}

int ReadSwitcherFreq() { return ReadBackgroundInt(names::kSwitcherFreq, 0); }
// Only a stored 1 means list order.
bool ReadSwitcherInOrder() { return ReadBackgroundInt(names::kSwitcherSeq, 0) == 1; }

void WriteSwitcherChoices(int freq, bool inOrder) {
  WriteBackground(names::kSwitcherSeq, inOrder ? "1" : "0");
  WriteBackground(names::kSwitcherFreq, std::to_string(freq));
}

void ReplaceRandomList(const std::vector<std::string>& paths) {
  (void)DeleteTree(HiveRoot::kCurrentUser, KeyPath(names::kSettingsRoot) / ListSection());
  for (size_t i = 0; i < paths.size(); ++i) {
    // Rows are named "0", "1", ... by position; for example, three paths give rows 0 to 2 and a
    // stored count of 3.
    WriteIniSetting(names::kRandBackgroundsSection, std::to_string(i), paths[i],
                    names::kMuravelIni);
  }
  WriteBackground(names::kRandomWallpaperCount, std::to_string(paths.size()));
}

}  // namespace mv
