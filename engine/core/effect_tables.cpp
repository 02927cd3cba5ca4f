#include "engine/core/effects.h"
#include "engine/core/plugin_host.h"
#include "platform/base/paths.h"
#include "platform/gfx/graphics.h"
#include "platform/gfx/shader/assembler.h"

namespace mv::engine {
namespace {

template <typename T>
void ReleaseAndNull(T*& object) {
  if (object) object->Release();
  object = nullptr;
}

// A name from an effect file, inside the effects folder or nothing.
std::string Inside(const std::string& folder, const std::string& name) {
  if (name.empty()) return "";
  auto path = JoinInside(folder, ToSlashes(name));
  return path ? *path : "";
}

gfx::Texture* LoadImage(gfx::Device* device, const std::string& path) {
  if (path.empty()) return nullptr;
  gfx::Texture* texture = nullptr;
  gfx::Result r = gfx::CreateTextureFromFile(
      device, path.c_str(), gfx::kDefaultNonPow2, gfx::kDefaultNonPow2, 1, 0, gfx::kFormatA8R8G8B8,
      gfx::kPoolDefault, gfx::kFilterNone, gfx::kFilterNone, 0, nullptr, &texture);
  return gfx::Succeeded(r) ? texture : nullptr;
}

gfx::PixelShader* LoadShader(gfx::Device* device, const std::string& path) {
  if (path.empty()) return nullptr;
  auto tokens = gfx::shader::AssembleShaderFromFile(path);
  if (!tokens) return nullptr;
  gfx::PixelShader* shader = nullptr;
  if (gfx::Failed(device->CreatePixelShader(tokens->data(), &shader))) return nullptr;
  return shader;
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
  if (!library->init) return library;
  for (size_t i = 0; i < monitors.size(); ++i) {
    Rect rect{0, 0, monitors[i].width(), monitors[i].height()};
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
  for (int i = 0; library->free && i < monitorCount; ++i) {
    try {
      PluginCallWatch watch(library->module.path());
      library->free(device, static_cast<uint32_t>(i));
    } catch (...) {
    }
  }
  UnloadCountedLibrary(std::move(library->module));
}

void CreateSources(gfx::Device* device, gfx::Format format, const std::vector<Rect>& monitors,
                   EffectTables* tables) {
  for (size_t i = 0; i < monitors.size() && i < tables->sources.size(); ++i) {
    int32_t w = monitors[i].width();
    int32_t h = monitors[i].height();
    if (w <= 0 || h <= 0) continue;
    gfx::Texture* texture = nullptr;
    if (gfx::Failed(device->CreateTexture(static_cast<uint32_t>(w), static_cast<uint32_t>(h), 1,
                                          gfx::kUsageRenderTarget, format, gfx::kPoolDefault,
                                          &texture, nullptr))) {
      continue;
    }
    tables->sources[i] = texture;
    texture->GetSurfaceLevel(0, &tables->sourceSurfaces[i]);
  }
}

}  // namespace

void BuildEffectTables(gfx::Device* device, const effects::ResolvedEffect& effect,
                       const std::string& effectsFolder, const std::vector<Rect>& monitors,
                       gfx::Format format, EffectTables* tables) {
  CreateSources(device, format, monitors, tables);
  tables->stepCount = static_cast<int>(std::min<size_t>(effect.steps.size(), effects::kMaxSteps));
  for (int j = 0; j < tables->stepCount; ++j) {
    const effects::EffectStep& from = effect.steps[j];
    EffectStepObjects& step = tables->steps[j];
    step.settings = from.settings;
    step.loopCount = from.loopCount;
    for (int i = 0; i < effects::kMaxImages; ++i) {
      step.images[i] = LoadImage(device, Inside(effectsFolder, from.settings.images[i]));
    }
    if (!from.settings.shader.empty()) {
      step.shader = LoadShader(device, Inside(effectsFolder, from.settings.shader));
    } else {
      step.library = LoadLibrary(device, Inside(effectsFolder, from.settings.library), monitors);
    }
  }
}

void ReleaseEffectTables(gfx::Device* device, int monitorCount, EffectTables* tables) {
  for (EffectStepObjects& step : tables->steps) {
    FreeLibrary(device, monitorCount, std::move(step.library));
    for (gfx::Texture*& image : step.images) ReleaseAndNull(image);
    ReleaseAndNull(step.shader);
    step = EffectStepObjects{};
  }
  for (gfx::Surface*& surface : tables->sourceSurfaces) ReleaseAndNull(surface);
  for (gfx::Texture*& texture : tables->sources) ReleaseAndNull(texture);
  tables->stepCount = 0;
}

}  // namespace mv::engine
