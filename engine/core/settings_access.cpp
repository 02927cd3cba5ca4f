#include "engine/core/settings_access.h"

#include "common/settings_names.h"

namespace mv::engine {
namespace {

namespace names = mv::settings;

std::string ReadProductPath(std::string_view name) {
  return ReadPathSetting(names::kProduct, name, "");
}

}  // namespace

std::string ReadStartPluginPath(const EngineState& s) {
  int32_t n = s.monitorNumber.load();
  if (n > 0) return ReadProductPath(names::MonitorValueName(names::kPlugin, n));
  if (s.screensaver.load()) {
    std::string path = ReadProductPath(names::kScreensaverPlugin);
    if (!path.empty()) return path;
  }
  return ReadProductPath(names::kPlugin);
}

std::string ReadFallbackPluginPath(const EngineState& s) {
  if (s.screensaver.load()) {
    std::string path = ReadProductPath(names::kScreensaverPlugin);
    if (!path.empty()) return path;
  }
  return ReadProductPath(names::kPlugin);
}

std::string ReadLoadPluginPath(const EngineState& s) {
  int32_t n = s.monitorNumber.load();
  if (n > 0) return ReadProductPath(names::MonitorValueName(names::kPlugin, n));
  return ReadStartPluginPath(s);
}

}  // namespace mv::engine
