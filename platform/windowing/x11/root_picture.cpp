// The desktop's picture on the root window, the convention programs that draw the bare desktop
// under themselves look for: a pixmap of the root's depth named by _XROOTPMAP_ID (and by
// ESETROOT_PMAP_ID, which older setters free before they set theirs), and the root's background.

#include <algorithm>
#include <cstring>
#include <mutex>
#include <vector>

#include "platform/windowing/x11/x11_driver.h"

namespace mv::x11 {
namespace {

std::mutex publishLock;
xcb_pixmap_t ownPixmap = 0;  // the last pixmap this process published

// Sends the rows in pieces that each fit in one request.
void PutRows(Display* d, xcb_pixmap_t pixmap, xcb_gcontext_t gc, const uint8_t* pixels, int width,
             int height, size_t pitch) {
  size_t rowBytes = static_cast<size_t>(width) * 4;
  size_t maxBytes = static_cast<size_t>(xcb_get_maximum_request_length(d->conn)) * 4 - 64;
  int rowsPerPiece = static_cast<int>(std::max<size_t>(1, maxBytes / rowBytes));
  std::vector<uint8_t> piece;
  for (int top = 0; top < height; top += rowsPerPiece) {
    int rows = std::min(rowsPerPiece, height - top);
    piece.resize(rowBytes * static_cast<size_t>(rows));
    for (int y = 0; y < rows; ++y) {
      std::memcpy(piece.data() + rowBytes * y, pixels + pitch * (top + y), rowBytes);
    }
    xcb_put_image(d->conn, XCB_IMAGE_FORMAT_Z_PIXMAP, pixmap, gc, static_cast<uint16_t>(width),
                  static_cast<uint16_t>(rows), 0, static_cast<int16_t>(top), 0,
                  d->screen->root_depth, static_cast<uint32_t>(piece.size()), piece.data());
  }
}

}  // namespace

bool X11Driver::PublishDesktopPicture(const uint8_t* pixels, int width, int height, size_t pitch) {
  // BGRA rows are the server's own pixels only on a 24- or 32-bit root of 32 bits per pixel.
  if (d_->bitsPerPixel != 32 || d_->screen->root_depth < 24) return false;
  if (width > 0xFFFF || height > 0xFFFF) return false;
  std::lock_guard hold(publishLock);
  xcb_pixmap_t pixmap = xcb_generate_id(d_->conn);
  xcb_create_pixmap(d_->conn, d_->screen->root_depth, pixmap, d_->root,
                    static_cast<uint16_t>(width), static_cast<uint16_t>(height));
  xcb_gcontext_t gc = xcb_generate_id(d_->conn);
  xcb_create_gc(d_->conn, gc, pixmap, 0, nullptr);
  PutRows(d_, pixmap, gc, pixels, width, height, pitch);
  xcb_free_gc(d_->conn, gc);
  const std::vector<uint32_t> id{pixmap};
  for (const char* name : {"_XROOTPMAP_ID", "ESETROOT_PMAP_ID"}) {
    SetProperty32(d_, d_->root, InternAtom(d_, name), XCB_ATOM_PIXMAP, id);
  }
  xcb_change_window_attributes(d_->conn, d_->root, XCB_CW_BACK_PIXMAP, &pixmap);
  xcb_clear_area(d_->conn, 0, d_->root, 0, 0, 0, 0);
  // The server keeps a pixmap while the root uses it as its background; programs that read
  // the property meanwhile copy from the new one.
  if (ownPixmap) xcb_free_pixmap(d_->conn, ownPixmap);
  ownPixmap = pixmap;
  xcb_flush(d_->conn);
  return true;
}

void X11Driver::WithdrawDesktopPicture() {
  std::lock_guard hold(publishLock);
  if (!ownPixmap) return;
  // Another program may have put its own picture there since.
  if (DesktopPicture() == ownPixmap) {
    for (const char* name : {"_XROOTPMAP_ID", "ESETROOT_PMAP_ID"}) {
      DeleteProperty(d_, d_->root, InternAtom(d_, name));
    }
    const uint32_t none = XCB_BACK_PIXMAP_NONE;
    xcb_change_window_attributes(d_->conn, d_->root, XCB_CW_BACK_PIXMAP, &none);
  }
  xcb_free_pixmap(d_->conn, ownPixmap);
  ownPixmap = 0;
  xcb_flush(d_->conn);
}

uint32_t X11Driver::DesktopPicture() {
  xcb_atom_t atom = InternAtom(d_, "_XROOTPMAP_ID", true);
  if (!atom) return 0;
  bool exists = false;
  auto values = GetProperty32(d_, d_->root, atom, XCB_ATOM_PIXMAP, &exists);
  return exists && !values.empty() ? values[0] : 0;
}

}  // namespace mv::x11
