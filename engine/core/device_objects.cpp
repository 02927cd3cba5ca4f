/*
 * Keeps the device objects in one process-wide DeviceObjects that is never destroyed, with atomic
 * pointers that the entry thread swaps out while render threads read them. Readers take single
 * pointers by slot or a whole frame's set at once; the entry thread ends a generation either by
 * releasing each object or by moving it into a never-freed list.
 */
#include "engine/core/device_objects.h"

#include <vector>

namespace mv::engine {
namespace {

template <typename T>
void ReleaseAndClear(std::atomic<T*>& object) {
  // exchange clears the pointer before release, so a second call finds null and releases nothing.
  T* held = object.exchange(nullptr);
  if (held) held->Release();
}

bool ValidSlot(int slot) { return slot >= 0 && slot < kMaxScreens; }

// Objects abandoned to a render thread that outlived its stop: held here, never released.
std::vector<gfx::Object*>& Abandoned() {
  static auto* kept = new std::vector<gfx::Object*>;
  return *kept;
}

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
  // An out-of-range slot gets slot 0's parameters rather than failing.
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
  // graphics is a plain pointer, touched by the entry thread only, so no exchange is needed.
  if (objects.graphics) objects.graphics->Release();
  objects.graphics = nullptr;
}

void AbandonDeviceObjects() {
  DeviceObjects& objects = EngineObjects();
  std::vector<gfx::Object*>& kept = Abandoned();
  for (int i = 0; i < kMaxScreens; ++i) {
    kept.push_back(objects.swapChains[i].exchange(nullptr));
    kept.push_back(objects.backBuffers[i].exchange(nullptr));
  }
  kept.push_back(objects.device.exchange(nullptr));
  kept.push_back(objects.graphics);
  objects.graphics = nullptr;
  // Empty slots, such as those of a shared scene, are dropped from the list.
  std::erase(kept, nullptr);
}

}  // namespace mv::engine
