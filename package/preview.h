#pragma once

// Preview pictures of packages: any picture format the media layer reads, up to a size of their
// own. A preview is shown in lists and panes, never as a background, so its cap is far below
// that of still backgrounds: it admits a screenshot of a 4K screen and refuses, before anything
// is decoded, the picture a few hundred kilobytes of PNG can claim (8192 x 8192 would cost the
// decoder over half a gigabyte).

#include <string_view>

#include "package/nuvra_control.h"
#include "platform/base/expected.h"
#include "platform/media/picture.h"

namespace mv::nuvra {

// The colour transparent parts of a preview are shown over.
inline constexpr uint32_t kPreviewBackground = 0x202020;

inline constexpr int kMaxPreviewSide = 4096;

// Whether bytes decode as a preview; the error tells a picture above the cap
// (kPictureTooLarge) from one that is no picture.
Expected<void> CheckPreview(std::string_view bytes);

// The preview decoded and laid over kPreviewBackground, opaque.
MV_EXPORT Expected<Picture> DecodePreview(std::string_view bytes);

// A bitmap for the exports, freed with NuvraFreeBitmap; null when the bytes are no picture.
NuvraBitmap* PreviewBitmap(std::string_view bytes);

}  // namespace mv::nuvra
