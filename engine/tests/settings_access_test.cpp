// Which value names the renderer of a start, by role and monitor.

#include "engine/core/settings_access.h"

#include <gtest/gtest.h>

#include "common/store/settings_store.h"

namespace mv::engine {
namespace {

TEST(PluginPathTest, ByRoleAndMonitor) {
  WriteSetting("Plugin", "/all.dll");
  WriteSetting("ScreensaverPlugin", "-");
  WriteSetting("Plugin2", "/second.dll");
  WriteSetting("Plugin3", "-");
  struct Case {
    bool screensaver;
    int monitor;
    const char* start;     // the first read
    const char* fallback;  // when that was empty
    const char* load;      // what the renderer is loaded from
  } cases[] = {
      {false, 0, "/all.dll", "/all.dll", "/all.dll"},
      {true, 0, "/all.dll", "/all.dll", "/all.dll"},  // no saver renderer: the desktop's
      {false, 2, "/second.dll", "/all.dll", "/second.dll"},
      // A host whose own value is empty starts nothing, even though Plugin is set.
      {false, 3, "", "/all.dll", ""},
  };
  for (const Case& c : cases) {
    EngineState s;
    s.screensaver = c.screensaver;
    s.monitorNumber = c.monitor;
    EXPECT_EQ(ReadStartPluginPath(s), c.start) << c.monitor;
    EXPECT_EQ(ReadFallbackPluginPath(s), c.fallback) << c.monitor;
    EXPECT_EQ(ReadLoadPluginPath(s), c.load) << c.monitor;
  }
  WriteSetting("ScreensaverPlugin", "/saver.dll");
  EngineState saver;
  saver.screensaver = true;
  EXPECT_EQ(ReadLoadPluginPath(saver), "/saver.dll");
  for (const char* name : {"Plugin", "ScreensaverPlugin", "Plugin2"}) WriteSetting(name, "-");
}

}  // namespace
}  // namespace mv::engine
