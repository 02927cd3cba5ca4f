#pragma once

// Shared pieces of the paint tests: a window of this process that paints through a Painter when
// WM_PAINT asks, and reading pixels back.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <utility>

#include "platform/base/ticks.h"
#include "platform/media/picture.h"
#include "platform/paint/paint.h"
#include "platform/windowing/windowing.h"
#include "platform/windowing/x11/capture/capture.h"

namespace mv::paint::testing {

// Handles this thread's messages until done() holds or timeoutMs passes.
inline bool PumpUntil(const std::function<bool()>& done, int timeoutMs = 5000) {
  const uint64_t end = TickCount64() + static_cast<uint64_t>(timeoutMs);
  while (!done()) {
    if (TickCount64() >= end) return false;
    MSG msg;
    while (PeekMessage(&msg, HWND(), 0, 0, PM_REMOVE)) DispatchMessage(&msg);
    if (!done()) WaitMessage(20);
  }
  return true;
}

// A window that answers WM_PAINT by opening a Painter on the rectangle the test named (the
// client area unless told) and handing it to the test's drawing.
class PaintedWindow {
 public:
  using Draw = std::function<void(Painter&)>;

  PaintedWindow(uint32_t exStyle, uint32_t style, const RECT& rect, HWND parent, Draw draw)
      : draw_(std::move(draw)) {
    static const bool registered = [] {
      WNDCLASS windowClass;
      windowClass.className = "MvPaintTest";
      windowClass.procedure = Procedure;
      return RegisterClass(windowClass) != 0;
    }();
    EXPECT_TRUE(registered);
    hwnd_ = CreateWindowEx(exStyle, "MvPaintTest", "paint test", style, rect.left, rect.top,
                           rect.width(), rect.height(), parent);
    EXPECT_TRUE(hwnd_);
    SetWindowLongPtr(hwnd_, GWLP_USERDATA, reinterpret_cast<intptr_t>(this));
    ShowWindow(hwnd_, SW_SHOW);
    Repaint();
  }
  ~PaintedWindow() {
    if (hwnd_) DestroyWindow(hwnd_);
  }
  PaintedWindow(const PaintedWindow&) = delete;
  PaintedWindow& operator=(const PaintedWindow&) = delete;

  HWND hwnd() const { return hwnd_; }
  void set_draw(Draw draw) { draw_ = std::move(draw); }

  // Invalidates the rectangle (null: the client area) and waits until WM_PAINT has painted it.
  // Whether the painter finished without an error.
  bool Repaint(const RECT* rect = nullptr) {
    clip_.reset();
    if (rect) clip_ = *rect;
    const int before = paints_;
    EXPECT_TRUE(InvalidateRect(hwnd_, rect, true));
    EXPECT_TRUE(PumpUntil([&] { return paints_ > before; })) << "no WM_PAINT came";
    return finished_;
  }

  // The window's own pixels, straight alpha (opaque for a window without an alpha channel).
  Picture Capture() const {
    auto picture = CaptureWindow(hwnd_.id);
    EXPECT_TRUE(picture) << picture.error().message;
    return picture ? std::move(*picture) : Picture{};
  }

 private:
  static LRESULT Procedure(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    auto* self = reinterpret_cast<PaintedWindow*>(GetWindowLongPtr(hwnd, GWLP_USERDATA));
    if (message != WM_PAINT || !self) return DefWindowProc(hwnd, message, wParam, lParam);
    RECT clip;
    GetClientRect(hwnd, &clip);
    if (self->clip_) clip = *self->clip_;
    auto painter = Painter::Open(hwnd, clip);
    EXPECT_TRUE(painter) << painter.error().message;
    if (painter) {
      if (self->draw_) self->draw_(*painter);
      auto finished = painter->Finish();
      EXPECT_TRUE(finished) << finished.error().message;
      self->finished_ = finished.ok();
    }
    ++self->paints_;
    return 0;
  }

  HWND hwnd_;
  Draw draw_;
  std::optional<RECT> clip_;
  int paints_ = 0;
  bool finished_ = false;
};

inline int ChannelOf(uint32_t argb, int shift) { return static_cast<int>(argb >> shift & 0xFF); }

// Whether every channel of a and b (0xAARRGGBB) lies within tolerance.
inline bool Near(uint32_t a, uint32_t b, int tolerance) {
  for (int shift = 0; shift < 32; shift += 8) {
    if (std::abs(ChannelOf(a, shift) - ChannelOf(b, shift)) > tolerance) return false;
  }
  return true;
}

// Straight colour src over straight colour dst, both 0xAARRGGBB, with src's alpha times
// opacity; what a compositor or Cairo makes of the two, before rounding.
inline uint32_t Over(uint32_t src, uint32_t dst, double opacity = 1.0) {
  const double sa = ChannelOf(src, 24) / 255.0 * opacity, da = ChannelOf(dst, 24) / 255.0;
  const double a = sa + da * (1 - sa);
  uint32_t out = static_cast<uint32_t>(std::lround(a * 255)) << 24;
  for (int shift = 0; shift < 24; shift += 8) {
    const double c = ChannelOf(src, shift) * sa + ChannelOf(dst, shift) * da * (1 - sa);
    out |= static_cast<uint32_t>(a > 0 ? std::lround(c / a) : 0) << shift;
  }
  return out;
}

}  // namespace mv::paint::testing
