// The graphics layer against plain GLES in the same run, on the same display.
//
//   1. CPU time per frame of a full-screen 1920 × 1080 textured quad and a present into an X
//      window: through the device layer (its GL thread, queue, state snapshot, present with
//      make-current per frame), and written directly in GLES on one thread with the same sample
//      count and the same present path (framebuffer object, resolve when multisampled, blit into
//      the window, swap). CPU time is the whole process's (getrusage), so llvmpipe's threads
//      count on both sides.
//   2. Upload rate of 1920 × 1080 BGRA frames: LockRect/UnlockRect of a dynamic texture, and a
//      system-memory texture plus UpdateTexture, against glTexSubImage2D directly. Either way
//      through the layer the caller copies the frame into locked memory first, so its baseline
//      is a memcpy of the frame plus glTexSubImage2D.
//
// Besides the table, every figure is printed as one line for the collecting table of
// scripts/bench:  BENCH_ROW|figure|ours|baseline|ratio|target|met or missed  (ratio: our cost
// over the baseline's, lower is better).
//
// Run: scripts/with-display build/bench/gfx_bench [frames]   (default 120 frames per case)

#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <GLES3/gl3.h>
#include <sys/resource.h>
#include <xcb/xcb.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/common/raw_gles.h"
#include "platform/gfx/graphics.h"
#include "plugin-api/device.h"

namespace {

using mv::bench::BindQuad;
using mv::bench::OpenRawGles;
using mv::bench::RawGles;

using namespace mv::gfx;

// The same value serves as both internal format and format in the uploads below, as that extension
// requires.
constexpr GLenum kBgra = 0x80E1;  // kBgra (EXT_texture_format_BGRA8888)
constexpr std::uint32_t kWidth = 1920;
constexpr std::uint32_t kHeight = 1080;

struct Cost {
  double cpuMs = 0;   // process CPU time per frame
  double wallMs = 0;  // wall time per frame
};

// RUSAGE_SELF covers every thread of the process, including the layer's GL thread and driver
// threads. The microsecond fields may add up to more than 1e6; dividing the sum keeps the result
// right.
double CpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Only differences of this value mean anything, since the steady clock's epoch is unspecified.
double WallSeconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Finishing after the warm-up keeps queued warm-up work out of the timing. Finishing after the
// loop makes queued frames count. For example, 0.3 s of CPU over 60 frames gives 5 ms per frame.
template <typename Frame, typename Finish>
Cost Measure(int frames, Frame frame, Finish finish) {
  for (int i = 0; i < 5; ++i) frame();  // warm up: shader compilation, first allocations
  finish();
  double cpu = CpuSeconds(), wall = WallSeconds();
  for (int i = 0; i < frames; ++i) frame();
  finish();
  return Cost{(CpuSeconds() - cpu) * 1000 / frames, (WallSeconds() - wall) * 1000 / frames};
}

// The frame is 1920 × 1080 × 4 = 8,294,400 bytes, and byte i holds i × 31 mod 256 (byte 9 holds
// 279 − 256 = 23).
std::vector<std::uint8_t> TestFrame() {
  std::vector<std::uint8_t> bytes(std::size_t{kWidth} * kHeight * 4);
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 31);
  return bytes;
}

// Override-redirect (value 1) keeps a window manager from moving or decorating the window. The
// window is full frame size at the root's origin. The flush sends the map request before a GL
// surface is made on the window.
xcb_window_t MakeWindow(xcb_connection_t* connection) {
  xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
  xcb_window_t window = xcb_generate_id(connection);
  std::uint32_t values[] = {1};
  xcb_create_window(connection, XCB_COPY_FROM_PARENT, window, screen->root, 0, 0, kWidth, kHeight,
                    0, XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, XCB_CW_OVERRIDE_REDIRECT,
                    values);
  xcb_map_window(connection, window);
  xcb_flush(connection);
  return window;
}

// ---------------------------------------------------------------------------------------------
// Through the device layer

struct RhwVertex {
  // Field order matches the vertex format set below: position with rhw, a diffuse colour, then one
  // texture coordinate pair, 28 bytes per vertex.
  float x, y, z, rhw;
  std::uint32_t color;
  float u, v;
};

// Open creates each object, and Frame, Upload and Finish use them; Close releases them. Render
// state is set once in Open and must stay as set there for Frame to draw the textured quad.
struct LayerScene {
  Graphics* graphics = nullptr;
  Device* device = nullptr;
  Texture* texture = nullptr;
  Surface* tiny = nullptr;
  Surface* tinyCopy = nullptr;
  VertexBuffer* quad = nullptr;

  bool Open(xcb_window_t window, MultisampleType multisample) {
    // Only the creation of graphics and device decides whether Open reports success.
    if (CreateGraphics(kSdkVersion, &graphics) != kOk) return false;
    PresentParameters params;
    params.backBufferWidth = kWidth;
    params.backBufferHeight = kHeight;
    params.backBufferFormat = kFormatX8R8G8B8;
    params.multiSampleType = multisample;
    params.deviceWindow = window;
    if (graphics->CreateDevice(0, kDeviceHardware, window, kCreateMultithreaded, &params,
                               &device) != kOk) {
      return false;
    }
    // This is a dynamic texture of one level in the default pool, the kind LockRect with discard
    // is meant for; Upload fills it once so every frame draws defined content.
    device->CreateTexture(kWidth, kHeight, 1, kUsageDynamic, kFormatA8R8G8B8, kPoolDefault,
                          &texture, nullptr);
    Upload(TestFrame());
    // The 1×1 render target and its system-memory copy exist only for Finish's read-back.
    device->CreateRenderTarget(1, 1, kFormatA8R8G8B8, kMultisampleNone, 0, 0, &tiny, nullptr);
    device->CreateOffscreenPlainSurface(1, 1, kFormatA8R8G8B8, kPoolSystemMem, &tinyCopy, nullptr);
    device->CreateVertexBuffer(4 * sizeof(RhwVertex), kUsageDynamic | kUsageWriteOnly,
                               kFvfXyzRhw | kFvfDiffuse | kFvfTex1, kPoolDefault, &quad, nullptr);
    void* data = nullptr;
    quad->Lock(0, 0, &data, kLockDiscard);
    // Pre-transformed positions are shifted by half a pixel, so r = 1919.5 and b = 1079.5; this
    // maps texel centres onto pixel centres under point filtering.
    float r = kWidth - 0.5f, b = kHeight - 0.5f;
    // These are the corners in triangle-strip order: top-left, top-right, bottom-left,
    // bottom-right. Each is white (~0u) with texture coordinates 0 or 1.
    RhwVertex v[4] = {{-0.5f, -0.5f, 0, 1, ~0u, 0, 0},
                      {r, -0.5f, 0, 1, ~0u, 1, 0},
                      {-0.5f, b, 0, 1, ~0u, 0, 1},
                      {r, b, 0, 1, ~0u, 1, 1}};
    std::memcpy(data, v, sizeof v);
    quad->Unlock();
    // Lighting is off, colour and alpha come from the texture alone, and filtering is point
    // sampling, which matches the GLES side's plain texture fetch with nearest filtering.
    device->SetRenderState(kRsLighting, 0);
    device->SetTextureStageState(0, kTssColorOp, kTopSelectArg1);
    device->SetTextureStageState(0, kTssAlphaOp, kTopSelectArg1);
    device->SetSamplerState(0, kSampMinFilter, kFilterPoint);
    device->SetSamplerState(0, kSampMagFilter, kFilterPoint);
    device->SetTexture(0, texture);
    device->SetStreamSource(0, quad, 0, sizeof(RhwVertex));
    device->SetFVF(kFvfXyzRhw | kFvfDiffuse | kFvfTex1);
    return true;
  }

  // Rows are copied one by one because the locked pitch may exceed the tightly packed source row
  // of 7680 bytes. A failed lock skips the upload silently.
  void Upload(const std::vector<std::uint8_t>& frame) {
    LockedRect locked;
    if (texture->LockRect(0, &locked, nullptr, kLockDiscard) != kOk) return;
    for (std::uint32_t y = 0; y < kHeight; ++y) {
      std::memcpy(static_cast<std::uint8_t*>(locked.bits) + std::size_t{y} * locked.pitch,
                  frame.data() + std::size_t{y} * kWidth * 4, kWidth * 4);
    }
    texture->UnlockRect(0);
  }

  // Draws two triangles covering the screen and presents them; the calls may only be queued, which
  // is why Measure calls Finish.
  void Frame() {
    device->BeginScene();
    device->DrawPrimitive(kPrimitiveTriangleStrip, 0, 2);
    device->EndScene();
    device->Present(nullptr, nullptr, 0, nullptr);
  }

  // Waits for everything queued: a read-back answers only after the queue has run.
  void Finish() { device->GetRenderTargetData(tiny, tinyCopy); }

  // Objects are released in reverse order of creation. Null pointers are skipped, so Close works
  // after an Open that stopped early.
  void Close() {
    for (Object* object :
         std::initializer_list<Object*>{quad, tinyCopy, tiny, texture, device, graphics}) {
      if (object) object->Release();
    }
  }
};

// ---------------------------------------------------------------------------------------------
// Directly in GLES

GLuint Shader(GLenum type, const char* source) {
  // Returns the shader name for the program to attach and link.
  GLuint shader = glCreateShader(type);
  glShaderSource(shader, 1, &source, nullptr);
  glCompileShader(shader);
  return shader;
}

// Holds its own X connection and GL context from OpenRawGles, separate from main's connection, and
// draws on the calling thread with no queue in between.
struct DirectScene {
  xcb_connection_t* connection = nullptr;
  EGLDisplay display = EGL_NO_DISPLAY;
  EGLContext context = EGL_NO_CONTEXT;
  EGLSurface surface = EGL_NO_SURFACE;
  GLuint texture = 0, target = 0, targetFbo = 0, multisampled = 0, multisampledFbo = 0;
  GLuint program = 0, vertexArray = 0;
  bool multisample = false;

  bool Open(xcb_window_t window, bool withMultisample) {
    multisample = withMultisample;
    connection = xcb_connect(nullptr, nullptr);
    RawGles gl;
    if (!OpenRawGles(connection, window, gl)) return false;
    display = gl.display;
    context = gl.context;
    surface = gl.surface;

    std::vector<std::uint8_t> frame = TestFrame();
    // The source texture holds the same test frame as the layer's texture.
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    glTexImage2D(GL_TEXTURE_2D, 0, kBgra, kWidth, kHeight, 0, kBgra, GL_UNSIGNED_BYTE,
                 frame.data());
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    // The frame's target: a BGRA texture, or with multisampling a multisampled buffer that
    // resolves into a single-sampled twin of its own format.
    glGenTextures(1, &target);
    glBindTexture(GL_TEXTURE_2D, target);
    // glTexStorage2D gives the resolve target immutable RGBA8 storage, the same format as the
    // multisampled renderbuffer blitted into it.
    if (multisample) {
      glTexStorage2D(GL_TEXTURE_2D, 1, GL_RGBA8, kWidth, kHeight);
    } else {
      glTexImage2D(GL_TEXTURE_2D, 0, kBgra, kWidth, kHeight, 0, kBgra, GL_UNSIGNED_BYTE, nullptr);
    }
    // targetFbo is the draw target when there is no multisampling and the read source of the final
    // blit in both cases.
    glGenFramebuffers(1, &targetFbo);
    glBindFramebuffer(GL_FRAMEBUFFER, targetFbo);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, target, 0);
    if (multisample) {
      glGenRenderbuffers(1, &multisampled);
      glBindRenderbuffer(GL_RENDERBUFFER, multisampled);
      // Four samples, like kMultisample4 on the layer side.
      glRenderbufferStorageMultisample(GL_RENDERBUFFER, 4, GL_RGBA8, kWidth, kHeight);
      glGenFramebuffers(1, &multisampledFbo);
      glBindFramebuffer(GL_FRAMEBUFFER, multisampledFbo);
      glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER,
                                multisampled);
    }
    // The vertex shader passes clip-space positions through unchanged; uImage stays at its default
    // unit 0, where Frame binds the texture.
    program = glCreateProgram();
    glAttachShader(program, Shader(GL_VERTEX_SHADER,
                                   "#version 300 es\n"
                                   "layout(location = 0) in vec2 aPosition;\n"
                                   "layout(location = 1) in vec2 aTexCoord;\n"
                                   "out vec2 vTexCoord;\n"
                                   "void main() { gl_Position = vec4(aPosition, 0.0, 1.0);\n"
                                   "  vTexCoord = aTexCoord; }\n"));
    glAttachShader(program, Shader(GL_FRAGMENT_SHADER,
                                   "#version 300 es\n"
                                   "precision highp float;\n"
                                   "uniform sampler2D uImage;\n"
                                   "in vec2 vTexCoord;\n"
                                   "out vec4 fragColor;\n"
                                   "void main() { fragColor = texture(uImage, vTexCoord); }\n"));
    glLinkProgram(program);
    // Four vertices of x, y, u, v in strip order: bottom-left, bottom-right, top-left, top-right.
    float quad[] = {-1, -1, 0, 0, 1, -1, 1, 0, -1, 1, 0, 1, 1, 1, 1, 1};
    vertexArray = BindQuad(quad);
    return true;
  }

  void Frame() {
    // Each frame rebinds its whole state, because the final blit leaves other framebuffers bound.
    glBindFramebuffer(GL_FRAMEBUFFER, multisample ? multisampledFbo : targetFbo);
    glViewport(0, 0, kWidth, kHeight);
    glUseProgram(program);
    glBindTexture(GL_TEXTURE_2D, texture);
    glBindVertexArray(vertexArray);
    glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    if (multisample) {
      glBindFramebuffer(GL_READ_FRAMEBUFFER, multisampledFbo);
      glBindFramebuffer(GL_DRAW_FRAMEBUFFER, targetFbo);
      glBlitFramebuffer(0, 0, kWidth, kHeight, 0, 0, kWidth, kHeight, GL_COLOR_BUFFER_BIT,
                        GL_NEAREST);
    }
    glBindFramebuffer(GL_READ_FRAMEBUFFER, targetFbo);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
    // Destination rows run from kHeight down to 0. This flips the image, so the first row of the
    // test frame, drawn at the bottom in GL, ends up at the top of the window.
    glBlitFramebuffer(0, 0, kWidth, kHeight, 0, kHeight, kWidth, 0, GL_COLOR_BUFFER_BIT,
                      GL_NEAREST);
    eglSwapBuffers(display, surface);
  }

  void Finish() { glFinish(); }

  // glFinish makes every upload complete before the clock stops. The result is frames per second:
  // 120 frames in 0.8 s give 150.
  double UploadRate(int frames) {
    std::vector<std::uint8_t> frame = TestFrame();
    glBindTexture(GL_TEXTURE_2D, texture);
    double start = WallSeconds();
    for (int i = 0; i < frames; ++i) {
      glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, kWidth, kHeight, kBgra, GL_UNSIGNED_BYTE,
                      frame.data());
    }
    glFinish();
    return frames / (WallSeconds() - start);
  }

  void Close() {
    // The context is released before the surface and context are destroyed, and the X connection
    // is closed last.
    eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    eglDestroySurface(display, surface);
    eglDestroyContext(display, context);
    eglTerminate(display);
    xcb_disconnect(connection);
  }
};

// Each Upload locks with discard, copies row by row and unlocks. Finish then waits until the queue
// has applied all of them.
double LayerLockRate(LayerScene& scene, int frames) {
  std::vector<std::uint8_t> frame = TestFrame();
  double start = WallSeconds();
  for (int i = 0; i < frames; ++i) scene.Upload(frame);
  scene.Finish();
  return frames / (WallSeconds() - start);
}

// The system-memory staging texture is made per call and released after it. Each frame is copied
// into the staging texture whole, then handed to UpdateTexture.
double LayerUpdateRate(LayerScene& scene, int frames) {
  Texture* staging = nullptr;
  scene.device->CreateTexture(kWidth, kHeight, 1, kUsageDynamic, kFormatA8R8G8B8, kPoolSystemMem,
                              &staging, nullptr);
  std::vector<std::uint8_t> frame = TestFrame();
  double start = WallSeconds();
  for (int i = 0; i < frames; ++i) {
    LockedRect locked;
    if (staging->LockRect(0, &locked, nullptr, kLockDiscard) != kOk) continue;
    std::memcpy(locked.bits, frame.data(), frame.size());
    staging->UnlockRect(0);
    scene.device->UpdateTexture(staging, scene.texture);
  }
  scene.Finish();
  double rate = frames / (WallSeconds() - start);
  staging->Release();
  return rate;
}

// The drawing path may cost at most a tenth more than GLES written by hand; uploads, which add a
// queue hop and a second buffer, at most half again the copy and upload they are made of.
constexpr double kFrameTarget = 1.1;
constexpr double kUploadTarget = 1.5;

// The ratio is our cost over the baseline's: 5.4 ms against 5.0 ms gives 1.08, which meets a
// target of 1.1.
void PrintRow(const char* figure, double ours, double baseline, const char* unit, double target) {
  double ratio = ours / baseline;
  std::printf("BENCH_ROW|%s|%.2f %s|%.2f %s|%.2f|<= %.1f|%s\n", figure, ours, unit, baseline, unit,
              ratio, target, ratio <= target ? "met" : "missed");
}

double CopyRate(int frames) {
  std::vector<std::uint8_t> frame = TestFrame(), into(frame.size());
  double start = WallSeconds();
  for (int i = 0; i < frames; ++i) std::memcpy(into.data(), frame.data(), frame.size());
  // The volatile read gives the copies a use the compiler must keep, so the loop cannot be
  // optimized away.
  volatile std::uint8_t keep = into[12345];
  (void)keep;
  return frames / (WallSeconds() - start);
}

}  // namespace

int main(int argc, char** argv) {
  // A missing count, a non-number or a count below 1 falls back to 120 frames per case.
  int frames = argc > 1 ? std::atoi(argv[1]) : 120;
  if (frames < 1) frames = 120;
  // This connection only creates the windows; each DirectScene opens a connection of its own.
  xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
  if (xcb_connection_has_error(connection)) {
    std::fprintf(stderr, "gfx_bench: needs an X display (run it under scripts/with-display)\n");
    return 1;
  }
  struct Row {
    const char* figure;
    double ours, baseline;
    const char* unit;
    double target;
  };
  std::vector<Row> rows;
  std::printf("full-screen %ux%u textured quad + present, %d frames per case\n", kWidth, kHeight,
              frames);
  std::printf("%-14s %14s %14s %14s %14s %8s\n", "samples", "layer cpu ms", "direct cpu ms",
              "layer wall ms", "direct wall ms", "ratio");
  for (MultisampleType samples : {kMultisampleNone, kMultisample4}) {
    // Each side gets its own window, so the two presents never share a surface.
    xcb_window_t layerWindow = MakeWindow(connection), directWindow = MakeWindow(connection);
    LayerScene layer;
    DirectScene direct;
    // The direct side takes a bool: any sample type other than zero turns on its fixed 4-sample
    // path.
    if (!layer.Open(layerWindow, samples) || !direct.Open(directWindow, samples != 0)) {
      std::fprintf(stderr, "gfx_bench: no device\n");
      return 1;
    }
    // Interleaved halves, so neither side profits from the machine's quieter moment.
    Cost a1 = Measure(
        frames / 2, [&] { layer.Frame(); }, [&] { layer.Finish(); });
    Cost b1 = Measure(
        frames / 2, [&] { direct.Frame(); }, [&] { direct.Finish(); });
    Cost a2 = Measure(
        frames / 2, [&] { layer.Frame(); }, [&] { layer.Finish(); });
    Cost b2 = Measure(
        frames / 2, [&] { direct.Frame(); }, [&] { direct.Finish(); });
    // Each half runs frames / 2 frames, so an odd count such as 121 measures 60 frames per half.
    // The per-frame costs of the two halves are averaged.
    double layerCpu = (a1.cpuMs + a2.cpuMs) / 2, directCpu = (b1.cpuMs + b2.cpuMs) / 2;
    std::printf("%-14u %14.2f %14.2f %14.2f %14.2f %7.2fx\n", samples, layerCpu, directCpu,
                (a1.wallMs + a2.wallMs) / 2, (b1.wallMs + b2.wallMs) / 2, layerCpu / directCpu);
    rows.push_back({samples == kMultisampleNone ? "frame cpu, no multisampling"
                                                : "frame cpu, 4x multisampling",
                    layerCpu, directCpu, "ms", kFrameTarget});
    // Upload rates are measured once, in the pass without multisampling, with that pass's scenes
    // still open.
    if (samples == kMultisampleNone) {
      double lock = LayerLockRate(layer, frames), update = LayerUpdateRate(layer, frames);
      double upload = direct.UploadRate(frames), copy = CopyRate(frames);
      std::printf("\nupload of %ux%u BGRA frames (frames per second)\n", kWidth, kHeight);
      std::printf("  LockRect/UnlockRect (dynamic)  %8.1f\n", lock);
      std::printf("  UpdateTexture (system memory)  %8.1f\n", update);
      std::printf("  glTexSubImage2D directly       %8.1f\n", upload);
      std::printf("  memcpy of a frame alone        %8.1f\n\n", copy);
      // The baseline is the time per frame of a memcpy plus a glTexSubImage2D. For example, copies
      // at 500 fps (2 ms) and uploads at 250 fps (4 ms) give 6 ms; locking at 125 fps (8 ms) gives
      // a ratio of 1.33, which meets 1.5.
      double baselineMs = 1000 / copy + 1000 / upload;
      rows.push_back({"upload, LockRect/UnlockRect", 1000 / lock, baselineMs, "ms", kUploadTarget});
      rows.push_back({"upload, UpdateTexture", 1000 / update, baselineMs, "ms", kUploadTarget});
    }
    direct.Close();
    layer.Close();
  }
  std::printf("\n");
  // The BENCH_ROW lines come after the human-readable tables, one line per collected figure.
  for (const Row& row : rows) PrintRow(row.figure, row.ours, row.baseline, row.unit, row.target);
  xcb_disconnect(connection);
  return 0;
}
