/*
 * Carries out Direct3D-style device work on a GLES context made through EGL. Start makes the
 * context current, reads the GL's limits and links the copy program. Resources get GL names in the
 * Allocate calls, and a texture may carry a MemoryPicture that Settle uploads before the texture
 * is next used. A draw turns a PipelineState into GL state and takes its linked program from a
 * cache keyed by ProgramKey and its sampler objects from a cache keyed by packed sampler states.
 * Copies, reads and presents go through framebuffer blits or the copy program, after a
 * multisampled surface has been resolved into a single-sampled texture.
 */
#include "platform/gfx/gles/renderer.h"

#include <EGL/eglext.h>
#include <GLES2/gl2ext.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "plugin-api/matrix.h"

namespace mv::gfx::gles {

namespace {

// Extension tokens some header versions lack.
constexpr GLenum kUpperLeft = 0x8CA2;      // GL_UPPER_LEFT_EXT
constexpr GLenum kZeroToOne = 0x935F;      // GL_ZERO_TO_ONE_EXT
constexpr GLenum kClampToBorder = 0x812D;  // GL_CLAMP_TO_BORDER_EXT
constexpr GLenum kBorderColor = 0x1004;    // GL_TEXTURE_BORDER_COLOR_EXT
constexpr GLenum kBgra = 0x80E1;           // GL_BGRA_EXT
using ClipControlFn = void (*)(GLenum origin, GLenum depth);

// Both the extension list and the name are padded with spaces, so a name matches only as a whole
// entry: "GL_EXT_foo" is not found inside "GL_EXT_foo_bar". Returns false when GL hands back no
// string.
bool HasExtension(const char* name) {
  const char* all = reinterpret_cast<const char*>(glGetString(GL_EXTENSIONS));
  if (!all) return false;
  std::string list = std::string(" ") + all + " ";
  return list.find(std::string(" ") + name + " ") != std::string::npos;
}

// Returns 0 on failure, after printing the info log (cut to 1023 characters) and deleting the
// shader. Callers treat 0 as failure.
GLuint Compile(GLenum type, const std::string& source) {
  GLuint shader = glCreateShader(type);
  const char* text = source.c_str();
  glShaderSource(shader, 1, &text, nullptr);
  glCompileShader(shader);
  GLint ok = 0;
  glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
  if (!ok) {
    char log[1024] = {};
    glGetShaderInfoLog(shader, sizeof log, nullptr, log);
    std::fprintf(stderr, "gfx: shader does not compile: %s\n", log);
    glDeleteShader(shader);
    return 0;
  }
  return shader;
}

// Links only when both stages compiled. The shaders are deleted whatever happened: GL keeps
// attached shaders until their program goes, and deleting name 0 is ignored. Returns 0 if either
// stage or the link fails.
GLuint Link(const std::string& vertexSource, const std::string& fragmentSource) {
  GLuint vertex = Compile(GL_VERTEX_SHADER, vertexSource);
  GLuint fragment = Compile(GL_FRAGMENT_SHADER, fragmentSource);
  GLuint program = 0;
  if (vertex && fragment) {
    program = glCreateProgram();
    glAttachShader(program, vertex);
    glAttachShader(program, fragment);
    glLinkProgram(program);
    GLint ok = 0;
    glGetProgramiv(program, GL_LINK_STATUS, &ok);
    if (!ok) {
      char log[1024] = {};
      glGetProgramInfoLog(program, sizeof log, nullptr, log);
      std::fprintf(stderr, "gfx: program does not link: %s\n", log);
      glDeleteProgram(program);
      program = 0;
    }
  }
  glDeleteShader(vertex);
  glDeleteShader(fragment);
  return program;
}

// Any value not listed, including out-of-range input, falls back to GL_ONE.
GLenum BlendFactor(std::uint32_t blend) {
  switch (blend) {
    case kBlendZero:
      return GL_ZERO;
    case kBlendOne:
      return GL_ONE;
    case kBlendSrcColor:
      return GL_SRC_COLOR;
    case kBlendInvSrcColor:
      return GL_ONE_MINUS_SRC_COLOR;
    case kBlendSrcAlpha:
      return GL_SRC_ALPHA;
    case kBlendInvSrcAlpha:
      return GL_ONE_MINUS_SRC_ALPHA;
    case kBlendDestAlpha:
      return GL_DST_ALPHA;
    case kBlendInvDestAlpha:
      return GL_ONE_MINUS_DST_ALPHA;
    case kBlendDestColor:
      return GL_DST_COLOR;
    case kBlendInvDestColor:
      return GL_ONE_MINUS_DST_COLOR;
    case kBlendSrcAlphaSat:
      return GL_SRC_ALPHA_SATURATE;
    default:
      return GL_ONE;
  }
}

// Unknown operations fall back to addition.
GLenum BlendEquation(std::uint32_t op) {
  switch (op) {
    case kBlendOpSubtract:
      return GL_FUNC_SUBTRACT;
    case kBlendOpRevSubtract:
      return GL_FUNC_REVERSE_SUBTRACT;
    case kBlendOpMin:
      return GL_MIN;
    case kBlendOpMax:
      return GL_MAX;
    default:
      return GL_FUNC_ADD;
  }
}

// Any value not listed, including Direct3D's "always", maps to GL_ALWAYS.
GLenum CompareFunc(std::uint32_t cmp) {
  switch (cmp) {
    case kCmpNever:
      return GL_NEVER;
    case kCmpLess:
      return GL_LESS;
    case kCmpEqual:
      return GL_EQUAL;
    case kCmpLessEqual:
      return GL_LEQUAL;
    case kCmpGreater:
      return GL_GREATER;
    case kCmpNotEqual:
      return GL_NOTEQUAL;
    case kCmpGreaterEqual:
      return GL_GEQUAL;
    default:
      return GL_ALWAYS;
  }
}

// Unlisted types, the triangle list among them, draw as GL_TRIANGLES.
GLenum PrimitiveMode(PrimitiveType type) {
  switch (type) {
    case kPrimitivePointList:
      return GL_POINTS;
    case kPrimitiveLineList:
      return GL_LINES;
    case kPrimitiveLineStrip:
      return GL_LINE_STRIP;
    case kPrimitiveTriangleStrip:
      return GL_TRIANGLE_STRIP;
    case kPrimitiveTriangleFan:
      return GL_TRIANGLE_FAN;
    default:
      return GL_TRIANGLES;
  }
}

// How a texture of a format is stored and handed over: BGRA through EXT_texture_format_BGRA8888,
// L8 as one red byte that sampling spreads over the colours.
struct PixelLayout {
  // Passed to glTexImage2D when the levels are defined.
  GLint internalFormat;
  // Pixel format of the bytes handed to glTexSubImage2D.
  GLenum format;
};

// L8 is stored as an 8-bit red texture. Every other format uses the BGRA token as both the
// internal format and the transfer format.
PixelLayout LayoutOf(Format format) {
  if (format == kFormatL8) return {GL_R8, GL_RED};
  return {static_cast<GLint>(kBgra), kBgra};
}

// Unpacks an ARGB colour with alpha in the top byte. For example, 0x80FF0000 gives (1, 0, 0,
// 128/255, about 0.502).
void ColorComponents(Color color, float out[4]) {
  out[0] = static_cast<float>((color >> 16) & 0xFF) / 255.0f;
  out[1] = static_cast<float>((color >> 8) & 0xFF) / 255.0f;
  out[2] = static_cast<float>(color & 0xFF) / 255.0f;
  out[3] = static_cast<float>(color >> 24) / 255.0f;
}

}  // namespace

// Only stores its collaborators: no GL work happens until Start.
Renderer::Renderer(EglPlatform* platform, std::shared_ptr<Garbage> garbage)
    : platform_(platform), garbage_(std::move(garbage)) {}

Renderer::~Renderer() = default;

// The steps run in a fixed order. The context must be current before any glGet or extension query,
// and every failure after the context exists goes through Stop so the context is destroyed.
bool Renderer::Start() {
  context_ = platform_->CreateContext();
  if (context_ == EGL_NO_CONTEXT) return false;
  if (!eglMakeCurrent(platform_->display(), EGL_NO_SURFACE, EGL_NO_SURFACE, context_)) {
    eglDestroyContext(platform_->display(), context_);
    context_ = EGL_NO_CONTEXT;
    return false;
  }
  // One scratch value is shared by both integer queries.
  GLint value = 0;
  glGetIntegerv(GL_MAX_TEXTURE_SIZE, &value);
  limits_.maxTextureSize = static_cast<std::uint32_t>(value);
  glGetIntegerv(GL_MAX_SAMPLES, &value);
  limits_.maxSamples = static_cast<std::uint32_t>(value);
  if (HasExtension("GL_EXT_texture_filter_anisotropic")) {
    GLfloat anisotropy = 1;
    // The float limit is truncated, so 16.0 becomes 16. Without the extension maxAnisotropy keeps
    // whatever value it had.
    glGetFloatv(0x84FF /* GL_MAX_TEXTURE_MAX_ANISOTROPY_EXT */, &anisotropy);
    limits_.maxAnisotropy = static_cast<std::uint32_t>(anisotropy);
  }
  limits_.borderClamp =
      HasExtension("GL_EXT_texture_border_clamp") || HasExtension("GL_OES_texture_border_clamp");
  // MURAVEL_GFX_NO_CLIP_CONTROL=1 draws as on a GL without clip control (the shaders then turn
  // clip space over themselves), so that path is tested where the extension exists.
  const char* noClipControl = std::getenv("MURAVEL_GFX_NO_CLIP_CONTROL");
  // Clip control stays wanted unless the variable holds exactly "1".
  bool clipControlWanted = !noClipControl || std::string(noClipControl) != "1";
  if (clipControlWanted && HasExtension("GL_EXT_clip_control")) {
    auto clipControl = reinterpret_cast<ClipControlFn>(eglGetProcAddress("glClipControlEXT"));
    if (clipControl) {
      // An upper-left origin with a 0..1 depth range matches Direct3D's conventions.
      // limits_.clipControl then decides which vertex shaders are generated and which winding
      // counts as front.
      clipControl(kUpperLeft, kZeroToOne);
      limits_.clipControl = true;
    }
  }
  // This check needs a current context, and LayoutOf relies on the extension for every format but
  // L8.
  if (!HasExtension("GL_EXT_texture_format_BGRA8888")) {
    std::fprintf(stderr, "gfx: the GL lacks BGRA textures\n");
    Stop();
    return false;
  }
  // vertexArray_ holds the attributes of draws. emptyVertexArray_ has none enabled and serves the
  // copy quad.
  glGenVertexArrays(1, &vertexArray_);
  glGenVertexArrays(1, &emptyVertexArray_);
  glGenBuffers(1, &inlineBuffer_);
  // The copy vertex shader depends on whether clip control is on, so it can only be linked after
  // the extension probe.
  copyProgram_ = Link(CopyVertexShaderSource(limits_.clipControl), CopyFragmentShaderSource());
  if (!copyProgram_) {
    Stop();
    return false;
  }
  // The uniform locations are cached. uImage is fixed to unit 0 once here because DrawCopy always
  // binds its texture there.
  copySource_ = glGetUniformLocation(copyProgram_, "uSource");
  copyClamp_ = glGetUniformLocation(copyProgram_, "uClamp");
  glUseProgram(copyProgram_);
  glUniform1i(glGetUniformLocation(copyProgram_, "uImage"), 0);
  // Set once for the whole context. Upload and Read change only the row lengths and reset them
  // afterwards.
  glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
  glPixelStorei(GL_PACK_ALIGNMENT, 4);
  return true;
}

// Does nothing without a context, so a second call, or a call after a failed Start, has no effect.
// EmptyGarbage runs before the context is released because it deletes GL programs.
void Renderer::Stop() {
  if (context_ == EGL_NO_CONTEXT) return;
  EmptyGarbage();
  eglMakeCurrent(platform_->display(), EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
  eglDestroyContext(platform_->display(), context_);
  eglReleaseThread();
  context_ = EGL_NO_CONTEXT;
}

// For each shader id the garbage reports, deletes every cached program built from it, whatever the
// other state in its key. The id is taken from the last two key words, low half first: words
// ending in 5, 1 give id 0x100000005. Programs cached as failures (name 0) are erased too, and
// deleting 0 is ignored.
void Renderer::EmptyGarbage() {
  garbage_->Empty([this](std::uint64_t shaderId) {
    for (auto it = programs_.begin(); it != programs_.end();) {
      const auto& words = it->first.words;
      std::uint64_t id = words[words.size() - 2] | (std::uint64_t{words.back()} << 32);
      if (id == shaderId) {
        glDeleteProgram(it->second.name);
        it = programs_.erase(it);
      } else {
        ++it;
      }
    }
  });
}

// ---------------------------------------------------------------------------------------------
// Resources

void Renderer::Allocate(GlTexture& texture) {
  // Every level is defined with no data. Each dimension halves per level and never drops below 1.
  // For example, 300x20 with 6 levels ends at level 5 as 9x1, because 20 >> 5 is 0 and so becomes
  // 1.
  glGenTextures(1, &texture.name);
  glBindTexture(GL_TEXTURE_2D, texture.name);
  PixelLayout layout = LayoutOf(texture.format);
  for (std::uint32_t level = 0; level < texture.levels; ++level) {
    GLsizei w = static_cast<GLsizei>(std::max(1u, texture.width >> level));
    GLsizei h = static_cast<GLsizei>(std::max(1u, texture.height >> level));
    glTexImage2D(GL_TEXTURE_2D, static_cast<GLint>(level), layout.internalFormat, w, h, 0,
                 layout.format, GL_UNSIGNED_BYTE, nullptr);
  }
  // Capping the level range at levels - 1 keeps a texture with a partial chain complete for
  // sampling.
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, static_cast<GLint>(texture.levels - 1));
  // Sampler objects set the filtering; these only keep the texture complete without one.
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  // An X8R8G8B8 texture reads as opaque whatever its fourth byte holds.
  if (texture.format == kFormatX8R8G8B8) {
    // The swizzle makes sampling return 1 for alpha, so the unused byte never shows.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_SWIZZLE_A, GL_ONE);
  }
  // A luminance texture samples as (L, L, L, 1).
  if (texture.format == kFormatL8) {
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_SWIZZLE_G, GL_RED);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_SWIZZLE_B, GL_RED);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_SWIZZLE_A, GL_ONE);
  }
}

// Only the multisampled colour and depth kinds get storage here. A texture-level surface uses its
// texture, and any other kind gets nothing. Depth storage uses the surface's sample count, the
// value BindTarget compares with its colour target.
void Renderer::Allocate(GlSurface& surface) {
  if (surface.kind == GlSurface::Kind::kMultisampleColor) {
    glGenRenderbuffers(1, &surface.renderbuffer);
    glBindRenderbuffer(GL_RENDERBUFFER, surface.renderbuffer);
    glRenderbufferStorageMultisample(GL_RENDERBUFFER, static_cast<GLsizei>(surface.samples),
                                     GL_RGBA8, static_cast<GLsizei>(surface.width),
                                     static_cast<GLsizei>(surface.height));
  } else if (surface.kind == GlSurface::Kind::kDepth) {
    glGenRenderbuffers(1, &surface.renderbuffer);
    glBindRenderbuffer(GL_RENDERBUFFER, surface.renderbuffer);
    glRenderbufferStorageMultisample(GL_RENDERBUFFER, static_cast<GLsizei>(surface.samples),
                                     GL_DEPTH_COMPONENT16, static_cast<GLsizei>(surface.width),
                                     static_cast<GLsizei>(surface.height));
  }
}

// Storage of buffer.length bytes with no contents. The bytes arrive later through Upload.
void Renderer::Allocate(GlBuffer& buffer) {
  glGenBuffers(1, &buffer.name);
  glBindBuffer(GL_ARRAY_BUFFER, buffer.name);
  glBufferData(GL_ARRAY_BUFFER, buffer.length, nullptr, GL_DYNAMIC_DRAW);
}

// Settle runs first so a pending picture lands before these bytes rather than over them. The right
// and bottom edges of rect are exclusive.
void Renderer::Upload(GlTexture& texture, std::uint32_t level, const Rect& rect,
                      const std::uint8_t* bytes, std::uint32_t pitch) {
  Settle(texture);
  glBindTexture(GL_TEXTURE_2D, texture.name);
  // The row length is counted in pixels: a pitch of 1024 bytes on a 4-byte format gives 256.
  glPixelStorei(GL_UNPACK_ROW_LENGTH, static_cast<GLint>(pitch / BytesPerPixel(texture.format)));
  glTexSubImage2D(GL_TEXTURE_2D, static_cast<GLint>(level), rect.left, rect.top,
                  rect.right - rect.left, rect.bottom - rect.top, LayoutOf(texture.format).format,
                  GL_UNSIGNED_BYTE, bytes);
  // Reset so that later uploads assume tightly packed rows.
  glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
}

void Renderer::Upload(GlBuffer& buffer, std::uint32_t offset, const std::uint8_t* bytes,
                      std::uint32_t size) {
  glBindBuffer(GL_ARRAY_BUFFER, buffer.name);
  glBufferSubData(GL_ARRAY_BUFFER, offset, size, bytes);
}

// ---------------------------------------------------------------------------------------------
// Framebuffers

void Renderer::Settle(GlTexture& texture) {
  // A texture may hold a CPU picture that has not been uploaded yet. The picture goes whole into
  // level 0 at its own size.
  if (!texture.pendingPicture) return;
  // Taken out of the texture before Upload, which calls Settle again and then finds nothing
  // pending.
  const std::shared_ptr<MemoryPicture> picture = std::move(texture.pendingPicture);
  texture.pendingPicture = nullptr;
  Rect whole{0, 0, static_cast<std::int32_t>(picture->width()),
             static_cast<std::int32_t>(picture->height())};
  Upload(texture, 0, whole, picture->bytes(), picture->pitch());
}

// The framebuffer is made on first use and kept in surface.fbo, with only the colour attachment
// set here; BindTarget handles depth. A texture-level surface is settled on every call, even when
// the framebuffer already exists, so a draw or read never misses a pending picture.
GLuint Renderer::FramebufferOf(GlSurface& surface) {
  if (surface.kind == GlSurface::Kind::kTextureLevel) Settle(*surface.texture);
  if (surface.fbo) return surface.fbo;
  glGenFramebuffers(1, &surface.fbo);
  glBindFramebuffer(GL_FRAMEBUFFER, surface.fbo);
  if (surface.kind == GlSurface::Kind::kMultisampleColor) {
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER,
                              surface.renderbuffer);
  } else if (surface.kind == GlSurface::Kind::kTextureLevel) {
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D,
                           surface.texture->name, static_cast<GLint>(surface.level));
  }
  return surface.fbo;
}

// GLES reads and copies out of a multisampled buffer only at its own size: copy it into its
// single-sampled twin first.
void Renderer::Resolve(GlSurface& surface) {
  // The resolve texture and its framebuffer are made on first use and reused, always at the
  // surface's own size.
  if (!surface.resolveTexture) {
    glGenTextures(1, &surface.resolveTexture);
    glBindTexture(GL_TEXTURE_2D, surface.resolveTexture);
    glTexStorage2D(GL_TEXTURE_2D, 1, GL_RGBA8, static_cast<GLsizei>(surface.width),
                   static_cast<GLsizei>(surface.height));
    glGenFramebuffers(1, &surface.resolveFbo);
    glBindFramebuffer(GL_FRAMEBUFFER, surface.resolveFbo);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D,
                           surface.resolveTexture, 0);
  }
  // The scissor test also limits blits, so a scissor left on by a draw would cut the resolve.
  ResetForCopy();
  GLint w = static_cast<GLint>(surface.width), h = static_cast<GLint>(surface.height);
  glBindFramebuffer(GL_READ_FRAMEBUFFER, FramebufferOf(surface));
  glBindFramebuffer(GL_DRAW_FRAMEBUFFER, surface.resolveFbo);
  // Source and destination rectangles are the same size with nearest filtering, which a
  // multisample resolve blit needs.
  glBlitFramebuffer(0, 0, w, h, 0, 0, w, h, GL_COLOR_BUFFER_BIT, GL_NEAREST);
}

// Multisampled surfaces are resolved on every call, so what is read is always current.
GLuint Renderer::ReadFramebufferOf(GlSurface& surface) {
  if (surface.kind == GlSurface::Kind::kMultisampleColor) {
    Resolve(surface);
    return surface.resolveFbo;
  }
  return FramebufferOf(surface);
}

// The attached depth is tracked by its serial, so glFramebufferRenderbuffer runs only when the
// depth surface changes. A serial of 0 means none. For example, a 4-sample depth buffer with a
// 1-sample target gives fits false and detaches any depth buffer.
void Renderer::BindTarget(GlSurface& target, GlSurface* depth) {
  GLuint fbo = FramebufferOf(target);
  glBindFramebuffer(GL_FRAMEBUFFER, fbo);
  // A depth buffer joins only a colour buffer with its sample count; Direct3D refuses the
  // mismatch, we draw without depth.
  bool fits = depth && depth->samples == target.samples;
  std::uint64_t wanted = fits ? depth->serial : 0;
  if (target.attachedDepthSerial != wanted) {
    GLuint renderbuffer = fits ? depth->renderbuffer : 0;
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, renderbuffer);
    target.attachedDepthSerial = wanted;
    // Clear and ApplyOutputState read this to know whether depth testing or depth clearing can
    // take effect.
    target.attachedDepth = renderbuffer;
  }
}

// Turns off the state a draw may have left on, so copies and clears touch every colour channel of
// every pixel. The depth write mask is left alone; Clear sets it itself.
void Renderer::ResetForCopy() {
  glDisable(GL_SCISSOR_TEST);
  glDisable(GL_BLEND);
  glDisable(GL_DEPTH_TEST);
  glDisable(GL_CULL_FACE);
  glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
}

// ---------------------------------------------------------------------------------------------
// Drawing

void Renderer::Clear(GlSurface* target, GlSurface* depth, const PipelineState& state,
                     const std::vector<Rect>& rects, std::uint32_t flags, Color color, float z) {
  // Nothing to clear without a target. The depth surface is attached first so its depth buffer can
  // be cleared.
  if (!target) return;
  BindTarget(*target, depth);
  ResetForCopy();
  float rgba[4];
  ColorComponents(color, rgba);
  glClearColor(rgba[0], rgba[1], rgba[2], rgba[3]);
  // glClear obeys the depth mask, which a draw may have left off.
  glClearDepthf(z);
  glDepthMask(GL_TRUE);
  GLbitfield mask = 0;
  if (flags & kClearTarget) mask |= GL_COLOR_BUFFER_BIT;
  // Depth is cleared only when BindTarget actually attached a depth buffer.
  if ((flags & kClearZBuffer) && target->attachedDepth) mask |= GL_DEPTH_BUFFER_BIT;
  if (!mask) return;

  // Direct3D clears inside the viewport only, and inside the scissor rectangle when it is on.
  const Viewport& vp = state.viewport;
  // For example, a viewport at (10, 20) sized 100x50 gives {10, 20, 110, 70}. With the scissor on
  // at {0, 0, 64, 64}, it narrows to {10, 20, 64, 64}.
  Rect limit{static_cast<std::int32_t>(vp.x), static_cast<std::int32_t>(vp.y),
             static_cast<std::int32_t>(vp.x + vp.width),
             static_cast<std::int32_t>(vp.y + vp.height)};
  if (state.renderStates[kRsScissorTestEnable]) {
    limit.left = std::max(limit.left, state.scissor.left);
    limit.top = std::max(limit.top, state.scissor.top);
    limit.right = std::min(limit.right, state.scissor.right);
    limit.bottom = std::min(limit.bottom, state.scissor.bottom);
  }
  // No rectangles means the whole limit. Each rectangle is clipped to the limit, and one that ends
  // up empty is skipped.
  std::vector<Rect> areas = rects.empty() ? std::vector<Rect>{limit} : rects;
  glEnable(GL_SCISSOR_TEST);
  for (Rect area : areas) {
    area.left = std::max(area.left, limit.left);
    area.top = std::max(area.top, limit.top);
    area.right = std::min(area.right, limit.right);
    area.bottom = std::min(area.bottom, limit.bottom);
    if (area.right <= area.left || area.bottom <= area.top) continue;
    glScissor(area.left, area.top, area.right - area.left, area.bottom - area.top);
    glClear(mask);
  }
  glDisable(GL_SCISSOR_TEST);
}

// Sets viewport, depth range, scissor, blending, depth, culling and colour mask from the render
// states before a draw. depthBound tells whether the target has a depth attachment.
void Renderer::ApplyOutputState(const PipelineState& state, bool depthBound) {
  const auto& rs = state.renderStates;
  const Viewport& vp = state.viewport;
  glViewport(static_cast<GLint>(vp.x), static_cast<GLint>(vp.y), static_cast<GLsizei>(vp.width),
             static_cast<GLsizei>(vp.height));
  glDepthRangef(vp.minZ, vp.maxZ);
  if (rs[kRsScissorTestEnable]) {
    glEnable(GL_SCISSOR_TEST);
    glScissor(state.scissor.left, state.scissor.top, state.scissor.right - state.scissor.left,
              state.scissor.bottom - state.scissor.top);
  } else {
    glDisable(GL_SCISSOR_TEST);
  }
  if (rs[kRsAlphaBlendEnable]) {
    glEnable(GL_BLEND);
    if (rs[kRsSeparateAlphaBlendEnable]) {
      glBlendFuncSeparate(BlendFactor(rs[kRsSrcBlend]), BlendFactor(rs[kRsDestBlend]),
                          BlendFactor(rs[kRsSrcBlendAlpha]), BlendFactor(rs[kRsDestBlendAlpha]));
      glBlendEquationSeparate(BlendEquation(rs[kRsBlendOp]), BlendEquation(rs[kRsBlendOpAlpha]));
    } else {
      glBlendFunc(BlendFactor(rs[kRsSrcBlend]), BlendFactor(rs[kRsDestBlend]));
      glBlendEquation(BlendEquation(rs[kRsBlendOp]));
    }
  } else {
    glDisable(GL_BLEND);
  }
  // Without a depth buffer the Z-enable state is ignored. Writes are switched off whenever the
  // test is off.
  bool depthTest = depthBound && rs[kRsZEnable] != kZBufferFalse;
  if (depthTest) {
    glEnable(GL_DEPTH_TEST);
    glDepthFunc(CompareFunc(rs[kRsZFunc]));
  } else {
    glDisable(GL_DEPTH_TEST);
  }
  glDepthMask(depthTest && rs[kRsZWriteEnable] ? GL_TRUE : GL_FALSE);
  // Direct3D's front faces wind clockwise on screen. Mirroring y in the shader turns them
  // counter-clockwise in GL's window coordinates, GL's own default front; clip control's
  // upper-left origin also turns GL's sense of facing over, so there the front is GL_CW.
  // Either way Direct3D's "cull counter-clockwise" culls GL's back faces.
  glFrontFace(limits_.clipControl ? GL_CW : GL_CCW);
  // Any other cull mode, "none" included, disables culling.
  switch (rs[kRsCullMode]) {
    case kCullCw:
      glEnable(GL_CULL_FACE);
      glCullFace(GL_FRONT);
      break;
    case kCullCcw:
      glEnable(GL_CULL_FACE);
      glCullFace(GL_BACK);
      break;
    default:
      glDisable(GL_CULL_FACE);
      break;
  }
  // Bit 1 is red, 2 green, 4 blue and 8 alpha. For example, 0x7 leaves alpha untouched.
  std::uint32_t mask = rs[kRsColorWriteEnable];
  glColorMask(mask & 1 ? GL_TRUE : GL_FALSE, mask & 2 ? GL_TRUE : GL_FALSE,
              mask & 4 ? GL_TRUE : GL_FALSE, mask & 8 ? GL_TRUE : GL_FALSE);
}

// Programs are cached by key, and a cached failure returns nullptr at once. The vertex shader is
// asked to mirror y itself only when clip control is off.
const Renderer::Program* Renderer::ProgramFor(const ProgramKey& key,
                                              const GlPixelShader* pixelShader) {
  auto found = programs_.find(key);
  if (found != programs_.end()) return found->second.name ? &found->second : nullptr;
  Program program;
  program.name = Link(VertexShaderSource(key, !limits_.clipControl),
                      FragmentShaderSource(key, pixelShader ? &pixelShader->glsl : nullptr));
  if (program.name) {
    GLuint p = program.name;
    program.transform = glGetUniformLocation(p, "uTransform");
    program.viewport = glGetUniformLocation(p, "uViewport");
    program.halfPixel = glGetUniformLocation(p, "uHalfPixel");
    program.textureFactor = glGetUniformLocation(p, "uTFactor");
    program.alphaRef = glGetUniformLocation(p, "uAlphaRef");
    program.constants = glGetUniformLocation(p, "uConst");
    program.intConstants = glGetUniformLocation(p, "uConstI");
    program.boolConstants = glGetUniformLocation(p, "uConstB");
    // glUniform1i needs the program current. Each uSampler i the shader declares is tied once to
    // texture unit i, where Draw binds stage i.
    glUseProgram(p);
    for (std::uint32_t i = 0; i < kMaxTextureStages; ++i) {
      std::string name = "uSampler" + std::to_string(i);
      GLint location = glGetUniformLocation(p, name.c_str());
      if (location >= 0) glUniform1i(location, static_cast<GLint>(i));
    }
  }
  // A program that failed is remembered too, so a broken shader is not rebuilt every draw.
  auto& stored = programs_[key] = program;
  return stored.name ? &stored : nullptr;
}

// Sampler objects are cached by a packed key and never deleted. The packing is: min filter bits
// 0-1, mag 2-3, mip 4-5 (only when mipmapped), address U 6-8, address V 9-11 and border colour
// 32-63. For example, min 2, mag 2, mip 0 and U, V 3 with border 0 give 2 + 8 + 192 + 1536 = 1738.
GLuint Renderer::SamplerFor(const std::array<std::uint32_t, kSamplerStateCount>& states,
                            bool mipmapped) {
  // Only two bits of each filter enter the key.
  auto filterBits = [](std::uint32_t filter) -> std::uint64_t { return filter & 0x3; };
  std::uint64_t mip = mipmapped ? states[kSampMipFilter] & 0x3 : 0;
  std::uint64_t key = filterBits(states[kSampMinFilter]) | filterBits(states[kSampMagFilter]) << 2 |
                      mip << 4 | std::uint64_t{states[kSampAddressU] & 0x7} << 6 |
                      std::uint64_t{states[kSampAddressV] & 0x7} << 9 |
                      std::uint64_t{states[kSampBorderColor]} << 32;
  auto found = samplers_.find(key);
  if (found != samplers_.end()) return found->second;

  auto linear = [](std::uint32_t filter) {
    return filter == kFilterLinear || filter == kFilterAnisotropic;
  };
  GLenum mag = linear(states[kSampMagFilter]) ? GL_LINEAR : GL_NEAREST;
  bool minLinear = linear(states[kSampMinFilter]);
  GLenum min = minLinear ? GL_LINEAR : GL_NEAREST;
  // A mip value of 0 (including every non-mipmapped texture) keeps a filter without mipmaps. Any
  // mip filter at or above linear blends between levels.
  if (mip == kFilterPoint) min = minLinear ? GL_LINEAR_MIPMAP_NEAREST : GL_NEAREST_MIPMAP_NEAREST;
  if (mip >= kFilterLinear) min = minLinear ? GL_LINEAR_MIPMAP_LINEAR : GL_NEAREST_MIPMAP_LINEAR;
  auto wrap = [this](std::uint32_t address) -> GLenum {
    switch (address) {
      case kAddressMirror:
        return GL_MIRRORED_REPEAT;
      case kAddressClamp:
        return GL_CLAMP_TO_EDGE;
      case kAddressBorder:
        // Without border clamp support, border addressing falls back to clamping at the edge.
        return limits_.borderClamp ? kClampToBorder : GL_CLAMP_TO_EDGE;
      default:
        return GL_REPEAT;
    }
  };
  GLuint sampler = 0;
  glGenSamplers(1, &sampler);
  glSamplerParameteri(sampler, GL_TEXTURE_MIN_FILTER, static_cast<GLint>(min));
  glSamplerParameteri(sampler, GL_TEXTURE_MAG_FILTER, static_cast<GLint>(mag));
  glSamplerParameteri(sampler, GL_TEXTURE_WRAP_S, static_cast<GLint>(wrap(states[kSampAddressU])));
  glSamplerParameteri(sampler, GL_TEXTURE_WRAP_T, static_cast<GLint>(wrap(states[kSampAddressV])));
  // The border colour is set only when the GL supports border clamping.
  if (limits_.borderClamp) {
    float border[4];
    ColorComponents(states[kSampBorderColor], border);
    glSamplerParameterfv(sampler, kBorderColor, border);
  }
  samplers_[key] = sampler;
  return sampler;
}

// Reads the fixed-function vertex layout from the FVF bits. Position is 3 floats, or 4 with RHW,
// in attribute 0. The normal (12 bytes) and specular (4 bytes) are skipped. Diffuse is 4
// normalised bytes in attribute 1, and the first texture coordinate is 2 floats in attribute 2.
// For example, XYZ, diffuse and one texture coordinate with stride 24 put diffuse at 12 and the
// coordinate at 16.
void Renderer::BindVertices(const DrawCommand& command) {
  const PipelineState& state = command.state;
  std::uint32_t fvf = state.fvf;
  glBindVertexArray(vertexArray_);
  std::uintptr_t base = state.streamOffset;
  // Inline vertices are copied into the shared inlineBuffer_ on every draw and start at offset 0.
  // Otherwise the bound stream is read from streamOffset.
  if (!command.inlineVertices.empty()) {
    glBindBuffer(GL_ARRAY_BUFFER, inlineBuffer_);
    glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(command.inlineVertices.size()),
                 command.inlineVertices.data(), GL_STREAM_DRAW);
    base = 0;
  } else {
    glBindBuffer(GL_ARRAY_BUFFER, command.stream->name);
  }
  GLsizei stride = static_cast<GLsizei>(state.streamStride);
  bool rhw = (fvf & kFvfPositionMask) == kFvfXyzRhw;
  std::uintptr_t offset = 0;
  glEnableVertexAttribArray(0);
  glVertexAttribPointer(0, rhw ? 4 : 3, GL_FLOAT, GL_FALSE, stride,
                        reinterpret_cast<const void*>(base + offset));
  offset += rhw ? 16 : 12;
  if (fvf & kFvfNormal) offset += 12;
  if (fvf & kFvfDiffuse) {
    glEnableVertexAttribArray(1);
    glVertexAttribPointer(1, 4, GL_UNSIGNED_BYTE, GL_TRUE, stride,
                          reinterpret_cast<const void*>(base + offset));
    offset += 4;
  } else {
    glDisableVertexAttribArray(1);
  }
  if (fvf & kFvfSpecular) offset += 4;
  if (fvf & kFvfTexCountMask) {
    glEnableVertexAttribArray(2);
    glVertexAttribPointer(2, 2, GL_FLOAT, GL_FALSE, stride,
                          reinterpret_cast<const void*>(base + offset));
  } else {
    glDisableVertexAttribArray(2);
  }
}

void Renderer::Draw(const DrawCommand& command) {
  // A draw needs a target, at least one vertex, and either inline vertices or a stream buffer that
  // has a GL name.
  if (!command.target || command.vertexCount == 0) return;
  if (command.inlineVertices.empty() && (!command.stream || !command.stream->name)) return;
  const PipelineState& state = command.state;
  // Which stages hold a texture with a GL name is part of the program key, so each combination
  // gets its own program.
  bool bound[kMaxTextureStages] = {};
  for (std::uint32_t i = 0; i < kMaxTextureStages; ++i) {
    bound[i] = command.textures[i] && command.textures[i]->name;
  }
  ProgramKey key = MakeProgramKey(state, bound, command.pixelShader ? command.pixelShader->id : 0);
  const Program* program = ProgramFor(key, command.pixelShader.get());
  // A program that failed to build skips the draw silently.
  if (!program) return;

  BindTarget(*command.target, command.depth.get());
  // Depth presence is read after BindTarget, which may just have attached or detached it.
  ApplyOutputState(state, command.target->attachedDepth != 0);
  glUseProgram(program->name);
  // Composed in Direct3D's world, view, projection order and passed without transposing.
  Matrix transform = Multiply(Multiply(state.world, state.view), state.projection);
  glUniformMatrix4fv(program->transform, 1, GL_FALSE, &transform.m[0][0]);
  const Viewport& vp = state.viewport;
  // Clamped to 1 so a zero-sized viewport cannot divide by zero.
  float width = static_cast<float>(std::max(1u, vp.width));
  float height = static_cast<float>(std::max(1u, vp.height));
  glUniform4f(program->viewport, static_cast<float>(vp.x), static_cast<float>(vp.y), width, height);
  // For a 640x480 viewport this is (0.0015625, -0.0020833). The y term is negative.
  glUniform2f(program->halfPixel, 1.0f / width, -1.0f / height);
  float factor[4];
  ColorComponents(state.renderStates[kRsTextureFactor], factor);
  glUniform4fv(program->textureFactor, 1, factor);
  // Only the low byte of the alpha reference is used, passed as 0..255 rather than normalised.
  glUniform1f(program->alphaRef, static_cast<float>(state.renderStates[kRsAlphaRef] & 0xFF));
  // A shader declares only the constants it reads; GL ignores what lies past its array.
  if (program->constants >= 0) {
    glUniform4fv(program->constants, kPixelShaderConstants, &state.psConstants[0][0]);
  }
  if (program->intConstants >= 0) {
    glUniform4iv(program->intConstants, kPixelShaderIntConstants, &state.psIntConstants[0][0]);
  }
  if (program->boolConstants >= 0) {
    glUniform1iv(program->boolConstants, kPixelShaderBoolConstants, state.psBoolConstants);
  }
  // Stages without a texture have texture 0 bound on their unit. A bound stage gets a sampler that
  // uses mip filtering only if the texture has more than one level.
  for (std::uint32_t i = 0; i < kMaxTextureStages; ++i) {
    glActiveTexture(GL_TEXTURE0 + i);
    if (!bound[i]) {
      glBindTexture(GL_TEXTURE_2D, 0);
      continue;
    }
    glBindTexture(GL_TEXTURE_2D, command.textures[i]->name);
    glBindSampler(i, SamplerFor(state.samplerStates[i], command.textures[i]->levels > 1));
  }
  // Unit 0 is left active for the texture binds of uploads and copies that follow.
  glActiveTexture(GL_TEXTURE0);
  BindVertices(command);
  glDrawArrays(PrimitiveMode(command.primitive), static_cast<GLint>(command.startVertex),
               static_cast<GLsizei>(command.vertexCount));
}

// ---------------------------------------------------------------------------------------------
// Copies

void Renderer::DrawCopy(GLuint texture, GLint level, std::uint32_t width, std::uint32_t height,
                        const Rect& sourceRect, const Rect& viewport, bool upsideDown,
                        TextureFilter filter) {
  // Draws a 4-vertex strip with no attributes, using the copy program and the given texture level
  // as source. Viewport holds the destination rectangle in framebuffer coordinates.
  ResetForCopy();
  glViewport(viewport.left, viewport.top, viewport.right - viewport.left,
             viewport.bottom - viewport.top);
  glUseProgram(copyProgram_);
  float w = static_cast<float>(width), h = static_cast<float>(height);
  // For example, a 256-wide source with left 64 gives 0.25.
  float left = static_cast<float>(sourceRect.left) / w,
        right = static_cast<float>(sourceRect.right) / w;
  float top = static_cast<float>(sourceRect.top) / h,
        bottom = static_cast<float>(sourceRect.bottom) / h;
  // Framebuffer row 0 gets the source's top row, or its bottom row for a window, whose first
  // row is at the bottom of the screen.
  if (upsideDown) std::swap(top, bottom);
  glUniform4f(copySource_, left, top, right, bottom);
  // Inset by half a texel so linear filtering never reads outside the source rectangle. For the
  // same example, 64.5 / 256 is about 0.252.
  glUniform4f(copyClamp_, (static_cast<float>(sourceRect.left) + 0.5f) / w,
              (static_cast<float>(sourceRect.top) + 0.5f) / h,
              (static_cast<float>(sourceRect.right) - 0.5f) / w,
              (static_cast<float>(sourceRect.bottom) - 0.5f) / h);
  glActiveTexture(GL_TEXTURE0);
  glBindTexture(GL_TEXTURE_2D, texture);
  // The base level selects the source level. The sampler asks for no mipmaps, so only that level
  // is read.
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_BASE_LEVEL, level);
  std::array<std::uint32_t, kSamplerStateCount> states{};
  states[kSampMinFilter] = states[kSampMagFilter] =
      filter == kFilterLinear || filter == kFilterAnisotropic ? kFilterLinear : kFilterPoint;
  states[kSampAddressU] = states[kSampAddressV] = kAddressClamp;
  glBindSampler(0, SamplerFor(states, false));
  glBindVertexArray(emptyVertexArray_);
  glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
  // Reset afterwards so draws again sample from level 0.
  if (level) glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_BASE_LEVEL, 0);
}

void Renderer::Stretch(GlSurface& source, const Rect& sourceRect, GlSurface& destination,
                       const Rect& destRect, TextureFilter filter) {
  GLuint texture = 0;
  GLint level = 0;
  // Only multisampled colour and texture-level surfaces can be a source. Any other kind copies
  // nothing.
  if (source.kind == GlSurface::Kind::kMultisampleColor) {
    Resolve(source);
    texture = source.resolveTexture;
  } else if (source.kind == GlSurface::Kind::kTextureLevel) {
    Settle(*source.texture);
    texture = source.texture->name;
    level = static_cast<GLint>(source.level);
  }
  if (!texture) return;
  // Drawn as a quad rather than blitted: GLES cannot blit into a multisampled buffer, and one
  // path keeps point and linear filtering identical for every kind of destination.
  BindTarget(destination, nullptr);
  DrawCopy(texture, level, source.width, source.height, sourceRect, destRect, false, filter);
}

// Fills the rectangle with a scissored clear. Its coordinates go to glScissor as they are, and any
// depth buffer is detached first.
void Renderer::Fill(GlSurface& surface, const Rect& rect, Color color) {
  BindTarget(surface, nullptr);
  ResetForCopy();
  float rgba[4];
  ColorComponents(color, rgba);
  glClearColor(rgba[0], rgba[1], rgba[2], rgba[3]);
  glEnable(GL_SCISSOR_TEST);
  glScissor(rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top);
  glClear(GL_COLOR_BUFFER_BIT);
  glDisable(GL_SCISSOR_TEST);
}

bool Renderer::Read(GlSurface& surface, std::uint8_t* out, std::uint32_t pitch) {
  // Depth and system-memory surfaces have no framebuffer to read from.
  if (surface.kind == GlSurface::Kind::kDepth || surface.kind == GlSurface::Kind::kSystemMemory) {
    return false;
  }
  glBindFramebuffer(GL_READ_FRAMEBUFFER, ReadFramebufferOf(surface));
  GLsizei w = static_cast<GLsizei>(surface.width), h = static_cast<GLsizei>(surface.height);
  if (surface.format == kFormatL8) {
    // GLES promises RGBA reads of any normalised buffer only: read those, keep the red byte.
    std::vector<std::uint8_t> rgba(std::size_t{surface.width} * surface.height * 4);
    glReadPixels(0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
    for (std::uint32_t y = 0; y < surface.height; ++y) {
      for (std::uint32_t x = 0; x < surface.width; ++x) {
        out[std::size_t{y} * pitch + x] = rgba[(std::size_t{y} * surface.width + x) * 4];
      }
    }
    return glGetError() == GL_NO_ERROR;
  }
  // The row length is in pixels: pitch / 4 for the 4-byte BGRA rows.
  glPixelStorei(GL_PACK_ROW_LENGTH, static_cast<GLint>(pitch / 4));
  glReadPixels(0, 0, w, h, kBgra, GL_UNSIGNED_BYTE, out);
  glPixelStorei(GL_PACK_ROW_LENGTH, 0);
  return glGetError() == GL_NO_ERROR;
}

// Copies the back buffer into the window's EGL surface and swaps. The window surface is made
// current only for the copy, and the context then returns to having no surface.
Result Renderer::Present(GlSurface& backBuffer, const Rect* source, const Rect* dest,
                         WindowHandle window) {
  // Mesa's X11 surfaces do not survive meeting a window that has gone (making one crashes
  // inside the driver), so every present first asks the server whether the window still exists.
  std::uint32_t windowWidth = 0, windowHeight = 0;
  // Only the outcome of the query matters here. The sizes used below come from the EGL surface.
  if (!platform_->WindowSize(window, &windowWidth, &windowHeight)) {
    platform_->Forget(window);
    return kInvalidCall;
  }
  std::shared_ptr<WindowSurface> target = platform_->SurfaceFor(window);
  if (!target) return kInvalidCall;
  EGLDisplay display = platform_->display();
  Result result = kOk;
  // Done before the window surface is made current. It resolves a multisampled back buffer, which
  // also makes the resolveTexture the scaled path below reads.
  GLuint readFbo = ReadFramebufferOf(backBuffer);
  {
    // The surface's mutex is held for as long as the surface is current on this context.
    std::lock_guard inUse(target->mutex);
    if (target->surface == EGL_NO_SURFACE ||
        !eglMakeCurrent(display, target->surface, target->surface, context_)) {
      result = kInvalidCall;
      // Returns to no surface, so the context stays current for later work.
      eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, context_);
    } else {
      if (!target->intervalSet) {
        // Set once per window surface.
        eglSwapInterval(display, 0);  // never wait for the vertical retrace
        target->intervalSet = true;
      }
      EGLint width = 0, height = 0;
      eglQuerySurface(display, target->surface, EGL_WIDTH, &width);
      eglQuerySurface(display, target->surface, EGL_HEIGHT, &height);
      Rect from = source ? *source
                         : Rect{0, 0, static_cast<std::int32_t>(backBuffer.width),
                                static_cast<std::int32_t>(backBuffer.height)};
      Rect to = dest ? *dest : Rect{0, 0, width, height};
      ResetForCopy();
      glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
      // When the destination does not cover the whole window, the window is cleared to opaque
      // black first so the uncovered parts are defined.
      if (to.left > 0 || to.top > 0 || to.right < width || to.bottom < height) {
        glClearColor(0, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT);
      }
      bool sameSize = from.right - from.left == to.right - to.left &&
                      from.bottom - from.top == to.bottom - to.top;
      // The window's framebuffer has its first row at the bottom: the picture goes in upside
      // down. At its own size a blit copies it; scaled, the copy shader keeps the filtering
      // inside the source rectangle.
      if (sameSize) {
        glBindFramebuffer(GL_READ_FRAMEBUFFER, readFbo);
        // Swapping the destination rows mirrors y. For example, with height 480 and to spanning
        // 0..480, the destination y runs from 480 down to 0.
        glBlitFramebuffer(from.left, from.top, from.right, from.bottom, to.left, height - to.top,
                          to.right, height - to.bottom, GL_COLOR_BUFFER_BIT, GL_NEAREST);
      } else {
        // A multisampled back buffer uses the texture resolved above; otherwise level 0 of the
        // back buffer's texture is used.
        GLuint texture = backBuffer.kind == GlSurface::Kind::kMultisampleColor
                             ? backBuffer.resolveTexture
                             : backBuffer.texture->name;
        // Converted to bottom-up rows. For example, height 480 and to {10, 0, 330, 240} give {10,
        // 240, 330, 480}.
        Rect viewport{to.left, height - to.bottom, to.right, height - to.top};
        DrawCopy(texture, 0, backBuffer.width, backBuffer.height, from, viewport, true,
                 kFilterLinear);
      }
      // A failed swap reports device loss, and the window's surface is then forgotten below.
      if (!eglSwapBuffers(display, target->surface)) result = kDeviceLost;
      // Leaves no window surface bound on the context.
      eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, context_);
    }
  }
  // A window that refused is gone or broken; its next present makes a fresh surface.
  if (result != kOk) platform_->Forget(window);
  return result;
}

// The picture becomes the back buffer texture's pending picture, so any later use of the back
// buffer uploads it. With window 0 nothing more happens.
Result Renderer::PresentPicture(GlSurface& backBuffer, std::shared_ptr<MemoryPicture> picture,
                                WindowHandle window, bool opaque) {
  // Taken before the move. The texture's pointer keeps the picture alive for the rest of the call.
  MemoryPicture& shown = *picture;
  backBuffer.texture->pendingPicture = std::move(picture);
  if (window == 0) return kOk;
  Result result = shown.PutInto(window, opaque);
  // When the picture cannot be put into the window directly, it goes through the GL present at its
  // own size. ReadFramebufferOf in Present settles it first.
  if (result == kNotAvailable) {
    Rect whole{0, 0, static_cast<std::int32_t>(shown.width()),
               static_cast<std::int32_t>(shown.height())};
    return Present(backBuffer, nullptr, &whole, window);
  }
  if (result != kOk) platform_->Forget(window);  // gone: as a failed present, its surface goes
  return result;
}

// Linked, not only compiled: some faults (a function without a body, recursion) show only
// when a program is linked, and a draw whose program fails to link draws nothing.
bool Renderer::CheckPixelShader(const std::string& glsl) {
  // A default key pairs the shader with the plain vertex stage. The test program is deleted, not
  // cached.
  ProgramKey key;
  GLuint program =
      Link(VertexShaderSource(key, !limits_.clipControl), FragmentShaderSource(key, &glsl));
  if (!program) return false;
  glDeleteProgram(program);
  return true;
}

}  // namespace mv::gfx::gles
