#pragma once

// The few questions the core asks of the windowing layer, named as the engine asks them.

#include <cstdint>

namespace mv::engine {

// Whether a compositing manager runs (desktop composition is on).
bool CompositionEnabled();

// The primary display's vertical refresh rate as the system reports it; 0 when unknown.
int32_t DisplayRefreshRate();

// Handles the messages other threads have sent to this thread, leaving posted ones queued.
void HandleSentMessages();

}  // namespace mv::engine
