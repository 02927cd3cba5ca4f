/*
 * Decodes package preview pictures with both sides capped at kMaxPreviewSide. CheckPreview only
 * reports whether decoding works. DecodePreview also lays the picture over kPreviewBackground.
 * PreviewBitmap copies that opaque result into a NuvraBitmap made with new and new[], which
 * NuvraFreeBitmap releases as the same pair.
 */
#include "package/preview.h"

#include <cstring>
#include <new>

namespace mv::nuvra {

namespace {

DecodeOptions PreviewCaps() { return DecodeOptions::Within(kMaxPreviewSide, kMaxPreviewSide); }

}  // namespace

Expected<void> CheckPreview(std::string_view bytes) {
  auto picture = DecodePicture(bytes, PreviewCaps());
  if (!picture) return picture.error();
  return {};
}

Expected<Picture> DecodePreview(std::string_view bytes) {
  auto picture = DecodePicture(bytes, PreviewCaps());
  if (!picture) return picture.error();
  ComposeOverColour(*picture, kPreviewBackground);
  return picture;
}

NuvraBitmap* PreviewBitmap(std::string_view bytes) {
  auto picture = DecodePreview(bytes);
  if (!picture) return nullptr;
  // Rows are packed at four bytes per pixel, the stride NuvraBitmap promises; a 100-pixel-wide
  // preview gives 400-byte rows.
  size_t row = size_t(picture->width) * 4;
  auto* bitmap = new (std::nothrow) NuvraBitmap{picture->width, picture->height, nullptr};
  if (!bitmap) return nullptr;
  bitmap->pixels = new (std::nothrow) uint8_t[row * size_t(picture->height)];
  if (!bitmap->pixels) {
    delete bitmap;
    return nullptr;
  }
  for (int y = 0; y < picture->height; ++y) {
    std::memcpy(bitmap->pixels + row * size_t(y), picture->Row(y), row);
  }
  return bitmap;
}

}  // namespace mv::nuvra

extern "C" MV_EXPORT void NuvraFreeBitmap(NuvraBitmap* bitmap) {
  if (!bitmap) return;
  delete[] bitmap->pixels;
  delete bitmap;
}
