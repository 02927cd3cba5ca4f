#pragma once

// The device's resource objects: what callers hold. Each keeps its description and CPU-side
// memory here and its GL side in a shared Gl... record (gl_objects.h), and knows its device
// (owner()), which takes only its own objects.

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/gfx/gles/dirty_region.h"
#include "platform/gfx/gles/gl_objects.h"
#include "platform/gfx/gles/memory_picture.h"
#include "platform/gfx/gles/ref.h"
#include "plugin-api/device.h"

namespace mv::gfx::gles {

class DeviceImpl;
class Renderer;
class TextureImpl;
class SwapChainImpl;

// What a resource object holds on its device while it lives: a reference that keeps the device
// (and its GL thread) until the object is gone, and a place in the device's count of live objects.
// Each resource class declares it first, so it goes last, after everything that still uses the
// device. Null for objects that live inside another (texture levels, back buffers): their
// container is the one counted.
class DeviceTie {
 public:
  explicit DeviceTie(DeviceImpl* device);
  ~DeviceTie();
  DeviceTie(const DeviceTie&) = delete;
  DeviceTie& operator=(const DeviceTie&) = delete;

 private:
  DeviceImpl* device_;
};

// Memory a lock hands out, shared with the uploads queued from it.
struct LevelMemory {
  std::shared_ptr<CpuPixels> pixels;
  std::uint64_t pendingUpload = 0;  // queue number of the last upload reading `pixels`
  // A second buffer for discarding locks: while `pixels` is still on its way to the GL side, the
  // next picture is written here instead of waiting (the two swap places).
  std::shared_ptr<CpuPixels> spare;
  std::uint64_t spareUpload = 0;  // queue number of the last upload reading `spare`
  bool gpuNewer = false;          // the GL texture changed since `pixels` was last filled
  bool locked = false;
  std::uint32_t lockFlags = 0;
  Rect lockedRect;
};

class SurfaceImpl final : public Surface {
 public:
  // A surface of its own (render target, depth buffer, offscreen surface): its own count.
  SurfaceImpl(DeviceImpl* device, const SurfaceDesc& desc, std::shared_ptr<GlSurface> gl,
              std::shared_ptr<CpuPixels> cpu);
  // A level of a texture or a swap chain's back buffer: references go to the container.
  SurfaceImpl(DeviceImpl* device, Object* container, TextureImpl* texture, std::uint32_t level,
              const SurfaceDesc& desc, std::shared_ptr<GlSurface> gl);

  std::uint32_t AddRef() override;
  std::uint32_t Release() override;
  Result GetDesc(SurfaceDesc* desc) override;
  Result LockRect(LockedRect* locked, const Rect* rect, std::uint32_t flags) override;
  Result UnlockRect() override;
  Result GetDevice(Device** device) override;

  DeviceImpl* owner() const { return device_; }
  const SurfaceDesc& desc() const { return desc_; }
  const std::shared_ptr<GlSurface>& gl() const { return gl_; }
  // System-memory pixels (system-memory textures and offscreen surfaces), else null.
  CpuPixels* cpu() const;
  TextureImpl* texture() const { return texture_; }
  std::uint32_t level() const { return level_; }
  bool isRenderTarget() const;

 private:
  ~SurfaceImpl() override;
  friend class TextureImpl;
  friend class SwapChainImpl;

  DeviceTie tie_;
  DeviceImpl* device_;
  Object* container_ = nullptr;
  TextureImpl* texture_ = nullptr;
  std::uint32_t level_ = 0;
  SurfaceDesc desc_;
  std::shared_ptr<GlSurface> gl_;
  LevelMemory memory_;  // standalone system-memory surfaces
  std::atomic<std::uint32_t> refs_{1};
};

class TextureImpl final : public Counted<Texture> {
 public:
  TextureImpl(DeviceImpl* device, std::uint32_t width, std::uint32_t height, std::uint32_t levels,
              std::uint32_t usage, Format format, Pool pool);

  std::uint32_t GetLevelCount() override { return static_cast<std::uint32_t>(levels_.size()); }
  Result GetLevelDesc(std::uint32_t level, SurfaceDesc* desc) override;
  Result GetSurfaceLevel(std::uint32_t level, Surface** surface) override;
  Result LockRect(std::uint32_t level, LockedRect* locked, const Rect* rect,
                  std::uint32_t flags) override;
  Result UnlockRect(std::uint32_t level) override;
  Result GetDevice(Device** device) override;
  Result AddDirtyRect(const Rect* rect) override;

  DeviceImpl* owner() const { return device_; }
  Pool pool() const { return pool_; }
  std::uint32_t usage() const { return usage_; }
  const std::shared_ptr<GlTexture>& gl() const { return gl_; }
  SurfaceImpl* level(std::uint32_t index) const { return levels_[index].surface; }
  LevelMemory& memory(std::uint32_t index) { return levels_[index].memory; }
  // With lockMutex() held: what UpdateTexture still has to copy from this texture.
  DirtyRegion& dirty() { return dirty_; }
  // Marks a level as changed on the GL side (drawn into, copied into).
  void MarkGpuNewer(std::uint32_t level);
  std::mutex& lockMutex() { return mutex_; }

 private:
  ~TextureImpl() override;
  struct Level {
    SurfaceImpl* surface = nullptr;  // owned; its references count on this texture
    LevelMemory memory;
  };

  DeviceTie tie_;
  DeviceImpl* device_;
  std::uint32_t usage_;
  Format format_;
  Pool pool_;
  std::shared_ptr<GlTexture> gl_;  // null in system memory
  std::mutex mutex_;               // guards the levels' memory records and dirty_
  std::vector<Level> levels_;
  DirtyRegion dirty_;
};

class VertexBufferImpl final : public Counted<VertexBuffer> {
 public:
  VertexBufferImpl(DeviceImpl* device, std::uint32_t length, std::uint32_t fvf);

  Result Lock(std::uint32_t offsetToLock, std::uint32_t sizeToLock, void** data,
              std::uint32_t flags) override;
  Result Unlock() override;
  std::uint32_t GetLength() override { return length_; }

  DeviceImpl* owner() const { return device_; }
  const std::shared_ptr<GlBuffer>& gl() const { return gl_; }

 private:
  ~VertexBufferImpl() override;

  DeviceTie tie_;
  DeviceImpl* device_;
  std::uint32_t length_;
  std::shared_ptr<GlBuffer> gl_;
  std::mutex mutex_;
  std::vector<std::uint8_t> memory_;  // guarded by mutex_; what locks write into
  bool locked_ = false;               // guarded by mutex_
  std::uint32_t lockedOffset_ = 0;    // guarded by mutex_
  std::uint32_t lockedSize_ = 0;      // guarded by mutex_
};

// Presents are queued: each one answers how the previous present into the same window ended,
// kept per window, so presents into other windows in between (one swap chain serving several
// monitors' windows) do not hide a failure.
class SwapChainImpl final : public Counted<SwapChain> {
 public:
  SwapChainImpl(DeviceImpl* device, const PresentParameters& params);

  Result Present(const Rect* source, const Rect* dest, WindowHandle overrideWindow,
                 const void* dirtyRegion, std::uint32_t flags) override;
  Result GetBackBuffer(std::uint32_t index, BackBufferType type, Surface** surface) override;
  Result GetPresentParameters(PresentParameters* params) override;
  Result GetDevice(Device** device) override;
  // The picture the next PresentFromMemory shows (see NextMemoryPicture in graphics.h).
  Result NextMemoryPicture(void** bits, std::int32_t* pitch);
  Result PresentFromMemory(const void* bits, std::int32_t pitch,
                           WindowHandle overrideWindow) override;

  DeviceImpl* owner() const { return device_; }
  SurfaceImpl* backBuffer() const { return backBuffer_; }

 private:
  ~SwapChainImpl() override;
  // Queues a present into the window (one frame in flight at most) with mutex_ held; answers
  // how the previous present into that window ended, or kDeviceLost.
  Result QueuePresent(WindowHandle window, std::function<Result(Renderer&)> present);

  // Memory presents copy the caller's picture into one of two buffers, so the next picture can
  // be copied in while the last one is still on its way.
  struct MemoryFrame {
    std::shared_ptr<MemoryPicture> picture;
    std::uint64_t lastUse = 0;  // queue number of the last present that reads it
  };

  // With mutex_ held: until the frame's memory may be written.
  bool WaitForMemoryFrame(const MemoryFrame& frame);

  DeviceTie tie_;
  DeviceImpl* device_;
  PresentParameters params_;
  SurfaceImpl* backBuffer_ = nullptr;  // owned; its references count on this swap chain
  std::mutex mutex_;
  std::uint64_t lastPresent_ = 0;  // guarded by mutex_: queue number of the last present
  // guarded by mutex_: what the last present into each window came to
  std::map<WindowHandle, std::shared_ptr<Result>> results_;
  std::array<MemoryFrame, 2> memoryFrames_;  // guarded by mutex_
  std::size_t nextMemoryFrame_ = 0;          // guarded by mutex_
};

class PixelShaderImpl final : public Counted<PixelShader> {
 public:
  PixelShaderImpl(DeviceImpl* device, std::shared_ptr<GlPixelShader> gl);
  DeviceImpl* owner() const { return device_; }
  const std::shared_ptr<GlPixelShader>& gl() const { return gl_; }

 private:
  ~PixelShaderImpl() override;
  DeviceTie tie_;
  DeviceImpl* device_;
  std::shared_ptr<GlPixelShader> gl_;
};

}  // namespace mv::gfx::gles
