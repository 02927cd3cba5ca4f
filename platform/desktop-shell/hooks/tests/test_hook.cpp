// A hook module for the hook service tests. It notes each load and each unload, with the
// pid of the process it runs in, in the file MURAVEL_TEST_HOOK_LOG names, so a test sees where
// and how often the service loaded it.

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

void Note(const char* what) {
  const char* path = std::getenv("MURAVEL_TEST_HOOK_LOG");
  if (!path) return;
  int fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return;
  char line[64];
  int length = std::snprintf(line, sizeof line, "%s %d\n", what, static_cast<int>(getpid()));
  [[maybe_unused]] ssize_t ignored = write(fd, line, static_cast<size_t>(length));
  close(fd);
}

__attribute__((constructor)) void OnLoad() { Note("load"); }
__attribute__((destructor)) void OnUnload() { Note("unload"); }

}  // namespace

extern "C" {

__attribute__((visibility("default"))) intptr_t TestHookProc(int, uintptr_t, intptr_t) { return 0; }

}  // extern "C"
