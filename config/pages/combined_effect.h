// Combined effects as the user makes them: a name and up to four single effects run one after
// another, kept as a ".usereffect" file in the user effects folder.
//
// The form is filled in order: a box takes an effect only while the box before it holds one, so
// the steps a file names are always the first ones, and CompoundEffect (the step count the engine
// runs) is the number of the last filled box.
#pragma once

#include <array>
#include <ctime>
#include <string>
#include <vector>

#include "platform/base/expected.h"

namespace mv::config {

inline constexpr int kCombinedSteps = 4;

struct CombinedEffectForm {
  std::string name;
  std::array<std::string, kCombinedSteps> steps;  // effect file names; empty: " No effect "
};

// Empties every box after the first empty one, so no step is left behind a gap.
void CascadeSteps(CombinedEffectForm& form);
// Whether box `index` may take an effect: the first always, the others while the box before
// them holds one.
bool StepEnabled(const CombinedEffectForm& form, int index);

enum class CombinedEffectProblem { kNone, kNoName, kTooFewEffects };
CombinedEffectProblem CheckCombinedEffect(const CombinedEffectForm& form);
// The number of the last box that holds an effect (0 for none).
int LastFilledStep(const CombinedEffectForm& form);

// The lower-cased names of the single effects a combined effect may use: every ".effect" file
// of the folder that is not a combined effect itself (steps cannot nest), by name.
std::vector<std::string> CombinableEffects(const std::string& effectsFolder);

// Reads a combined effect file into a form. A step naming no file of `offered` (compared in
// lower case) reads as empty; a missing Name reads as empty.
CombinedEffectForm ReadCombinedEffect(const std::string& path,
                                      const std::vector<std::string>& offered);
// Writes a checked form: Name, Effect1..4 (an empty box deletes its key) and CompoundEffect.
// The file is replaced atomically.
Expected<void> WriteCombinedEffect(const std::string& path, const CombinedEffectForm& form);

// The file for a new combined effect made at `now` (local time): Combined_<date>_<time> in the
// folder, with _2, _3, ... added when that name is taken, so two made within one second never
// share a file.
std::string NewCombinedEffectPath(const std::string& folder, std::time_t now);

}  // namespace mv::config
