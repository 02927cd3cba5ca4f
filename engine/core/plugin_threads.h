#pragma once

// Which threads may still run a plug-in library's code. A library must stay mapped until no
// thread executes or returns into its code; comparing the process's threads before and after a
// call misses threads that plug-in threads start later and blames the plug-in for threads that
// others start meanwhile. So the engine counts a plug-in's threads where they are made: it points
// the library's own thread-starting imports at recorders of its own, and a thread counts from its
// start until its start routine has returned into the engine. Thread-local destructors that the
// library registered run later, but the C library keeps the library mapped until they have run.
//
// What cannot be counted is held against the library conservatively: a thread that appears while
// a call into it runs and that is neither the engine's nor a counted one keeps it mapped while
// that thread lives, and a library whose threads cannot be counted at all is never unmapped.

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include "engine/core/import_redirect.h"

namespace mv::engine {

// Counts from now on every thread that the library at `path`, or one of the objects its load
// brought into the process (`brought`), starts through pthread_create, the C++ runtime's thread
// start or thrd_create, on whatever thread and at whatever time, until its start routine returns.
// Loading the same library again keeps the count. Returns false when its threads cannot be
// counted; the library then counts as running for good.
bool CountPluginThreads(const std::string& path, const std::vector<LoadedObject>& brought);

// Marks the calling thread as the engine's own for its lifetime, so that it is never held
// against a plug-in when it starts during a call into one. Every thread the engine starts calls
// it first.
void RegisterEngineThread();

// Watches one call into the library at `path` (none when empty) for threads that appear and that
// nobody accounts for. Only the outermost watch of a thread works: a plug-in may call back into
// the engine, which calls the plug-in again.
class PluginCallWatch {
 public:
  explicit PluginCallWatch(const std::string& path);
  ~PluginCallWatch();
  PluginCallWatch(const PluginCallWatch&) = delete;
  PluginCallWatch& operator=(const PluginCallWatch&) = delete;

 private:
  bool outermost_ = false;
  bool nested_ = false;
};

// The recorders are the engine's code: a library whose imports lead to them and that is still
// mapped when the engine shuts down (a thread of it still runs) keeps the engine mapped for good.
void KeepEngineForRemainingPlugins();

struct PluginThreads {
  int32_t counted = 0;       // started by the library, still in its code
  int32_t unaccounted = 0;   // appeared during a call into it, nobody's we know, still running
  bool uncountable = false;  // its threads cannot be counted

  bool MayRunItsCode() const { return counted > 0 || unaccounted > 0 || uncountable; }
};
PluginThreads ThreadsOfLibrary(const std::string& path);

}  // namespace mv::engine
