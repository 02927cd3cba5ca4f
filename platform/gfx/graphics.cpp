/*
 * Implements the object that lists adapters and makes devices, and the exported calls that forward
 * to the backend. GraphicsImpl takes the adapter list once, when it is constructed, and answers
 * every identifier, display mode and caps query from that list, together with a backend probe for
 * the limits. CreateDevice packs the same data into a DeviceSetup for CreateBackendDevice. The
 * object's lifetime is an atomic reference count, and it deletes itself on the last Release.
 * Making a device also registers, once per process, a hook that tells the backend when the window
 * layer reports a window destroyed.
 */
#include "platform/gfx/graphics.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/gfx/backend.h"
#include "platform/windowing/windowing.h"

namespace mv::gfx {

namespace {

// Matches the hook signature of the window layer; the backend only learns whether the window is
// gone for good (kGone) or ended some other way.
void ForgetDestroyedWindow(HWND hwnd, WindowEnd end) {
  BackendWindowEnds(hwnd.id, end == WindowEnd::kGone);
}

// A window's presentation surface goes with the window, so that neither a present into a window
// that has gone nor a new window that gets the same id meets it. Watched from the first device
// on, as long as this library is loaded.
struct DestroyedWindowWatch {
  DestroyedWindowWatch() { AddWindowDestroyedHook(ForgetDestroyedWindow); }
  ~DestroyedWindowWatch() { RemoveWindowDestroyedHook(ForgetDestroyedWindow); }
};
// A function-local static is constructed once, on the first call, so the hook is added once
// however many devices are made, and it is removed when statics are destroyed.
void WatchDestroyedWindows() { static DestroyedWindowWatch watch; }

void CopyText(char* to, std::size_t size, const std::string& from) {
  // Going through "%s" keeps the text from being read as a format; snprintf cuts an over-long name
  // to size - 1 characters and ends it with a NUL.
  std::snprintf(to, size, "%s", from.c_str());
}

class GraphicsImpl final : public Graphics {
 public:
  // fetch_add returns the count before the increment, so adding 1 gives the new count.
  std::uint32_t AddRef() override { return refs_.fetch_add(1) + 1; }
  std::uint32_t Release() override {
    // left is the count after this release; once the object deletes itself only the local may be
    // used, so no member is touched afterwards.
    std::uint32_t left = refs_.fetch_sub(1) - 1;
    if (left == 0) delete this;
    return left;
  }

  std::uint32_t GetAdapterCount() override { return static_cast<std::uint32_t>(adapters_.size()); }

  // The second argument is accepted and ignored. An out-of-range adapter or a null identifier
  // gives kInvalidCall and leaves *identifier as it was.
  Result GetAdapterIdentifier(std::uint32_t adapter, std::uint32_t,
                              AdapterIdentifier* identifier) override {
    AdapterInfo info;
    if (!identifier || !Find(adapter, &info)) return kInvalidCall;
    *identifier = AdapterIdentifier{};
    CopyText(identifier->driver, sizeof identifier->driver, "mvgfx-gles");
    CopyText(identifier->description, sizeof identifier->description, "OpenGL ES 3 through EGL");
    CopyText(identifier->deviceName, sizeof identifier->deviceName, info.name);
    return kOk;
  }

  Result GetAdapterDisplayMode(std::uint32_t adapter, DisplayMode* mode) override {
    AdapterInfo info;
    if (!mode || !Find(adapter, &info)) return kInvalidCall;
    *mode = ModeOf(info);
    return kOk;
  }

  MonitorHandle GetAdapterMonitor(std::uint32_t adapter) override {
    AdapterInfo info;
    // An adapter number past the list answers monitor 0.
    return Find(adapter, &info) ? info.monitor : 0;
  }

  Result GetDeviceCaps(std::uint32_t adapter, DeviceType type, Caps* caps) override {
    AdapterInfo info;
    if (!caps || !Find(adapter, &info)) return kInvalidCall;
    // The adapter is checked first, so a bad number gives kInvalidCall even for a device type that
    // would be kNotAvailable.
    if (type != kDeviceHardware) return kNotAvailable;
    BackendLimits limits;
    if (!ProbeBackend(&limits)) return kNotAvailable;
    *caps = CapsOf(adapter, info, limits);
    return kOk;
  }

  Result CreateDevice(std::uint32_t adapter, DeviceType type, WindowHandle, std::uint32_t flags,
                      PresentParameters* params, Device** device) override {
    // *device is cleared right after the pointer check, so every later failure leaves the caller
    // holding null.
    if (!device || !params) return kInvalidCall;
    *device = nullptr;
    AdapterInfo info;
    if (!Find(adapter, &info)) return kInvalidCall;
    if (type != kDeviceHardware) return kNotAvailable;
    BackendLimits limits;
    if (!ProbeBackend(&limits)) return kNotAvailable;
    DeviceSetup setup;
    setup.adapter = adapter;
    setup.caps = CapsOf(adapter, info, limits);
    setup.displayMode = ModeOf(info);
    setup.monitor = info.monitor;
    setup.monitorRect = info.rect;
    // The hook is in place before the backend device exists, so no window destroyed after creation
    // goes unreported.
    WatchDestroyedWindows();
    return CreateBackendDevice(setup, flags, params, device);
  }

 private:
  // The destructor is private, so only the Release that takes the count to 0 can delete the
  // object.
  ~GraphicsImpl() = default;

  bool Find(std::uint32_t adapter, AdapterInfo* info) const {
    // Copies the entry. A number at or past the size returns false and leaves *info untouched.
    if (adapter >= adapters_.size()) return false;
    *info = adapters_[adapter];
    return true;
  }

  static DisplayMode ModeOf(const AdapterInfo& info) {
    DisplayMode mode;
    // The size comes from the monitor rectangle: left 1920 and right 3840 give width 1920. The
    // format is always X8R8G8B8.
    mode.width = static_cast<std::uint32_t>(info.rect.right - info.rect.left);
    mode.height = static_cast<std::uint32_t>(info.rect.bottom - info.rect.top);
    mode.refreshRate = info.refreshHz;
    mode.format = kFormatX8R8G8B8;
    return mode;
  }

  static Caps CapsOf(std::uint32_t adapter, const AdapterInfo& info, const BackendLimits& limits) {
    Caps caps;
    caps.deviceType = kDeviceHardware;
    caps.adapterOrdinal = adapter;
    // Vertices are transformed by shaders on the device: hardware transform, pure device.
    caps.devCaps = kDevCapsHwTransformAndLight | kDevCapsPureDevice;
    caps.maxTextureWidth = caps.maxTextureHeight = limits.maxTextureSize;
    caps.maxAnisotropy = limits.maxAnisotropy;
    caps.maxSimultaneousTextures = kMaxTextureStages;
    caps.maxStreams = 1;
    caps.pixelShaderVersion = 0xFFFF0300u;  // 3.0
    caps.masterAdapterOrdinal = info.masterOrdinal;
    caps.adapterOrdinalInGroup = info.head;
    // Only head 0 of a group reports the group's size. In a two-head group, head 0 gets 2 and head
    // 1 gets 0.
    caps.numberOfAdaptersInGroup = info.head == 0 ? info.headsInGroup : 0;
    return caps;
  }

  // Starts at 1 for the reference that CreateGraphics hands out.
  std::atomic<std::uint32_t> refs_{1};
  // Taken once, as Direct3D enumerates adapters when the object is made: after a monitor change
  // the engine makes a new object (its restart), and adapter numbers never shift under a device.
  const std::vector<AdapterInfo> adapters_ = ListAdapters();
};

}  // namespace

// *graphics is nulled before the version check, so a mismatched version returns kNotAvailable with
// a null object; on success the caller owns one reference.
Result CreateGraphics(std::uint32_t sdkVersion, Graphics** graphics) {
  if (!graphics) return kInvalidCall;
  *graphics = nullptr;
  if (sdkVersion != kSdkVersion) return kNotAvailable;
  *graphics = new GraphicsImpl;
  return kOk;
}

void ForgetWindow(WindowHandle window) { ForgetBackendWindow(window); }

bool HoldsWindowSurface(WindowHandle window) { return BackendHoldsWindow(window); }

Result NextMemoryPicture(SwapChain* chain, void** bits, std::int32_t* pitch) {
  if (!chain || !bits || !pitch) return kInvalidCall;
  return BackendNextMemoryPicture(chain, bits, pitch);
}

std::uint32_t LiveDeviceObjectCount(Device* device) {
  // A null device answers 0 without reaching the backend.
  return device ? BackendLiveObjectCount(device) : 0;
}

Result HoldDeviceThreadForTesting(Device* device, bool hold) {
  if (!device) return kInvalidCall;
  HoldBackendDeviceThread(device, hold);
  return kOk;
}

Result SetDeviceWaitLimitForTesting(Device* device, std::uint32_t milliseconds) {
  if (!device) return kInvalidCall;
  SetBackendDeviceWaitLimit(device, milliseconds);
  return kOk;
}

}  // namespace mv::gfx
