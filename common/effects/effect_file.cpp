/*
 * Reads effect description ini files into EffectFile values and turns the effect chosen for a
 * background into a list of steps. ResolveEffect looks up the chosen file name in the settings,
 * picks the user or engine folder by the name's ending, and hands the joined path to
 * ReadEffectSteps. ReadEffectSteps reads that file and, for a combined effect, each named step
 * from the engine folder. Each step's loop count comes from the background's strength key when a
 * value is stored there, else from the file, and is clamped to 1..kMaxLoopCount. Any name that
 * JoinInside refuses turns the whole result into an error.
 */
#include "common/effects/effect_file.h"

#include <algorithm>

#include "common/settings_names.h"
#include "common/store/settings_store.h"
#include "platform/base/ini.h"
#include "platform/base/known_folders.h"
#include "platform/base/paths.h"
#include "platform/base/text.h"

namespace mv::effects {
namespace {

constexpr std::string_view kSection = "Settings";
// Largest file size, 1 << 20 bytes, passed to ReadWholeFile as its limit.
constexpr size_t kEffectFileLimit = 1u << 20;

// Cut at the limit without splitting a UTF-8 sequence.
std::string Limited(std::string text) {
  if (text.size() <= kTextLimit) return text;
  size_t end = kTextLimit;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  text.resize(end);
  return text;
}

std::string Text(const IniDocument& ini, std::string_view key) {
  // A missing key gives an empty string.
  return Limited(ini.Get(kSection, key).value_or(""));
}

int Number(const IniDocument& ini, std::string_view key, int fallback) {
  auto value = ini.Get(kSection, key);
  // The fallback is used only when the key is absent; a present value goes through ParseLeadingInt
  // whatever its text.
  return value ? ParseLeadingInt(*value) : fallback;
}

// Only the value 1 sets a flag: "2" or "yes" leave it false.
bool Flag(const IniDocument& ini, std::string_view key) { return Number(ini, key, 0) == 1; }

std::string Numbered(std::string_view stem, int n) { return std::string(stem) + std::to_string(n); }

// The loop count of one step: the background's strength for the step's file when one is stored,
// else the file's own, brought into 1..1000.
int StepLoopCount(const EffectFile& file, std::string_view stepName, std::string_view identifier) {
  int loops = file.loopCount;
  // Without an identifier or a step name there is no strength to look up, so the file's own count
  // stays; a step with no name has default keys and so gets 1.
  if (!identifier.empty() && !stepName.empty()) {
    std::string strength = ReadSetting(EffectStrengthKey(identifier), stepName, "");
    // A stored strength replaces the file's count even when it parses to 0 or a negative number;
    // the clamp below then makes it 1.
    if (!strength.empty()) loops = ParseLeadingInt(strength);
  }
  return ClampLoopCount(loops);
}

}  // namespace

EffectFile ParseEffectFile(std::string_view bytes) {
  IniDocument ini = IniDocument::Parse(bytes);
  EffectFile file;
  file.shader = Text(ini, "Shader");
  file.library = Text(ini, "ShaderDll64");
  for (int i = 0; i < kMaxImages; ++i) file.images[i] = Text(ini, Numbered("ShaderImage", i + 1));
  file.loopCount = Number(ini, "LoopCount", 1);
  file.flip = Flag(ini, "FlipTextureHorz");
  file.wrap = Flag(ini, "NoTextureWrap");
  file.alpha = Flag(ini, "UseAlpha");
  file.staticOnly = Flag(ini, "OnlyShowForStaticWallpapers");
  file.compound = Number(ini, "CompoundEffect", 0);
  for (int i = 0; i < kMaxSteps; ++i) file.steps[i] = Text(ini, Numbered("Effect", i + 1));
  return file;
}

EffectFile ReadEffectFile(const std::string& path) {
  auto bytes = ReadWholeFile(path, kEffectFileLimit);
  return ParseEffectFile(bytes ? std::string_view(*bytes) : std::string_view());
}

int StepCount(int compound) {
  // For example, 7 gives 4, 3 gives 3, and 0, 1 or a negative value give 1, a single effect.
  if (compound > kMaxSteps) return kMaxSteps;
  return compound >= 2 ? compound : 1;
}

int ClampLoopCount(int loops) { return std::clamp(loops, 1, kMaxLoopCount); }

KeyPath EffectStrengthKey(std::string_view identifier) {
  return KeyPath(settings::kEffects).Child(identifier);
}

std::string ChosenEffect(std::string_view identifier) {
  if (identifier.empty()) return "";
  return ReadPathSetting(KeyPath(settings::kEffects), identifier, "");
}

bool IsUserEffect(std::string_view name) {
  constexpr std::string_view kTail = ".usereffect";
  return name.size() >= kTail.size() && EqualNoCase(name.substr(name.size() - kTail.size()), kTail);
}

std::string UserEffectsFolder() { return JoinPath(DocumentsFolder(), "Halvorne/Nuvras/Effects"); }

Expected<ResolvedEffect> ReadEffectSteps(const std::string& path,
                                         const std::string& engineEffectsFolder,
                                         std::string_view identifier) {
  ResolvedEffect effect;
  effect.file = path;
  EffectFile top = ReadEffectFile(path);
  int count = StepCount(top.compound);
  // A single effect is its own only step, and its strength is looked up under the file's base
  // name.
  if (count == 1) {
    int loops = StepLoopCount(top, BaseName(path), identifier);
    effect.steps.push_back({path, std::move(top), loops});
    return effect;
  }
  for (int j = 0; j < count; ++j) {
    EffectStep step;
    // A missing name reads no file: a plain step that draws its source unchanged.
    if (!top.steps[j].empty()) {
      // Step names are always resolved in the engine folder, even when the top file came from the
      // user folder.
      auto file = JoinInside(engineEffectsFolder, ToSlashes(top.steps[j]));
      // One step name leaving the folder refuses the whole effect, not just this step.
      if (!file) return file.error();
      step.file = *file;
      // A step file that cannot be read gives default keys, so it becomes a plain step.
      step.settings = ReadEffectFile(step.file);
    }
    // The strength is keyed by the step name as written in the file, e.g. "Flip.effect", not by
    // the resolved path.
    step.loopCount = StepLoopCount(step.settings, top.steps[j], identifier);
    effect.steps.push_back(std::move(step));
  }
  return effect;
}

Expected<std::optional<ResolvedEffect>> ResolveEffect(std::string_view identifier,
                                                      const std::string& engineEffectsFolder) {
  std::string name = ChosenEffect(identifier);
  // No chosen effect is a success with no value, kept apart from an error.
  if (name.empty()) return std::optional<ResolvedEffect>();
  // Only the top file's folder depends on the .usereffect ending, matched in any case.
  std::string folder = IsUserEffect(name) ? UserEffectsFolder() : engineEffectsFolder;
  auto path = JoinInside(folder, ToSlashes(name));
  if (!path) return path.error();
  auto effect = ReadEffectSteps(*path, engineEffectsFolder, identifier);
  if (!effect) return effect.error();
  return std::optional<ResolvedEffect>(std::move(*effect));
}

}  // namespace mv::effects
