#pragma once

// The seam between the device-independent part of the layer (adapters, picture files) and the
// GLES backend in gles/. Nothing here names a GL or EGL type.

#include <cstdint>
#include <string>
#include <vector>

#include "plugin-api/device.h"

namespace mv::gfx {

// One adapter: a monitor, and where it sits in its adapter's group of heads.
struct AdapterInfo {
  MonitorHandle monitor = 0;
  Rect rect;  // on the virtual screen
  std::uint32_t refreshHz = 0;
  std::uint32_t masterOrdinal = 0;  // the ordinal of head 0 of this adapter
  std::uint32_t head = 0;
  std::uint32_t headsInGroup = 0;  // on the master only
  std::string name;
};

// What the device learns of its adapter.
struct DeviceSetup {
  std::uint32_t adapter = 0;
  Caps caps;
  DisplayMode displayMode;
  MonitorHandle monitor = 0;
  Rect monitorRect;
};

// The adapters of the moment, from the windowing layer's monitors.
std::vector<AdapterInfo> ListAdapters();

// Limits of the rendering backend, learnt once per process from a probe context; false when no
// context can be had.
struct BackendLimits {
  std::uint32_t maxTextureSize = 0;
  std::uint32_t maxAnisotropy = 1;
};
bool ProbeBackend(BackendLimits* limits);

Result CreateBackendDevice(const DeviceSetup& setup, std::uint32_t flags, PresentParameters* params,
                           Device** device);
void ForgetBackendWindow(WindowHandle window);
// A window of this process is about to be destroyed (going) or has been (gone).
void BackendWindowEnds(WindowHandle window, bool gone);
bool BackendHoldsWindow(WindowHandle window);
// Test hooks of graphics.h, for a device this backend made.
Result BackendNextMemoryPicture(SwapChain* chain, void** bits, std::int32_t* pitch);
void HoldBackendDeviceThread(Device* device, bool hold);
void SetBackendDeviceWaitLimit(Device* device, std::uint32_t milliseconds);
std::uint32_t BackendLiveObjectCount(Device* device);

}  // namespace mv::gfx
