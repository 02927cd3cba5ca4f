#include "engine/core/plugin_host.h"

#include <dlfcn.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "engine/core/engine_error.h"
#include "engine/core/import_redirect.h"
#include "engine/core/render_loop.h"
#include "engine/core/seams.h"
#include "platform/base/modules.h"
#include "platform/base/paths.h"
#include "platform/base/text.h"
#include "platform/base/ticks.h"

namespace mv::engine {
namespace {

constexpr size_t kLibraryTableSize = 1000;
constexpr uint32_t kReleaseDelayMs = 30000;
constexpr auto kSweepInterval = std::chrono::seconds(10);

struct LibraryEntry {
  std::unique_ptr<Module> module;  // the table's own reference to the library
  std::string path;
  uint32_t releaseDue = 0;  // 0: no release pending
  int32_t useCount = 0;
};

struct Host {
  std::mutex tableLock;
  std::array<LibraryEntry, kLibraryTableSize> table;
  std::mutex unloadLock;

  // Owned by the entry thread; changed only while the render loop is stopped.
  std::unique_ptr<Module> current;
  std::string currentPath;
  std::string pluginPath;

  std::atomic<plugin::QueryDefaultSettingsFn> query{nullptr};
  std::atomic<plugin::FreePluginFn> free{nullptr};
  std::atomic<plugin::SetupPluginFn> setup{nullptr};
  std::atomic<plugin::NotificationProcedureFn> notify{nullptr};
  std::atomic<plugin::UpdateSceneFn> update{nullptr};
  std::atomic<plugin::RenderSceneOnScreenFn> render{nullptr};
  std::atomic<plugin::SaveContentsFn> save{nullptr};

  std::mutex sweepLock;
  std::condition_variable sweepWake;
  bool sweepRunning = false;
  bool sweepStop = false;
};

Host& TheHost() {
  static Host* host = new Host;
  return *host;
}

// ---- Library release table -------------------------------------------------------------------

bool DuePassed(uint32_t due, uint32_t now) {
  return due != 0 && static_cast<int32_t>(now - due) >= 0;
}

void CountUseLocked(Host& host, const std::string& path) {
  LibraryEntry* freeEntry = nullptr;
  for (LibraryEntry& entry : host.table) {
    if (entry.module && entry.path == path) {
      ++entry.useCount;
      entry.releaseDue = 0;
      return;
    }
    if (!entry.module && !freeEntry) freeEntry = &entry;
  }
  if (!freeEntry) return;  // table full: nothing recorded
  auto reference = Module::Load(path);
  if (!reference) return;
  freeEntry->module = std::make_unique<Module>(std::move(reference.value()));
  freeEntry->path = path;
  freeEntry->useCount = 1;
  freeEntry->releaseDue = 0;
}

// Drops the table's reference. A library whose code a thread may still run stays mapped:
// unmapping it would pull the code from under that thread.
bool UnloadEntryLocked(LibraryEntry& entry) {
  if (LibraryHasRunningThreads(entry.path)) return false;
  if (entry.module) entry.module->Unload();
  entry = LibraryEntry{};
  return true;
}

void SweepLoop() {
  RegisterEngineThread();
  Host& host = TheHost();
  std::unique_lock lock(host.sweepLock);
  while (!host.sweepStop) {
    host.sweepWake.wait_for(lock, kSweepInterval);
    if (host.sweepStop) break;
    lock.unlock();
    ReleasePass(TickCount());
    lock.lock();
  }
  host.sweepRunning = false;
  host.sweepWake.notify_all();
}

void EnsureSweepRuns() {
  Host& host = TheHost();
  std::lock_guard lock(host.sweepLock);
  if (host.sweepRunning) return;
  host.sweepRunning = true;
  host.sweepStop = false;
  std::thread(SweepLoop).detach();
}

// ---- Entries ---------------------------------------------------------------------------------

void ClearEntries() {
  Host& host = TheHost();
  host.query = nullptr;
  host.free = nullptr;
  host.setup = nullptr;
  host.notify = nullptr;
  host.update = nullptr;
  host.render = nullptr;
  host.save = nullptr;
}

void InstallEntries(const RendererEntries& entries) {
  Host& host = TheHost();
  host.query = entries.query;
  host.free = entries.free;
  host.setup = entries.setup;
  host.notify = entries.notify;
  host.update = entries.update;
  host.render = entries.render;
  host.save = entries.save;
}

bool IsDeliveredPlugin(std::string_view baseName) {
  return EqualNoCase(baseName, "muravelvideo.dll") || EqualNoCase(baseName, "muravelhybrid.dll");
}

// The absolute path a plug-in path names: itself when absolute, else inside the engine folder.
std::string ResolveInEngineFolder(const std::string& pluginPath) {
  if (!pluginPath.empty() && pluginPath[0] == '/') return pluginPath;
  auto inside = JoinInside(State().engineFolder, pluginPath);
  return inside ? inside.value() : std::string();
}

// A library of an outside plug-in that an earlier start left loaded is unloaded before it is
// loaded again, so it starts from fresh static state; but only once its threads have ended. Its
// own threads get 5 seconds to end after FreePlugin; a library that still may run code on a
// thread after that (or for good) stays loaded, and is then used again as it is.
void ForceUnloadBeforeReload(const std::string& path) {
  Host& host = TheHost();
  std::lock_guard unload(host.unloadLock);
  for (int step = 0; step < 500 && ThreadsOfLibrary(path).counted > 0; ++step) SleepMs(10);
  std::lock_guard lock(host.tableLock);
  for (LibraryEntry& entry : host.table) {
    if (entry.module && entry.path == path) {
      UnloadEntryLocked(entry);
      break;
    }
  }
}

Expected<void> LoadLibraryRenderer(const std::string& pluginPath) {
  Host& host = TheHost();
  std::string first = pluginPath[0] == '/' ? pluginPath : std::string();
  std::string second = first.empty() ? ResolveInEngineFolder(pluginPath) : std::string();
  std::string path = first.empty() ? second : first;
  if (path.empty()) return Error{ENOENT, "no library path: " + pluginPath};
  // Settings may spell a deliverable's name in another case ("muravelhybrid.dll"); the file on
  // disk has one spelling.
  if (!FileExists(path)) path = FindFileNoCase(DirName(path), BaseName(path)).value_or(path);

  Expected<Module> loaded = LoadCountedLibrary(path);
  if (!loaded) {
    if (FileExists(path)) ReportEngineError(kErrorPluginLoad, loaded.error().code);
    return loaded.error();
  }
  host.current = std::make_unique<Module>(std::move(loaded.value()));
  {
    // The sweep compares table entries with the current path under this lock.
    std::lock_guard lock(host.tableLock);
    host.currentPath = path;
    CountUseLocked(host, path);
  }
  const Module& module = *host.current;
  RendererEntries entries;
  entries.query = module.Entry<plugin::QueryDefaultSettingsFn>(plugin::kQueryDefaultSettings);
  entries.free = module.Entry<plugin::FreePluginFn>(plugin::kFreePlugin);
  entries.setup = module.Entry<plugin::SetupPluginFn>(plugin::kSetupPlugin);
  entries.notify = module.Entry<plugin::NotificationProcedureFn>(plugin::kNotificationProcedure);
  entries.update = module.Entry<plugin::UpdateSceneFn>(plugin::kUpdateScene);
  entries.render = module.Entry<plugin::RenderSceneOnScreenFn>(plugin::kRenderSceneOnScreen);
  entries.save = module.Entry<plugin::SaveContentsFn>(plugin::kSaveContents);
  InstallEntries(entries);
  return {};
}

}  // namespace

Expected<Module> LoadCountedLibrary(const std::string& absolutePath) {
  Expected<Module> loaded = Error{ENOENT, ""};
  std::vector<LoadedObject> before = LoadedObjects();
  {
    // Its constructors run before its imports can be redirected.
    PluginCallWatch watch(absolutePath);
    loaded = Module::Load(absolutePath);
  }
  if (!loaded) return loaded.error();
  // From here on every thread it starts is counted. One whose threads cannot be counted still
  // serves, but is never unloaded.
  (void)CountPluginThreads(absolutePath, ObjectsAddedSince(before, LoadedObjects()));
  return loaded;
}

void UnloadCountedLibrary(Module module) {
  std::string path = module.path();
  if (LibraryHasRunningThreads(path)) {
    // Its code may still run on a thread it started: a reference of its own that is never
    // closed, marked so no close can unmap it.
    (void)dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
  }
  module.Unload();
}

bool IsStillImagePath(std::string_view pluginPath) {
  if (pluginPath.size() <= 4) return false;  // a short name is always a library's
  std::string_view tail = pluginPath.substr(pluginPath.size() - 3);
  if (EqualNoCase(tail, "JPG") || EqualNoCase(tail, "BMP") || EqualNoCase(tail, "PNG")) {
    return true;
  }
  // Only the file name counts: a dot in a folder name says nothing about the file.
  std::string_view name = pluginPath;
  size_t slash = name.find_last_of('/');
  if (slash != std::string_view::npos) name = name.substr(slash + 1);
  return name.find('.') == std::string_view::npos;
}

Expected<void> LoadPlugin(const std::string& pluginPath) {
  Host& host = TheHost();
  EnsureSweepRuns();
  if (host.current) UnloadPlugin();  // its use must be counted off, or it would never go
  host.pluginPath = pluginPath;
  if (pluginPath.empty()) return Error{ENOENT, "no plug-in path"};
  ClearEntries();
  std::string resolved = ResolveInEngineFolder(pluginPath);
  if (!resolved.empty() && !IsDeliveredPlugin(BaseName(resolved)) && IsPathLoaded(resolved) &&
      resolved != host.currentPath) {
    ForceUnloadBeforeReload(resolved);
  }
  ClearEntries();
  if (IsStillImagePath(pluginPath)) {
    RendererEntries entries;
    InstallStillImageRenderer(entries);
    InstallEntries(entries);
    return {};
  }
  return LoadLibraryRenderer(pluginPath);
}

void UnloadPlugin() {
  Host& host = TheHost();
  ClearEntries();
  if (!host.current) return;
  bool inTable = false;
  {
    std::lock_guard lock(host.tableLock);
    for (LibraryEntry& entry : host.table) {
      if (entry.module && entry.path == host.currentPath) {
        inTable = true;
        if (entry.useCount > 0) --entry.useCount;
        if (entry.useCount <= 0) {
          uint32_t due = TickCount() + kReleaseDelayMs;
          entry.releaseDue = due != 0 ? due : 1;
        }
        break;
      }
    }
  }
  if (!inTable && LibraryHasRunningThreads(host.currentPath)) {
    (void)host.current.release();  // untracked and still running: keep it mapped for good
  }
  host.current.reset();
  std::lock_guard lock(host.tableLock);
  host.currentPath.clear();
}

void AbandonCurrentPluginLibrary() {
  Host& host = TheHost();
  if (!host.current) return;
  // A reference of its own that is never closed, and marked so no close can unmap the object.
  (void)dlopen(host.currentPath.c_str(), RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
}

void ReleasePass(uint32_t nowTick) {
  Host& host = TheHost();
  std::lock_guard lock(host.tableLock);
  for (LibraryEntry& entry : host.table) {
    if (!entry.module || entry.useCount > 0 || !DuePassed(entry.releaseDue, nowTick)) continue;
    if (entry.path == host.currentPath) return;
    if (UnloadEntryLocked(entry)) return;  // at most one library per pass
  }
}

LibraryTableEntry LibraryTableEntryFor(const std::string& absolutePath) {
  Host& host = TheHost();
  std::lock_guard lock(host.tableLock);
  for (const LibraryEntry& entry : host.table) {
    if (entry.module && entry.path == absolutePath) {
      return {true, entry.useCount, entry.releaseDue};
    }
  }
  return {};
}

bool LibraryHasRunningThreads(const std::string& absolutePath) {
  return ThreadsOfLibrary(absolutePath).MayRunItsCode();
}

bool PluginLibraryLoaded() { return TheHost().current != nullptr; }
std::string CurrentPluginLibraryPath() { return TheHost().currentPath; }
const std::string& PluginPath() { return TheHost().pluginPath; }

void ShutdownPluginHost() {
  Host& host = TheHost();
  {
    std::unique_lock lock(host.sweepLock);
    host.sweepStop = true;
    host.sweepWake.notify_all();
    host.sweepWake.wait_for(lock, std::chrono::seconds(2), [&] { return !host.sweepRunning; });
  }
  UnloadPlugin();
  {
    std::lock_guard lock(host.tableLock);
    for (LibraryEntry& entry : host.table) {
      if (entry.module) UnloadEntryLocked(entry);
    }
  }
  KeepEngineForRemainingPlugins();
}

// ---- Calls into the renderer -----------------------------------------------------------------

int32_t PluginQuery(uint32_t code, uint32_t value) {
  auto entry = TheHost().query.load();
  if (!entry) return static_cast<int32_t>(value);
  PluginCallWatch watch(TheHost().currentPath);
  return entry(code, value);
}

void PluginFree(plugin::PluginDevice* device, uint32_t screenCount, Window window) {
  auto entry = TheHost().free.load();
  if (entry) {
    PluginCallWatch watch(TheHost().currentPath);
    entry(device, screenCount, window);
  }
  ClearEntries();
}

int32_t PluginSetup(plugin::PluginDevice* device, const Rect& backBuffer, uint32_t screenCount,
                    Window window) {
  auto entry = TheHost().setup.load();
  if (!entry) return 1;
  Rect copy = backBuffer;
  PluginCallWatch watch(TheHost().currentPath);
  return entry(device, &copy, screenCount, window);
}

void PluginNotify(int32_t code, int32_t value) {
  auto entry = TheHost().notify.load();
  if (!entry) return;
  PluginCallWatch watch(TheHost().currentPath);
  try {
    entry(code, value);
  } catch (...) {
    // A plug-in's failure to handle a notification must not take the engine down.
  }
}

void PluginUpdate() {
  auto entry = TheHost().update.load();
  // Looked at after the entry was read: a stale render thread must not call a renderer that a
  // restart installed meanwhile.
  if (!entry || CallerIsStaleRenderThread()) return;
  PluginCallWatch watch(TheHost().currentPath);
  entry();
}

int32_t PluginRender(uint32_t screenIndex, plugin::PluginDevice* device, const Rect& wholeArea,
                     const Rect& target, Window window) {
  auto entry = TheHost().render.load();
  if (!entry) return plugin::kRenderNothing;
  if (CallerIsStaleRenderThread()) return plugin::kRenderUnchanged;  // as in PluginUpdate
  Rect whole = wholeArea;
  Rect own = target;
  PluginCallWatch watch(TheHost().currentPath);
  return entry(screenIndex, device, &whole, &own, window);
}

}  // namespace mv::engine
