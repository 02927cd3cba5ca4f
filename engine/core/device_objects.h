#pragma once

// The engine's device objects: the graphics object, the one device, and per monitor slot the
// presentation parameters, the swap chain and its back buffer. The entry thread creates them at
// a start and releases them after the render loop has stopped; the render thread, the effect
// pass, the wallpaper snapshot and the video presenter borrow them for the length of a frame.
//
// A render thread that outlives its stop may still hold the objects of its frame, so they are
// then abandoned instead of released (see ReleaseDeviceResources).

#include <array>
#include <atomic>

#include "engine/core/engine_state.h"
#include "plugin-api/device.h"

namespace mv::engine {

struct DeviceObjects {
  gfx::Graphics* graphics = nullptr;  // entry thread only
  std::atomic<gfx::Device*> device{nullptr};
  std::array<std::atomic<gfx::SwapChain*>, kMaxScreens> swapChains{};
  std::array<std::atomic<gfx::Surface*>, kMaxScreens> backBuffers{};
  // Written by the start only, while no render thread runs.
  std::array<gfx::PresentParameters, kMaxScreens> params{};
};

// The process's objects (allocated once, never destroyed).
DeviceObjects& EngineObjects();

gfx::Device* EngineDevice();
bool EngineDeviceExists();

// A slot's own objects (slot 0's swap chain is the device's implicit one). Null where the slot
// has none: a shared scene has only slot 0's.
gfx::SwapChain* SlotSwapChain(int slot);
gfx::Surface* SlotBackBuffer(int slot);
const gfx::PresentParameters& SlotPresentParameters(int slot);

// What one frame draws with, taken once at its beginning so the whole frame uses one
// generation of objects even if a restart replaces them meanwhile.
struct FrameObjects {
  gfx::Device* device = nullptr;
  std::array<gfx::SwapChain*, kMaxScreens> swapChains{};
  std::array<gfx::Surface*, kMaxScreens> backBuffers{};
};
FrameObjects TakeFrameObjects();

// Releases every device object (swap chains and back buffers, the device, the graphics object)
// and clears its pointer, so it may run twice in a row.
void ReleaseDeviceObjects();

// Forgets every device object without releasing it: a thread that may still use them keeps
// valid objects for good.
void AbandonDeviceObjects();

}  // namespace mv::engine
