// What an effect costs per frame, at 1920x1080 over the moving test pattern plug-in.
//
//   1. The engine in this process drawing the pattern through its render loop at 60 Hz: alone,
//      with Greyscale.effect and with "Old Film.effect" (four shader steps, one image; the steps
//      chain through two textures, the last one drawing into the back buffer). CPU time per
//      frame is the whole process's (getrusage), so the device's GL thread and llvmpipe's
//      threads count.
//   2. The same four passes written directly in GLES on one thread: a moving full-screen
//      background into a texture, the four fragment shaders with the same math, the copies that
//      chain them, the blit into an X window and the swap; and the background alone that way.
//
// The pattern plug-in and the direct background do not cost the same, so the direct four-step
// frame is put on the pattern's footing: the engine's plain frame plus what the four passes add
// in GLES. The four-step engine frame is compared with that (target <= 1.15) and reported beside
// the plain engine frame.
//
// Run: scripts/with-display build/bench/effects_bench

#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <GLES3/gl3.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <xcb/xcb.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "bench/common/private_home.h"
#include "bench/common/raw_gles.h"
#include "bench/common/report.h"
#include "common/settings_names.h"
#include "common/store/settings_store.h"
#include "engine/core/engine_start.h"
#include "engine/core/engine_state.h"
#include "engine/core/render_frame.h"
#include "engine/core/render_loop.h"
#include "engine/core/seams.h"
#include "platform/base/ticks.h"
#include "platform/windowing/windowing.h"

namespace {

using mv::bench::BindQuad;
using mv::bench::OpenRawGles;
using mv::bench::RawGles;

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;

double CpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

void PrivateHome() { mv::bench::UsePrivateHome("muravel-effects-bench"); }

void PumpFor(uint32_t ms) {
  uint32_t start = mv::TickCount();
  while (mv::TickCount() - start < ms) {
    mv::MSG msg;
    while (mv::PeekMessage(&msg, mv::HWND(), 0, 0, mv::PM_REMOVE)) mv::DispatchMessage(&msg);
    mv::WaitMessage(10);
  }
}

// ---- Through the engine -------------------------------------------------------------------

std::atomic<int> g_frames{0};
void CountedFrame() {
  mv::engine::RenderFrame();
  ++g_frames;
}

mv::HWND StartEngine() {
  using namespace mv::engine;
  setenv("MURAVEL_DISPLAYS", "1920x1080+0+0@60", 1);
  setenv("MURAVEL_TEST_PLUGIN_RATE", "60", 1);
  mv::WriteSetting(mv::settings::kPlugin, std::string(MURAVEL_APP_DIR) + "/TestPattern.dll");
  mv::WriteSetting(mv::settings::kAppliedNuvra, "bench");
  mv::WNDCLASS windowClass;
  windowClass.className = "EffectsBenchHost";
  windowClass.procedure = mv::DefWindowProc;
  mv::RegisterClass(windowClass);
  mv::HWND host = mv::CreateWindowEx(0, "EffectsBenchHost", "", mv::WS_POPUP, 0, 0, kWidth, kHeight,
                                     mv::HWND());
  mv::ShowWindow(host, mv::SW_SHOWNORMAL);
  State().engineFolder = MURAVEL_APP_DIR;
  if (mv::engine::StartEngine(host.id) != 0) return mv::HWND();
  for (int i = 0; i < State().screenCount.load(); ++i) {
    mv::ShowWindow(mv::HWND(static_cast<uint32_t>(State().slots[i].window)), mv::SW_SHOWNA);
  }
  SetFrameDrawerForTesting(CountedFrame);
  return host;
}

// CPU milliseconds per engine frame with the given effect ("" for none).
double EngineFrame(mv::HWND host, const std::string& effect) {
  using namespace mv::engine;
  mv::WriteSettingIn(mv::KeyPath(mv::settings::kEffects), "bench", effect.empty() ? "-" : effect);
  LoadEffects();
  StartRenderLoop(host.id, 0);
  SetScreenUpdateFrequency(60);
  PumpFor(1000);  // warm-up: shaders compile on their first draws
  int frames = g_frames.load();
  double cpu = CpuSeconds();
  PumpFor(4000);
  double spent = CpuSeconds() - cpu;
  frames = g_frames.load() - frames;
  StopRenderLoop();
  std::printf("engine, %-16s %6.2f ms CPU per frame (%d frames)\n",
              effect.empty() ? "no effect" : effect.c_str(), spent * 1000 / frames, frames);
  return spent * 1000 / frames;
}

// ---- Directly in GLES -----------------------------------------------------------------------

GLuint Program(const char* fragment) {
  auto compile = [](GLenum type, const char* source) {
    GLuint shader = glCreateShader(type);
    glShaderSource(shader, 1, &source, nullptr);
    glCompileShader(shader);
    return shader;
  };
  GLuint program = glCreateProgram();
  glAttachShader(program, compile(GL_VERTEX_SHADER,
                                  "#version 300 es\n"
                                  "layout(location = 0) in vec2 aPosition;\n"
                                  "layout(location = 1) in vec2 aTexCoord;\n"
                                  "uniform vec2 uShift;\n"
                                  "out vec2 t0;\n"
                                  "void main() { gl_Position = vec4(aPosition, 0.0, 1.0);\n"
                                  "  t0 = aTexCoord + uShift; }\n"));
  glAttachShader(program, compile(GL_FRAGMENT_SHADER, fragment));
  glLinkProgram(program);
  return program;
}

#define FRAGMENT(body)                                                                 \
  "#version 300 es\nprecision highp float;\nuniform sampler2D s0;\nuniform sampler2D " \
  "s1;\nuniform vec4 c7;\nin vec2 t0;\nout vec4 o;\nvoid main() {\n" body "}\n"

const char* const kPasses[] = {
    FRAGMENT("vec4 r = texture(s0, t0); o = vec4(vec3(dot(r.rgb, vec3(0.299, 0.587, 0.114))), "
             "r.a);"),
    FRAGMENT("vec4 r = texture(s0, t0);\n"
             "o = vec4(clamp(vec3(dot(r.rgb, vec3(0.393, 0.769, 0.189)), dot(r.rgb, vec3(0.349, "
             "0.686, 0.168)), dot(r.rgb, vec3(0.272, 0.534, 0.131))), 0.0, 1.0), r.a);"),
    FRAGMENT("vec4 r = texture(s0, t0); o = vec4(r.rgb * texture(s1, t0).rgb, r.a);"),
    FRAGMENT("vec4 r = texture(s0, t0); float b = fract(c7.y * 0.0002 - t0.y) * 0.25 + 1.0;\n"
             "o = vec4(r.rgb * b, r.a);"),
};
const char* const kBackground =
    FRAGMENT("vec2 p = fract(t0 * 8.0); o = vec4(p.x, p.y, 0.5 + 0.5 * sin(c7.y * 0.003), 1.0);");

struct Direct {
  xcb_connection_t* connection = nullptr;
  EGLDisplay display = EGL_NO_DISPLAY;
  EGLContext context = EGL_NO_CONTEXT;
  EGLSurface surface = EGL_NO_SURFACE;
  GLuint source = 0, target = 0, image = 0, sourceFbo = 0, targetFbo = 0;
  GLuint background = 0, passes[4] = {};

  GLuint Texture(const void* pixels) {
    GLuint texture;
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, kWidth, kHeight, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixels);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    return texture;
  }

  GLuint Framebuffer(GLuint texture) {
    GLuint fbo;
    glGenFramebuffers(1, &fbo);
    glBindFramebuffer(GL_FRAMEBUFFER, fbo);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
    return fbo;
  }

  bool Open() {
    connection = xcb_connect(nullptr, nullptr);
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
    xcb_window_t window = xcb_generate_id(connection);
    uint32_t values[] = {1};
    xcb_create_window(connection, XCB_COPY_FROM_PARENT, window, screen->root, 0, 0, kWidth, kHeight,
                      0, XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual,
                      XCB_CW_OVERRIDE_REDIRECT, values);
    xcb_map_window(connection, window);
    xcb_flush(connection);
    RawGles gl;
    if (!OpenRawGles(connection, window, gl)) return false;
    display = gl.display;
    context = gl.context;
    surface = gl.surface;
    std::vector<uint8_t> vignette(size_t{kWidth} * kHeight * 4, 200);
    source = Texture(nullptr);
    target = Texture(nullptr);
    image = Texture(vignette.data());
    sourceFbo = Framebuffer(source);
    targetFbo = Framebuffer(target);
    background = Program(kBackground);
    for (int i = 0; i < 4; ++i) passes[i] = Program(kPasses[i]);
    float quad[] = {-1, -1, 0, 1, 1, -1, 1, 1, -1, 1, 0, 0, 1, 1, 1, 0};
    BindQuad(quad);
    glViewport(0, 0, kWidth, kHeight);
    return true;
  }

  void Draw(GLuint program, GLuint fbo, float time) {
    glBindFramebuffer(GL_FRAMEBUFFER, fbo);
    glUseProgram(program);
    glUniform1i(glGetUniformLocation(program, "s0"), 0);
    glUniform1i(glGetUniformLocation(program, "s1"), 1);
    glUniform4f(glGetUniformLocation(program, "c7"), 1, time, kWidth, kHeight);
    glUniform2f(glGetUniformLocation(program, "uShift"), program == background ? time * 1e-4f : 0,
                0);
    glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
  }

  void Copy(GLuint from, GLuint to) {
    glBindFramebuffer(GL_READ_FRAMEBUFFER, from);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, to);
    glBlitFramebuffer(0, 0, kWidth, kHeight, 0, 0, kWidth, kHeight, GL_COLOR_BUFFER_BIT,
                      GL_NEAREST);
  }

  // One frame: the background into the source (or straight into the target without passes),
  // the passes chained through copies, then the target shown.
  void Frame(int passCount, float time) {
    Draw(background, passCount > 0 ? sourceFbo : targetFbo, time);
    glActiveTexture(GL_TEXTURE1);
    glBindTexture(GL_TEXTURE_2D, image);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, source);
    for (int i = 0; i < passCount; ++i) {
      if (i > 0) Copy(targetFbo, sourceFbo);
      Draw(passes[i], targetFbo, time);
    }
    glBindFramebuffer(GL_READ_FRAMEBUFFER, targetFbo);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
    glBlitFramebuffer(0, 0, kWidth, kHeight, 0, kHeight, kWidth, 0, GL_COLOR_BUFFER_BIT,
                      GL_NEAREST);
    eglSwapBuffers(display, surface);
  }

  double CpuPerFrame(int passCount) {
    for (int i = 0; i < 10; ++i) Frame(passCount, static_cast<float>(i));
    glFinish();
    constexpr int kFrames = 200;
    double cpu = CpuSeconds();
    for (int i = 0; i < kFrames; ++i) Frame(passCount, static_cast<float>(i * 16));
    glFinish();
    double ms = (CpuSeconds() - cpu) * 1000 / kFrames;
    std::printf("direct GLES, %d pass%s         %6.2f ms CPU per frame\n", passCount,
                passCount == 1 ? " " : "es", ms);
    return ms;
  }
};

}  // namespace

int main() {
  if (!getenv("DISPLAY")) {
    std::fprintf(stderr, "effects_bench: needs an X display (scripts/with-display)\n");
    return 1;
  }
  PrivateHome();
  mv::HWND host = StartEngine();
  if (!host) {
    std::fprintf(stderr, "effects_bench: the engine did not start\n");
    return 1;
  }
  double plain = EngineFrame(host, "");
  double grey = EngineFrame(host, "Greyscale.effect");
  double four = EngineFrame(host, "Old Film.effect");
  mv::engine::FreeRendererAndReleaseDevice();

  Direct direct;
  if (!direct.Open()) {
    std::fprintf(stderr, "effects_bench: no GLES context for the direct passes\n");
    return 1;
  }
  double directPlain = direct.CpuPerFrame(0);
  double directFour = direct.CpuPerFrame(4);
  double directOnPattern = plain + (directFour - directPlain);
  std::printf("direct four passes on the pattern's footing: %.2f ms\n", directOnPattern);
  mv::bench::ReportRatio("four-step effect frame vs the same passes in GLES", {four, "ms"},
                         {directOnPattern, "ms"}, 1.15);
  mv::bench::PrintRow("four-step effect frame vs no effect", {four, "ms"}, {plain, "ms"},
                      plain > 0 ? four / plain : 0, "(reported)", true);
  mv::bench::PrintRow("greyscale frame vs no effect", {grey, "ms"}, {plain, "ms"},
                      plain > 0 ? grey / plain : 0, "(reported)", true);
  return 0;
}
