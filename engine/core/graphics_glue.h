#pragma once

// Creating the graphics object (the adapters and the device factory) of this process.

#include "engine/core/engine_state.h"
#include "plugin-api/device.h"

namespace mv::engine {

// A new reference to a graphics object, or null when the system has none to give.
gfx::Graphics* CreateGraphicsObject();

// Tests put a factory of their own in place of the system's (null: the system's again).
using GraphicsFactory = gfx::Graphics* (*)();
void SetGraphicsFactoryForTesting(GraphicsFactory factory);

}  // namespace mv::engine
