#include "platform/gfx/gles/memory_picture.h"

#include <sys/ipc.h>
#include <sys/shm.h>
#include <xcb/shm.h>
#include <xcb/xcb.h>

#include <atomic>
#include <cstdlib>
#include <map>
#include <mutex>

#include "platform/windowing/x11/connection.h"

namespace mv::gfx::gles {

namespace {

// Whether the server has taken a segment before (1), refused one (-1: a server on another
// machine cannot see our memory; not asked again), or not been asked (0).
std::atomic<int> sharing{0};

bool ServerMayShare(xcb_connection_t* connection) {
  if (sharing.load() < 0) return false;
  const xcb_query_extension_reply_t* extension = xcb_get_extension_data(connection, &xcb_shm_id);
  return extension && extension->present;
}

// Our bytes are B, G, R, A in memory: the server must lay out a pixel of that depth in 32 bits,
// least significant byte first, with the colours where a visual of ours has them.
bool LayoutFits(xcb_connection_t* connection, std::uint8_t depth, xcb_visualid_t visual) {
  const xcb_setup_t* setup = xcb_get_setup(connection);
  if (setup->image_byte_order != XCB_IMAGE_ORDER_LSB_FIRST) return false;
  bool formatFits = false;
  for (auto it = xcb_setup_pixmap_formats_iterator(setup); it.rem; xcb_format_next(&it)) {
    if (it.data->depth == depth) formatFits = it.data->bits_per_pixel == 32;
  }
  if (!formatFits) return false;
  for (auto d = xcb_screen_allowed_depths_iterator(x11::Screen()); d.rem; xcb_depth_next(&d)) {
    if (d.data->depth != depth) continue;
    for (auto v = xcb_depth_visuals_iterator(d.data); v.rem; xcb_visualtype_next(&v)) {
      if (v.data->visual_id != visual) continue;
      return v.data->red_mask == 0xFF0000u && v.data->green_mask == 0xFF00u &&
             v.data->blue_mask == 0xFFu;
    }
  }
  return false;
}

// One graphics context per depth serves every window of that depth. It is made on a pixmap of
// its own, not on the window at hand, which another client may destroy meanwhile; kept for the
// life of the process (there are one or two). 0 when the server refuses.
xcb_gcontext_t ContextFor(xcb_connection_t* connection, std::uint8_t depth) {
  static std::mutex mutex;
  static std::map<std::uint8_t, xcb_gcontext_t> contexts;
  std::lock_guard lock(mutex);
  auto found = contexts.find(depth);
  if (found != contexts.end()) return found->second;
  xcb_pixmap_t pixmap = xcb_generate_id(connection);
  xcb_create_pixmap(connection, depth, pixmap, x11::Screen()->root, 1, 1);
  xcb_gcontext_t context = xcb_generate_id(connection);
  std::uint32_t noExposures = 0;
  xcb_generic_error_t* error = xcb_request_check(
      connection,
      xcb_create_gc_checked(connection, context, pixmap, XCB_GC_GRAPHICS_EXPOSURES, &noExposures));
  xcb_free_pixmap(connection, pixmap);
  if (error) {
    free(error);
    return 0;
  }
  contexts[depth] = context;
  return context;
}

}  // namespace

std::shared_ptr<MemoryPicture> MemoryPicture::Make(std::uint32_t width, std::uint32_t height) {
  std::shared_ptr<MemoryPicture> picture(new MemoryPicture(width, height));
  if (!picture->Share()) {
    picture->ordinary_.resize(std::size_t{picture->pitch()} * height);
    picture->bytes_ = picture->ordinary_.data();
  }
  return picture;
}

bool MemoryPicture::Share() {
  xcb_connection_t* connection = x11::Connection();
  if (!connection || !ServerMayShare(connection)) return false;
  std::size_t size = std::size_t{pitch()} * height_;
  int id = shmget(IPC_PRIVATE, size, IPC_CREAT | 0600);
  if (id < 0) return false;
  void* address = shmat(id, nullptr, 0);
  if (address == reinterpret_cast<void*>(-1)) {
    shmctl(id, IPC_RMID, nullptr);
    return false;
  }
  xcb_shm_seg_t segment = xcb_generate_id(connection);
  xcb_generic_error_t* error =
      xcb_request_check(connection, xcb_shm_attach_checked(connection, segment, id, 1));
  // Marked for removal once the server has it too: the segment goes when both sides let go,
  // also when this process ends without letting go.
  shmctl(id, IPC_RMID, nullptr);
  if (error) {
    free(error);
    shmdt(address);
    sharing = -1;
    return false;
  }
  sharing = 1;
  bytes_ = static_cast<std::uint8_t*>(address);
  segment_ = segment;
  return true;
}

MemoryPicture::~MemoryPicture() {
  if (!segment_) return;
  xcb_connection_t* connection = x11::Connection();
  xcb_shm_detach(connection, segment_);
  xcb_flush(connection);
  shmdt(bytes_);
}

Result MemoryPicture::PutInto(WindowHandle window, bool opaque) {
  if (!segment_ || width_ > 0xFFFF || height_ > 0xFFFF) return kNotAvailable;  // X's 16-bit sizes
  xcb_connection_t* connection = x11::Connection();
  auto native = static_cast<xcb_window_t>(window);
  auto geometryAsked = xcb_get_geometry(connection, native);
  auto attributesAsked = xcb_get_window_attributes(connection, native);
  // Errors (a window that has gone) are taken here and freed, not left to the window layer's
  // event stream.
  xcb_generic_error_t* error = nullptr;
  xcb_get_geometry_reply_t* geometry = xcb_get_geometry_reply(connection, geometryAsked, &error);
  free(error);
  error = nullptr;
  xcb_get_window_attributes_reply_t* attributes =
      xcb_get_window_attributes_reply(connection, attributesAsked, &error);
  free(error);
  std::uint8_t depth = geometry ? geometry->depth : 0;
  xcb_visualid_t visual = attributes ? attributes->visual : 0;
  free(geometry);
  free(attributes);
  if (depth == 0 || visual == 0) return kInvalidCall;
  xcb_gcontext_t context =
      LayoutFits(connection, depth, visual) ? ContextFor(connection, depth) : 0;
  if (!context) return kNotAvailable;
  if (depth == 32 && opaque) {
    std::size_t pixels = std::size_t{width_} * height_;
    for (std::size_t i = 0; i < pixels; ++i) bytes_[i * 4 + 3] = 0xFF;
  }
  auto put = xcb_shm_put_image_checked(
      connection, native, context, static_cast<std::uint16_t>(width_),
      static_cast<std::uint16_t>(height_), 0, 0, static_cast<std::uint16_t>(width_),
      static_cast<std::uint16_t>(height_), 0, 0, depth, XCB_IMAGE_FORMAT_Z_PIXMAP, 0, segment_, 0);
  // Waiting for the request's answer is the round trip after which the server has read the
  // segment.
  error = xcb_request_check(connection, put);
  if (!error) return kOk;
  free(error);
  return kInvalidCall;
}

}  // namespace mv::gfx::gles
