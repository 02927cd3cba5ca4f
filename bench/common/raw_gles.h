#pragma once

// The baseline the device layer is measured against: a plain GLES 3 context on an X window, set
// up as the device sets up its own (no depth, no multisampling, presenting at once).

#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <GLES3/gl3.h>
#include <xcb/xcb.h>

namespace mv::bench {

struct RawGles {
  EGLDisplay display = EGL_NO_DISPLAY;
  EGLContext context = EGL_NO_CONTEXT;
  EGLSurface surface = EGL_NO_SURFACE;
};

// Makes the context current on window, on this thread. false when EGL refuses any step.
inline bool OpenRawGles(xcb_connection_t* connection, xcb_window_t window, RawGles& gl) {
  auto getDisplay = reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(
      eglGetProcAddress("eglGetPlatformDisplayEXT"));
  const EGLint attributes[] = {EGL_PLATFORM_XCB_SCREEN_EXT, 0, EGL_NONE};
  gl.display = getDisplay(EGL_PLATFORM_XCB_EXT, connection, attributes);
  if (!eglInitialize(gl.display, nullptr, nullptr)) return false;
  eglBindAPI(EGL_OPENGL_ES_API);
  const EGLint wanted[] = {EGL_SURFACE_TYPE,
                           EGL_WINDOW_BIT,
                           EGL_RENDERABLE_TYPE,
                           EGL_OPENGL_ES3_BIT,
                           EGL_DEPTH_SIZE,
                           0,
                           EGL_SAMPLES,
                           0,
                           EGL_RED_SIZE,
                           8,
                           EGL_ALPHA_SIZE,
                           0,
                           EGL_NONE};
  EGLConfig config;
  EGLint count = 0;
  eglChooseConfig(gl.display, wanted, &config, 1, &count);
  if (count == 0) return false;
  const EGLint contextAttributes[] = {EGL_CONTEXT_MAJOR_VERSION, 3, EGL_NONE};
  gl.context = eglCreateContext(gl.display, config, EGL_NO_CONTEXT, contextAttributes);
  gl.surface = eglCreatePlatformWindowSurface(gl.display, config, &window, nullptr);
  if (!eglMakeCurrent(gl.display, gl.surface, gl.surface, gl.context)) return false;
  eglSwapInterval(gl.display, 0);
  return true;
}

// A full-screen quad as a triangle strip bound for drawing: four corners of (x, y, u, v), position
// in attribute 0 and texture coordinate in attribute 1. Returns its vertex array.
inline GLuint BindQuad(const float (&corners)[16]) {
  GLuint array = 0, buffer = 0;
  glGenVertexArrays(1, &array);
  glBindVertexArray(array);
  glGenBuffers(1, &buffer);
  glBindBuffer(GL_ARRAY_BUFFER, buffer);
  glBufferData(GL_ARRAY_BUFFER, sizeof corners, corners, GL_STATIC_DRAW);
  glEnableVertexAttribArray(0);
  glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 16, nullptr);
  glEnableVertexAttribArray(1);
  glVertexAttribPointer(1, 2, GL_FLOAT, GL_FALSE, 16, reinterpret_cast<void*>(8));
  return array;
}

}  // namespace mv::bench
