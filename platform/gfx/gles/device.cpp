#include "platform/gfx/gles/device.h"

#include <algorithm>
#include <cstring>

#include "platform/gfx/gles/shader_translator.h"
#include "platform/gfx/shader/program.h"
#include "platform/windowing/windowing.h"

namespace mv::gfx::gles {

namespace {

std::uint32_t FullMipCount(std::uint32_t width, std::uint32_t height) {
  std::uint32_t levels = 1;
  for (std::uint32_t size = std::max(width, height); size > 1; size >>= 1) ++levels;
  return levels;
}

bool IsDepthFormat(Format format) {
  // D16 and the 24-bit depth formats (stored with 16 bits: the scenes drawn here need no more).
  return format == kFormatD16 || format == 75 /* D24S8 */ || format == 77 /* D24X8 */;
}

Rect WholeRect(const SurfaceDesc& desc) {
  return Rect{0, 0, static_cast<std::int32_t>(desc.width), static_cast<std::int32_t>(desc.height)};
}

bool ValidRect(const Rect& rect, const SurfaceDesc& desc) {
  return rect.left >= 0 && rect.top >= 0 && rect.left < rect.right && rect.top < rect.bottom &&
         static_cast<std::uint32_t>(rect.right) <= desc.width &&
         static_cast<std::uint32_t>(rect.bottom) <= desc.height;
}

SurfaceImpl* AsSurface(Surface* surface) { return static_cast<SurfaceImpl*>(surface); }

bool IsColorGl(const SurfaceImpl* surface) {
  return surface && surface->gl() &&
         (surface->gl()->kind == GlSurface::Kind::kTextureLevel ||
          surface->gl()->kind == GlSurface::Kind::kMultisampleColor);
}

// A colour surface that copies and fills may write: L8 is read only (sampled as luminance).
bool IsColorTarget(const SurfaceImpl* surface) {
  return IsColorGl(surface) && surface->desc().format != kFormatL8;
}

}  // namespace

Format StoredFormat(Format asked) {
  switch (asked) {
    case kFormatL8:
      return kFormatL8;
    case kFormatA8R8G8B8:
      return kFormatA8R8G8B8;
    case kFormatX8R8G8B8:
    case kFormatR8G8B8:
    case kFormatYuy2:
      return kFormatX8R8G8B8;
    default:
      return kFormatUnknown;
  }
}

Format StoredTargetFormat(Format asked) {
  Format stored = StoredFormat(asked);
  return stored == kFormatL8 ? kFormatUnknown : stored;
}

std::shared_ptr<GlSurface> MakeGlColorSurface(DeviceImpl* device, std::uint32_t width,
                                              std::uint32_t height, Format format,
                                              MultisampleType multisample) {
  auto surface = std::make_shared<GlSurface>(device->garbage());
  surface->width = width;
  surface->height = height;
  surface->format = format;
  if (multisample >= 2) {
    surface->kind = GlSurface::Kind::kMultisampleColor;
    surface->samples = std::min<std::uint32_t>(multisample, device->limits().maxSamples);
    device->Post([surface](Renderer& renderer) { renderer.Allocate(*surface); });
    return surface;
  }
  auto texture = std::make_shared<GlTexture>(device->garbage());
  texture->width = width;
  texture->height = height;
  texture->format = format;
  device->Post([texture](Renderer& renderer) { renderer.Allocate(*texture); });
  surface->kind = GlSurface::Kind::kTextureLevel;
  surface->texture = std::move(texture);
  return surface;
}

std::shared_ptr<GlSurface> MakeGlDepthSurface(DeviceImpl* device, std::uint32_t width,
                                              std::uint32_t height, MultisampleType multisample) {
  auto surface = std::make_shared<GlSurface>(device->garbage());
  surface->kind = GlSurface::Kind::kDepth;
  surface->width = width;
  surface->height = height;
  surface->format = kFormatD16;
  surface->samples =
      multisample >= 2 ? std::min<std::uint32_t>(multisample, device->limits().maxSamples) : 0;
  device->Post([surface](Renderer& renderer) { renderer.Allocate(*surface); });
  return surface;
}

// ---------------------------------------------------------------------------------------------
// State blocks

StateBlockImpl::StateBlockImpl(DeviceImpl* device) : tie_(device), device_(device) {}

// The captured objects go before the tie lets the device go.
StateBlockImpl::~StateBlockImpl() { state_ = BoundState{}; }

Result StateBlockImpl::Capture() {
  if (Result admitted = device_->Admit(); admitted != kOk) return admitted;
  device_->CopyStateTo(&state_);
  return kOk;
}

Result StateBlockImpl::Apply() {
  if (Result admitted = device_->Admit(); admitted != kOk) return admitted;
  device_->CopyStateFrom(state_);
  return kOk;
}

// ---------------------------------------------------------------------------------------------
// Life

DeviceImpl::DeviceImpl(const DeviceSetup& setup) : setup_(setup) {}

// What is still queued runs first; a hung thread is left behind with what it holds.
DeviceImpl::~DeviceImpl() { thread_.Stop(); }

DeviceImpl* DeviceImpl::Create(const DeviceSetup& setup, std::uint32_t, PresentParameters* params,
                               Result* result) {
  EglPlatform* platform = EglPlatform::Get();
  if (!platform) {
    *result = kNotAvailable;
    return nullptr;
  }
  auto* device = new DeviceImpl(setup);
  if (!device->Start()) {
    delete device;  // the thread ended, or hangs on with what it owns
    *result = kNotAvailable;
    return nullptr;
  }
  *result = device->MakeImplicitSwapChain(params);
  if (Failed(*result)) {
    device->Release();
    return nullptr;
  }
  return device;
}

bool DeviceImpl::Start() {
  renderer_ = std::make_shared<Renderer>(EglPlatform::Get(), garbage_);
  if (!thread_.Start([renderer = renderer_] { return renderer->Start(); },
                     [renderer = renderer_] { renderer->Stop(); })) {
    return false;
  }
  limits_ = renderer_->limits();
  setup_.caps.maxTextureWidth = setup_.caps.maxTextureHeight = limits_.maxTextureSize;
  setup_.caps.maxAnisotropy = limits_.maxAnisotropy;
  return true;
}

Result DeviceImpl::FitSwapChainParameters(PresentParameters* params) const {
  if (params->backBufferWidth == 0 || params->backBufferHeight == 0) {
    std::uint32_t width = setup_.displayMode.width, height = setup_.displayMode.height;
    EglPlatform::Get()->WindowSize(params->deviceWindow, &width, &height);
    if (params->backBufferWidth == 0) params->backBufferWidth = width;
    if (params->backBufferHeight == 0) params->backBufferHeight = height;
  }
  if (params->backBufferFormat == kFormatUnknown) params->backBufferFormat = kFormatX8R8G8B8;
  params->backBufferFormat = StoredTargetFormat(params->backBufferFormat);
  params->backBufferCount = 1;
  if (params->backBufferFormat == kFormatUnknown ||
      params->backBufferWidth > limits_.maxTextureSize ||
      params->backBufferHeight > limits_.maxTextureSize || params->multiSampleType == 1 ||
      params->multiSampleType > limits_.maxSamples) {
    return kNotAvailable;
  }
  return kOk;
}

Result DeviceImpl::MakeImplicitSwapChain(PresentParameters* params) {
  if (!params || params->backBufferCount > 1) return kInvalidCall;
  if (Result fitted = FitSwapChainParameters(params); fitted != kOk) return fitted;
  if (params->enableAutoDepthStencil && !IsDepthFormat(params->autoDepthStencilFormat)) {
    return kNotAvailable;
  }
  std::lock_guard lock(mutex_);
  implicitSwapChain_ = Ref<SwapChainImpl>::Adopt(new SwapChainImpl(this, *params));
  SurfaceImpl* backBuffer = implicitSwapChain_->backBuffer();
  renderTarget_ = Ref<SurfaceImpl>(backBuffer);
  ResetViewportTo(backBuffer->desc());
  if (params->enableAutoDepthStencil) {
    SurfaceDesc desc;
    desc.format = kFormatD16;
    desc.usage = kUsageDepthStencil;
    desc.multiSampleType = params->multiSampleType;
    desc.width = params->backBufferWidth;
    desc.height = params->backBufferHeight;
    autoDepthStencil_ = Ref<SurfaceImpl>::Adopt(new SurfaceImpl(
        this, desc, MakeGlDepthSurface(this, desc.width, desc.height, desc.multiSampleType),
        nullptr));
    depthStencil_ = autoDepthStencil_;
    state_.numbers.renderStates[kRsZEnable] = kZBufferTrue;
  }
  return kOk;
}

std::uint32_t DeviceImpl::AddRef() { return refs_.fetch_add(1) + 1; }

std::uint32_t DeviceImpl::Release() {
  std::uint32_t left = refs_.fetch_sub(1) - 1;
  if (left == 0) {
    // What the device itself holds (bound objects, the implicit swap chain) counts on the
    // device in turn; let go of it so the device can go once callers' objects are gone too.
    AddInternalRef();
    ReleaseBindings();
    ReleaseInternalRef();
  }
  return left;
}

DeviceTie::DeviceTie(DeviceImpl* device) : device_(device) {
  if (device_) device_->ObjectMade();
}

DeviceTie::~DeviceTie() {
  if (device_) device_->ObjectGone();
}

void DeviceImpl::ObjectMade() {
  liveObjects_.fetch_add(1);
  AddInternalRef();
}

// The count drops first: the last reference may take the device with it.
void DeviceImpl::ObjectGone() {
  liveObjects_.fetch_sub(1);
  ReleaseInternalRef();
}

void DeviceImpl::ReleaseInternalRef() {
  if (internalRefs_.fetch_sub(1) == 1) MaybeDelete();
}

void DeviceImpl::MaybeDelete() {
  if (refs_.load() == 0 && internalRefs_.load() == 0 && !deleting_.exchange(true)) delete this;
}

void DeviceImpl::ReleaseBindings() {
  BoundState empty;
  Ref<SurfaceImpl> target, depth, autoDepth;
  Ref<SwapChainImpl> swapChain;
  {
    std::lock_guard lock(mutex_);
    std::swap(state_, empty);
    std::swap(renderTarget_, target);
    std::swap(depthStencil_, depth);
    std::swap(autoDepthStencil_, autoDepth);
    std::swap(implicitSwapChain_, swapChain);
  }
  // The references drop here, outside the lock.
}

std::uint64_t DeviceImpl::Post(std::function<void(Renderer&)> work) {
  return thread_.Post([renderer = renderer_.get(), work = std::move(work)] {
    renderer->EmptyGarbage();
    work(*renderer);
  });
}

Result DeviceImpl::ReadBack(const std::shared_ptr<GlSurface>& surface, CpuPixels* into) {
  if (!surface || into->width != surface->width || into->height != surface->height ||
      into->bytesPerPixel != BytesPerPixel(surface->format)) {
    return kInvalidCall;
  }
  // The GL thread reads into memory of the work's own, handed over only when the answer comes in
  // time: a read that comes back after the device was given up writes nowhere a caller looks.
  std::size_t size = into->bytes.size();
  std::uint32_t pitch = into->pitch();
  auto read = Call([surface, size, pitch](Renderer& renderer) {
    std::vector<std::uint8_t> bytes(size);
    if (!renderer.Read(*surface, bytes.data(), pitch)) bytes.clear();
    return bytes;
  });
  if (!read) return kDeviceLost;
  if (read->empty()) return kFail;
  // Copied, not swapped in: a queued upload may still read the bytes the caller's memory holds.
  std::memcpy(into->bytes.data(), read->data(), size);
  return kOk;
}

void DeviceImpl::CopyStateTo(BoundState* state) {
  std::lock_guard lock(mutex_);
  *state = state_;
}

void DeviceImpl::CopyStateFrom(const BoundState& state) {
  BoundState old;
  {
    std::lock_guard lock(mutex_);
    old = state_;
    state_ = state;
  }
}

// ---------------------------------------------------------------------------------------------
// Device facts

Result DeviceImpl::GetDeviceCaps(Caps* caps) {
  if (Result admitted = Admit(); admitted != kOk) return admitted;
  if (!caps) return kInvalidCall;
  *caps = setup_.caps;
  return kOk;
}

Result DeviceImpl::GetDisplayMode(std::uint32_t swapChain, DisplayMode* mode) {
  if (Result admitted = Admit(); admitted != kOk) return admitted;
  if (swapChain != 0 || !mode) return kInvalidCall;
  *mode = setup_.displayMode;
  return kOk;
}

Result DeviceImpl::SetGPUThreadPriority(std::int32_t priority) {
  if (Result admitted = Admit(); admitted != kOk) return admitted;
  if (priority < -7 || priority > 7) return kInvalidCall;
  return kOk;  // the GL thread keeps the scheduler's priority; nothing to gain on a shared CPU
}

// ---------------------------------------------------------------------------------------------
// Swap chains

Result DeviceImpl::CreateAdditionalSwapChain(PresentParameters* params, SwapChain** swapChain) {
  if (Result admitted = Admit(); admitted != kOk) return admitted;
  if (!params || !swapChain) return kInvalidCall;
  if (FitSwapChainParameters(params) != kOk) return kInvalidCall;
  *swapChain = new SwapChainImpl(this, *params);
  return kOk;
}

Result DeviceImpl::GetSwapChain(std::uint32_t index, SwapChain** swapChain) {
  if (Result admitted = Admit(); admitted != kOk) return admitted;
  if (index != 0 || !swapChain) return kInvalidCall;
  std::lock_guard lock(mutex_);
  if (!implicitSwapChain_) return kInvalidCall;
  implicitSwapChain_.CopyTo(swapChain);
  return kOk;
}

Result DeviceImpl::GetBackBuffer(std::uint32_t swapChain, std::uint32_t index, BackBufferType type,
                                 Surface** surface) {
  if (Result admitted = Admit(); admitted != kOk) return admitted;
  if (swapChain != 0) return kInvalidCall;
  std::lock_guard lock(mutex_);
  if (!implicitSwapChain_) return kInvalidCall;
  return implicitSwapChain_->GetBackBuffer(index, type, surface);
}

Result DeviceImpl::Present(const Rect* source, const Rect* dest, WindowHandle overrideWindow,
                           const void* dirtyRegion) {
  if (Result admitted = Admit(); admitted != kOk) return admitted;
  Ref<SwapChainImpl> swapChain;
  {
    std::lock_guard lock(mutex_);
    swapChain = implicitSwapChain_;
  }
  if (!swapChain) return kInvalidCall;
  return swapChain->Present(source, dest, overrideWindow, dirtyRegion, 0);
}

// ---------------------------------------------------------------------------------------------
// Resources

Result DeviceImpl::CreateTexture(std::uint32_t width, std::uint32_t height, std::uint32_t levels,
                                 std::uint32_t usage, Format format, Pool pool, Texture** texture,
                                 void* sharedHandle) {
  if (Result admitted = Admit(); admitted != kOk) return admitted;
  if (!texture || sharedHandle) return kInvalidCall;
  *texture = nullptr;
  if (width == 0 || height == 0) return kInvalidCall;
  if (width > limits_.maxTextureSize || height > limits_.maxTextureSize) return kInvalidCall;
  Format stored = StoredFormat(format);
  if (stored == kFormatUnknown) return kInvalidCall;
  if (pool == kPoolScratch) pool = kPoolSystemMem;
  if (pool == kPoolManaged) pool = kPoolDefault;
  if (pool != kPoolDefault && pool != kPoolSystemMem) return kInvalidCall;
  if ((usage & kUsageRenderTarget) && (pool == kPoolSystemMem || stored == kFormatL8)) {
    return kInvalidCall;
  }
  if (usage & kUsageDepthStencil) return kInvalidCall;
  std::uint32_t full = FullMipCount(width, height);
  if (levels == 0 || levels > full) levels = full;
  *texture = new TextureImpl(this, width, height, levels, usage, stored, pool);
  return kOk;
}

Result DeviceImpl::CreateVertexBuffer(std::uint32_t length, std::uint32_t, std::uint32_t fvf, Pool,
                                      VertexBuffer** buffer, void* sharedHandle) {
  if (Result admitted = Admit(); admitted != kOk) return admitted;
  if (!buffer || sharedHandle || length == 0) return kInvalidCall;
  *buffer = new VertexBufferImpl(this, length, fvf);
  return kOk;
}

Result DeviceImpl::CheckSurfaceRequest(std::uint32_t width, std::uint32_t height,
                                       MultisampleType multisample) const {
  if (width == 0 || height == 0 || width > limits_.maxTextureSize ||
      height > limits_.maxTextureSize) {
    return kInvalidCall;
  }
  if (multisample == 1 || multisample > limits_.maxSamples) return kNotAvailable;
  return kOk;
}

Result DeviceImpl::CreateRenderTarget(std::uint32_t width, std::uint32_t height, Format format,
                                      MultisampleType multisample, std::uint32_t, std::int32_t,
                                      Surface** surface, void* sharedHandle) {
  if (Result admitted = Admit(); admitted != kOk) return admitted;
  if (!surface || sharedHandle) return kInvalidCall;
  *surface = nullptr;
  Format stored = StoredTargetFormat(format);
  if (stored == kFormatUnknown) return kInvalidCall;
  if (Result checked = CheckSurfaceRequest(width, height, multisample); checked != kOk) {
    return checked;
  }
  SurfaceDesc desc{.format = stored,
                   .usage = kUsageRenderTarget,
                   .multiSampleType = multisample,
                   .width = width,
                   .height = height};
  *surface = new SurfaceImpl(this, desc,
                             MakeGlColorSurface(this, width, height, stored, multisample), nullptr);
  return kOk;
}

Result DeviceImpl::CreateDepthStencilSurface(std::uint32_t width, std::uint32_t height,
                                             Format format, MultisampleType multisample,
                                             std::uint32_t, std::int32_t, Surface** surface,
                                             void* sharedHandle) {
  if (Result admitted = Admit(); admitted != kOk) return admitted;
  if (!surface || sharedHandle) return kInvalidCall;
  *surface = nullptr;
  if (!IsDepthFormat(format)) return kInvalidCall;
  if (Result checked = CheckSurfaceRequest(width, height, multisample); checked != kOk) {
    return checked;
  }
  SurfaceDesc desc{.format = kFormatD16,
                   .usage = kUsageDepthStencil,
                   .multiSampleType = multisample,
                   .width = width,
                   .height = height};
  *surface =
      new SurfaceImpl(this, desc, MakeGlDepthSurface(this, width, height, multisample), nullptr);
  return kOk;
}

Result DeviceImpl::CreateOffscreenPlainSurface(std::uint32_t width, std::uint32_t height,
                                               Format format, Pool pool, Surface** surface,
                                               void* sharedHandle) {
  if (Result admitted = Admit(); admitted != kOk) return admitted;
  if (!surface || sharedHandle) return kInvalidCall;
  *surface = nullptr;
  SurfaceDesc desc;
  desc.pool = pool == kPoolScratch ? kPoolSystemMem : pool;
  // L8 only in memory: there it takes a luminance texture's read-back.
  Format stored = desc.pool == kPoolSystemMem ? StoredFormat(format) : StoredTargetFormat(format);
  if (width == 0 || height == 0 || width > limits_.maxTextureSize ||
      height > limits_.maxTextureSize || stored == kFormatUnknown) {
    return kInvalidCall;
  }
  desc.format = stored;
  desc.width = width;
  desc.height = height;
  if (desc.pool == kPoolSystemMem) {
    auto gl = std::make_shared<GlSurface>(garbage_);
    gl->kind = GlSurface::Kind::kSystemMemory;
    gl->width = width;
    gl->height = height;
    gl->format = stored;
    *surface = new SurfaceImpl(this, desc, std::move(gl), MakePixels(width, height, stored));
  } else {
    *surface = new SurfaceImpl(
        this, desc, MakeGlColorSurface(this, width, height, stored, kMultisampleNone), nullptr);
  }
  return kOk;
}

// The token stream is checked and translated here, on the caller's thread; the GL thread only
// compiles. A stream the validator accepts always translates to GLSL that compiles, so a
// compile failure is the translator's fault, and the call fails rather than draw nothing.
Result DeviceImpl::CreatePixelShader(const std::uint32_t* tokens, PixelShader** shader) {
  if (Result admitted = Admit(); admitted != kOk) return admitted;
  if (!shader || !tokens) return kInvalidCall;
  *shader = nullptr;
  auto program = shader::DecodeShader(tokens);
  if (!program || !shader::ValidateShader(*program)) return kInvalidCall;
  auto gl = std::make_shared<GlPixelShader>(garbage_, TranslateShader(*program),
                                            nextShaderId_.fetch_add(1));
  auto compiles =
      Call([glsl = gl->glsl](Renderer& renderer) { return renderer.CheckPixelShader(glsl); });
  if (!compiles) return kDeviceLost;
  if (!*compiles) return kInvalidCall;
  *shader = new PixelShaderImpl(this, std::move(gl));
  return kOk;
}

Result DeviceImpl::CreateStateBlock(StateBlockType type, StateBlock** block) {
  if (Result admitted = Admit(); admitted != kOk) return admitted;
  if (!block || type < kStateBlockAll || type > kStateBlockVertexState) return kInvalidCall;
  auto* made = new StateBlockImpl(this);
  made->Capture();
  *block = made;
  return kOk;
}

// ---------------------------------------------------------------------------------------------
// Copies

Result DeviceImpl::UpdateTexture(Texture* source, Texture* destination) {
  auto* from = static_cast<TextureImpl*>(source);
  auto* to = static_cast<TextureImpl*>(destination);
  if (Result admitted = Admit(from, to); admitted != kOk) return admitted;
  if (!from || !to || from->pool() != kPoolSystemMem || to->pool() != kPoolDefault) {
    return kInvalidCall;
  }
  SurfaceDesc fromDesc = from->level(0)->desc(), toDesc = to->level(0)->desc();
  if (fromDesc.width != toDesc.width || fromDesc.height != toDesc.height ||
      BytesPerPixel(fromDesc.format) != BytesPerPixel(toDesc.format)) {
    return kInvalidCall;
  }
  std::uint32_t levels = std::min(from->GetLevelCount(), to->GetLevelCount());
  std::lock_guard lock(from->lockMutex());
  DirtyRegion& dirty = from->dirty();
  if (dirty.empty()) return kOk;
  for (std::uint32_t level = 0; level < levels; ++level) {
    LevelMemory& memory = from->memory(level);
    // The upload reads the system-memory bytes when its turn comes; a lock of the source waits
    // for that (Direct3D makes such a lock wait for the copy too).
    memory.pendingUpload = Post([gl = to->gl(), pixels = memory.pixels, level,
                                 rects = dirty.OnLevel(level)](Renderer& renderer) {
      for (const Rect& rect : rects) {
        renderer.Upload(*gl, level, rect, pixels->at(rect.left, rect.top), pixels->pitch());
      }
    });
    // What was not copied stays dirty, so a later call still copies it.
    if (memory.pendingUpload == 0) return kDeviceLost;
    to->MarkGpuNewer(level);
  }
  dirty.Clear();
  return kOk;
}

Result DeviceImpl::GetRenderTargetData(Surface* renderTarget, Surface* destination) {
  SurfaceImpl* from = AsSurface(renderTarget);
  SurfaceImpl* to = AsSurface(destination);
  if (Result admitted = Admit(from, to); admitted != kOk) return admitted;
  if (!IsColorGl(from) || !to || !to->cpu()) return kInvalidCall;
  return ReadBack(from->gl(), to->cpu());
}

Result DeviceImpl::StretchRect(Surface* source, const Rect* sourceRect, Surface* destination,
                               const Rect* destRect, TextureFilter filter) {
  SurfaceImpl* from = AsSurface(source);
  SurfaceImpl* to = AsSurface(destination);
  if (Result admitted = Admit(from, to); admitted != kOk) return admitted;
  if (!IsColorGl(from) || !IsColorTarget(to) || from == to) return kInvalidCall;
  Rect fromRect = sourceRect ? *sourceRect : WholeRect(from->desc());
  Rect toRect = destRect ? *destRect : WholeRect(to->desc());
  if (!ValidRect(fromRect, from->desc()) || !ValidRect(toRect, to->desc())) return kInvalidCall;
  if (!Post([src = from->gl(), dst = to->gl(), fromRect, toRect, filter](Renderer& renderer) {
        renderer.Stretch(*src, fromRect, *dst, toRect, filter);
      })) {
    return kDeviceLost;
  }
  if (to->texture()) to->texture()->MarkGpuNewer(to->level());
  return kOk;
}

Result DeviceImpl::ColorFill(Surface* surface, const Rect* rect, Color color) {
  SurfaceImpl* target = AsSurface(surface);
  if (Result admitted = Admit(target); admitted != kOk) return admitted;
  if (!IsColorTarget(target)) return kInvalidCall;
  Rect area = rect ? *rect : WholeRect(target->desc());
  if (!ValidRect(area, target->desc())) return kInvalidCall;
  if (!Post([gl = target->gl(), area, color](Renderer& renderer) {
        renderer.Fill(*gl, area, color);
      })) {
    return kDeviceLost;
  }
  if (target->texture()) target->texture()->MarkGpuNewer(target->level());
  return kOk;
}

// ---------------------------------------------------------------------------------------------
// Targets

void DeviceImpl::ResetViewportTo(const SurfaceDesc& desc) {
  state_.numbers.viewport = Viewport{0, 0, desc.width, desc.height, 0.0f, 1.0f};
  state_.numbers.scissor = WholeRect(desc);
}

Result DeviceImpl::SetRenderTarget(std::uint32_t index, Surface* surface) {
  SurfaceImpl* target = AsSurface(surface);
  if (Result admitted = Admit(target); admitted != kOk) return admitted;
  if (index != 0) return target ? kInvalidCall : kOk;  // one render target only
  if (!target || !target->isRenderTarget()) return kInvalidCall;
  std::lock_guard lock(mutex_);
  renderTarget_ = Ref<SurfaceImpl>(target);
  ResetViewportTo(target->desc());
  return kOk;
}

Result DeviceImpl::GetRenderTarget(std::uint32_t index, Surface** surface) {
  if (Result admitted = Admit(); admitted != kOk) return admitted;
  if (!surface) return kInvalidCall;
  *surface = nullptr;
  std::lock_guard lock(mutex_);
  if (index != 0 || !renderTarget_) return kInvalidCall;
  renderTarget_.CopyTo(surface);
  return kOk;
}

Result DeviceImpl::SetDepthStencilSurface(Surface* surface) {
  SurfaceImpl* depth = AsSurface(surface);
  if (Result admitted = Admit(depth); admitted != kOk) return admitted;
  if (depth && (!depth->gl() || depth->gl()->kind != GlSurface::Kind::kDepth)) {
    return kInvalidCall;
  }
  std::lock_guard lock(mutex_);
  depthStencil_ = Ref<SurfaceImpl>(depth);
  return kOk;
}

Result DeviceImpl::GetDepthStencilSurface(Surface** surface) {
  if (Result admitted = Admit(); admitted != kOk) return admitted;
  if (!surface) return kInvalidCall;
  *surface = nullptr;
  std::lock_guard lock(mutex_);
  if (!depthStencil_) return kInvalidCall;
  depthStencil_.CopyTo(surface);
  return kOk;
}

Result DeviceImpl::BeginScene() {
  if (Result admitted = Admit(); admitted != kOk) return admitted;
  std::lock_guard lock(mutex_);
  if (inScene_) return kInvalidCall;
  inScene_ = true;
  return kOk;
}

Result DeviceImpl::EndScene() {
  if (Result admitted = Admit(); admitted != kOk) return admitted;
  std::lock_guard lock(mutex_);
  if (!inScene_) return kInvalidCall;
  inScene_ = false;
  return kOk;
}

Result DeviceImpl::Clear(std::uint32_t rectCount, const Rect* rects, std::uint32_t flags,
                         Color color, float z, std::uint32_t) {
  if (Result admitted = Admit(); admitted != kOk) return admitted;
  if (rectCount > 0 && !rects) return kInvalidCall;
  std::lock_guard lock(mutex_);
  if (!renderTarget_) return kInvalidCall;
  if ((flags & (kClearZBuffer | kClearStencil)) && !depthStencil_) return kInvalidCall;
  std::vector<Rect> areas(rects, rects + rectCount);
  auto state = std::make_shared<PipelineState>(state_.numbers);
  if (!Post([target = renderTarget_->gl(), depth = depthStencil_ ? depthStencil_->gl() : nullptr,
             state, areas = std::move(areas), flags, color, z](Renderer& renderer) {
        renderer.Clear(target.get(), depth.get(), *state, areas, flags, color, z);
      })) {
    return kDeviceLost;
  }
  if (renderTarget_->texture()) renderTarget_->texture()->MarkGpuNewer(renderTarget_->level());
  return kOk;
}

Result DeviceImpl::SetViewport(const Viewport* viewport) {
  if (Result admitted = Admit(); admitted != kOk) return admitted;
  if (!viewport) return kInvalidCall;
  std::lock_guard lock(mutex_);
  if (renderTarget_) {
    const SurfaceDesc& desc = renderTarget_->desc();
    if (viewport->x + viewport->width > desc.width ||
        viewport->y + viewport->height > desc.height) {
      return kInvalidCall;
    }
  }
  state_.numbers.viewport = *viewport;
  return kOk;
}

Result DeviceImpl::GetViewport(Viewport* viewport) {
  if (Result admitted = Admit(); admitted != kOk) return admitted;
  if (!viewport) return kInvalidCall;
  std::lock_guard lock(mutex_);
  *viewport = state_.numbers.viewport;
  return kOk;
}

Result DeviceImpl::SetScissorRect(const Rect* rect) {
  if (Result admitted = Admit(); admitted != kOk) return admitted;
  if (!rect) return kInvalidCall;
  std::lock_guard lock(mutex_);
  state_.numbers.scissor = *rect;
  return kOk;
}

Result DeviceImpl::GetScissorRect(Rect* rect) {
  if (Result admitted = Admit(); admitted != kOk) return admitted;
  if (!rect) return kInvalidCall;
  std::lock_guard lock(mutex_);
  *rect = state_.numbers.scissor;
  return kOk;
}

// ---------------------------------------------------------------------------------------------
// Fixed-function state

namespace {

Matrix* TransformSlot(PipelineState& state, TransformType type) {
  switch (type) {
    case kTransformWorld:
      return &state.world;
    case kTransformView:
      return &state.view;
    case kTransformProjection:
      return &state.projection;
    default:
      return nullptr;
  }
}

}  // namespace

Result DeviceImpl::SetTransform(TransformType type, const Matrix* matrix) {
  if (Result admitted = Admit(); admitted != kOk) return admitted;
  if (!matrix) return kInvalidCall;
  std::lock_guard lock(mutex_);
  Matrix* slot = TransformSlot(state_.numbers, type);
  if (slot) *slot = *matrix;  // texture transforms are not used by anything we draw
  return kOk;
}

Result DeviceImpl::GetTransform(TransformType type, Matrix* matrix) {
  if (Result admitted = Admit(); admitted != kOk) return admitted;
  if (!matrix) return kInvalidCall;
  std::lock_guard lock(mutex_);
  Matrix* slot = TransformSlot(state_.numbers, type);
  *matrix = slot ? *slot : Matrix{};
  return kOk;
}

Result DeviceImpl::SetRenderState(RenderState state, std::uint32_t value) {
  if (Result admitted = Admit(); admitted != kOk) return admitted;
  if (state >= kRenderStateCount) return kInvalidCall;
  std::lock_guard lock(mutex_);
  state_.numbers.renderStates[state] = value;
  return kOk;
}

Result DeviceImpl::GetRenderState(RenderState state, std::uint32_t* value) {
  if (Result admitted = Admit(); admitted != kOk) return admitted;
  if (state >= kRenderStateCount || !value) return kInvalidCall;
  std::lock_guard lock(mutex_);
  *value = state_.numbers.renderStates[state];
  return kOk;
}

Result DeviceImpl::SetTexture(std::uint32_t stage, Texture* texture) {
  auto* impl = static_cast<TextureImpl*>(texture);
  if (Result admitted = Admit(impl); admitted != kOk) return admitted;
  if (stage >= kMaxTextureStages) return kInvalidCall;
  std::lock_guard lock(mutex_);
  state_.textures[stage] = Ref<TextureImpl>(impl);
  return kOk;
}

Result DeviceImpl::GetTexture(std::uint32_t stage, Texture** texture) {
  if (Result admitted = Admit(); admitted != kOk) return admitted;
  if (stage >= kMaxTextureStages || !texture) return kInvalidCall;
  std::lock_guard lock(mutex_);
  state_.textures[stage].CopyTo(texture);
  return kOk;
}

Result DeviceImpl::SetTextureStageState(std::uint32_t stage, TextureStageState type,
                                        std::uint32_t value) {
  if (Result admitted = Admit(); admitted != kOk) return admitted;
  if (stage >= kMaxTextureStages || type >= kTextureStageStateCount) return kInvalidCall;
  std::lock_guard lock(mutex_);
  state_.numbers.stageStates[stage][type] = value;
  return kOk;
}

Result DeviceImpl::GetTextureStageState(std::uint32_t stage, TextureStageState type,
                                        std::uint32_t* value) {
  if (Result admitted = Admit(); admitted != kOk) return admitted;
  if (stage >= kMaxTextureStages || type >= kTextureStageStateCount || !value) {
    return kInvalidCall;
  }
  std::lock_guard lock(mutex_);
  *value = state_.numbers.stageStates[stage][type];
  return kOk;
}

Result DeviceImpl::SetSamplerState(std::uint32_t sampler, SamplerState type, std::uint32_t value) {
  if (Result admitted = Admit(); admitted != kOk) return admitted;
  if (type >= kSamplerStateCount) return kInvalidCall;
  if (sampler >= kMaxTextureStages) return kOk;  // vertex samplers: nothing here reads them
  std::lock_guard lock(mutex_);
  state_.numbers.samplerStates[sampler][type] = value;
  return kOk;
}

Result DeviceImpl::GetSamplerState(std::uint32_t sampler, SamplerState type, std::uint32_t* value) {
  if (Result admitted = Admit(); admitted != kOk) return admitted;
  if (sampler >= kMaxTextureStages || type >= kSamplerStateCount || !value) return kInvalidCall;
  std::lock_guard lock(mutex_);
  *value = state_.numbers.samplerStates[sampler][type];
  return kOk;
}

Result DeviceImpl::SetPixelShader(PixelShader* shader) {
  auto* impl = static_cast<PixelShaderImpl*>(shader);
  if (Result admitted = Admit(impl); admitted != kOk) return admitted;
  std::lock_guard lock(mutex_);
  state_.pixelShader = Ref<PixelShaderImpl>(impl);
  return kOk;
}

Result DeviceImpl::GetPixelShader(PixelShader** shader) {
  if (Result admitted = Admit(); admitted != kOk) return admitted;
  if (!shader) return kInvalidCall;
  std::lock_guard lock(mutex_);
  state_.pixelShader.CopyTo(shader);
  return kOk;
}

Result DeviceImpl::SetPixelShaderConstantF(std::uint32_t startRegister, const float* data,
                                           std::uint32_t vector4fCount) {
  if (Result admitted = Admit(); admitted != kOk) return admitted;
  if (!data || startRegister > kPixelShaderConstants ||
      vector4fCount > kPixelShaderConstants - startRegister) {
    return kInvalidCall;
  }
  std::lock_guard lock(mutex_);
  std::memcpy(&state_.numbers.psConstants[startRegister][0], data,
              std::size_t{vector4fCount} * 4 * sizeof(float));
  return kOk;
}

Result DeviceImpl::SetPixelShaderConstantI(std::uint32_t startRegister, const std::int32_t* data,
                                           std::uint32_t vector4iCount) {
  if (Result admitted = Admit(); admitted != kOk) return admitted;
  if (!data || startRegister > kPixelShaderIntConstants ||
      vector4iCount > kPixelShaderIntConstants - startRegister) {
    return kInvalidCall;
  }
  std::lock_guard lock(mutex_);
  std::memcpy(&state_.numbers.psIntConstants[startRegister][0], data,
              std::size_t{vector4iCount} * 4 * sizeof(std::int32_t));
  return kOk;
}

Result DeviceImpl::SetPixelShaderConstantB(std::uint32_t startRegister, const std::int32_t* data,
                                           std::uint32_t boolCount) {
  if (Result admitted = Admit(); admitted != kOk) return admitted;
  if (!data || startRegister > kPixelShaderBoolConstants ||
      boolCount > kPixelShaderBoolConstants - startRegister) {
    return kInvalidCall;
  }
  std::lock_guard lock(mutex_);
  for (std::uint32_t i = 0; i < boolCount; ++i) {
    state_.numbers.psBoolConstants[startRegister + i] = data[i] != 0;
  }
  return kOk;
}

// ---------------------------------------------------------------------------------------------
// Vertices and drawing

Result DeviceImpl::SetFVF(std::uint32_t fvf) {
  if (Result admitted = Admit(); admitted != kOk) return admitted;
  std::lock_guard lock(mutex_);
  state_.numbers.fvf = fvf;
  return kOk;
}

Result DeviceImpl::GetFVF(std::uint32_t* fvf) {
  if (Result admitted = Admit(); admitted != kOk) return admitted;
  if (!fvf) return kInvalidCall;
  std::lock_guard lock(mutex_);
  *fvf = state_.numbers.fvf;
  return kOk;
}

Result DeviceImpl::SetStreamSource(std::uint32_t stream, VertexBuffer* buffer,
                                   std::uint32_t offsetInBytes, std::uint32_t stride) {
  auto* impl = static_cast<VertexBufferImpl*>(buffer);
  if (Result admitted = Admit(impl); admitted != kOk) return admitted;
  if (stream != 0) return buffer ? kInvalidCall : kOk;  // one stream only
  std::lock_guard lock(mutex_);
  state_.stream = Ref<VertexBufferImpl>(impl);
  state_.numbers.streamOffset = offsetInBytes;
  state_.numbers.streamStride = stride;
  return kOk;
}

Result DeviceImpl::GetStreamSource(std::uint32_t stream, VertexBuffer** buffer,
                                   std::uint32_t* offsetInBytes, std::uint32_t* stride) {
  if (Result admitted = Admit(); admitted != kOk) return admitted;
  if (stream != 0 || !buffer || !offsetInBytes || !stride) return kInvalidCall;
  std::lock_guard lock(mutex_);
  state_.stream.CopyTo(buffer);
  *offsetInBytes = state_.numbers.streamOffset;
  *stride = state_.numbers.streamStride;
  return kOk;
}

Result DeviceImpl::QueueDraw(PrimitiveType type, std::uint32_t startVertex,
                             std::uint32_t vertexCount, std::vector<std::uint8_t> inlineVertices,
                             std::uint32_t inlineStride) {
  std::lock_guard lock(mutex_);
  if (!renderTarget_) return kInvalidCall;
  std::uint32_t needed = FvfStride(state_.numbers.fvf);
  if (needed == 0) return kInvalidCall;
  auto command = std::make_shared<DrawCommand>();
  command->state = state_.numbers;
  if (!inlineVertices.empty()) {
    if (inlineStride < needed) return kInvalidCall;
    command->inlineVertices = std::move(inlineVertices);
    command->state.streamStride = inlineStride;
    command->state.streamOffset = 0;
  } else {
    if (!state_.stream) return kInvalidCall;
    std::uint64_t stride = state_.numbers.streamStride;
    std::uint64_t end =
        state_.numbers.streamOffset + (std::uint64_t{startVertex} + vertexCount) * stride;
    if (stride < needed || end > state_.stream->GetLength()) return kInvalidCall;
    command->stream = state_.stream->gl();
  }
  for (std::uint32_t i = 0; i < kMaxTextureStages; ++i) {
    if (state_.textures[i]) command->textures[i] = state_.textures[i]->gl();
  }
  if (state_.pixelShader) command->pixelShader = state_.pixelShader->gl();
  command->target = renderTarget_->gl();
  if (depthStencil_) command->depth = depthStencil_->gl();
  command->primitive = type;
  command->startVertex = startVertex;
  command->vertexCount = vertexCount;
  if (!Post([command](Renderer& renderer) { renderer.Draw(*command); })) return kDeviceLost;
  if (renderTarget_->texture()) renderTarget_->texture()->MarkGpuNewer(renderTarget_->level());
  return kOk;
}

Result DeviceImpl::DrawPrimitive(PrimitiveType type, std::uint32_t startVertex,
                                 std::uint32_t primitiveCount) {
  if (Result admitted = Admit(); admitted != kOk) return admitted;
  std::uint32_t vertices = VertexCount(type, primitiveCount);
  if (vertices == 0) return primitiveCount == 0 ? kOk : kInvalidCall;
  return QueueDraw(type, startVertex, vertices, {}, 0);
}

Result DeviceImpl::DrawPrimitiveUP(PrimitiveType type, std::uint32_t primitiveCount,
                                   const void* vertexData, std::uint32_t stride) {
  if (Result admitted = Admit(); admitted != kOk) return admitted;
  if (!vertexData || stride == 0) return kInvalidCall;
  std::uint32_t vertices = VertexCount(type, primitiveCount);
  if (vertices == 0) return primitiveCount == 0 ? kOk : kInvalidCall;
  const auto* bytes = static_cast<const std::uint8_t*>(vertexData);
  std::vector<std::uint8_t> copy(bytes, bytes + std::size_t{vertices} * stride);
  Result result = QueueDraw(type, 0, vertices, std::move(copy), stride);
  // Direct3D leaves stream 0 unset after a draw from the caller's memory.
  std::lock_guard lock(mutex_);
  state_.stream = Ref<VertexBufferImpl>();
  state_.numbers.streamOffset = state_.numbers.streamStride = 0;
  return result;
}

// Occluded while a full-screen window covers the device's monitor: whatever the device presents
// there cannot be seen. The window layer's desktop model knows without asking the server.
Result DeviceImpl::CheckDeviceState(WindowHandle) {
  const Rect& m = setup_.monitorRect;
  return FullScreenWindowCovers(RECT{m.left, m.top, m.right, m.bottom}) ? kPresentOccluded : kOk;
}

}  // namespace mv::gfx::gles
