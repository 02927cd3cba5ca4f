#pragma once

// Effect description files and where an effect comes from.
//
// An effect file is an ini file whose keys all lie in section "Settings". A single effect names a
// pixel shader (`Shader`) or an effect library (`ShaderDll64`), up to four images and its flags;
// a combined effect (`CompoundEffect` 2..4) names up to four single effect files as its steps.
// Every name a file mentions is resolved inside the engine's effects folder, also for a combined
// effect the user made in the Documents folder, and never leaves it: a file in Documents must not
// be able to make the shell load a library from anywhere.
//
// Which effect a background has, and its strength, are settings values keyed by the background's
// identifier (the text of "AppliedNuvra"): "Muravel\Effects" holds one value per identifier with
// the effect's file name, and "Muravel\Effects\<identifier>" one value per effect file with the
// chosen loop count. The identifier is always a single key component, backslashes and all.

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/expected.h"
#include "platform/base/export.h"
#include "platform/registry/hive.h"

namespace mv::effects {

inline constexpr int kMaxSteps = 4;
inline constexpr int kMaxImages = 4;
inline constexpr int kMaxLoopCount = 1000;
inline constexpr size_t kTextLimit = 255;  // characters of a text value that are read

// One effect file's keys as the engine reads them. The 0/1 keys count as set only for the value
// 1; text values are cut at kTextLimit characters.
struct EffectFile {
  std::string shader;                          // Shader
  std::string library;                         // ShaderDll64 (used only when shader is empty)
  std::array<std::string, kMaxImages> images;  // ShaderImage1..4
  int loopCount = 1;                           // LoopCount, unclamped
  bool flip = false;                           // FlipTextureHorz
  bool wrap = false;                           // NoTextureWrap: 1 selects wrap addressing
  bool alpha = false;                          // UseAlpha
  bool staticOnly = false;                     // OnlyShowForStaticWallpapers
  int compound = 0;                            // CompoundEffect, raw
  std::array<std::string, kMaxSteps> steps;    // Effect1..4
};

// Reads the keys from an ini document's bytes; anything missing keeps its default.
MV_EXPORT EffectFile ParseEffectFile(std::string_view bytes);
// The same from a file; a missing or unreadable file gives the defaults (one plain step).
MV_EXPORT EffectFile ReadEffectFile(const std::string& path);

// Steps of a file with this CompoundEffect value: 2..4 that many, above 4 four, else 1.
MV_EXPORT int StepCount(int compound);
// A loop count brought into 1..1000.
MV_EXPORT int ClampLoopCount(int loops);

// "Muravel\Effects\<identifier>", the key of a background's strengths.
MV_EXPORT KeyPath EffectStrengthKey(std::string_view identifier);
// The effect file name chosen for a background ("" for none).
MV_EXPORT std::string ChosenEffect(std::string_view identifier);

// Whether a chosen name is a user combined effect (ends in ".usereffect" in any case).
MV_EXPORT bool IsUserEffect(std::string_view name);
// Documents + "/Halvorne/Nuvras/Effects": where user combined effects live.
MV_EXPORT std::string UserEffectsFolder();

// One step of a resolved effect: the file it was read from (empty for a step without one), its
// keys and its loop count after the background's strength and clamping.
struct EffectStep {
  std::string file;
  EffectFile settings;
  int loopCount = 1;
};

struct ResolvedEffect {
  std::string file;  // the chosen effect file
  std::vector<EffectStep> steps;
};

// The effect of the background `identifier`, with engineEffectsFolder as the folder every name
// is resolved in. nullopt when the background has none; an error when a name would leave its
// folder (the whole effect is then refused).
MV_EXPORT Expected<std::optional<ResolvedEffect>> ResolveEffect(
    std::string_view identifier, const std::string& engineEffectsFolder);

// The steps of the effect file at `path` (chosen under the name `name`), as ResolveEffect reads
// them; the strengths come from "Muravel\Effects\<identifier>" (none for an empty identifier).
MV_EXPORT Expected<ResolvedEffect> ReadEffectSteps(const std::string& path,
                                                   const std::string& engineEffectsFolder,
                                                   std::string_view identifier);

}  // namespace mv::effects
