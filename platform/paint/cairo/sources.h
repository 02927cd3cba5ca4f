#pragma once

// What the painter draws from: pictures handed in as views, and icons of the installed theme.

#include <cairo.h>

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "platform/base/expected.h"
#include "platform/media/picture.h"
#include "platform/paint/cairo/handles.h"
#include "platform/paint/paint.h"

namespace mv::paint::cairo {

// An image surface showing a picture view's pixels: the view's own memory where Cairo can read
// it as it is, else a premultiplied copy.
class PictureSource {
 public:
  static Expected<PictureSource> Of(const PictureView& view);

  PictureSource(PictureSource&&) = default;
  PictureSource& operator=(PictureSource&&) = default;
  ~PictureSource();

  cairo_surface_t* surface() const { return surface_.get(); }

 private:
  PictureSource() = default;
  std::vector<uint8_t> copy_;  // declared before surface_, so it outlives it
  Surface surface_;
};

// The picture of an icon of kIconThemeName nearest the size. Found files and their pictures are
// kept for the process, so repainting a desktop of icons reads no files.
Expected<std::shared_ptr<const Picture>> LoadIcon(std::string_view name, int size);

}  // namespace mv::paint::cairo
