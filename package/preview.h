#pragma once

// Preview pictures of packages: any picture format the media layer reads.

#include <string_view>

#include "package/nuvra_control.h"
#include "platform/base/expected.h"
#include "platform/media/picture.h"

namespace mv::nuvra {

// The colour transparent parts of a preview are shown over.
inline constexpr uint32_t kPreviewBackground = 0x202020;

// Whether bytes decode as a picture.
bool IsPicture(std::string_view bytes);

// The preview decoded and laid over kPreviewBackground, opaque.
MV_EXPORT Expected<Picture> DecodePreview(std::string_view bytes);

// A bitmap for the exports, freed with NuvraFreeBitmap; null when the bytes are no picture.
NuvraBitmap* PreviewBitmap(std::string_view bytes);

}  // namespace mv::nuvra
