#pragma once

// Drawing one frame on every monitor: the renderer draws each monitor's scene into its back
// buffer (or the effect source), and the engine presents it, cropped to the monitor's shape when
// one picture spans monitors of different shapes.

#include <cstdint>

#include "plugin-api/device.h"

namespace mv::engine {

// One frame on every monitor this engine renders. Render thread or video presenter. A render
// thread whose loop was stopped meanwhile ends the frame as soon as it notices, touching nothing
// more.
void RenderFrame();

}  // namespace mv::engine
