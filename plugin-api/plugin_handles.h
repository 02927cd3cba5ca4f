#pragma once

// The two handle types that cross the plug-in boundary: the engine's graphics device (whose
// interface plug-ins draw with) and a window of the windowing layer.

#include "plugin-api/device.h"

namespace mv::plugin {

using PluginDevice = gfx::Device;
using PluginWindow = gfx::WindowHandle;

}  // namespace mv::plugin
