#pragma once

// What the GL thread knows of a device's resources. The API objects (textures, surfaces, vertex
// buffers) each hold one of these by shared_ptr, and so does every queued command that uses it,
// so a resource released while a draw with it is still queued lives until that draw has run.
//
// GL names are made and used on the GL thread only. The last reference may drop on any thread,
// so destructors hand their names to the device's Garbage, which the GL thread empties.

#include <GLES3/gl3.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "plugin-api/device.h"

namespace mv::gfx::gles {

class MemoryPicture;

class Garbage {
 public:
  void Texture(GLuint name) { Add(textures_, name); }
  void Renderbuffer(GLuint name) { Add(renderbuffers_, name); }
  void Framebuffer(GLuint name) { Add(framebuffers_, name); }
  void Buffer(GLuint name) { Add(buffers_, name); }
  void PixelShader(std::uint64_t id) {
    std::lock_guard lock(mutex_);
    shaders_.push_back(id);
  }

  // GL thread: deletes everything handed in so far; forgetShader drops the programs built for
  // each pixel shader that went.
  void Empty(const std::function<void(std::uint64_t)>& forgetShader);

 private:
  void Add(std::vector<GLuint>& list, GLuint name) {
    if (name == 0) return;
    std::lock_guard lock(mutex_);
    list.push_back(name);
  }

  std::mutex mutex_;
  std::vector<GLuint> textures_;        // guarded by mutex_
  std::vector<GLuint> renderbuffers_;   // guarded by mutex_
  std::vector<GLuint> framebuffers_;    // guarded by mutex_
  std::vector<GLuint> buffers_;         // guarded by mutex_
  std::vector<std::uint64_t> shaders_;  // guarded by mutex_
};

// Bytes of one pixel as a lock hands it out: 1 for L8, else 4 (B, G, R, A).
inline std::uint32_t BytesPerPixel(Format format) { return format == kFormatL8 ? 1 : 4; }

// Pixel bytes in memory order (B, G, R, A; or one luminance byte), rows top to bottom. Rows start
// on multiples of four bytes, as GL's default row alignment expects.
struct CpuPixels {
  std::vector<std::uint8_t> bytes;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t bytesPerPixel = 4;
  std::uint32_t pitch() const { return (width * bytesPerPixel + 3) & ~3u; }
  // The first byte of the pixel at (x, y).
  std::uint8_t* at(std::int32_t x, std::int32_t y) {
    return bytes.data() + static_cast<std::size_t>(y) * pitch() +
           static_cast<std::size_t>(x) * bytesPerPixel;
  }
};

std::shared_ptr<CpuPixels> MakePixels(std::uint32_t width, std::uint32_t height, Format format);

// A texture with its levels. Stored as BGRA (L8 as one red byte read back as luminance), row 0 at
// the top: the same order as the bytes a lock hands out, so uploads and read-backs copy rows as
// they are.
struct GlTexture {
  explicit GlTexture(std::shared_ptr<Garbage> g) : garbage(std::move(g)) {}
  ~GlTexture();

  std::shared_ptr<Garbage> garbage;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t levels = 1;
  Format format = kFormatA8R8G8B8;
  // GL thread only:
  GLuint name = 0;
  // A swap chain's back buffer presented from memory: the picture that is its content but not
  // uploaded yet. Most such pictures are never read back, so the upload waits for a reader.
  std::shared_ptr<MemoryPicture> pendingPicture;
};

// One 2-D image a draw, clear or copy can read or write: a texture level, a multisampled colour
// buffer, or a depth buffer.
struct GlSurface {
  enum class Kind { kTextureLevel, kMultisampleColor, kDepth, kSystemMemory };

  explicit GlSurface(std::shared_ptr<Garbage> g);
  ~GlSurface();

  std::shared_ptr<Garbage> garbage;
  Kind kind = Kind::kTextureLevel;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  Format format = kFormatA8R8G8B8;
  std::uint32_t samples = 0;
  std::shared_ptr<GlTexture> texture;  // kTextureLevel
  std::uint32_t level = 0;             // kTextureLevel
  // GL thread only:
  GLuint renderbuffer = 0;  // kMultisampleColor, kDepth
  GLuint fbo = 0;           // the framebuffer drawing into a colour surface, made on first use
  // Which surface is this one's depth buffer. Told by serial, not GL name: a released depth
  // buffer's name comes back for the next one made, and the framebuffer would keep the old.
  std::uint64_t serial = 0;
  std::uint64_t attachedDepthSerial = 0;
  GLuint attachedDepth = 0;   // its renderbuffer, 0 for none
  GLuint resolveTexture = 0;  // kMultisampleColor: the single-sampled copy
  GLuint resolveFbo = 0;
};

struct GlBuffer {
  explicit GlBuffer(std::shared_ptr<Garbage> g) : garbage(std::move(g)) {}
  ~GlBuffer() { garbage->Buffer(name); }

  std::shared_ptr<Garbage> garbage;
  std::uint32_t length = 0;
  GLuint name = 0;  // GL thread only
};

struct GlPixelShader {
  GlPixelShader(std::shared_ptr<Garbage> g, std::string source, std::uint64_t shaderId)
      : garbage(std::move(g)), glsl(std::move(source)), id(shaderId) {}
  ~GlPixelShader() { garbage->PixelShader(id); }

  std::shared_ptr<Garbage> garbage;
  std::string glsl;
  std::uint64_t id = 0;  // unique per shader, keys the program cache
};

}  // namespace mv::gfx::gles
