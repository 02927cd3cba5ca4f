#pragma once

// The engine's side of the plug-in contract: which renderer it picks, how it loads a plug-in
// library, the calls it makes (with a substitute for every missing entry), and how it keeps a
// library loaded until no thread of it runs any more.
//
// Libraries stay in a release table after their last use and are unloaded by a sweep that runs
// every 10 seconds, 30 seconds after that last use at the earliest, so a restart that loads the
// same plug-in again never pays for a fresh load.

#include <cstdint>
#include <string>
#include <string_view>

#include "engine/core/engine_state.h"
#include "engine/core/plugin_threads.h"
#include "platform/base/expected.h"
#include "platform/base/modules.h"
#include "plugin-api/plugin.h"

namespace mv::engine {

// The entry points of the current renderer; any of them may be empty.
struct RendererEntries {
  plugin::QueryDefaultSettingsFn query = nullptr;
  plugin::FreePluginFn free = nullptr;
  plugin::SetupPluginFn setup = nullptr;
  plugin::NotificationProcedureFn notify = nullptr;
  plugin::UpdateSceneFn update = nullptr;
  plugin::RenderSceneOnScreenFn render = nullptr;
  plugin::SaveContentsFn save = nullptr;
};

// Which renderer a plug-in path names: the built-in still-image renderer for a picture (a name
// ending in JPG, BMP or PNG, or a file name without any dot), else a plug-in library. A path of
// at most 4 characters always names a library.
bool IsStillImagePath(std::string_view pluginPath);

// Loads the renderer that pluginPath names and installs its entries. On failure nothing is
// installed; a library that exists but cannot be loaded is reported to the configuration window.
Expected<void> LoadPlugin(const std::string& pluginPath);

// Empties the entries and starts the release delay of the current library (which stays loaded
// until a release pass frees it).
void UnloadPlugin();

// Keeps the current renderer's library mapped for the life of the process, whatever unloads it
// later: a render thread that outlived its stop may still run its code.
void AbandonCurrentPluginLibrary();

// Loads a library by absolute path (RTLD_LOCAL) the way a renderer is loaded: every thread it
// starts from its load on is counted. For effect libraries, which the engine loads and unloads
// itself instead of through the release table.
Expected<Module> LoadCountedLibrary(const std::string& absolutePath);
// Unloads such a library at once, unless a thread it started may still run its code: then it
// stays mapped for the life of the process.
void UnloadCountedLibrary(Module module);

// The renderer's calls. Each supplies the substitute when its entry is missing.
int32_t PluginQuery(uint32_t code, uint32_t value);
void PluginFree(plugin::PluginDevice* device, uint32_t screenCount, Window window);
int32_t PluginSetup(plugin::PluginDevice* device, const Rect& backBuffer, uint32_t screenCount,
                    Window window);
void PluginNotify(int32_t code, int32_t value);
void PluginUpdate();
int32_t PluginRender(uint32_t screenIndex, plugin::PluginDevice* device, const Rect& wholeArea,
                     const Rect& target, Window window);

// Whether a plug-in library (not the still-image renderer) is current, and its path.
bool PluginLibraryLoaded();
std::string CurrentPluginLibraryPath();
const std::string& PluginPath();

// Frees at most one library whose release is due and whose code no thread may still run. Runs
// every 10 seconds on its own thread; tests call it directly with a chosen time.
void ReleasePass(uint32_t nowTick);

// Introspection of the release table, for tests and the shutdown path.
struct LibraryTableEntry {
  bool found = false;
  int32_t useCount = 0;
  uint32_t releaseDue = 0;
};
LibraryTableEntry LibraryTableEntryFor(const std::string& absolutePath);

// Whether a thread may still run this library's code: one it started (or one started by those),
// one that appeared during a call into it and is nobody's we know, or any at all when its
// threads cannot be counted.
bool LibraryHasRunningThreads(const std::string& absolutePath);

// Stops the release sweep and unloads every library whose threads have ended; for the
// explicit shutdown before the engine itself is unloaded. A library that has to stay keeps the
// engine mapped as well, since its threads return through the engine's code.
void ShutdownPluginHost();

}  // namespace mv::engine
