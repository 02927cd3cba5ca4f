/*
 * Reads, checks and writes the ini files of combined effects, and lists the single effects they
 * may use, all under the Settings section. CascadeSteps and StepEnabled keep the steps filled from
 * the front. CheckCombinedEffect refuses a form before WriteCombinedEffect stores it, and
 * LastFilledStep gives the CompoundEffect count written beside the steps.
 */
#include "config/pages/combined_effect.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "platform/base/ini.h"
#include "platform/base/paths.h"
#include "platform/base/text.h"

namespace mv::config {
namespace {

constexpr std::string_view kSection = "Settings";

std::string StepKey(int index) { return "Effect" + std::to_string(index + 1); }

}  // namespace

// After the first empty step, every later step is cleared: {a, "", c, d} becomes {a, "", "", ""}.
void CascadeSteps(CombinedEffectForm& form) {
  bool gap = false;
  for (std::string& step : form.steps) {
    if (gap) step.clear();
    if (step.empty()) gap = true;
  }
}

bool StepEnabled(const CombinedEffectForm& form, int index) {
  // Box 0 short-circuits, so index - 1 is read only for index 1 or more; an index of
  // kCombinedSteps or more is refused.
  return index == 0 || (index < kCombinedSteps && !form.steps[index - 1].empty());
}

CombinedEffectProblem CheckCombinedEffect(const CombinedEffectForm& form) {
  if (form.name.empty()) return CombinedEffectProblem::kNoName;
  // Only the first two boxes are looked at; on a cascaded form, two filled front boxes mean at
  // least two effects.
  if (form.steps[0].empty() || form.steps[1].empty()) return CombinedEffectProblem::kTooFewEffects;
  return CombinedEffectProblem::kNone;
}

// Gives the one-based position of the last filled step, not a count of filled steps: {a, "", c,
// ""} gives 3.
int LastFilledStep(const CombinedEffectForm& form) {
  int last = 0;
  for (int i = 0; i < kCombinedSteps; ++i) {
    if (!form.steps[i].empty()) last = i + 1;
  }
  return last;
}

std::vector<std::string> CombinableEffects(const std::string& effectsFolder) {
  std::vector<std::string> names;
  std::error_code error;
  for (const auto& item : std::filesystem::directory_iterator(effectsFolder, error)) {
    const std::string name = item.path().filename().string();
    if (name.empty() || name[0] == '.' || !EndsWithNoCase(name, ".effect")) continue;
    if (!item.is_regular_file(error)) continue;
    // A non-zero CompoundEffect marks a combined effect, which is left out; a missing key reads as
    // 0.
    if (ReadIniInt(item.path().string(), kSection, "CompoundEffect", 0) != 0) continue;
    // Lower-cased names let ReadCombinedEffect match the lower-cased stored steps by plain
    // comparison.
    names.push_back(AsciiLower(name));
  }
  std::sort(names.begin(), names.end());
  return names;
}

CombinedEffectForm ReadCombinedEffect(const std::string& path,
                                      const std::vector<std::string>& offered) {
  CombinedEffectForm form;
  form.name = ReadIniString(path, kSection, "Name", "");
  for (int i = 0; i < kCombinedSteps; ++i) {
    std::string step = AsciiLower(ReadIniString(path, kSection, StepKey(i), ""));
    if (std::find(offered.begin(), offered.end(), step) != offered.end()) form.steps[i] = step;
  }
  return form;
}

Expected<void> WriteCombinedEffect(const std::string& path, const CombinedEffectForm& form) {
  // One document, one rename: a reader never sees a name without its steps.
  auto bytes = ReadWholeFile(path, 1u << 20);
  // The existing file is parsed first, so keys not set below survive the rewrite; a missing or
  // unreadable file starts an empty document.
  IniDocument ini = IniDocument::Parse(bytes ? std::string_view(*bytes) : std::string_view());
  if (auto set = ini.Set(kSection, "Name", form.name); !set) return set.error();
  for (int i = 0; i < kCombinedSteps; ++i) {
    std::optional<std::string_view> value;
    // An empty step leaves value unset, so Set removes that EffectN key instead of writing an
    // empty one.
    if (!form.steps[i].empty()) value = form.steps[i];
    if (auto set = ini.Set(kSection, StepKey(i), value); !set) return set.error();
  }
  const std::string count = std::to_string(LastFilledStep(form));
  if (auto set = ini.Set(kSection, "CompoundEffect", count); !set) return set.error();
  return WriteFileAtomically(path, ini.Serialize());
}

std::string NewCombinedEffectPath(const std::string& folder, std::time_t now) {
  std::tm local{};
  localtime_r(&now, &local);
  char stamp[64];
  // The stamp has only seconds resolution, so two effects made in one second share it; the loop
  // below then numbers them.
  std::strftime(stamp, sizeof stamp, "Combined_%Y%m%d_%H%M%S", &local);
  std::string path = JoinPath(folder, std::string(stamp) + ".usereffect");
  // Tries _2, _3 and so on until the name is free.
  for (int n = 2; FileExists(path); ++n) {
    path = JoinPath(folder, std::string(stamp) + "_" + std::to_string(n) + ".usereffect");
  }
  return path;
}

}  // namespace mv::config
