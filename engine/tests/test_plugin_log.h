#pragma once

// The call record the engine's test plug-ins keep: one line per call, taken (and forgotten) by a
// test through the exported TestPluginTakeLog. With MURAVEL_TEST_PLUGIN_LOG_FILE set, each line
// also goes to that file, so a test can read what a plug-in saw in another process.

#include <string>

namespace mv::engine::testing {

void RecordCall(const std::string& line);

}  // namespace mv::engine::testing
