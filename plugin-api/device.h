#pragma once

// The graphics device that the engine, plug-ins and effect libraries draw with.
//
// The operations and their meaning are those of a Direct3D 9 device: reference-counted objects,
// integer result codes, render states, texture stages and samplers with Direct3D's numbering, a
// top-left origin with pixel centres on integer coordinates. Only the names are our own.
// Nothing here throws; every call that can fail answers a Result.
//
// Every object may be used from any thread: a device serialises calls itself (it behaves as a
// device created with the multithreaded flag). An object handed to a device must be one of that
// device's own; another device's object (another monitor's texture, say) is refused with
// kInvalidCall. A device that stops answering within a generous bound (a hung driver) is lost:
// that call and every later one answer kDeviceLost, and the device only waits to be released.
//
// Binary stability: plug-ins built against an older copy of this header keep working with a
// newer device. The records below have fixed sizes (checked at the end of this file), and virtual
// methods are only ever appended at the end of their class, never inserted, removed or reordered.

#include <cstddef>
#include <cstdint>

namespace mv::gfx {

// ---------------------------------------------------------------------------------------------
// Results

using Result = std::int32_t;

inline constexpr Result kOk = 0;
inline constexpr Result kFalse = 1;
inline constexpr Result kFail = static_cast<Result>(0x80004005u);
inline constexpr Result kInvalidArgument = static_cast<Result>(0x80070057u);
inline constexpr Result kOutOfMemory = static_cast<Result>(0x8007000Eu);
inline constexpr Result kPointerMissing = static_cast<Result>(0x80004003u);
inline constexpr Result kInvalidCall = static_cast<Result>(0x8876086Cu);
inline constexpr Result kNotAvailable = static_cast<Result>(0x8876086Au);
inline constexpr Result kOutOfVideoMemory = static_cast<Result>(0x8876017Cu);
inline constexpr Result kDeviceLost = static_cast<Result>(0x88760868u);
inline constexpr Result kWasStillDrawing = static_cast<Result>(0x8876021Cu);
// The picture file could not be read as an image.
inline constexpr Result kInvalidData = static_cast<Result>(0x88760B59u);
// The file does not exist or cannot be opened.
inline constexpr Result kFileNotFound = static_cast<Result>(0x80070002u);
// CheckDeviceState: a full-screen window covers the device's monitor; nothing presented shows.
inline constexpr Result kPresentOccluded = static_cast<Result>(0x08760878u);

inline constexpr bool Succeeded(Result r) { return r >= 0; }
inline constexpr bool Failed(Result r) { return r < 0; }

// ---------------------------------------------------------------------------------------------
// Plain records

// A window of the windowing layer (an X window id on X11).
using WindowHandle = std::uintptr_t;
// A monitor of the windowing layer.
using MonitorHandle = std::uintptr_t;
// 0xAARRGGBB.
using Color = std::uint32_t;

constexpr Color MakeArgb(std::uint32_t a, std::uint32_t r, std::uint32_t g, std::uint32_t b) {
  return ((a & 0xFF) << 24) | ((r & 0xFF) << 16) | ((g & 0xFF) << 8) | (b & 0xFF);
}

struct Rect {
  std::int32_t left = 0;
  std::int32_t top = 0;
  std::int32_t right = 0;
  std::int32_t bottom = 0;
};

// Row-major, for row vectors (v' = v × M), as Direct3D multiplies.
struct Matrix {
  float m[4][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}};
};

struct Viewport {
  std::uint32_t x = 0;
  std::uint32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  float minZ = 0.0f;
  float maxZ = 1.0f;
};

constexpr std::uint32_t MakeFourCc(char a, char b, char c, char d) {
  return static_cast<std::uint32_t>(static_cast<unsigned char>(a)) |
         (static_cast<std::uint32_t>(static_cast<unsigned char>(b)) << 8) |
         (static_cast<std::uint32_t>(static_cast<unsigned char>(c)) << 16) |
         (static_cast<std::uint32_t>(static_cast<unsigned char>(d)) << 24);
}

enum Format : std::uint32_t {
  kFormatUnknown = 0,
  kFormatR8G8B8 = 20,    // asked for, never stored: textures get X8R8G8B8
  kFormatA8R8G8B8 = 21,  // bytes in memory: B, G, R, A
  kFormatX8R8G8B8 = 22,  // bytes in memory: B, G, R, unused (reads as opaque)
  kFormatL8 = 50,        // one byte a pixel, sampled as (L, L, L, 1); textures only, no target
  kFormatD16 = 80,
  kFormatYuy2 = MakeFourCc('Y', 'U', 'Y', '2'),  // asked for, never stored: X8R8G8B8
};

enum Pool : std::uint32_t {
  kPoolDefault = 0,
  kPoolManaged = 1,
  kPoolSystemMem = 2,
  kPoolScratch = 3,
};

enum Usage : std::uint32_t {
  kUsageRenderTarget = 0x1,
  kUsageDepthStencil = 0x2,
  kUsageWriteOnly = 0x8,
  kUsageDynamic = 0x200,
};

enum LockFlags : std::uint32_t {
  kLockReadOnly = 0x10,
  kLockNoSysLock = 0x800,
  kLockNoOverwrite = 0x1000,
  kLockDiscard = 0x2000,
  // The lock leaves the texture's dirty region as it is (see Texture).
  kLockNoDirtyUpdate = 0x8000,
};

enum ResourceType : std::uint32_t {
  kResourceSurface = 1,
  kResourceTexture = 3,
  kResourceVertexBuffer = 6,
};

enum MultisampleType : std::uint32_t {
  kMultisampleNone = 0,
  kMultisample4 = 4,
};

struct SurfaceDesc {
  Format format = kFormatUnknown;
  ResourceType type = kResourceSurface;
  std::uint32_t usage = 0;
  Pool pool = kPoolDefault;
  MultisampleType multiSampleType = kMultisampleNone;
  std::uint32_t multiSampleQuality = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

struct LockedRect {
  std::int32_t pitch = 0;  // bytes from one row to the next
  void* bits = nullptr;    // the first pixel of the locked rectangle
};

struct DisplayMode {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t refreshRate = 0;  // hertz; 0 when unknown
  Format format = kFormatX8R8G8B8;
};

struct AdapterIdentifier {
  char driver[512] = {};
  char description[512] = {};
  char deviceName[32] = {};  // the monitor's name, as the windowing layer gives it
  std::uint32_t vendorId = 0;
  std::uint32_t deviceId = 0;
  std::uint32_t subSysId = 0;
  std::uint32_t revision = 0;
  std::uint32_t whqlLevel = 0;
};

enum DeviceType : std::uint32_t {
  kDeviceHardware = 1,
  kDeviceReference = 2,
  kDeviceSoftware = 3,
};

enum DevCaps : std::uint32_t {
  kDevCapsHwTransformAndLight = 0x00010000,
  kDevCapsPureDevice = 0x00100000,
};

struct Caps {
  DeviceType deviceType = kDeviceHardware;
  std::uint32_t adapterOrdinal = 0;
  std::uint32_t devCaps = 0;
  std::uint32_t maxTextureWidth = 0;
  std::uint32_t maxTextureHeight = 0;
  std::uint32_t maxAnisotropy = 0;
  std::uint32_t maxSimultaneousTextures = 0;
  std::uint32_t maxStreams = 0;
  std::uint32_t pixelShaderVersion = 0;
  std::uint32_t masterAdapterOrdinal = 0;
  std::uint32_t adapterOrdinalInGroup = 0;
  std::uint32_t numberOfAdaptersInGroup = 0;  // heads of the group; 0 for a non-master adapter
};

enum CreateFlags : std::uint32_t {
  kCreateMultithreaded = 0x4,
  kCreatePureDevice = 0x10,
  kCreateSoftwareVertexProcessing = 0x20,
  kCreateHardwareVertexProcessing = 0x40,
};

enum SwapEffect : std::uint32_t {
  kSwapEffectDiscard = 1,
  kSwapEffectFlip = 2,
  kSwapEffectCopy = 3,
};

enum PresentFlags : std::uint32_t {
  kPresentFlagDiscardDepthStencil = 0x2,
  kPresentFlagVideo = 0x10,
};

inline constexpr std::uint32_t kPresentIntervalDefault = 0;
inline constexpr std::uint32_t kPresentIntervalOne = 1;
inline constexpr std::uint32_t kPresentIntervalImmediate = 0x80000000u;

struct PresentParameters {
  std::uint32_t backBufferWidth = 0;  // 0: the device window's client size
  std::uint32_t backBufferHeight = 0;
  Format backBufferFormat = kFormatUnknown;
  std::uint32_t backBufferCount = 1;
  MultisampleType multiSampleType = kMultisampleNone;
  std::uint32_t multiSampleQuality = 0;
  SwapEffect swapEffect = kSwapEffectDiscard;
  WindowHandle deviceWindow = 0;
  std::int32_t windowed = 1;
  std::int32_t enableAutoDepthStencil = 0;
  Format autoDepthStencilFormat = kFormatUnknown;
  std::uint32_t flags = 0;
  std::uint32_t fullScreenRefreshRate = 0;
  std::uint32_t presentationInterval = kPresentIntervalImmediate;
};

enum BackBufferType : std::uint32_t { kBackBufferMono = 0 };

// ---------------------------------------------------------------------------------------------
// States (Direct3D's numbering)

enum RenderState : std::uint32_t {
  kRsZEnable = 7,
  kRsFillMode = 8,
  kRsShadeMode = 9,
  kRsZWriteEnable = 14,
  kRsAlphaTestEnable = 15,
  kRsSrcBlend = 19,
  kRsDestBlend = 20,
  kRsCullMode = 22,
  kRsZFunc = 23,
  kRsAlphaRef = 24,
  kRsAlphaFunc = 25,
  kRsDitherEnable = 26,
  kRsAlphaBlendEnable = 27,
  kRsFogEnable = 28,
  kRsSpecularEnable = 29,
  kRsStencilEnable = 52,
  kRsTextureFactor = 60,
  kRsLighting = 137,
  kRsAmbient = 139,
  kRsColorVertex = 141,
  kRsNormalizeNormals = 143,
  kRsColorWriteEnable = 168,
  kRsBlendOp = 171,
  kRsScissorTestEnable = 174,
  kRsSeparateAlphaBlendEnable = 206,
  kRsSrcBlendAlpha = 207,
  kRsDestBlendAlpha = 208,
  kRsBlendOpAlpha = 209,
  kRenderStateCount = 210,
};

enum Blend : std::uint32_t {
  kBlendZero = 1,
  kBlendOne = 2,
  kBlendSrcColor = 3,
  kBlendInvSrcColor = 4,
  kBlendSrcAlpha = 5,
  kBlendInvSrcAlpha = 6,
  kBlendDestAlpha = 7,
  kBlendInvDestAlpha = 8,
  kBlendDestColor = 9,
  kBlendInvDestColor = 10,
  kBlendSrcAlphaSat = 11,
};

enum BlendOp : std::uint32_t {
  kBlendOpAdd = 1,
  kBlendOpSubtract = 2,
  kBlendOpRevSubtract = 3,
  kBlendOpMin = 4,
  kBlendOpMax = 5,
};

enum Cull : std::uint32_t { kCullNone = 1, kCullCw = 2, kCullCcw = 3 };

enum Compare : std::uint32_t {
  kCmpNever = 1,
  kCmpLess = 2,
  kCmpEqual = 3,
  kCmpLessEqual = 4,
  kCmpGreater = 5,
  kCmpNotEqual = 6,
  kCmpGreaterEqual = 7,
  kCmpAlways = 8,
};

enum ZBufferType : std::uint32_t { kZBufferFalse = 0, kZBufferTrue = 1 };

enum TextureStageState : std::uint32_t {
  kTssColorOp = 1,
  kTssColorArg1 = 2,
  kTssColorArg2 = 3,
  kTssAlphaOp = 4,
  kTssAlphaArg1 = 5,
  kTssAlphaArg2 = 6,
  kTssTexCoordIndex = 11,
  kTextureStageStateCount = 33,
};

enum TextureOp : std::uint32_t {
  kTopDisable = 1,
  kTopSelectArg1 = 2,
  kTopSelectArg2 = 3,
  kTopModulate = 4,
  kTopModulate2x = 5,
  kTopModulate4x = 6,
  kTopAdd = 7,
  kTopAddSigned = 8,
  kTopSubtract = 10,
};

enum TextureArg : std::uint32_t {
  kTaDiffuse = 0,
  kTaCurrent = 1,
  kTaTexture = 2,
  kTaTFactor = 3,
  kTaSpecular = 4,
  kTaComplement = 0x10,      // modifier: 1 − x
  kTaAlphaReplicate = 0x20,  // modifier: x.aaaa
};

enum SamplerState : std::uint32_t {
  kSampAddressU = 1,
  kSampAddressV = 2,
  kSampAddressW = 3,
  kSampBorderColor = 4,
  kSampMagFilter = 5,
  kSampMinFilter = 6,
  kSampMipFilter = 7,
  kSampMipMapLodBias = 8,
  kSampMaxMipLevel = 9,
  kSampMaxAnisotropy = 10,
  kSamplerStateCount = 14,
};

enum TextureFilter : std::uint32_t {
  kFilterNone = 0,
  kFilterPoint = 1,
  kFilterLinear = 2,
  kFilterAnisotropic = 3,  // drawn as linear
};

enum TextureAddress : std::uint32_t {
  kAddressWrap = 1,
  kAddressMirror = 2,
  kAddressClamp = 3,
  kAddressBorder = 4,
};

enum TransformType : std::uint32_t {
  kTransformView = 2,
  kTransformProjection = 3,
  kTransformWorld = 256,
};

// Flexible vertex format bits. Supported layouts: a position (XYZ or XYZRHW), optionally a
// diffuse colour, optionally one 2-D texture coordinate, in that order.
enum Fvf : std::uint32_t {
  kFvfXyz = 0x002,
  kFvfXyzRhw = 0x004,
  kFvfPositionMask = 0x00E,
  kFvfNormal = 0x010,
  kFvfDiffuse = 0x040,
  kFvfSpecular = 0x080,
  kFvfTex1 = 0x100,
  kFvfTexCountMask = 0xF00,
};

enum PrimitiveType : std::uint32_t {
  kPrimitivePointList = 1,
  kPrimitiveLineList = 2,
  kPrimitiveLineStrip = 3,
  kPrimitiveTriangleList = 4,
  kPrimitiveTriangleStrip = 5,
  kPrimitiveTriangleFan = 6,
};

enum ClearFlags : std::uint32_t {
  kClearTarget = 0x1,
  kClearZBuffer = 0x2,
  kClearStencil = 0x4,
};

enum StateBlockType : std::uint32_t {
  kStateBlockAll = 1,
  kStateBlockPixelState = 2,
  kStateBlockVertexState = 3,
};

inline constexpr std::uint32_t kMaxTextureStages = 8;

// ---------------------------------------------------------------------------------------------
// Objects

// Reference counting as in Direct3D: creation hands out one reference, every Get... that returns
// an object adds one, Release drops one and frees the object at zero.
class Object {
 public:
  virtual std::uint32_t AddRef() = 0;
  virtual std::uint32_t Release() = 0;

 protected:
  virtual ~Object() = default;
};

class Device;

class Surface : public Object {
 public:
  virtual Result GetDesc(SurfaceDesc* desc) = 0;
  // Only surfaces of system-memory textures, dynamic textures and lockable render targets lock.
  virtual Result LockRect(LockedRect* locked, const Rect* rect, std::uint32_t flags) = 0;
  virtual Result UnlockRect() = 0;
  virtual Result GetDevice(Device** device) = 0;
};

// A texture keeps a dirty region, in level-0 texels, of what changed since it was last the source
// of Device::UpdateTexture, which copies only that region (scaled down on the smaller levels)
// and then empties it. A new texture is dirty all over; a lock adds the locked rectangle (scaled
// up from its level) unless it is read-only or passes kLockNoDirtyUpdate. The region may grow
// beyond what was added, never shrink below it.
class Texture : public Object {
 public:
  virtual std::uint32_t GetLevelCount() = 0;
  virtual Result GetLevelDesc(std::uint32_t level, SurfaceDesc* desc) = 0;
  virtual Result GetSurfaceLevel(std::uint32_t level, Surface** surface) = 0;
  virtual Result LockRect(std::uint32_t level, LockedRect* locked, const Rect* rect,
                          std::uint32_t flags) = 0;
  virtual Result UnlockRect(std::uint32_t level) = 0;
  virtual Result GetDevice(Device** device) = 0;
  // Adds a rectangle of level 0 to the dirty region; null adds the whole texture. kInvalidCall
  // for an empty rectangle or one reaching outside the texture.
  virtual Result AddDirtyRect(const Rect* rect) = 0;
};

class VertexBuffer : public Object {
 public:
  // sizeToLock 0 locks from offset to the end. kLockDiscard gives fresh memory at once, even
  // while queued draws still read the previous contents.
  virtual Result Lock(std::uint32_t offsetToLock, std::uint32_t sizeToLock, void** data,
                      std::uint32_t flags) = 0;
  virtual Result Unlock() = 0;
  virtual std::uint32_t GetLength() = 0;
};

class SwapChain : public Object {
 public:
  // Shows the back buffer in a window. source and dest may be null (whole back buffer, whole
  // client area); overrideWindow 0 means the swap chain's device window. The back buffer keeps
  // its picture afterwards. dirtyRegion must be null.
  virtual Result Present(const Rect* source, const Rect* dest, WindowHandle overrideWindow,
                         const void* dirtyRegion, std::uint32_t flags) = 0;
  virtual Result GetBackBuffer(std::uint32_t index, BackBufferType type, Surface** surface) = 0;
  virtual Result GetPresentParameters(PresentParameters* params) = 0;
  virtual Result GetDevice(Device** device) = 0;
  // Shows a picture from memory in a window without drawing, for content that needs none: as
  // many rows as the back buffer has, each of its width in the back buffer's byte order (B, G, R,
  // A), `pitch` bytes from one row to the next. The picture lands at the window's top-left corner
  // at its own size, and becomes the back buffer's content, so read-backs and snapshots see it.
  // The memory is read before the call returns. overrideWindow 0 means the swap chain's device
  // window. A multisampled back buffer refuses (kInvalidCall). Failures of the window show at
  // the next present into the same window, as with Present.
  virtual Result PresentFromMemory(const void* bits, std::int32_t pitch,
                                   WindowHandle overrideWindow) = 0;
};

// A snapshot of device state: render states, texture stage states, sampler states, textures,
// transforms, viewport, stream source, vertex format, pixel shader and its constants.
class StateBlock : public Object {
 public:
  virtual Result Capture() = 0;
  virtual Result Apply() = 0;
};

class PixelShader : public Object {};

class Device : public Object {
 public:
  virtual Result GetDeviceCaps(Caps* caps) = 0;
  virtual Result GetDisplayMode(std::uint32_t swapChain, DisplayMode* mode) = 0;
  virtual Result TestCooperativeLevel() = 0;
  // kOk, or kPresentOccluded while a full-screen window covers the device's monitor.
  virtual Result CheckDeviceState(WindowHandle window) = 0;
  virtual Result SetGPUThreadPriority(std::int32_t priority) = 0;

  // Swap chains
  virtual Result CreateAdditionalSwapChain(PresentParameters* params, SwapChain** swapChain) = 0;
  virtual Result GetSwapChain(std::uint32_t index, SwapChain** swapChain) = 0;
  virtual std::uint32_t GetNumberOfSwapChains() = 0;
  virtual Result GetBackBuffer(std::uint32_t swapChain, std::uint32_t index, BackBufferType type,
                               Surface** surface) = 0;
  virtual Result Present(const Rect* source, const Rect* dest, WindowHandle overrideWindow,
                         const void* dirtyRegion) = 0;

  // Resources. sharedHandle must be null.
  virtual Result CreateTexture(std::uint32_t width, std::uint32_t height, std::uint32_t levels,
                               std::uint32_t usage, Format format, Pool pool, Texture** texture,
                               void* sharedHandle) = 0;
  virtual Result CreateVertexBuffer(std::uint32_t length, std::uint32_t usage, std::uint32_t fvf,
                                    Pool pool, VertexBuffer** buffer, void* sharedHandle) = 0;
  virtual Result CreateRenderTarget(std::uint32_t width, std::uint32_t height, Format format,
                                    MultisampleType multisample, std::uint32_t quality,
                                    std::int32_t lockable, Surface** surface,
                                    void* sharedHandle) = 0;
  virtual Result CreateDepthStencilSurface(std::uint32_t width, std::uint32_t height, Format format,
                                           MultisampleType multisample, std::uint32_t quality,
                                           std::int32_t discard, Surface** surface,
                                           void* sharedHandle) = 0;
  virtual Result CreateOffscreenPlainSurface(std::uint32_t width, std::uint32_t height,
                                             Format format, Pool pool, Surface** surface,
                                             void* sharedHandle) = 0;
  // A Direct3D 9 pixel shader as its token stream (version token first, end token last): ps_1_1
  // to ps_1_4, ps_2_0, ps_2_x or ps_3_0, as platform/gfx/shader's assembler makes it. The stream
  // is read up to its end token. A stream that breaks its version's rules, or uses what the device
  // does not do (cube and volume samplers, s8 and above, oC1 to oC3, bump and matrix texture
  // instructions), is refused with kInvalidCall.
  //
  // What a shader reads: texture coordinate set 0 and the diffuse colour of the vertices; other
  // coordinate sets read (0, 0, 0, 1) and the specular colour 0. Constants set by def take
  // precedence over SetPixelShaderConstant* for their register. ps_1_x reads its constants
  // clamped to [-1, 1].
  virtual Result CreatePixelShader(const std::uint32_t* tokens, PixelShader** shader) = 0;
  virtual Result CreateStateBlock(StateBlockType type, StateBlock** block) = 0;

  // Copies. UpdateTexture: the dirty region of a system-memory texture into a default-pool one
  // of the same size (see Texture).
  // GetRenderTargetData: a render target (resolved if multisampled) into a system-memory surface
  // of the same size. StretchRect: default-pool surfaces, point or linear filtering.
  virtual Result UpdateTexture(Texture* source, Texture* destination) = 0;
  virtual Result GetRenderTargetData(Surface* renderTarget, Surface* destination) = 0;
  virtual Result StretchRect(Surface* source, const Rect* sourceRect, Surface* destination,
                             const Rect* destRect, TextureFilter filter) = 0;
  virtual Result ColorFill(Surface* surface, const Rect* rect, Color color) = 0;

  // Targets. Setting render target 0 also resets the viewport to its full size.
  virtual Result SetRenderTarget(std::uint32_t index, Surface* surface) = 0;
  virtual Result GetRenderTarget(std::uint32_t index, Surface** surface) = 0;
  virtual Result SetDepthStencilSurface(Surface* surface) = 0;
  virtual Result GetDepthStencilSurface(Surface** surface) = 0;
  virtual Result BeginScene() = 0;
  virtual Result EndScene() = 0;
  virtual Result Clear(std::uint32_t rectCount, const Rect* rects, std::uint32_t flags, Color color,
                       float z, std::uint32_t stencil) = 0;
  virtual Result SetViewport(const Viewport* viewport) = 0;
  virtual Result GetViewport(Viewport* viewport) = 0;
  virtual Result SetScissorRect(const Rect* rect) = 0;
  virtual Result GetScissorRect(Rect* rect) = 0;

  // Fixed-function state
  virtual Result SetTransform(TransformType type, const Matrix* matrix) = 0;
  virtual Result GetTransform(TransformType type, Matrix* matrix) = 0;
  virtual Result SetRenderState(RenderState state, std::uint32_t value) = 0;
  virtual Result GetRenderState(RenderState state, std::uint32_t* value) = 0;
  virtual Result SetTexture(std::uint32_t stage, Texture* texture) = 0;
  virtual Result GetTexture(std::uint32_t stage, Texture** texture) = 0;
  virtual Result SetTextureStageState(std::uint32_t stage, TextureStageState type,
                                      std::uint32_t value) = 0;
  virtual Result GetTextureStageState(std::uint32_t stage, TextureStageState type,
                                      std::uint32_t* value) = 0;
  virtual Result SetSamplerState(std::uint32_t sampler, SamplerState type, std::uint32_t value) = 0;
  virtual Result GetSamplerState(std::uint32_t sampler, SamplerState type,
                                 std::uint32_t* value) = 0;
  virtual Result SetPixelShader(PixelShader* shader) = 0;
  virtual Result GetPixelShader(PixelShader** shader) = 0;
  // c0 .. c223.
  virtual Result SetPixelShaderConstantF(std::uint32_t startRegister, const float* data,
                                         std::uint32_t vector4fCount) = 0;

  // Vertices
  virtual Result SetFVF(std::uint32_t fvf) = 0;
  virtual Result GetFVF(std::uint32_t* fvf) = 0;
  virtual Result SetStreamSource(std::uint32_t stream, VertexBuffer* buffer,
                                 std::uint32_t offsetInBytes, std::uint32_t stride) = 0;
  virtual Result GetStreamSource(std::uint32_t stream, VertexBuffer** buffer,
                                 std::uint32_t* offsetInBytes, std::uint32_t* stride) = 0;
  virtual Result DrawPrimitive(PrimitiveType type, std::uint32_t startVertex,
                               std::uint32_t primitiveCount) = 0;
  virtual Result DrawPrimitiveUP(PrimitiveType type, std::uint32_t primitiveCount,
                                 const void* vertexData, std::uint32_t stride) = 0;

  // The integer constants i0 .. i15 (four integers each: loop count, start, step, unused) and
  // the boolean constants b0 .. b15 (non-zero is true) of pixel shaders.
  virtual Result SetPixelShaderConstantI(std::uint32_t startRegister, const std::int32_t* data,
                                         std::uint32_t vector4iCount) = 0;
  virtual Result SetPixelShaderConstantB(std::uint32_t startRegister, const std::int32_t* data,
                                         std::uint32_t boolCount) = 0;
};

// The object that knows the adapters and makes devices.
class Graphics : public Object {
 public:
  // One adapter per monitor, in the windowing layer's monitor order.
  virtual std::uint32_t GetAdapterCount() = 0;
  virtual Result GetAdapterIdentifier(std::uint32_t adapter, std::uint32_t flags,
                                      AdapterIdentifier* identifier) = 0;
  virtual Result GetAdapterDisplayMode(std::uint32_t adapter, DisplayMode* mode) = 0;
  virtual MonitorHandle GetAdapterMonitor(std::uint32_t adapter) = 0;
  virtual Result GetDeviceCaps(std::uint32_t adapter, DeviceType type, Caps* caps) = 0;
  // params is read and filled in (zero sizes become the window's client size, unknown formats
  // the display format). Fails with kNotAvailable when no rendering context can be had.
  virtual Result CreateDevice(std::uint32_t adapter, DeviceType type, WindowHandle focusWindow,
                              std::uint32_t flags, PresentParameters* params, Device** device) = 0;
};

// ---------------------------------------------------------------------------------------------
// Fixed record sizes: a change here breaks every plug-in built before it.

static_assert(sizeof(Rect) == 16);
static_assert(sizeof(Matrix) == 64);
static_assert(sizeof(Viewport) == 24);
static_assert(sizeof(SurfaceDesc) == 32);
static_assert(sizeof(LockedRect) == 2 * sizeof(void*));
static_assert(sizeof(DisplayMode) == 16);
static_assert(sizeof(AdapterIdentifier) == 1076);
static_assert(sizeof(Caps) == 48);
// The window handle sits on its own alignment: 4 bytes of padding before it in a 64-bit build.
static_assert(sizeof(PresentParameters) == (sizeof(WindowHandle) == 8 ? 64 : 56));

}  // namespace mv::gfx
