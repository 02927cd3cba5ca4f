/*
 * Loads the preview engine library once per path and keeps it for the process's life, with its two
 * preview exports, in a map guarded by a mutex; later calls for that path return the same object.
 * Start and SetCoords call those exports directly. PostNotify and PostUpdate find the engine's
 * child window inside a surface by its class name and post registered window messages to it.
 */
#include "config/preview/preview_engine.h"

#include <map>
#include <memory>
#include <mutex>

#include "common/control_names.h"
#include "platform/base/modules.h"
#include "platform/windowing/windowing.h"

namespace mv::config {
namespace {

// One map entry: the module is kept beside the engine so the library stays loaded while its
// function pointers are in use.
struct Loaded {
  Module library;
  std::unique_ptr<PreviewEngine> engine;
};

HWND EngineWindow(uintptr_t surface) {
  if (!surface) return HWND();
  return FindWindowEx(HWND(uint32_t(surface)), HWND(), control::kScreenWindowClass, nullptr);
}

// Posts rather than sends, so the caller never waits on the engine's window; RegisterWindowMessage
// gives the same number for the same name in every process.
bool Post(uintptr_t surface, const char* message, int32_t wParam, int32_t lParam) {
  HWND window = EngineWindow(surface);
  if (!window) return false;
  return PostMessage(window, RegisterWindowMessage(message), WPARAM(wParam), LPARAM(lParam));
}

}  // namespace

PreviewEngine* PreviewEngine::Load(const std::string& enginePath) {
  static std::mutex lock;
  // Kept for the process's life: a library that started threads and windows never goes.
  static auto* loaded = new std::map<std::string, Loaded>;
  std::lock_guard guard(lock);
  if (auto it = loaded->find(enginePath); it != loaded->end()) return it->second.engine.get();
  // Until both exports are there, every call tries again: the engine may be installed later.
  auto library = Module::Load(enginePath);
  if (!library) return nullptr;
  auto engine = std::make_unique<PreviewEngine>();
  engine->start_ = library->Entry<StartFn>("PreviewEngine");
  engine->coords_ = library->Entry<CoordsFn>("SetPreviewCoords");
  // A library lacking either export is dropped here and nothing is stored, so a later call tries
  // again.
  if (!engine->start_ || !engine->coords_) return nullptr;
  Loaded& kept = (*loaded)[enginePath];
  kept.library = std::move(*library);
  kept.engine = std::move(engine);
  return kept.engine.get();
}

bool PreviewEngine::Start(uintptr_t window, const std::string& renderer) const {
  // Only a return of exactly 1 counts as running; an empty renderer is passed as a null pointer.
  return start_(window, renderer.empty() ? nullptr : renderer.c_str()) == 1;
}

bool PreviewEngine::SetCoords(const plugin::Rect& rect) const { return coords_(&rect) != 0; }

bool PostNotify(uintptr_t surface, int32_t code, int32_t value) {
  return Post(surface, control::kNotifyMessage, code, value);
}

bool PostUpdate(uintptr_t surface) { return Post(surface, control::kUpdateMessage, 0, 0); }

}  // namespace mv::config
