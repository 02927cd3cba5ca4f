#pragma once

// A device on OpenGL ES 3. Calls come from any thread and take the device lock; what they decide
// is queued to the device's GL thread (gl_thread.h), which owns the context and runs Renderer.
// Queued work reaches GL only through the Renderer it is handed, never through the device, so a
// device can go while a hung GL thread still holds a piece of its work.
//
// Every entry first passes Admit: a lost device refuses, and so does an object of another device
// (its GL names mean nothing in this device's context).

#include <array>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <vector>

#include "platform/gfx/backend.h"
#include "platform/gfx/gles/gl_thread.h"
#include "platform/gfx/gles/pipeline_state.h"
#include "platform/gfx/gles/renderer.h"
#include "platform/gfx/gles/resources.h"
#include "plugin-api/device.h"

namespace mv::gfx::gles {

// The state that state blocks capture: the numbers, and the objects bound.
struct BoundState {
  PipelineState numbers;
  std::array<Ref<TextureImpl>, kMaxTextureStages> textures;
  Ref<VertexBufferImpl> stream;
  Ref<PixelShaderImpl> pixelShader;
};

class StateBlockImpl final : public Counted<StateBlock> {
 public:
  explicit StateBlockImpl(DeviceImpl* device);
  Result Capture() override;
  Result Apply() override;

 private:
  ~StateBlockImpl() override;
  DeviceTie tie_;
  DeviceImpl* device_;
  BoundState state_;
};

class DeviceImpl final : public Device {
 public:
  // Answers null with *result set when the device cannot be made.
  static DeviceImpl* Create(const DeviceSetup& setup, std::uint32_t flags,
                            PresentParameters* params, Result* result);

  // Object
  std::uint32_t AddRef() override;
  std::uint32_t Release() override;

  // Device
  Result GetDeviceCaps(Caps* caps) override;
  Result GetDisplayMode(std::uint32_t swapChain, DisplayMode* mode) override;
  Result TestCooperativeLevel() override { return Admit(); }
  Result CheckDeviceState(WindowHandle window) override;
  Result SetGPUThreadPriority(std::int32_t priority) override;
  Result CreateAdditionalSwapChain(PresentParameters* params, SwapChain** swapChain) override;
  Result GetSwapChain(std::uint32_t index, SwapChain** swapChain) override;
  std::uint32_t GetNumberOfSwapChains() override { return 1; }
  Result GetBackBuffer(std::uint32_t swapChain, std::uint32_t index, BackBufferType type,
                       Surface** surface) override;
  Result Present(const Rect* source, const Rect* dest, WindowHandle overrideWindow,
                 const void* dirtyRegion) override;
  Result CreateTexture(std::uint32_t width, std::uint32_t height, std::uint32_t levels,
                       std::uint32_t usage, Format format, Pool pool, Texture** texture,
                       void* sharedHandle) override;
  Result CreateVertexBuffer(std::uint32_t length, std::uint32_t usage, std::uint32_t fvf, Pool pool,
                            VertexBuffer** buffer, void* sharedHandle) override;
  Result CreateRenderTarget(std::uint32_t width, std::uint32_t height, Format format,
                            MultisampleType multisample, std::uint32_t quality,
                            std::int32_t lockable, Surface** surface, void* sharedHandle) override;
  Result CreateDepthStencilSurface(std::uint32_t width, std::uint32_t height, Format format,
                                   MultisampleType multisample, std::uint32_t quality,
                                   std::int32_t discard, Surface** surface,
                                   void* sharedHandle) override;
  Result CreateOffscreenPlainSurface(std::uint32_t width, std::uint32_t height, Format format,
                                     Pool pool, Surface** surface, void* sharedHandle) override;
  Result CreatePixelShader(const std::uint32_t* tokens, PixelShader** shader) override;
  Result CreateStateBlock(StateBlockType type, StateBlock** block) override;
  Result UpdateTexture(Texture* source, Texture* destination) override;
  Result GetRenderTargetData(Surface* renderTarget, Surface* destination) override;
  Result StretchRect(Surface* source, const Rect* sourceRect, Surface* destination,
                     const Rect* destRect, TextureFilter filter) override;
  Result ColorFill(Surface* surface, const Rect* rect, Color color) override;
  Result SetRenderTarget(std::uint32_t index, Surface* surface) override;
  Result GetRenderTarget(std::uint32_t index, Surface** surface) override;
  Result SetDepthStencilSurface(Surface* surface) override;
  Result GetDepthStencilSurface(Surface** surface) override;
  Result BeginScene() override;
  Result EndScene() override;
  Result Clear(std::uint32_t rectCount, const Rect* rects, std::uint32_t flags, Color color,
               float z, std::uint32_t stencil) override;
  Result SetViewport(const Viewport* viewport) override;
  Result GetViewport(Viewport* viewport) override;
  Result SetScissorRect(const Rect* rect) override;
  Result GetScissorRect(Rect* rect) override;
  Result SetTransform(TransformType type, const Matrix* matrix) override;
  Result GetTransform(TransformType type, Matrix* matrix) override;
  Result SetRenderState(RenderState state, std::uint32_t value) override;
  Result GetRenderState(RenderState state, std::uint32_t* value) override;
  Result SetTexture(std::uint32_t stage, Texture* texture) override;
  Result GetTexture(std::uint32_t stage, Texture** texture) override;
  Result SetTextureStageState(std::uint32_t stage, TextureStageState type,
                              std::uint32_t value) override;
  Result GetTextureStageState(std::uint32_t stage, TextureStageState type,
                              std::uint32_t* value) override;
  Result SetSamplerState(std::uint32_t sampler, SamplerState type, std::uint32_t value) override;
  Result GetSamplerState(std::uint32_t sampler, SamplerState type, std::uint32_t* value) override;
  Result SetPixelShader(PixelShader* shader) override;
  Result GetPixelShader(PixelShader** shader) override;
  Result SetPixelShaderConstantF(std::uint32_t startRegister, const float* data,
                                 std::uint32_t vector4fCount) override;
  Result SetPixelShaderConstantI(std::uint32_t startRegister, const std::int32_t* data,
                                 std::uint32_t vector4iCount) override;
  Result SetPixelShaderConstantB(std::uint32_t startRegister, const std::int32_t* data,
                                 std::uint32_t boolCount) override;
  Result SetFVF(std::uint32_t fvf) override;
  Result GetFVF(std::uint32_t* fvf) override;
  Result SetStreamSource(std::uint32_t stream, VertexBuffer* buffer, std::uint32_t offsetInBytes,
                         std::uint32_t stride) override;
  Result GetStreamSource(std::uint32_t stream, VertexBuffer** buffer, std::uint32_t* offsetInBytes,
                         std::uint32_t* stride) override;
  Result DrawPrimitive(PrimitiveType type, std::uint32_t startVertex,
                       std::uint32_t primitiveCount) override;
  Result DrawPrimitiveUP(PrimitiveType type, std::uint32_t primitiveCount, const void* vertexData,
                         std::uint32_t stride) override;

  // kOk for a device that still answers and objects (null ones pass) of its own; kDeviceLost
  // once lost; kInvalidCall for another device's object.
  template <typename... Objects>
  Result Admit(const Objects*... objects) const {
    if (lost()) return kDeviceLost;
    return ((objects == nullptr || objects->owner() == this) && ...) ? kOk : kInvalidCall;
  }
  bool lost() const { return thread_.lost(); }

  // For the resource objects (DeviceTie).
  void AddInternalRef() { internalRefs_.fetch_add(1); }
  void ReleaseInternalRef();
  void ObjectMade();
  void ObjectGone();
  // Resource objects made and not yet destroyed (LiveDeviceObjectCount in graphics.h).
  std::uint32_t liveObjects() const { return liveObjects_.load(); }
  const std::shared_ptr<Garbage>& garbage() const { return garbage_; }
  const RendererLimits& limits() const { return limits_; }
  std::recursive_mutex& mutex() { return mutex_; }
  // Queues work for the GL thread, where it gets the renderer; the garbage of released objects
  // goes first. Answers its queue number, 0 once the device is lost.
  std::uint64_t Post(std::function<void(Renderer&)> work);
  // Runs work on the GL thread and waits for its answer; nullopt once the device is lost. The
  // work must hold what it uses by value (see GlThread::Call).
  template <typename F>
  auto Call(F work) -> std::optional<std::invoke_result_t<F&, Renderer&>> {
    return thread_.Call(
        [renderer = renderer_.get(), work = std::move(work)]() mutable { return work(*renderer); });
  }
  // Waits until the work of that queue number has run; false once the device is lost.
  bool WaitFor(std::uint64_t sequence) { return thread_.WaitFor(sequence); }
  std::uint64_t Completed() const { return thread_.Completed(); }
  // Reads a GL surface back into pixels of its size: kOk, kFail, or kDeviceLost.
  Result ReadBack(const std::shared_ptr<GlSurface>& surface, CpuPixels* into);
  // Test hooks (graphics.h).
  void HoldThread(bool hold) { thread_.Hold(hold); }
  void SetWaitLimit(std::chrono::milliseconds limit) { thread_.SetWaitLimit(limit); }
  // Every caller's state, for state blocks.
  void CopyStateTo(BoundState* state);
  void CopyStateFrom(const BoundState& state);
  bool multithreaded() const { return true; }

 private:
  explicit DeviceImpl(const DeviceSetup& setup);
  ~DeviceImpl() override;
  bool Start();
  // Fills in a swap chain's zero sizes and unknown format and checks what it asks for: kOk or
  // kNotAvailable.
  Result FitSwapChainParameters(PresentParameters* params) const;
  Result MakeImplicitSwapChain(PresentParameters* params);
  void ReleaseBindings();
  void MaybeDelete();
  void ResetViewportTo(const SurfaceDesc& desc);
  // Checks the size and sample count of a render-target or depth surface request.
  Result CheckSurfaceRequest(std::uint32_t width, std::uint32_t height,
                             MultisampleType multisample) const;
  Result QueueDraw(PrimitiveType type, std::uint32_t startVertex, std::uint32_t vertexCount,
                   std::vector<std::uint8_t> inlineVertices, std::uint32_t inlineStride);

  DeviceSetup setup_;
  std::shared_ptr<Garbage> garbage_ = std::make_shared<Garbage>();
  // Shared with the GL thread's set-up and tear-down, so it lives as long as that thread.
  std::shared_ptr<Renderer> renderer_;
  RendererLimits limits_;
  GlThread thread_;
  std::atomic<std::uint32_t> refs_{1};
  std::atomic<std::uint32_t> internalRefs_{0};
  std::atomic<std::uint32_t> liveObjects_{0};
  std::atomic<bool> deleting_{false};

  std::recursive_mutex mutex_;  // guards everything below
  BoundState state_;
  Ref<SurfaceImpl> renderTarget_;
  Ref<SurfaceImpl> depthStencil_;
  Ref<SwapChainImpl> implicitSwapChain_;
  Ref<SurfaceImpl> autoDepthStencil_;
  bool inScene_ = false;
  std::atomic<std::uint64_t> nextShaderId_{1};
};

// The GL side of colour render targets (multisampled buffers, or a one-level texture) and depth
// buffers; their allocation is queued.
std::shared_ptr<GlSurface> MakeGlColorSurface(DeviceImpl* device, std::uint32_t width,
                                              std::uint32_t height, Format format,
                                              MultisampleType multisample);
std::shared_ptr<GlSurface> MakeGlDepthSurface(DeviceImpl* device, std::uint32_t width,
                                              std::uint32_t height, MultisampleType multisample);
// Formats we store: asking for R8G8B8 or YUY2 gets X8R8G8B8; unknown formats get none. Targets
// (back buffers, render targets) take no L8.
Format StoredFormat(Format asked);
Format StoredTargetFormat(Format asked);

}  // namespace mv::gfx::gles
