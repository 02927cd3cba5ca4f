#include "engine/core/plugin_host.h"

#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "engine/core/engine_error.h"
#include "engine/core/render_loop.h"
#include "engine/core/seams.h"
#include "platform/base/modules.h"
#include "platform/base/paths.h"
#include "platform/base/text.h"
#include "platform/base/ticks.h"

namespace mv::engine {
namespace {

constexpr size_t kLibraryTableSize = 1000;
constexpr size_t kThreadTableSize = 255;
constexpr uint32_t kReleaseDelayMs = 30000;
constexpr auto kSweepInterval = std::chrono::seconds(10);

struct LibraryEntry {
  std::unique_ptr<Module> module;  // the table's own reference to the library
  std::string path;
  uint32_t releaseDue = 0;  // 0: no release pending
  int32_t useCount = 0;
};

struct ThreadRecord {
  pid_t tid = 0;
  std::string library;
};

struct Host {
  std::mutex tableLock;
  std::array<LibraryEntry, kLibraryTableSize> table;
  std::mutex threadLock;
  std::array<ThreadRecord, kThreadTableSize> threads;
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

// ---- Thread tracking -------------------------------------------------------------------------
// A call into a plug-in may start threads. Comparing the process's task list before and after
// the call finds them without intercepting any thread-creation function.

// The fixed head of a getdents64 record; the name follows it.
struct DirentHead {
  uint64_t d_ino;
  int64_t d_off;
  unsigned short d_reclen;
  unsigned char d_type;
};
constexpr size_t kDirentNameOffset = offsetof(DirentHead, d_type) + 1;

void ReadTaskIds(std::vector<pid_t>& ids) {
  ids.clear();
  int fd = open("/proc/self/task", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  alignas(8) char buffer[4096];
  for (;;) {
    long got = syscall(SYS_getdents64, fd, buffer, sizeof buffer);
    if (got <= 0) break;
    for (long at = 0; at < got;) {
      DirentHead head;
      std::memcpy(&head, buffer + at, sizeof head);
      const char* name = buffer + at + kDirentNameOffset;
      if (name[0] >= '0' && name[0] <= '9') ids.push_back(static_cast<pid_t>(std::atoi(name)));
      at += head.d_reclen;
    }
  }
  close(fd);
  std::sort(ids.begin(), ids.end());
}

bool TaskRuns(pid_t tid) {
  char path[48];
  std::snprintf(path, sizeof path, "/proc/self/task/%d", static_cast<int>(tid));
  return access(path, F_OK) == 0;
}

void RemoveFinishedThreadsLocked(Host& host) {
  for (ThreadRecord& record : host.threads) {
    if (record.tid != 0 && !TaskRuns(record.tid)) record = ThreadRecord{};
  }
}

void RecordThread(pid_t tid, const std::string& library) {
  Host& host = TheHost();
  std::lock_guard lock(host.threadLock);
  for (ThreadRecord& record : host.threads) {
    if (record.tid == tid) return;
  }
  for (ThreadRecord& record : host.threads) {
    if (record.tid == 0) {
      record.tid = tid;
      record.library = library;
      return;
    }
  }
}

// Records the threads that appear during its lifetime as threads of one library.
class ThreadWatch {
 public:
  explicit ThreadWatch(const std::string& library) : library_(library) {
    if (!library_.empty()) ReadTaskIds(before_);
  }
  ~ThreadWatch() {
    if (library_.empty()) return;
    ReadTaskIds(after_);
    for (pid_t tid : after_) {
      if (!std::binary_search(before_.begin(), before_.end(), tid)) RecordThread(tid, library_);
    }
  }
  ThreadWatch(const ThreadWatch&) = delete;
  ThreadWatch& operator=(const ThreadWatch&) = delete;

 private:
  const std::string& library_;
  // Reused per thread: the render thread makes these calls every frame.
  static thread_local std::vector<pid_t> before_;
  static thread_local std::vector<pid_t> after_;
};
thread_local std::vector<pid_t> ThreadWatch::before_;
thread_local std::vector<pid_t> ThreadWatch::after_;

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

// Drops the table's reference. A library that still runs a thread it started stays mapped:
// unmapping it would pull the code from under that thread.
bool UnloadEntryLocked(LibraryEntry& entry) {
  if (LibraryHasRunningThreads(entry.path)) return false;
  if (entry.module) entry.module->Unload();
  entry = LibraryEntry{};
  return true;
}

void SweepLoop() {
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
// loaded again, so it starts from fresh static state; but only once its threads have ended.
void ForceUnloadBeforeReload(const std::string& path) {
  Host& host = TheHost();
  std::lock_guard unload(host.unloadLock);
  for (int step = 0; step < 500 && LibraryHasRunningThreads(path); ++step) SleepMs(10);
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
  const std::string& path = first.empty() ? second : first;
  if (path.empty()) return Error{ENOENT, "no library path: " + pluginPath};

  Expected<Module> loaded = Error{ENOENT, ""};
  {
    ThreadWatch watch(path);  // a library's constructors may start threads
    loaded = Module::Load(path);
  }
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

bool IsStillImagePath(std::string_view pluginPath) {
  if (pluginPath.size() > 4) {
    std::string_view tail = pluginPath.substr(pluginPath.size() - 3);
    if (EqualNoCase(tail, "JPG") || EqualNoCase(tail, "BMP") || EqualNoCase(tail, "PNG")) {
      return true;
    }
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
  {
    std::lock_guard lock(host.threadLock);
    RemoveFinishedThreadsLocked(host);
  }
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
  Host& host = TheHost();
  std::lock_guard lock(host.threadLock);
  RemoveFinishedThreadsLocked(host);
  for (const ThreadRecord& record : host.threads) {
    if (record.tid != 0 && record.library == absolutePath) return true;
  }
  return false;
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
  std::lock_guard lock(host.tableLock);
  for (LibraryEntry& entry : host.table) {
    if (entry.module) UnloadEntryLocked(entry);
  }
}

// ---- Calls into the renderer -----------------------------------------------------------------

int32_t PluginQuery(uint32_t code, uint32_t value) {
  auto entry = TheHost().query.load();
  if (!entry) return static_cast<int32_t>(value);
  ThreadWatch watch(TheHost().currentPath);
  return entry(code, value);
}

void PluginFree(plugin::PluginDevice* device, uint32_t screenCount, Window window) {
  auto entry = TheHost().free.load();
  if (entry) {
    ThreadWatch watch(TheHost().currentPath);
    entry(device, screenCount, window);
  }
  ClearEntries();
}

int32_t PluginSetup(plugin::PluginDevice* device, const Rect& backBuffer, uint32_t screenCount,
                    Window window) {
  auto entry = TheHost().setup.load();
  if (!entry) return 1;
  Rect copy = backBuffer;
  ThreadWatch watch(TheHost().currentPath);
  return entry(device, &copy, screenCount, window);
}

void PluginNotify(int32_t code, int32_t value) {
  auto entry = TheHost().notify.load();
  if (!entry) return;
  ThreadWatch watch(TheHost().currentPath);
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
  ThreadWatch watch(TheHost().currentPath);
  entry();
}

int32_t PluginRender(uint32_t screenIndex, plugin::PluginDevice* device, const Rect& wholeArea,
                     const Rect& target, Window window) {
  auto entry = TheHost().render.load();
  if (!entry) return plugin::kRenderNothing;
  if (CallerIsStaleRenderThread()) return plugin::kRenderUnchanged;  // as in PluginUpdate
  Rect whole = wholeArea;
  Rect own = target;
  ThreadWatch watch(TheHost().currentPath);
  return entry(screenIndex, device, &whole, &own, window);
}

}  // namespace mv::engine
