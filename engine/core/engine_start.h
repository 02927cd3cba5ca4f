#pragma once

// The engine start (settings, renderer, device, swap chains, attachment) and the release of
// every device object.

#include <cstdint>
#include <vector>

#include "engine/core/engine_state.h"
#include "engine/core/picture_fit.h"
#include "plugin-api/device.h"

namespace mv::engine {

// 0 on success. -1: no renderer (no plug-in path, load failure, setup failure, a monitor that
// does not exist); 1: no graphics object; 3: no device. A failed start has detached finally.
int32_t StartEngine(Window parent);

// Releases every device object and unloads the renderer. Safe to run twice in a row. When a
// render thread outlived its stop, everything it may still touch is abandoned instead: the
// device objects are forgotten unreleased and the renderer's library stays mapped for good.
void ReleaseDeviceResources();

// The renderer's FreePlugin (skipped while a render thread may still be inside the renderer),
// then ReleaseDeviceResources: what a restart and the shutdown do after stopping the loop.
void FreeRendererAndReleaseDevice();

// Releases only the graphics object (the final detach does this after the device is gone).
void ReleaseGraphicsObject();

// Whether the loaded renderer is the video plug-in on a system where render hosts play video
// for every monitor (Windows 8 and later), so the shell engine draws nothing itself.
bool VideoRendererLeavesMonitorsToHosts();

// ---- The arithmetic of a start and a frame, kept apart so it can be checked alone. ----------

// The adapter ordinals of the screen slots: every head of every master adapter, in order, at
// most 16 in all. headsPerAdapter[i] is the head count adapter i reports (0 for a non-master).
std::vector<uint32_t> AdapterSlots(const std::vector<uint32_t>& headsPerAdapter);

// The shared back buffer's size along one axis when the user overrides it with a factor:
// truncated; the factor is ignored when it is not positive or in video mode.
uint32_t OverriddenBackBufferSize(uint32_t size, double factor, bool videoMode);

}  // namespace mv::engine
