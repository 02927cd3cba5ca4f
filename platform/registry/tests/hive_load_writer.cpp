// hive_load_writer PREFIX COUNT LOG: sets COUNT text values PREFIX-0, PREFIX-1, ... in
// HKCU\Load, one transaction each, and after each successful write appends the value's number to
// LOG. Whatever LOG names was therefore committed before the line was written.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "platform/registry/hive.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: hive_load_writer PREFIX COUNT LOG\n");
    return 2;
  }
  std::string prefix = argv[1];
  long count = std::stol(argv[2]);
  int log = open(argv[3], O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (log < 0) return 1;
  for (long i = 0; i < count; ++i) {
    std::string number = std::to_string(i);
    mv::Expected<void> written = mv::SetValue(mv::HiveRoot::kCurrentUser, "Load",
                                              prefix + "-" + number, mv::HiveValue::Text(number));
    if (!written) {
      std::fprintf(stderr, "hive_load_writer: %s\n", written.error().message.c_str());
      return 1;
    }
    std::string line = number + "\n";
    if (write(log, line.data(), line.size()) != static_cast<ssize_t>(line.size())) return 1;
  }
  return 0;
}
