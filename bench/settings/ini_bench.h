#pragma once

#include <string>

// Writes the settings file the ini benchmarks read into folder; false when it cannot.
bool PrepareIniBench(const std::string& folder);
