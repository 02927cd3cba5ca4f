#include "engine/core/plugin_threads.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/syscall.h>
#include <threads.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <thread>
#include <utility>

#include "platform/base/modules.h"
#include "platform/base/ticks.h"

namespace mv::engine {
namespace {

// Libraries whose threads can be counted at the same time. Each has its own set of recorders,
// since a recorder must know whose import led to it; a library that finds none free is simply
// never unmapped.
constexpr size_t kSlotCount = 64;

// How long the end of a call waits for a thread that appeared during it to say whose it is
// (it does so as soon as it runs).
constexpr uint32_t kPlacementWaitMs = 100;

enum Function : size_t { kPthreadCreate, kStdThreadStart, kThrdCreate, kTimerCreate, kFunctions };

// The imports that start threads. std::thread reaches pthread_create inside the C++ runtime, so
// its start is caught where the library calls the runtime.
constexpr const char* kFunctionNames[kFunctions] = {
    "pthread_create",
    "_ZNSt6thread15_M_start_threadESt10unique_ptrINS_6_StateESt14default_deleteIS1_EEPFvvE",
    "thrd_create",
    "timer_create",
};

// Thread starts of older C++ runtimes: a library that imports one cannot be counted.
constexpr const char* kUncountableNames[] = {
    "_ZNSt6thread15_M_start_threadESt10shared_ptrINS_10_Impl_baseEE",
    "_ZNSt6thread15_M_start_threadESt10shared_ptrINS_10_Impl_baseEEPFvvE",
};
constexpr size_t kUncountableCount = std::size(kUncountableNames);

using PthreadCreateFn = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
using StatePtr = std::unique_ptr<std::thread::_State>;
// std::thread::_M_start_thread(_State_ptr, void (*)()) as called: the object, then the
// unique_ptr argument passed by address (it is not trivially copyable), then the function.
using StdThreadStartFn = void (*)(std::thread*, StatePtr*, void (*)());
using ThrdCreateFn = int (*)(thrd_t*, thrd_start_t, void*);
using TimerCreateFn = int (*)(clockid_t, sigevent*, timer_t*);

struct Slot {
  std::atomic<int32_t> counted{0};
  std::atomic<bool> uncountable{false};
  std::atomic<void*> real[kFunctions] = {};
  // Under the tracker's lock.
  std::string path;                   // empty: free
  std::vector<LoadedObject> objects;  // whose imports lead to this slot's recorders
};

struct Unaccounted {
  pid_t tid = 0;
  std::string path;
};

struct Tracker {
  Tracker();
  std::mutex lock;
  std::array<Slot, kSlotCount> slots;
  std::array<std::array<void*, kFunctions>, kSlotCount> recorders{};
  std::vector<std::string> uncountablePaths;  // libraries that got no slot
  std::vector<pid_t> placed;                  // running threads known to be the engine's or counted
  std::vector<Unaccounted> unaccounted;
};

Tracker& TheTracker() {
  static Tracker* tracker = new Tracker;
  return *tracker;
}

pid_t CurrentTid() { return static_cast<pid_t>(syscall(SYS_gettid)); }

// ---- Counting ---------------------------------------------------------------------------------

// One counted thread of a slot's library: from just before it is created until it has left the
// library's code (or was never created).
class Ticket {
 public:
  explicit Ticket(size_t slot) : slot_(slot) { Counter().fetch_add(1, std::memory_order_acq_rel); }
  Ticket(Ticket&& other) noexcept : slot_(std::exchange(other.slot_, kNone)) {}
  Ticket& operator=(Ticket&&) = delete;
  ~Ticket() {
    if (slot_ != kNone) Counter().fetch_sub(1, std::memory_order_acq_rel);
  }

 private:
  static constexpr size_t kNone = ~size_t{0};
  std::atomic<int32_t>& Counter() const { return TheTracker().slots[slot_].counted; }
  size_t slot_;
};

// Marks a running thread as accounted for, while this object lives.
class PlacedThread {
 public:
  PlacedThread() noexcept : tid_(CurrentTid()) {
    Tracker& tracker = TheTracker();
    try {
      std::lock_guard lock(tracker.lock);
      tracker.placed.push_back(tid_);
    } catch (...) {
      tid_ = 0;  // left unplaced: at worst it holds a library a little longer
    }
  }
  ~PlacedThread() {
    if (tid_ == 0) return;
    Tracker& tracker = TheTracker();
    std::lock_guard lock(tracker.lock);
    auto at = std::find(tracker.placed.begin(), tracker.placed.end(), tid_);
    if (at != tracker.placed.end()) tracker.placed.erase(at);
  }
  PlacedThread(const PlacedThread&) = delete;
  PlacedThread& operator=(const PlacedThread&) = delete;

 private:
  pid_t tid_;
};

template <typename Fn>
Fn Real(size_t slot, Function function) {
  return reinterpret_cast<Fn>(
      TheTracker().slots[slot].real[function].load(std::memory_order_acquire));
}

// pthread_create and thrd_create: the thread runs the library's routine inside one of ours, so
// the count ends when the routine returns or the thread exits or is cancelled inside it.
struct PosixStart {
  void* (*routine)(void*);
  void* arg;
  Ticket ticket;
};

void* RunPosixStart(void* raw) {
  std::unique_ptr<PosixStart> start(static_cast<PosixStart*>(raw));
  PlacedThread placed;
  return start->routine(start->arg);
}

int CountedPthreadCreate(size_t slot, pthread_t* thread, const pthread_attr_t* attr,
                         void* (*routine)(void*), void* arg) {
  auto real = Real<PthreadCreateFn>(slot, kPthreadCreate);
  auto* start = new (std::nothrow) PosixStart{routine, arg, Ticket(slot)};
  if (!start) return EAGAIN;
  int result = real(thread, attr, RunPosixStart, start);
  if (result != 0) delete start;
  return result;
}

struct C11Start {
  thrd_start_t routine;
  void* arg;
  Ticket ticket;
};

int RunC11Start(void* raw) {
  std::unique_ptr<C11Start> start(static_cast<C11Start*>(raw));
  PlacedThread placed;
  return start->routine(start->arg);
}

int CountedThrdCreate(size_t slot, thrd_t* thread, thrd_start_t routine, void* arg) {
  auto real = Real<ThrdCreateFn>(slot, kThrdCreate);
  auto* start = new (std::nothrow) C11Start{routine, arg, Ticket(slot)};
  if (!start) return thrd_nomem;
  int result = real(thread, RunC11Start, start);
  if (result != thrd_success) delete start;
  return result;
}

// std::thread: the runtime runs a state object and destroys it on the new thread. Ours wraps the
// library's; its members go in reverse order, so the library's state (whose destructor is the
// library's code) goes before the count ends.
class CountedState final : public std::thread::_State {
 public:
  CountedState(StatePtr inner, Ticket ticket)
      : ticket_(std::move(ticket)), inner_(std::move(inner)) {}
  void _M_run() override {
    placed_.emplace();
    inner_->_M_run();
  }

 private:
  Ticket ticket_;
  std::optional<PlacedThread> placed_;
  StatePtr inner_;
};

void CountedStdThreadStart(size_t slot, std::thread* self, StatePtr* state, void (*depend)()) {
  auto real = Real<StdThreadStartFn>(slot, kStdThreadStart);
  // On success the runtime takes ownership out of `counted`; when it throws, `counted` ends the
  // count and the exception goes on to the library, as it would have without us.
  StatePtr counted(new CountedState(std::move(*state), Ticket(slot)));
  real(self, &counted, depend);
}

// The C library runs a SIGEV_THREAD timer's function on threads of its own for as long as the
// timer exists, armed or not; those cannot be counted.
int CountedTimerCreate(size_t slot, clockid_t clock, sigevent* event, timer_t* timer) {
  if (event && event->sigev_notify == SIGEV_THREAD) {
    TheTracker().slots[slot].uncountable.store(true);
  }
  return Real<TimerCreateFn>(slot, kTimerCreate)(clock, event, timer);
}

template <size_t S>
int PthreadCreateFor(pthread_t* thread, const pthread_attr_t* attr, void* (*routine)(void*),
                     void* arg) {
  return CountedPthreadCreate(S, thread, attr, routine, arg);
}
template <size_t S>
void StdThreadStartFor(std::thread* self, StatePtr* state, void (*depend)()) {
  CountedStdThreadStart(S, self, state, depend);
}
template <size_t S>
int ThrdCreateFor(thrd_t* thread, thrd_start_t routine, void* arg) {
  return CountedThrdCreate(S, thread, routine, arg);
}
template <size_t S>
int TimerCreateFor(clockid_t clock, sigevent* event, timer_t* timer) {
  return CountedTimerCreate(S, clock, event, timer);
}

template <size_t... S>
void FillRecorders(std::array<std::array<void*, kFunctions>, kSlotCount>& recorders,
                   std::index_sequence<S...>) {
  ((recorders[S] = {reinterpret_cast<void*>(&PthreadCreateFor<S>),
                    reinterpret_cast<void*>(&StdThreadStartFor<S>),
                    reinterpret_cast<void*>(&ThrdCreateFor<S>),
                    reinterpret_cast<void*>(&TimerCreateFor<S>)}),
   ...);
}

Tracker::Tracker() { FillRecorders(recorders, std::make_index_sequence<kSlotCount>()); }

// ---- Redirecting -------------------------------------------------------------------------------

bool IsRecorder(const Tracker& tracker, const void* address) {
  for (const auto& set : tracker.recorders) {
    if (std::find(set.begin(), set.end(), address) != set.end()) return true;
  }
  return false;
}

bool StillMapped(const LoadedObject& object, const std::vector<LoadedObject>& mapped) {
  return std::any_of(mapped.begin(), mapped.end(),
                     [&](const LoadedObject& now) { return now.SameAs(object); });
}

// A slot stays with its library while an object whose imports lead to it is still mapped: that
// object may start threads through it at any time.
bool SlotFree(const Slot& slot, const std::vector<LoadedObject>& mapped) {
  if (slot.path.empty()) return true;
  if (slot.counted.load() != 0 || slot.uncountable.load()) return false;
  return std::none_of(slot.objects.begin(), slot.objects.end(),
                      [&](const LoadedObject& object) { return StillMapped(object, mapped); });
}

std::optional<size_t> SlotForLocked(Tracker& tracker, const std::string& path) {
  for (size_t i = 0; i < kSlotCount; ++i) {
    if (tracker.slots[i].path == path) return i;
  }
  std::vector<LoadedObject> mapped = LoadedObjects();
  for (size_t i = 0; i < kSlotCount; ++i) {
    Slot& slot = tracker.slots[i];
    if (!SlotFree(slot, mapped)) continue;
    slot.path = path;
    slot.objects.clear();
    return i;
  }
  return std::nullopt;
}

bool RedirectObjectLocked(Tracker& tracker, size_t index, const LoadedObject& object) {
  Slot& slot = tracker.slots[index];
  std::array<ImportSlots, kFunctions + kUncountableCount> imports;
  for (size_t f = 0; f < kFunctions; ++f) imports[f].name = kFunctionNames[f];
  for (size_t u = 0; u < kUncountableCount; ++u)
    imports[kFunctions + u].name = kUncountableNames[u];
  if (!FindImportSlots(object, imports)) return false;
  for (size_t f = kFunctions; f < imports.size(); ++f) {
    if (!imports[f].slots.empty()) return false;
  }
  for (size_t f = 0; f < kFunctions; ++f) {
    for (void** at : imports[f].slots) {
      void* current = __atomic_load_n(at, __ATOMIC_ACQUIRE);
      // Empty: a weak import nobody defines; code may test it, so it must stay empty.
      if (!current || IsRecorder(tracker, current)) continue;
      // Still the object's own lazy-binding stub: its first call would bind the slot anew and
      // undo the redirection.
      if (ObjectHolds(object, current)) return false;
      void* unset = nullptr;
      slot.real[f].compare_exchange_strong(unset, current, std::memory_order_acq_rel);
      if (!WriteImportSlot(object, at, tracker.recorders[index][f])) return false;
    }
  }
  std::vector<LoadedObject> mapped = LoadedObjects();
  std::erase_if(slot.objects, [&](const LoadedObject& old) { return !StillMapped(old, mapped); });
  if (!StillMapped(object, slot.objects)) slot.objects.push_back(object);
  return true;
}

// ---- Threads that nobody accounts for ----------------------------------------------------------

// The fixed head of a getdents64 record; the name follows it.
struct DirentHead {
  uint64_t d_ino;
  int64_t d_off;
  unsigned short d_reclen;
  unsigned char d_type;
};
constexpr size_t kDirentNameOffset = offsetof(DirentHead, d_type) + 1;

// The ids of the process's threads, sorted. Read with getdents64 into a reused vector: the render
// thread does this around every call.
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

bool PlacedLocked(const Tracker& tracker, pid_t tid) {
  return std::find(tracker.placed.begin(), tracker.placed.end(), tid) != tracker.placed.end();
}

// Drops the threads that turned out to be the engine's or counted, or that have ended.
void ForgetAccountedLocked(Tracker& tracker) {
  std::erase_if(tracker.unaccounted, [&](const Unaccounted& thread) {
    return PlacedLocked(tracker, thread.tid) || !TaskRuns(thread.tid);
  });
}

void NoteNewThreads(const std::string& path, const std::vector<pid_t>& before,
                    const std::vector<pid_t>& after) {
  std::vector<pid_t> fresh;
  for (pid_t tid : after) {
    if (!std::binary_search(before.begin(), before.end(), tid)) fresh.push_back(tid);
  }
  if (fresh.empty()) return;
  Tracker& tracker = TheTracker();
  // A new thread places itself as soon as it runs; give it that moment.
  for (uint32_t waited = 0;; ++waited) {
    {
      std::lock_guard lock(tracker.lock);
      std::erase_if(fresh, [&](pid_t tid) { return PlacedLocked(tracker, tid) || !TaskRuns(tid); });
      if (fresh.empty()) return;
      if (waited >= kPlacementWaitMs) {
        ForgetAccountedLocked(tracker);
        for (pid_t tid : fresh) tracker.unaccounted.push_back({tid, path});
        return;
      }
    }
    SleepMs(1);
  }
}

thread_local int t_watchDepth = 0;
thread_local std::string t_watchedPath;
// Reused: the render thread watches a call every frame.
thread_local std::vector<pid_t> t_before;
thread_local std::vector<pid_t> t_after;

}  // namespace

bool CountPluginThreads(const std::string& path, const std::vector<LoadedObject>& brought) {
  Tracker& tracker = TheTracker();
  std::lock_guard lock(tracker.lock);
  std::optional<size_t> slot = SlotForLocked(tracker, path);
  LoadedObject own = ObjectLoadedFrom(path);
  if (!slot || !own.headers) {
    if (std::find(tracker.uncountablePaths.begin(), tracker.uncountablePaths.end(), path) ==
        tracker.uncountablePaths.end()) {
      tracker.uncountablePaths.push_back(path);
    }
    return false;
  }
  bool counted = RedirectObjectLocked(tracker, *slot, own);
  for (const LoadedObject& object : brought) {
    if (!object.SameAs(own)) counted = RedirectObjectLocked(tracker, *slot, object) && counted;
  }
  if (!counted) tracker.slots[*slot].uncountable.store(true);
  return counted;
}

void RegisterEngineThread() {
  thread_local PlacedThread engineThread;
  (void)engineThread;
}

PluginCallWatch::PluginCallWatch(const std::string& path) {
  if (path.empty()) return;
  if (t_watchDepth == 0) {
    t_watchedPath.assign(path);
    ReadTaskIds(t_before);
    outermost_ = true;
  }
  ++t_watchDepth;
  nested_ = true;
}

PluginCallWatch::~PluginCallWatch() {
  if (!nested_) return;
  --t_watchDepth;
  if (!outermost_) return;
  try {
    ReadTaskIds(t_after);
    NoteNewThreads(t_watchedPath, t_before, t_after);
  } catch (...) {
    // Out of memory: the thread goes unnoticed, as it would have without the watch.
  }
}

void KeepEngineForRemainingPlugins() {
  Tracker& tracker = TheTracker();
  std::lock_guard lock(tracker.lock);
  std::vector<LoadedObject> mapped = LoadedObjects();
  bool remain = std::any_of(tracker.slots.begin(), tracker.slots.end(), [&](const Slot& slot) {
    return std::any_of(slot.objects.begin(), slot.objects.end(),
                       [&](const LoadedObject& object) { return StillMapped(object, mapped); });
  });
  if (!remain) return;
  std::string engine = ModulePathOf(reinterpret_cast<const void*>(&KeepEngineForRemainingPlugins));
  if (void* self = dlopen(engine.c_str(), RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE)) dlclose(self);
}

PluginThreads ThreadsOfLibrary(const std::string& path) {
  Tracker& tracker = TheTracker();
  std::lock_guard lock(tracker.lock);
  PluginThreads threads;
  for (const Slot& slot : tracker.slots) {
    if (slot.path != path) continue;
    threads.counted += slot.counted.load();
    threads.uncountable = threads.uncountable || slot.uncountable.load();
  }
  threads.uncountable = threads.uncountable ||
                        std::find(tracker.uncountablePaths.begin(), tracker.uncountablePaths.end(),
                                  path) != tracker.uncountablePaths.end();
  ForgetAccountedLocked(tracker);
  for (const Unaccounted& thread : tracker.unaccounted) {
    threads.unaccounted += thread.path == path ? 1 : 0;
  }
  return threads;
}

}  // namespace mv::engine
