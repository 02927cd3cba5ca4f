/*
 * Implements the GL resource records declared alongside: Garbage collects GL names and
 * pixel-shader ids under a mutex from any thread, and Empty, on the GL thread, takes the whole
 * batch and deletes it. Destructors only hand names over, and MakePixels sizes a CPU buffer from
 * the rounded row pitch.
 */
#include "platform/gfx/gles/gl_objects.h"

#include <atomic>

namespace mv::gfx::gles {

void Garbage::Empty(const std::function<void(std::uint64_t)>& forgetShader) {
  std::vector<GLuint> textures, renderbuffers, framebuffers, buffers;
  std::vector<std::uint64_t> shaders;
  {
    std::lock_guard lock(mutex_);
    if (textures_.empty() && renderbuffers_.empty() && framebuffers_.empty() && buffers_.empty() &&
        shaders_.empty()) {
      return;
    }
    // Swapping the lists out lets the GL deletes run without holding the mutex, so destructors on
    // other threads can keep adding names meanwhile.
    textures.swap(textures_);
    renderbuffers.swap(renderbuffers_);
    framebuffers.swap(framebuffers_);
    buffers.swap(buffers_);
    shaders.swap(shaders_);
  }
  if (!framebuffers.empty()) {
    glDeleteFramebuffers(static_cast<GLsizei>(framebuffers.size()), framebuffers.data());
  }
  if (!textures.empty()) glDeleteTextures(static_cast<GLsizei>(textures.size()), textures.data());
  if (!renderbuffers.empty()) {
    glDeleteRenderbuffers(static_cast<GLsizei>(renderbuffers.size()), renderbuffers.data());
  }
  if (!buffers.empty()) glDeleteBuffers(static_cast<GLsizei>(buffers.size()), buffers.data());
  // Called once per id, after the GL names of this batch are deleted.
  for (std::uint64_t id : shaders) forgetShader(id);
}

std::shared_ptr<CpuPixels> MakePixels(std::uint32_t width, std::uint32_t height, Format format) {
  auto pixels = std::make_shared<CpuPixels>();
  pixels->width = width;
  pixels->height = height;
  pixels->bytesPerPixel = BytesPerPixel(format);
  // pitch() rounds each row up to four bytes: an L8 picture 3 wide and 5 high gets pitch 4 and 20
  // bytes.
  pixels->bytes.resize(std::size_t{pixels->pitch()} * height);
  return pixels;
}

// A name of 0, for a texture never made on the GL thread, is ignored by Garbage.
GlTexture::~GlTexture() { garbage->Texture(name); }

GlSurface::GlSurface(std::shared_ptr<Garbage> g) : garbage(std::move(g)) {
  static std::atomic<std::uint64_t> next{1};
  // Serials come from one process-wide counter starting at 1, so the default attachedDepthSerial
  // of 0 matches no surface.
  serial = next.fetch_add(1);
}

GlSurface::~GlSurface() {
  garbage->Framebuffer(fbo);
  garbage->Framebuffer(resolveFbo);
  garbage->Texture(resolveTexture);
  garbage->Renderbuffer(renderbuffer);
}

}  // namespace mv::gfx::gles
