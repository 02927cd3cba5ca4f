/*
 * Resource objects that callers hold (surfaces, textures, vertex buffers, swap chains and pixel
 * shaders) keep their description and CPU-side memory here, and pass GL work to the device's GL
 * thread by posting closures that later run on the Renderer. A lock hands out CPU memory, and the
 * matching unlock posts an upload that holds that memory by shared_ptr or as a byte copy. Post
 * returns a queue number, with 0 meaning nothing was queued, and later locks and presents use that
 * number with WaitFor to learn when the GL side has used the memory. Texture levels and back
 * buffers are SurfaceImpls owned by their container, and their reference counts go to that
 * container. Presents are queued one at a time, and each one answers how the previous present into
 * the same window ended.
 */
#include "platform/gfx/gles/resources.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <utility>

#include "platform/gfx/gles/device.h"

namespace mv::gfx::gles {

namespace {

// Right and bottom are exclusive and the rect must not be empty: for a 4x4 area, {0,0,4,4} passes,
// while {0,0,5,1} and {2,0,2,4} fail. Since left >= 0 and left < right, right is positive before
// it is cast to unsigned.
bool RectInside(const Rect& rect, std::uint32_t width, std::uint32_t height) {
  return rect.left >= 0 && rect.top >= 0 && rect.left < rect.right && rect.top < rect.bottom &&
         static_cast<std::uint32_t>(rect.right) <= width &&
         static_cast<std::uint32_t>(rect.bottom) <= height;
}

// Locks `rect` (whole when null) of pixels; fills the record or answers kInvalidCall.
Result LockPixels(CpuPixels& pixels, LevelMemory& memory, const Rect* rect, std::uint32_t flags,
                  LockedRect* locked) {
  // A null rect means the whole area, so a 64x32 surface locks {0,0,64,32}.
  Rect area = rect ? *rect
                   : Rect{0, 0, static_cast<std::int32_t>(pixels.width),
                          static_cast<std::int32_t>(pixels.height)};
  // LockPixels does not check `memory.locked`, so each caller refuses a second lock before it gets
  // here.
  if (!RectInside(area, pixels.width, pixels.height)) return kInvalidCall;
  locked->pitch = static_cast<std::int32_t>(pixels.pitch());
  // `bits` points at the top-left pixel of the area, but `pitch` is the full row pitch of the
  // memory, so the caller steps to the next row of the whole picture.
  locked->bits = pixels.at(area.left, area.top);
  // UnlockRect later reads lockFlags and lockedRect to decide whether to upload, and which part.
  memory.locked = true;
  memory.lockFlags = flags;
  memory.lockedRect = area;
  return kOk;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Surfaces

SurfaceImpl::SurfaceImpl(DeviceImpl* device, const SurfaceDesc& desc, std::shared_ptr<GlSurface> gl,
                         std::shared_ptr<CpuPixels> cpu)
    : tie_(device), device_(device), desc_(desc), gl_(std::move(gl)) {
  // `cpu` may be null, for example on a surface with no system memory; LockRect then answers
  // kInvalidCall.
  memory_.pixels = std::move(cpu);
}

// A contained surface gets a null tie, so only its container counts as a live object on the
// device.
SurfaceImpl::SurfaceImpl(DeviceImpl* device, Object* container, TextureImpl* texture,
                         std::uint32_t level, const SurfaceDesc& desc,
                         std::shared_ptr<GlSurface> gl)
    : tie_(nullptr),
      device_(device),
      container_(container),
      texture_(texture),
      level_(level),
      desc_(desc),
      gl_(std::move(gl)) {}

SurfaceImpl::~SurfaceImpl() = default;

// A contained surface never uses its own refs_, because every count goes to the container.
std::uint32_t SurfaceImpl::AddRef() {
  if (container_) return container_->AddRef();
  return refs_.fetch_add(1) + 1;
}

std::uint32_t SurfaceImpl::Release() {
  if (container_) return container_->Release();
  std::uint32_t left = refs_.fetch_sub(1) - 1;
  // refs_ starts at 1, so the creator holds the first reference. Contained surfaces never get
  // here, because their container's destructor deletes them.
  if (left == 0) delete this;
  return left;
}

Result SurfaceImpl::GetDesc(SurfaceDesc* desc) {
  if (!desc) return kInvalidCall;
  *desc = desc_;
  return kOk;
}

// For a texture level, only system-memory textures report pixels. A GL-backed level's memory is
// lock staging, so it is hidden here.
CpuPixels* SurfaceImpl::cpu() const {
  if (texture_)
    return texture_->pool() == kPoolSystemMem ? texture_->memory(level_).pixels.get() : nullptr;
  return memory_.pixels.get();
}

// Depth buffers and system-memory surfaces never count as render targets, even if the usage flag
// is set.
bool SurfaceImpl::isRenderTarget() const {
  return (desc_.usage & kUsageRenderTarget) && gl_ && gl_->kind != GlSurface::Kind::kSystemMemory &&
         gl_->kind != GlSurface::Kind::kDepth;
}

Result SurfaceImpl::LockRect(LockedRect* locked, const Rect* rect, std::uint32_t flags) {
  if (!locked) return kInvalidCall;
  if (texture_) return texture_->LockRect(level_, locked, rect, flags);
  // A second lock before the unlock is refused.
  if (!memory_.pixels || memory_.locked) return kInvalidCall;
  return LockPixels(*memory_.pixels, memory_, rect, flags, locked);
}

Result SurfaceImpl::UnlockRect() {
  if (texture_) return texture_->UnlockRect(level_);
  if (!memory_.locked) return kInvalidCall;
  memory_.locked = false;
  return kOk;
}

Result SurfaceImpl::GetDevice(Device** device) {
  if (!device) return kInvalidCall;
  // The caller receives its own reference to the device.
  device_->AddRef();
  *device = device_;
  return kOk;
}

// ---------------------------------------------------------------------------------------------
// Textures

TextureImpl::TextureImpl(DeviceImpl* device, std::uint32_t width, std::uint32_t height,
                         std::uint32_t levels, std::uint32_t usage, Format format, Pool pool)
    : tie_(device),
      device_(device),
      usage_(usage),
      format_(format),
      pool_(pool),
      dirty_(width, height) {
  // The GL texture is allocated later on the GL thread. The closure holds a shared_ptr, so the
  // record lives until the allocation runs.
  if (pool_ != kPoolSystemMem) {
    gl_ = std::make_shared<GlTexture>(device_->garbage());
    gl_->width = width;
    gl_->height = height;
    gl_->levels = levels;
    gl_->format = format;
    device_->Post([gl = gl_](Renderer& renderer) { renderer.Allocate(*gl); });
  }
  levels_.resize(levels);
  for (std::uint32_t i = 0; i < levels; ++i) {
    SurfaceDesc desc;
    desc.format = format;
    desc.usage = usage;
    desc.pool = pool;
    // Each level halves the size, rounded down, with a minimum of 1: for 100x30, level 3 is 12x3
    // and level 5 is 3x1.
    desc.width = std::max(1u, width >> i);
    desc.height = std::max(1u, height >> i);
    auto gl = std::make_shared<GlSurface>(device_->garbage());
    gl->width = desc.width;
    gl->height = desc.height;
    gl->format = format;
    if (gl_) {
      gl->kind = GlSurface::Kind::kTextureLevel;
      gl->texture = gl_;
      gl->level = i;
    } else {
      gl->kind = GlSurface::Kind::kSystemMemory;
      // System-memory levels get their pixels now. GL-backed levels get them on the first lock.
      levels_[i].memory.pixels = MakePixels(desc.width, desc.height, format);
    }
    // The texture is passed as both container and texture, so the level's AddRef and Release go to
    // the texture.
    levels_[i].surface = new SurfaceImpl(device_, this, this, i, desc, std::move(gl));
  }
}

TextureImpl::~TextureImpl() {
  // The levels are deleted directly, not released, because their references never counted on
  // themselves.
  for (Level& level : levels_) delete level.surface;
  levels_.clear();
  gl_.reset();
}

Result TextureImpl::GetLevelDesc(std::uint32_t level, SurfaceDesc* desc) {
  if (level >= levels_.size() || !desc) return kInvalidCall;
  *desc = levels_[level].surface->desc();
  return kOk;
}

Result TextureImpl::GetSurfaceLevel(std::uint32_t level, Surface** surface) {
  if (level >= levels_.size() || !surface) return kInvalidCall;
  // The texture takes the reference, since that is where a level surface's count lives.
  AddRef();
  *surface = levels_[level].surface;
  return kOk;
}

Result TextureImpl::LockRect(std::uint32_t level, LockedRect* locked, const Rect* rect,
                             std::uint32_t flags) {
  if (level >= levels_.size() || !locked) return kInvalidCall;
  if (usage_ & kUsageRenderTarget) return kInvalidCall;  // render targets are read by copies
  // A system-memory texture's memory stays usable on a lost device, as Direct3D keeps it.
  if (gl_) {
    // Only GL-backed textures depend on the device's state.
    if (Result admitted = device_->Admit(); admitted != kOk) return admitted;
  }
  std::lock_guard lock(mutex_);
  LevelMemory& memory = levels_[level].memory;
  if (memory.locked) return kInvalidCall;
  const SurfaceDesc& desc = levels_[level].surface->desc();
  // New memory has none of the texture's content, so unless the lock discards, it must be read
  // back from the GL side first.
  bool fresh = false;
  if (!memory.pixels) {
    memory.pixels = MakePixels(desc.width, desc.height, format_);
    fresh = true;
  }
  bool discard = flags & kLockDiscard;
  // If Completed() is below the memory's upload number, that upload has not run yet, so the spare
  // buffer is used instead. For example, with pendingUpload 10 and Completed 8, the buffers swap,
  // and the wait below covers only the spare's older upload.
  if (discard && device_->Completed() < memory.pendingUpload) {
    // The last picture is still on its way: write the next one into the other buffer.
    if (!memory.spare) memory.spare = MakePixels(desc.width, desc.height, format_);
    std::swap(memory.pixels, memory.spare);
    std::swap(memory.pendingUpload, memory.spareUpload);
  }
  // The bytes may still be on their way to the GL texture: wait until they are there, so the
  // upload never sees half of the next picture.
  if (!device_->WaitFor(memory.pendingUpload) && gl_) return kDeviceLost;
  // System-memory textures never read back. A discarding lock skips the read because the caller
  // overwrites the contents.
  if (gl_ && !discard && (fresh || memory.gpuNewer)) {
    if (device_->ReadBack(levels_[level].surface->gl(), memory.pixels.get()) == kDeviceLost) {
      return kDeviceLost;
    }
  }
  // After the read-back, or after a discard, the memory is taken as the current picture.
  memory.gpuNewer = false;
  Result result = LockPixels(*memory.pixels, memory, rect, flags, locked);
  // Read-only and no-dirty-update locks leave out what UpdateTexture would copy.
  if (result == kOk && !(flags & (kLockReadOnly | kLockNoDirtyUpdate))) {
    dirty_.AddOnLevel(memory.lockedRect, level);
  }
  return result;
}

Result TextureImpl::UnlockRect(std::uint32_t level) {
  if (level >= levels_.size()) return kInvalidCall;
  std::lock_guard lock(mutex_);
  LevelMemory& memory = levels_[level].memory;
  if (!memory.locked) return kInvalidCall;
  memory.locked = false;
  // System-memory textures have no GL side, and read-only locks changed nothing, so neither queues
  // an upload.
  if (!gl_ || (memory.lockFlags & kLockReadOnly)) return kOk;
  Rect area = memory.lockedRect;
  // Only the locked rect is uploaded. The closure holds the pixels by shared_ptr, so they live
  // even if a later discarding lock swaps them into `spare`. A queue number of 0 means nothing was
  // posted.
  memory.pendingUpload =
      device_->Post([gl = gl_, pixels = memory.pixels, level, area](Renderer& renderer) {
        renderer.Upload(*gl, level, area, pixels->at(area.left, area.top), pixels->pitch());
      });
  return memory.pendingUpload == 0 ? kDeviceLost : kOk;
}

Result TextureImpl::GetDevice(Device** device) {
  if (!device) return kInvalidCall;
  device_->AddRef();
  *device = device_;
  return kOk;
}

Result TextureImpl::AddDirtyRect(const Rect* rect) {
  std::lock_guard lock(mutex_);
  // A null rect marks every level as wholly dirty.
  if (!rect) {
    dirty_.AddWhole();
    return kOk;
  }
  // The rect is checked against level 0, the size in which dirty rects are given.
  if (!RectInside(*rect, levels_[0].surface->desc().width, levels_[0].surface->desc().height)) {
    return kInvalidCall;
  }
  dirty_.Add(*rect);
  return kOk;
}

void TextureImpl::MarkGpuNewer(std::uint32_t level) {
  std::lock_guard lock(mutex_);
  // A level out of range is silently ignored.
  if (level < levels_.size()) levels_[level].memory.gpuNewer = true;
}

// ---------------------------------------------------------------------------------------------
// Vertex buffers

VertexBufferImpl::VertexBufferImpl(DeviceImpl* device, std::uint32_t length, std::uint32_t)
    : tie_(device), device_(device), length_(length), memory_(length) {
  // Vertex buffers always have a GL side. memory_ is the CPU copy of all `length` bytes.
  gl_ = std::make_shared<GlBuffer>(device_->garbage());
  gl_->length = length;
  device_->Post([gl = gl_](Renderer& renderer) { renderer.Allocate(*gl); });
}

VertexBufferImpl::~VertexBufferImpl() { gl_.reset(); }

Result VertexBufferImpl::Lock(std::uint32_t offsetToLock, std::uint32_t sizeToLock, void** data,
                              std::uint32_t) {
  if (Result admitted = device_->Admit(); admitted != kOk) return admitted;
  if (!data) return kInvalidCall;
  std::lock_guard lock(mutex_);
  // An offset equal to the length is allowed. With size 0, the computed size is 0 and Unlock
  // queues nothing.
  if (locked_ || offsetToLock > length_) return kInvalidCall;
  std::uint32_t size = sizeToLock == 0 ? length_ - offsetToLock : sizeToLock;
  // Comparing against the remaining length avoids the wrap of offset + size. For length 256 and
  // offset 200, any size above 56 is refused, even one close to the 32-bit maximum.
  if (size > length_ - offsetToLock) return kInvalidCall;
  // Writing here never disturbs queued draws: each unlock sends a copy of what was written, so
  // discard and no-overwrite need no waiting.
  locked_ = true;
  lockedOffset_ = offsetToLock;
  lockedSize_ = size;
  *data = memory_.data() + offsetToLock;
  return kOk;
}

Result VertexBufferImpl::Unlock() {
  std::lock_guard lock(mutex_);
  if (!locked_) return kInvalidCall;
  locked_ = false;
  if (lockedSize_ == 0) return kOk;
  auto begin = memory_.begin() + lockedOffset_;
  // The upload gets its own copy, so the next lock may overwrite memory_ while this upload is
  // still queued.
  std::vector<std::uint8_t> bytes(begin, begin + lockedSize_);
  bool queued = device_->Post(
      [gl = gl_, offset = lockedOffset_, bytes = std::move(bytes)](Renderer& renderer) {
        renderer.Upload(*gl, offset, bytes.data(), static_cast<std::uint32_t>(bytes.size()));
      });
  return queued ? kOk : kDeviceLost;
}

// ---------------------------------------------------------------------------------------------
// Swap chains

SwapChainImpl::SwapChainImpl(DeviceImpl* device, const PresentParameters& params)
    : tie_(device), device_(device), params_(params) {
  SurfaceDesc desc;
  desc.format = params.backBufferFormat;
  desc.usage = kUsageRenderTarget;
  desc.multiSampleType = params.multiSampleType;
  desc.width = params.backBufferWidth;
  desc.height = params.backBufferHeight;
  auto gl =
      MakeGlColorSurface(device_, desc.width, desc.height, desc.format, params.multiSampleType);
  // The back buffer belongs to the swap chain and has no texture, so its references count on the
  // swap chain.
  backBuffer_ = new SurfaceImpl(device_, this, nullptr, 0, desc, std::move(gl));
}

SwapChainImpl::~SwapChainImpl() { delete backBuffer_; }

Result SwapChainImpl::Present(const Rect* source, const Rect* dest, WindowHandle overrideWindow,
                              const void*, std::uint32_t) {
  if (Result admitted = device_->Admit(); admitted != kOk) return admitted;
  // The override window wins over the device window. If neither is set, the present is refused.
  WindowHandle window = overrideWindow ? overrideWindow : params_.deviceWindow;
  if (window == 0) return kInvalidCall;
  // Without an X display there is nowhere to show a picture; the back buffer still holds it.
  if (!EglPlatform::Get()->canPresent()) return kOk;
  // The rects are copied into optionals because the caller's pointers may be gone by the time the
  // GL thread runs the closure.
  std::optional<Rect> from, to;
  if (source) from = *source;
  if (dest) to = *dest;
  std::lock_guard lock(mutex_);
  return QueuePresent(window, [gl = backBuffer_->gl(), from, to, window](Renderer& renderer) {
    return renderer.Present(*gl, from ? &*from : nullptr, to ? &*to : nullptr, window);
  });
}

Result SwapChainImpl::NextMemoryPicture(void** bits, std::int32_t* pitch) {
  if (Result admitted = device_->Admit(); admitted != kOk) return admitted;
  // The same back buffers that PresentFromMemory refuses are refused here.
  if (backBuffer_->gl()->kind != GlSurface::Kind::kTextureLevel) return kInvalidCall;
  std::lock_guard lock(mutex_);
  // nextMemoryFrame_ advances only in PresentFromMemory, so this is the frame that the next memory
  // present fills.
  MemoryFrame& frame = memoryFrames_[nextMemoryFrame_];
  if (!WaitForMemoryFrame(frame)) return kDeviceLost;
  const SurfaceDesc& desc = backBuffer_->desc();
  // The picture is created lazily, at the back buffer's size.
  if (!frame.picture) frame.picture = MemoryPicture::Make(desc.width, desc.height);
  *bits = frame.picture->bytes();
  *pitch = static_cast<std::int32_t>(frame.picture->pitch());
  return kOk;
}

Result SwapChainImpl::PresentFromMemory(const void* bits, std::int32_t pitch,
                                        WindowHandle overrideWindow) {
  if (Result admitted = device_->Admit(); admitted != kOk) return admitted;
  WindowHandle window = overrideWindow ? overrideWindow : params_.deviceWindow;
  const SurfaceDesc& desc = backBuffer_->desc();
  // The picture uses 4 bytes per pixel, so a width of 640 needs a pitch of at least 2560. A pitch
  // of 2048, or any negative pitch, is refused.
  std::size_t rowBytes = std::size_t{desc.width} * 4;
  if (!bits || window == 0 || pitch < 0 || static_cast<std::size_t>(pitch) < rowBytes) {
    return kInvalidCall;
  }
  // Content that needs no drawing has no use for multisampling, and a multisampled buffer
  // cannot take a picture from memory.
  if (backBuffer_->gl()->kind != GlSurface::Kind::kTextureLevel) return kInvalidCall;
  std::lock_guard lock(mutex_);
  MemoryFrame& frame = memoryFrames_[nextMemoryFrame_];
  if (!WaitForMemoryFrame(frame)) return kDeviceLost;
  if (!frame.picture) frame.picture = MemoryPicture::Make(desc.width, desc.height);
  const auto* from = static_cast<const std::uint8_t*>(bits);
  // Pixels drawn straight into this picture (NextMemoryPicture) are in place already.
  for (std::uint32_t y = 0; from != frame.picture->bytes() && y < desc.height; ++y) {
    std::memcpy(frame.picture->bytes() + std::size_t{y} * frame.picture->pitch(),
                from + std::size_t{y} * static_cast<std::size_t>(pitch), rowBytes);
  }
  // If nothing can be shown, window 0 is passed, and the picture still becomes the back buffer's
  // content.
  bool show = EglPlatform::Get()->canPresent();
  // Only kFormatX8R8G8B8 is presented as opaque.
  bool opaque = desc.format == kFormatX8R8G8B8;
  Result previous = QueuePresent(window, [gl = backBuffer_->gl(), picture = frame.picture, window,
                                          show, opaque](Renderer& renderer) {
    return renderer.PresentPicture(*gl, picture, show ? window : 0, opaque);
  });
  // If the present was queued, lastPresent_ is now its queue number. Otherwise lastPresent_ keeps
  // the earlier value.
  frame.lastUse = lastPresent_;
  // The two frames alternate: 0, 1, 0, and so on.
  nextMemoryFrame_ = (nextMemoryFrame_ + 1) % memoryFrames_.size();
  return previous;
}

// The frame handed out next is not the one presented last, but it was the back buffer's content
// (read from memory on demand) until that present ran: wait for it, not only for the frame's own.
bool SwapChainImpl::WaitForMemoryFrame(const MemoryFrame& frame) {
  // For example, with lastUse 5 and lastPresent_ 9, this waits for 9.
  return device_->WaitFor(std::max(frame.lastUse, lastPresent_));
}

Result SwapChainImpl::QueuePresent(WindowHandle window, std::function<Result(Renderer&)> present) {
  // One frame in flight at most: a caller that presents faster than the GL thread draws waits
  // here instead of queueing frames without bound. It also means every present recorded below
  // has run, so its result may be read.
  if (!device_->WaitFor(lastPresent_)) return kDeviceLost;
  // Windows that went long ago would pile up; those whose last present went well can go.
  constexpr std::size_t kWindowsKept = 16;
  // Pruning is safe because the WaitFor above means every recorded present has run. Entries whose
  // last present succeeded are dropped first. If more than 64 failed entries remain, all are
  // dropped.
  if (results_.size() > kWindowsKept) {
    std::erase_if(results_, [](const auto& entry) { return *entry.second == kOk; });
    if (results_.size() > 4 * kWindowsKept) results_.clear();  // failures nobody asks about
  }
  // operator[] adds a null entry for a new window, so the first present into a window answers kOk.
  std::shared_ptr<Result>& kept = results_[window];
  Result previous = kept ? *kept : kOk;
  // The GL thread writes the real result into this shared value. The next present into this window
  // reads it only after the WaitFor at the top of this method.
  auto result = std::make_shared<Result>(kOk);
  kept = result;
  std::uint64_t sequence = device_->Post(
      [present = std::move(present), result](Renderer& renderer) { *result = present(renderer); });
  // If nothing was posted, the new entry stays kOk and lastPresent_ is unchanged.
  if (sequence == 0) return kDeviceLost;
  lastPresent_ = sequence;
  // The call answers for the previous present into this window, not for the present it just
  // queued.
  return previous;
}

Result SwapChainImpl::GetBackBuffer(std::uint32_t index, BackBufferType, Surface** surface) {
  // There is only one back buffer, at index 0.
  if (index != 0 || !surface) return kInvalidCall;
  // The reference goes to the swap chain, where the back buffer's count lives.
  AddRef();
  *surface = backBuffer_;
  return kOk;
}

Result SwapChainImpl::GetPresentParameters(PresentParameters* params) {
  if (!params) return kInvalidCall;
  *params = params_;
  return kOk;
}

Result SwapChainImpl::GetDevice(Device** device) {
  if (!device) return kInvalidCall;
  device_->AddRef();
  *device = device_;
  return kOk;
}

// ---------------------------------------------------------------------------------------------
// Pixel shaders

PixelShaderImpl::PixelShaderImpl(DeviceImpl* device, std::shared_ptr<GlPixelShader> gl)
    : tie_(device), device_(device), gl_(std::move(gl)) {}

PixelShaderImpl::~PixelShaderImpl() { gl_.reset(); }

}  // namespace mv::gfx::gles
