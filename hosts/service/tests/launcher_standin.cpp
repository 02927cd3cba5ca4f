// Stands in for MuravelLauncher.exe in the service's tests: appends one line to the file that
// MURAVEL_TEST_LAUNCHER_LOG names, with its arguments and DISPLAY ("START DISPLAY=:42"), and
// ends.

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
  const char* log = getenv("MURAVEL_TEST_LAUNCHER_LOG");
  if (!log) return 1;
  std::string line;
  for (int i = 1; i < argc; ++i) line += std::string(argv[i]) + " ";
  const char* display = getenv("DISPLAY");
  line += std::string("DISPLAY=") + (display ? display : "") + "\n";
  int fd = open(log, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return 1;
  bool written = write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
  close(fd);
  return written ? 0 : 1;
}
