#include "engine/tests/test_plugin_log.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace mv::engine::testing {
namespace {

constexpr size_t kLogCap = 1 << 20;  // a long demo must not grow the record without end

std::mutex g_logLock;
std::string g_log;

void AppendToFile(const std::string& line) {
  const char* path = std::getenv("MURAVEL_TEST_PLUGIN_LOG_FILE");
  if (!path || !*path) return;
  if (std::FILE* file = std::fopen(path, "a")) {
    std::fprintf(file, "%s\n", line.c_str());
    std::fclose(file);
  }
}

}  // namespace

void RecordCall(const std::string& line) {
  std::lock_guard lock(g_logLock);
  AppendToFile(line);
  if (g_log.size() > kLogCap) return;
  g_log += line;
  g_log += '\n';
}

}  // namespace mv::engine::testing

// The calls recorded so far (then forgotten); with a null buffer only the length.
extern "C" __attribute__((visibility("default"))) size_t TestPluginTakeLog(char* buffer,
                                                                           size_t size) {
  using mv::engine::testing::g_log;
  std::lock_guard lock(mv::engine::testing::g_logLock);
  size_t length = g_log.size();
  if (buffer && size > 0) {
    size_t copied = length < size - 1 ? length : size - 1;
    std::memcpy(buffer, g_log.data(), copied);
    buffer[copied] = '\0';
    g_log.clear();
  }
  return length;
}
