#pragma once

// The engine entry the player calls back. The engine is the library already loaded in the
// process under its module name; it is looked up once, when the plug-in is loaded, and may be
// absent (a test loading the plug-in on its own), in which case nothing is called.

#include <cstdint>

namespace mv::hybrid {

// Looks the engine up (without loading it) and resolves its entries.
void FindEngine();

// SetScreenUpdateFrequency of the engine, when there is one.
void SetEngineFrameRate(int32_t frames_per_second);

}  // namespace mv::hybrid
