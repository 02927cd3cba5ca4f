#pragma once

// Everything a device does in GL, run on its GL thread only. The device's API side decides what
// happens and queues it; this class does it.

#include <EGL/egl.h>
#include <GLES3/gl3.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/gfx/gles/egl_platform.h"
#include "platform/gfx/gles/ff_shaders.h"
#include "platform/gfx/gles/gl_objects.h"
#include "platform/gfx/gles/memory_picture.h"
#include "platform/gfx/gles/pipeline_state.h"

namespace mv::gfx::gles {

struct RendererLimits {
  std::uint32_t maxTextureSize = 0;
  std::uint32_t maxSamples = 0;
  std::uint32_t maxAnisotropy = 1;
  bool clipControl = false;
  bool borderClamp = false;
};

class Renderer {
 public:
  Renderer(EglPlatform* platform, std::shared_ptr<Garbage> garbage);
  ~Renderer();
  Renderer(const Renderer&) = delete;
  Renderer& operator=(const Renderer&) = delete;

  // Makes the context and its fixed objects current on the calling thread.
  bool Start();
  void Stop();
  const RendererLimits& limits() const { return limits_; }

  void EmptyGarbage();
  void Allocate(GlTexture& texture);
  void Allocate(GlSurface& surface);
  void Allocate(GlBuffer& buffer);
  // Rows of `rect` from bytes (BGRA or luminance, top row first, rows `pitch` bytes apart, a
  // multiple of four) into a texture level.
  void Upload(GlTexture& texture, std::uint32_t level, const Rect& rect, const std::uint8_t* bytes,
              std::uint32_t pitch);
  void Upload(GlBuffer& buffer, std::uint32_t offset, const std::uint8_t* bytes,
              std::uint32_t size);

  void Clear(GlSurface* target, GlSurface* depth, const PipelineState& state,
             const std::vector<Rect>& rects, std::uint32_t flags, Color color, float z);
  void Draw(const DrawCommand& command);
  void Stretch(GlSurface& source, const Rect& sourceRect, GlSurface& destination,
               const Rect& destRect, TextureFilter filter);
  void Fill(GlSurface& surface, const Rect& rect, Color color);
  // The whole surface into memory, BGRA (or luminance), top row first.
  bool Read(GlSurface& surface, std::uint8_t* out, std::uint32_t pitch);
  Result Present(GlSurface& backBuffer, const Rect* source, const Rect* dest, WindowHandle window);
  // Makes a picture the back buffer's content and, unless window is 0, shows it in the window at
  // its own size: straight from shared memory where the server takes it, else as Present does.
  // The back buffer keeps the picture itself and takes its pixels only when something reads or
  // draws into it, so the caller must leave the picture as it is until the next present of the
  // swap chain has run.
  Result PresentPicture(GlSurface& backBuffer, std::shared_ptr<MemoryPicture> picture,
                        WindowHandle window, bool opaque);
  // Whether the body of a pixel shader compiles and links with a vertex shader.
  bool CheckPixelShader(const std::string& glsl);

 private:
  struct Program {
    GLuint name = 0;
    GLint transform = -1, viewport = -1, halfPixel = -1, textureFactor = -1, alphaRef = -1,
          constants = -1, intConstants = -1, boolConstants = -1;
  };

  // A back buffer's picture still in memory goes into its texture before any use of it.
  void Settle(GlTexture& texture);
  GLuint FramebufferOf(GlSurface& surface);
  GLuint ReadFramebufferOf(GlSurface& surface);
  void Resolve(GlSurface& surface);
  void BindTarget(GlSurface& target, GlSurface* depth);
  const Program* ProgramFor(const ProgramKey& key, const GlPixelShader* pixelShader);
  GLuint SamplerFor(const std::array<std::uint32_t, kSamplerStateCount>& states, bool mipmapped);
  void ApplyOutputState(const PipelineState& state, bool depthBound);
  void BindVertices(const DrawCommand& command);
  void ResetForCopy();
  // Draws the sourceRect part of a texture level over the viewport rectangle of the bound
  // framebuffer.
  void DrawCopy(GLuint texture, GLint level, std::uint32_t width, std::uint32_t height,
                const Rect& sourceRect, const Rect& viewport, bool upsideDown,
                TextureFilter filter);

  EglPlatform* platform_;
  std::shared_ptr<Garbage> garbage_;
  EGLContext context_ = EGL_NO_CONTEXT;
  RendererLimits limits_;
  GLuint vertexArray_ = 0;
  GLuint emptyVertexArray_ = 0;
  GLuint inlineBuffer_ = 0;
  GLuint copyProgram_ = 0;
  GLint copySource_ = -1;
  GLint copyClamp_ = -1;
  std::map<ProgramKey, Program> programs_;
  std::map<std::uint64_t, GLuint> samplers_;
};

}  // namespace mv::gfx::gles
