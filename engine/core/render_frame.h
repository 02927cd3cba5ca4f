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

// The part of a B x C shared back buffer that has the shape of a W x H window, centred. An empty
// window or buffer gives the whole buffer.
gfx::Rect AspectCropSource(int32_t windowWidth, int32_t windowHeight, int32_t bufferWidth,
                           int32_t bufferHeight);

}  // namespace mv::engine
