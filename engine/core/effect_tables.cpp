/*
 * Builds and frees the device objects behind an effect pass. BuildEffectTables makes one
 * render-target source per monitor first. It then fills each step with its images and either a
 * pixel shader or an effect library. Spares are added last, and only when Chains finds that a
 * frame may take more than one draw. ReleaseEffectTables undoes all of it: each library's free
 * entry for every monitor before the module is unloaded, then images and shaders, then surfaces
 * before the textures they come from. Any part that fails to load is left null, and the step still
 * counts.
 */
#include "engine/core/effects.h"
#include "engine/core/plugin_host.h"
#include "platform/base/paths.h"
#include "platform/gfx/graphics.h"
#include "platform/gfx/shader/assembler.h"
#include "platform/gfx/shader/program.h"

namespace mv::engine {
namespace {

// Nulling after Release lets the same tables be released again without releasing any object twice.
template <typename T>
void ReleaseAndNull(T*& object) {
  if (object) object->Release();
  object = nullptr;
}

// A name from an effect file, inside the effects folder or nothing.
std::string Inside(const std::string& folder, const std::string& name) {
  // An empty name means the step has no such part; the empty result makes every loader below load
  // nothing.
  if (name.empty()) return "";
  auto path = JoinInside(folder, ToSlashes(name));
  return path ? *path : "";
}

gfx::Texture* LoadImage(gfx::Device* device, const std::string& path) {
  if (path.empty()) return nullptr;
  gfx::Texture* texture = nullptr;
  // One level at the file's own size in A8R8G8B8 and the default pool; on failure the image slot
  // stays null.
  gfx::Result r = gfx::CreateTextureFromFile(
      device, path.c_str(), gfx::kDefaultNonPow2, gfx::kDefaultNonPow2, 1, 0, gfx::kFormatA8R8G8B8,
      gfx::kPoolDefault, gfx::kFilterNone, gfx::kFilterNone, 0, nullptr, &texture);
  return gfx::Succeeded(r) ? texture : nullptr;
}

// True when the shader may leave pixels undrawn, so the pass must first copy the previous output
// into its target.
bool Kills(const std::vector<uint32_t>& tokens) {
  auto program = gfx::shader::DecodeShader(tokens);
  if (!program) return true;  // not known to draw every pixel
  for (const gfx::shader::Instruction& in : program->instructions) {
    if (in.opcode == gfx::shader::Opcode::kTexKill) return true;
  }
  return false;
}

void LoadShader(gfx::Device* device, const std::string& path, EffectStepObjects* step) {
  // On any failure here the step keeps no shader, and since a shader name rules out a library, it
  // copies its source unchanged.
  if (path.empty()) return;
  auto tokens = gfx::shader::AssembleShaderFromFile(path);
  if (!tokens) return;
  gfx::PixelShader* shader = nullptr;
  if (gfx::Failed(device->CreatePixelShader(tokens->data(), &shader))) return;
  step->shader = shader;
  step->shaderKills = Kills(*tokens);
}

std::unique_ptr<EffectLibrary> LoadLibrary(gfx::Device* device, const std::string& path,
                                           const std::vector<Rect>& monitors) {
  if (path.empty()) return nullptr;
  auto module = LoadCountedLibrary(path);
  if (!module) return nullptr;
  auto library = std::make_unique<EffectLibrary>();
  library->module = std::move(*module);
  const Module& m = library->module;
  library->init = m.Entry<effect::InitEffectFn>(effect::kInitEffect);
  library->render = m.Entry<effect::RenderEffectFn>(effect::kRenderEffect);
  library->free = m.Entry<effect::FreeEffectFn>(effect::kFreeEffect);
  library->inc = m.Entry<effect::IncEffectFn>(effect::kIncEffect);
  // A library without an init entry is still kept; no monitor is initialised.
  if (!library->init) return library;
  // Init runs once per target, with the target index as monitor number and a rect at the origin of
  // that target's size.
  for (size_t i = 0; i < monitors.size(); ++i) {
    Rect rect{0, 0, monitors[i].width(), monitors[i].height()};
    // An exception from one monitor's init is swallowed, so the remaining monitors are still
    // initialised.
    try {
      PluginCallWatch watch(path);
      library->init(device, &rect, static_cast<uint32_t>(i));
    } catch (...) {
    }
  }
  return library;
}

void FreeLibrary(gfx::Device* device, int monitorCount, std::unique_ptr<EffectLibrary> library) {
  if (!library) return;
  // monitorCount must match the number of targets init saw; a library without a free entry skips
  // the loop.
  for (int i = 0; library->free && i < monitorCount; ++i) {
    try {
      PluginCallWatch watch(library->module.path());
      library->free(device, static_cast<uint32_t>(i));
    } catch (...) {
    }
  }
  // Unloading comes after every free call, so the entry points stay valid while they run.
  UnloadCountedLibrary(std::move(library->module));
}

gfx::Texture* CreateTarget(gfx::Device* device, gfx::Format format, const Rect& size) {
  gfx::Texture* texture = nullptr;
  if (gfx::Failed(device->CreateTexture(
          static_cast<uint32_t>(size.width()), static_cast<uint32_t>(size.height()), 1,
          gfx::kUsageRenderTarget, format, gfx::kPoolDefault, &texture, nullptr))) {
    return nullptr;
  }
  return texture;
}

// Whether a frame may take more than one draw, so that the pass chains through a spare.
bool Chains(const EffectTables& tables) {
  // A library step counts once whatever its loop count, a shader or copy step once per loop.
  // Example: a shader step looping 3 times plus a library step gives 4 draws and needs spares; one
  // step looping once gives 1 and needs none.
  int draws = 0;
  for (int j = 0; j < tables.stepCount; ++j) {
    draws += tables.steps[j].library ? 1 : tables.steps[j].loopCount;
  }
  return draws > 1;
}

void CreateSources(gfx::Device* device, gfx::Format format, const std::vector<Rect>& monitors,
                   EffectTables* tables) {
  // Bounded by the table's slot capacity as well as by the number of targets.
  for (size_t i = 0; i < monitors.size() && i < tables->sources.size(); ++i) {
    // A zero-sized slot gets no source, so no pass runs there.
    if (monitors[i].width() <= 0 || monitors[i].height() <= 0) continue;
    gfx::Texture* source = CreateTarget(device, format, monitors[i]);
    if (!source) continue;
    tables->sources[i] = source;
    source->GetSurfaceLevel(0, &tables->sourceSurfaces[i]);
  }
}

// A slot whose spare cannot be made loses its source too: the pass could not run there.
void CreateSpares(gfx::Device* device, gfx::Format format, const std::vector<Rect>& monitors,
                  EffectTables* tables) {
  for (size_t i = 0; i < monitors.size() && i < tables->sources.size(); ++i) {
    // Only slots that kept a source get a spare.
    if (!tables->sources[i]) continue;
    tables->spares[i] = CreateTarget(device, format, monitors[i]);
    if (tables->spares[i]) {
      tables->spares[i]->GetSurfaceLevel(0, &tables->spareSurfaces[i]);
    } else {
      ReleaseAndNull(tables->sourceSurfaces[i]);
      ReleaseAndNull(tables->sources[i]);
    }
  }
}

}  // namespace

void BuildEffectTables(gfx::Device* device, const effects::ResolvedEffect& effect,
                       const std::string& effectsFolder, const std::vector<Rect>& monitors,
                       gfx::Format format, EffectTables* tables) {
  // Sources come first and spares last, because Chains needs the steps' loop counts and libraries.
  CreateSources(device, format, monitors, tables);
  // Steps beyond kMaxSteps are dropped.
  tables->stepCount = static_cast<int>(std::min<size_t>(effect.steps.size(), effects::kMaxSteps));
  for (int j = 0; j < tables->stepCount; ++j) {
    const effects::EffectStep& from = effect.steps[j];
    EffectStepObjects& step = tables->steps[j];
    step.settings = from.settings;
    step.loopCount = from.loopCount;
    for (int i = 0; i < effects::kMaxImages; ++i) {
      step.images[i] = LoadImage(device, Inside(effectsFolder, from.settings.images[i]));
    }
    // A shader name wins; the library name is only looked at when there is no shader.
    if (!from.settings.shader.empty()) {
      LoadShader(device, Inside(effectsFolder, from.settings.shader), &step);
    } else {
      step.library = LoadLibrary(device, Inside(effectsFolder, from.settings.library), monitors);
    }
  }
  if (Chains(*tables)) CreateSpares(device, format, monitors, tables);
}

void ReleaseEffectTables(gfx::Device* device, int monitorCount, EffectTables* tables) {
  // Every entry is walked, not just stepCount; unused entries hold nothing to free.
  for (EffectStepObjects& step : tables->steps) {
    FreeLibrary(device, monitorCount, std::move(step.library));
    for (gfx::Texture*& image : step.images) ReleaseAndNull(image);
    ReleaseAndNull(step.shader);
    // Resetting clears settings and shaderKills and puts loopCount back to 1.
    step = EffectStepObjects{};
  }
  // Surfaces are released before the textures they come from.
  for (auto* surfaces : {&tables->sourceSurfaces, &tables->spareSurfaces}) {
    for (gfx::Surface*& surface : *surfaces) ReleaseAndNull(surface);
  }
  for (auto* textures : {&tables->sources, &tables->spares}) {
    for (gfx::Texture*& texture : *textures) ReleaseAndNull(texture);
  }
  tables->stepCount = 0;
}

}  // namespace mv::engine
