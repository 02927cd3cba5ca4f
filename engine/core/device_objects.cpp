#include "engine/core/device_objects.h"

namespace mv::engine {
namespace {

template <typename T>
void ReleaseAndClear(std::atomic<T*>& object) {
  T* held = object.exchange(nullptr);
  if (held) held->Release();
}

bool ValidSlot(int slot) { return slot >= 0 && slot < kMaxScreens; }

}  // namespace

DeviceObjects& EngineObjects() {
  static DeviceObjects* objects = new DeviceObjects;
  return *objects;
}

gfx::Device* EngineDevice() { return EngineObjects().device.load(); }
bool EngineDeviceExists() { return EngineDevice() != nullptr; }

gfx::SwapChain* SlotSwapChain(int slot) {
  return ValidSlot(slot) ? EngineObjects().swapChains[slot].load() : nullptr;
}

gfx::Surface* SlotBackBuffer(int slot) {
  return ValidSlot(slot) ? EngineObjects().backBuffers[slot].load() : nullptr;
}

const gfx::PresentParameters& SlotPresentParameters(int slot) {
  return EngineObjects().params[ValidSlot(slot) ? slot : 0];
}

FrameObjects TakeFrameObjects() {
  DeviceObjects& objects = EngineObjects();
  FrameObjects frame;
  frame.device = objects.device.load();
  for (int i = 0; i < kMaxScreens; ++i) {
    frame.swapChains[i] = objects.swapChains[i].load();
    frame.backBuffers[i] = objects.backBuffers[i].load();
  }
  return frame;
}

void ReleaseDeviceObjects() {
  DeviceObjects& objects = EngineObjects();
  for (int i = 0; i < kMaxScreens; ++i) {
    ReleaseAndClear(objects.swapChains[i]);
    ReleaseAndClear(objects.backBuffers[i]);
  }
  ReleaseAndClear(objects.device);
  if (objects.graphics) objects.graphics->Release();
  objects.graphics = nullptr;
}

void AbandonDeviceObjects() {
  DeviceObjects& objects = EngineObjects();
  for (int i = 0; i < kMaxScreens; ++i) {
    objects.swapChains[i].store(nullptr);
    objects.backBuffers[i].store(nullptr);
  }
  objects.device.store(nullptr);
  objects.graphics = nullptr;
}

}  // namespace mv::engine
