/*
 * Builds the list of effects offered for a background and writes back that background's chosen
 * effect and strength. BuildEffectList puts the no-effect entry first, then the visible single
 * .effect files, then the visible .usereffect combined files, each group sorted by name, and
 * selects the entry matching the stored choice. Single entries carry a strength range and a
 * strength taken from the stored setting or the file's LoopCount; combined entries carry none.
 * Both writers do nothing without a background.
 */
#include "config/pages/effect_list.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "common/effects/effect_file.h"
#include "common/settings_names.h"
#include "common/store/settings_store.h"
#include "platform/base/ini.h"
#include "platform/base/paths.h"
#include "platform/base/text.h"

namespace mv::config {
namespace {

constexpr std::string_view kSection = "Settings";
constexpr size_t kEffectFileLimit = 1u << 20;

// The files of `folder` whose names end in `extension`, by name without regard to case. Folders
// and hidden files are left out; links are followed only to regular files.
std::vector<std::string> FilesEndingIn(const std::string& folder, std::string_view extension) {
  std::vector<std::string> names;
  std::error_code error;
  for (const auto& item : std::filesystem::directory_iterator(folder, error)) {
    std::string name = item.path().filename().string();
    if (name.empty() || name[0] == '.' || !EndsWithNoCase(name, extension)) continue;
    if (!item.is_regular_file(error)) continue;
    names.push_back(std::move(name));
  }
  std::sort(names.begin(), names.end(),
            [](const std::string& a, const std::string& b) { return FoldCase(a) < FoldCase(b); });
  return names;
}

IniDocument ReadDocument(const std::string& path) {
  auto bytes = ReadWholeFile(path, kEffectFileLimit);
  // A missing or unreadable file parses as an empty document, so every key then falls back to its
  // default.
  return IniDocument::Parse(bytes ? std::string_view(*bytes) : std::string_view());
}

int Number(const IniDocument& ini, std::string_view key, int fallback) {
  auto value = ini.Get(kSection, key);
  // An empty value counts as missing, so "Key=" gives the fallback rather than a parsed number.
  return value && !value->empty() ? ParseLeadingInt(*value) : fallback;
}

std::string Text(const IniDocument& ini, std::string_view key, std::string_view fallback) {
  auto value = ini.Get(kSection, key);
  if (!value || value->empty()) return std::string(fallback);
  // Text longer than effects::kTextLimit is cut to that length.
  if (value->size() > effects::kTextLimit) value->resize(effects::kTextLimit);
  return *value;
}

EffectVisibilityKeys VisibilityKeys(const IniDocument& ini) {
  return {Number(ini, "OnlyShowForStaticWallpapers", 0) != 0,
          Number(ini, "HideForStaticWallpapers", 0) != 0, Number(ini, "HideOnXP", 0) != 0};
}

// The background's stored strength for `fileName`, or the file's own loop count.
int StoredStrength(std::string_view background, const std::string& fileName, int fallback) {
  if (background.empty()) return fallback;
  std::string stored = ReadSetting(effects::EffectStrengthKey(background), fileName, "");
  // A stored strength takes the place of the file's LoopCount; the caller clamps either one to the
  // file's range.
  return stored.empty() ? fallback : ParseLeadingInt(stored);
}

void AddSingleEffects(const EffectListRequest& request, std::vector<EffectEntry>& entries) {
  for (std::string& name : FilesEndingIn(request.effectsFolder, ".effect")) {
    EffectEntry entry;
    entry.path = JoinPath(request.effectsFolder, name);
    IniDocument ini = ReadDocument(entry.path);
    // Hidden effects are skipped before any of their fields are read, so they never reach the list
    // or its selection.
    if (!EffectVisible(VisibilityKeys(ini), request.stillBackground, request.newerSystem)) continue;
    entry.description = Text(ini, "SubTitle", "");
    entry.single = true;
    entry.minimum = Number(ini, "MinRange", 0);
    entry.maximum = Number(ini, "MaxRange", 0);
    int strength = StoredStrength(request.background, name, Number(ini, "LoopCount", 0));
    entry.strength = ClampStrength(strength, entry.minimum, entry.maximum);
    entry.fileName = std::move(name);
    entries.push_back(std::move(entry));
  }
}

void AddCombinedEffects(const EffectListRequest& request, std::vector<EffectEntry>& entries) {
  (void)MakeDirectories(request.userEffectsFolder);
  for (std::string& name : FilesEndingIn(request.userEffectsFolder, ".usereffect")) {
    EffectEntry entry;
    entry.path = JoinPath(request.userEffectsFolder, name);
    IniDocument ini = ReadDocument(entry.path);
    if (!EffectVisible(VisibilityKeys(ini), request.stillBackground, request.newerSystem)) continue;
    // A combined effect without a Name shows its file name instead; combined entries keep single
    // false and carry no strength.
    entry.description = Text(ini, "Name", name);
    entry.fileName = std::move(name);
    entries.push_back(std::move(entry));
  }
}

}  // namespace

bool EffectVisible(const EffectVisibilityKeys& keys, bool stillBackground, bool newerSystem) {
  // On an older system an effect shows only if it is neither still-only nor hidden there, whatever
  // the background. Otherwise the background decides: a still background hides hideForStill
  // effects, and a moving one hides still-only effects.
  if (!newerSystem) return !keys.onlyShowForStill && !keys.hideOnOlderSystems;
  return stillBackground ? !keys.hideForStill : !keys.onlyShowForStill;
}

int ClampStrength(int value, int minimum, int maximum) {
  // The minimum is applied first, so when maximum is below minimum the result is the maximum.
  if (value < minimum) value = minimum;
  if (value > maximum) value = maximum;
  return value;
}

int StrengthAt(int x, int left, int width, int minimum, int maximum) {
  if (width <= 0) return minimum;
  const long long span = static_cast<long long>(maximum) - minimum;
  const long long offset = static_cast<long long>(x) - left;
  // Truncation towards zero, as the division of the offset by the width gives.
  const long long value = minimum + offset * span / width;
  // Positions beyond either end give the range's bounds; std::max keeps the clamp valid when
  // maximum is below minimum.
  return static_cast<int>(std::clamp<long long>(value, minimum, std::max(minimum, maximum)));
}

EffectList BuildEffectList(const EffectListRequest& request) {
  EffectList list;
  EffectEntry none;
  none.description = request.noEffectDescription;
  none.fileName = request.noEffectName;
  list.entries.push_back(std::move(none));
  AddSingleEffects(request, list.entries);
  AddCombinedEffects(request, list.entries);
  const std::string chosen = effects::ChosenEffect(request.background);
  if (chosen.empty()) return list;
  // The search starts at 1, so the no-effect entry is never matched by name; without a match,
  // selected keeps its default.
  for (size_t i = 1; i < list.entries.size(); ++i) {
    if (EqualNoCase(list.entries[i].fileName, chosen)) {
      list.selected = static_cast<int>(i);
      break;
    }
  }
  return list;
}

void WriteEffectChoice(std::string_view background, const EffectEntry& entry, bool isFirst) {
  if (background.empty()) return;
  // The no-effect row is stored as "-" rather than as its file name.
  WriteSettingIn(KeyPath(settings::kEffects), background, isFirst ? "-" : entry.fileName);
}

void WriteEffectStrength(std::string_view background, const EffectEntry& entry) {
  // Combined effects have no strength, so nothing is written for them.
  if (background.empty() || !entry.single) return;
  WriteSettingIn(effects::EffectStrengthKey(background), entry.fileName,
                 std::to_string(entry.strength));
}

}  // namespace mv::config
