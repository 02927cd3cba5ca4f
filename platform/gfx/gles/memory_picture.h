#pragma once

// A picture in memory that the X server can read itself (the MIT-SHM extension), so showing it in
// a window costs one request and no drawing: no copy through the socket, no GL context made
// current, no swap. Where the server cannot share memory (a display on another machine, a server
// without the extension) the picture sits in ordinary memory and is shown another way.
//
// Pictures are 4 bytes a pixel (B, G, R, A), rows top to bottom, width × 4 bytes apart: the
// layout of a 32-bit Z-format X image on a little-endian server.

#include <cstdint>
#include <memory>
#include <vector>

#include "plugin-api/device.h"

namespace mv::gfx::gles {

class MemoryPicture {
 public:
  // A picture of the given size; in shared memory when the server can read it there.
  static std::shared_ptr<MemoryPicture> Make(std::uint32_t width, std::uint32_t height);
  ~MemoryPicture();
  MemoryPicture(const MemoryPicture&) = delete;
  MemoryPicture& operator=(const MemoryPicture&) = delete;

  std::uint8_t* bytes() const { return bytes_; }
  std::uint32_t width() const { return width_; }
  std::uint32_t height() const { return height_; }
  std::uint32_t pitch() const { return width_ * 4; }
  bool shared() const { return segment_ != 0; }

  // Puts the picture into the window at its top-left corner and returns once the server has read
  // it, so the memory may be written again. opaque: the fourth byte is no alpha, and a window
  // with an alpha channel gets 0xFF there. kOk; kInvalidCall when the window is gone;
  // kNotAvailable when the picture is not shared or the window's pixels are not laid out as
  // ours (the caller then shows the picture another way).
  Result PutInto(WindowHandle window, bool opaque);

 private:
  MemoryPicture(std::uint32_t width, std::uint32_t height) : width_(width), height_(height) {}
  bool Share();

  std::uint32_t width_;
  std::uint32_t height_;
  std::uint8_t* bytes_ = nullptr;
  std::uint32_t segment_ = 0;  // the server's id of the shared segment, 0 when not shared
  std::vector<std::uint8_t> ordinary_;
};

}  // namespace mv::gfx::gles
