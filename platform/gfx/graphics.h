#pragma once

// The graphics device layer: where the device of plugin-api/device.h comes from, and the utility
// operations around it (textures from picture files, surfaces saved as files).
//
// Adapters are the monitors of the windowing layer (platform/windowing/displays.h), one adapter
// per monitor in its order, with the heads its display description gives; the device renders
// with OpenGL ES 3 through EGL on a thread of its own and presents into X windows.
//
// How Direct3D's conventions are kept on GLES:
// - Every image (texture, render target, back buffer) is stored top row first, in the byte order
//   a lock hands out (B, G, R, A); texture coordinate v = 0 is the top row. Rendering into such
//   images needs clip space turned over: with EXT_clip_control (upper-left origin, depth 0..1)
//   GL does it; without it the generated vertex shaders mirror y and map z themselves, and the
//   front face is chosen to match. Either way pictures, read-backs and culling are identical
//   (the pixel tests run both ways; MURAVEL_GFX_NO_CLIP_CONTROL=1 forces the second).
// - Pixel centres: every generated vertex shader moves vertices half a pixel right and down, so
//   a pre-transformed quad from -0.5 to size - 0.5 covers the target texel for texel.
// - Only presenting turns the picture the other way up, for the window's bottom-up framebuffer.
// - Multisampled buffers are resolved at their own size before anything reads or scales them.
// - A translated pixel shader that reads gl_FragCoord sees the target's pixels with y growing
//   downward in both ways, centres at half-integers (Direct3D's position register plus 0.5).

#include <cstdint>

#include "platform/base/export.h"
#include "plugin-api/device.h"

namespace mv::gfx {

// The version number CreateGraphics expects.
inline constexpr std::uint32_t kSdkVersion = 32;

// The object that lists adapters and makes devices. Fails with kNotAvailable for another
// version number.
MV_EXPORT Result CreateGraphics(std::uint32_t sdkVersion, Graphics** graphics);

// Drops the process's cached presentation surface of a window; the next present into a window
// of that id makes a new one. Windows of this process need no call: their surfaces go when the
// window layer destroys them or learns they were destroyed. Other processes' windows inside
// them go too; a foreign window destroyed on its own is noticed at the next present into it.
MV_EXPORT void ForgetWindow(WindowHandle window);
// Whether the process holds a presentation surface for the window (for tests).
MV_EXPORT bool HoldsWindowSurface(WindowHandle window);

// The picture a swap chain's next PresentFromMemory shows, for a caller that draws straight
// into it instead of handing over pixels to copy: its bytes and pitch, once the server has read
// it for its last present. Presenting those bytes then copies nothing. Answers kInvalidCall
// where PresentFromMemory would (no chain, a multisampled back buffer).
MV_EXPORT Result NextMemoryPicture(SwapChain* chain, void** bits, std::int32_t* pitch);

// How many objects the device has made and not yet destroyed: textures, surfaces of their own
// (render targets, depth buffers, offscreen surfaces), swap chains (the implicit one too),
// vertex buffers, pixel shaders and state blocks. Texture levels and back buffers live inside
// their container and do not count; neither does the device. An object goes when its last
// reference does, also one the device still has bound. 0 for a null device.
MV_EXPORT std::uint32_t LiveDeviceObjectCount(Device* device);

// For tests of a hung driver. While held, the device's GL thread takes its next piece of work and
// stops before running it, as if a GL call in it never returned; letting go returns once the
// thread has run what it took. The wait limit (normally 20 seconds) bounds every wait of a call
// on that thread; past it the device is lost. Both answer kInvalidCall for a null device.
MV_EXPORT Result HoldDeviceThreadForTesting(Device* device, bool hold);
MV_EXPORT Result SetDeviceWaitLimitForTesting(Device* device, std::uint32_t milliseconds);

// ---------------------------------------------------------------------------------------------
// Textures from picture files, and surfaces into files

// Width, height and level arguments that are not a number.
inline constexpr std::uint32_t kDefault = 0xFFFFFFFFu;         // size: the file's, rounded up to
                                                               // a power of two; levels: a full
                                                               // chain
inline constexpr std::uint32_t kDefaultNonPow2 = 0xFFFFFFFEu;  // size: the file's own
inline constexpr std::uint32_t kFromFile = 0xFFFFFFFDu;        // size: the file's; levels: 1

// Filters for scaling a picture to the texture's size (the low byte; higher bits are flags that
// are accepted and ignored).
enum ImageFilter : std::uint32_t {
  kImageFilterNone = 1,  // no scaling: the picture is cut or padded with transparent black
  kImageFilterPoint = 2,
  kImageFilterLinear = 3,
  kImageFilterTriangle = 4,
  kImageFilterBox = 5,
};

enum ImageFileFormat : std::uint32_t {
  kImageFileBmp = 0,
  kImageFileJpg = 1,
  kImageFileTga = 2,
  kImageFilePng = 3,
  kImageFileGif = 9,
};

struct ImageInfo {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t depth = 1;
  std::uint32_t mipLevels = 1;
  Format format = kFormatUnknown;  // A8R8G8B8 when the picture has any transparency, else X8R8G8B8
  ResourceType resourceType = kResourceTexture;
  ImageFileFormat imageFileFormat = kImageFileBmp;
};

// A texture with the sizes and format adjusted to what the device offers: zero or kDefault
// sizes become 256, formats become the nearest stored one (R8G8B8 and YUY2 become X8R8G8B8).
MV_EXPORT Result CreateFittingTexture(Device* device, std::uint32_t width, std::uint32_t height,
                                      std::uint32_t mipLevels, std::uint32_t usage, Format format,
                                      Pool pool, Texture** texture);

// Reads a picture file's header. kFileNotFound, kInvalidData for a file that is no picture.
MV_EXPORT Result GetImageInfoFromFile(const char* path, ImageInfo* info);

// A texture holding a picture file. width/height: a number, kDefault, kDefaultNonPow2 or
// kFromFile (0 counts as kDefault); format kFormatUnknown takes the picture's (see ImageInfo);
// colorKey 0 keys nothing, else pixels of exactly that ARGB colour become transparent black.
// info, when given, receives the file's own description. A texture larger than the device's
// limit fails with kInvalidCall; a missing file with kFileNotFound; a non-picture with
// kInvalidData.
MV_EXPORT Result CreateTextureFromFile(Device* device, const char* path, std::uint32_t width,
                                       std::uint32_t height, std::uint32_t mipLevels,
                                       std::uint32_t usage, Format format, Pool pool,
                                       std::uint32_t filter, std::uint32_t mipFilter,
                                       Color colorKey, ImageInfo* info, Texture** texture);

// Writes a surface (or its rectangle) as a picture file: kImageFileBmp or kImageFilePng. The
// file is replaced atomically; a failed save leaves the previous file.
MV_EXPORT Result SaveSurfaceToFile(const char* path, ImageFileFormat format, Surface* surface,
                                   const Rect* sourceRect);

}  // namespace mv::gfx
